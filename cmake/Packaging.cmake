# The Debian package, made by `cpack -G DEB` in the build folder: orvik_<version>_<arch>.deb.
# Depends holds the shared libraries that dpkg-shlibdeps finds in the programs (Qt, and md4c, the
# Markdown reader, which Debian ships as a shared library only), and the outside programs that a
# run starts: Maxima with its shared packages, gnuplot for plots, the TeX Live parts that the
# report loads, xdg-open for View PDF, and KaTeX (libjs-katex, with its fonts) for the web page.

set(ORVIK_PACKAGE_MAINTAINER "Orvik developers <maintainers@orvik.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvik developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn Maxima commands into a typeset PDF report")
set(CPACK_PACKAGE_DESCRIPTION
  "Orvik makes a PDF report from a list of commands for the Maxima computer
algebra system. Type or paste the commands into its window, choose a font
size and a picture scale, and press one button: Orvik runs Maxima in batch
mode, typesets every result with LaTeX and shows each command in a numbered
section beside its result as mathematics, or the picture that it drew with
draw2d, draw3d, plot2d or plot3d. The PDF, the LaTeX source and the pictures
can be exported into one folder.

The package also holds orvik-batch, which makes the same report from a file
of commands without a window, for scripts and terminals.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "maxima, maxima-share, gnuplot-nox | gnuplot, texlive-latex-base, texlive-latex-recommended, texlive-latex-extra, texlive-plain-generic, texlive-fonts-recommended, texlive-lang-cyrillic, texlive-lang-greek, cm-super | cm-super-minimal, xdg-utils, libjs-katex")
# Maxima's manual, for F1's description of a name in the window.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "maxima-doc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# postinst fills the shared cache of Maxima's compiled drawing package, again when Maxima is
# upgraded (the trigger); postrm removes it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
  ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)

include(CPack)
