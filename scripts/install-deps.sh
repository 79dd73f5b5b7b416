#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: packages already present are skipped, and apt is not touched when nothing is missing.
# Runs as root, or through sudo for a normal user.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-pdf-dev libgl-dev libmd4c-dev
  libgtest-dev libbenchmark-dev
  maxima maxima-share maxima-doc gnuplot-nox
  texlive-latex-base texlive-latex-recommended texlive-latex-extra
  texlive-plain-generic texlive-fonts-recommended cm-super texlive-lang-cyrillic texlive-lang-greek
  poppler-utils qpdf xvfb xauth xdg-utils
  desktop-file-utils appstream dpkg-dev file man-db librsvg2-bin
  libjs-katex chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    echo "error: these packages are missing and sudo is not available: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
