// The Maxima-side helper of the batch script, and the form that makes Maxima read the script:
// Lisp files of their own in core/maxima/, embedded into the library at build time by
// cmake/EmbedLisp.cmake (which also writes the block stream's marker words for the reader,
// core/block_markers.h, from core/maxima/markers.lisp). The script carries them one form a line:
// each line is whole, as a line of a batch file would have to be.
//
// While working on the Lisp, set the environment variable ORVIK_LISP_DIR to the source tree's
// core/maxima: each run then takes the files from there, and a change needs no rebuild.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orvik {

struct LispFile {
  std::string_view name;  // its name in core/maxima/
  std::string_view text;
};

// The helper's files as built in, in the order Maxima reads them (generated).
extern const std::span<const LispFile> kHelperFiles;

// The form that reads the batch script, with "@script@" for the script's name (generated).
extern const LispFile kReadScript;

// The helper's text for the head of a script, one form a line (as `lisp_one_form_a_line` gives
// it): its files in order, each taken from ORVIK_LISP_DIR when that is set; a file that cannot be
// read there is the built-in one, after a comment line that says why.
std::string maxima_helper();

// The form that reads the batch script `name` (escaped here for a Lisp string), on one line.
std::string read_script_form(std::string_view name);

// The Lisp text `lisp` with each form at its top level on a line of its own: comments go, and
// outside strings and |symbols| every run of blanks and line ends becomes one blank, or the line
// end after a form. A form must not hold a line end inside a string.
std::string lisp_one_form_a_line(std::string_view lisp);

}  // namespace orvik
