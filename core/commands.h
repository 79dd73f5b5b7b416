// Reading the command list out of the editor's text, and writing the Maxima batch script whose
// run prints the block stream (marker lines, Maxima's output, "RES:"/"GFX:" lines) into out.tex.
//
// The script escapes every text it puts inside a Maxima string (backslash, then double quote),
// makes a question from Maxima an error that errcatch catches instead of a prompt that waits for an
// answer, and hands errcatch the command without its trailing terminators, so that "f(x) := x^2$"
// does not break the parse of the whole batch.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

// The commands of `texte`, one per line that is neither blank nor a comment ("*" or "%" in the
// first column), trimmed and without the run of ";" at its end. May be empty.
std::vector<std::string> lire_commandes_depuis_texte(std::string_view texte);

// The batch script for `cmds` (not empty) that makes Maxima write the block stream to `tex_path`
// and each picture to "plot_<n>.png" in `tmpdir` (an absolute path). Writes nothing.
std::string generer_script_maxima(const std::vector<std::string>& cmds,
                                  const std::filesystem::path& tex_path,
                                  const std::filesystem::path& tmpdir);

// True when the command draws a picture ("draw2d", "draw3d", "plot2d" or "plot3d" anywhere in it).
bool is_graphics_command(std::string_view command);

// `text` made safe inside a Maxima string literal: "\" becomes "\\", then '"' becomes '\"'.
std::string escape_maxima_string(std::string_view text);

// `path` with every backslash replaced by "/" where the backslash separates folders (Windows);
// elsewhere a backslash is part of a file name and stays.
std::string forward_slash_path(const std::filesystem::path& path);

// The text that the script evaluates for `command`: the command without its trailing run of
// white space, ";" and "$" (Maxima's terminators, which cannot stand inside errcatch( )).
std::string_view evaluated_text(std::string_view command);

// What the script puts inside errcatch( ) for command `number` (from 1): `evaluated_text`, with a
// graphics command's picture directed to "plot_<number>.png" in `tmpdir`.
std::string evaluated_command(const std::string& command, std::size_t number,
                              const std::filesystem::path& tmpdir);

}  // namespace orvik
