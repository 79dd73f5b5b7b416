// Exporting a report: the PDF, its LaTeX source, its pictures and the commands that made it, into
// "<chosen>_folder". The window and the batch command both export through export_report.
#pragma once

#include <QString>
#include <filesystem>
#include <string_view>

#include "run/generation_run.h"

namespace orvik {

struct ExportOutcome {
  bool ok = false;
  QString title;  // "Exportation" or "Error"
  QString text;
  std::filesystem::path folder;
  int pictures = 0;
};

// The folder an export to `chosen` goes into: "<chosen>_folder".
std::filesystem::path export_folder_of(const std::filesystem::path& chosen);

// Exports `pdf` as "<b>.pdf", "out.tex" of `working_dir` as "<b>.tex", every "*.png" of
// `working_dir`, and `commands` (its bytes as given, line ends included) as "<b>.mac" into
// "<chosen>_folder", where <b> is the last component of `chosen`. The copies keep their source's
// time and mode. Every file is written into a new folder beside the old one, which is then swapped
// in, so a failed export leaves the old one as it was, nothing is ever written through a link
// planted in it, and everything an earlier export wrote there goes (it lists its names in the
// folder's ".orvik-export"; an older folder without that list is known by the pictures' names).
// Whatever else the user put into the old folder moves into the new one. A folder that is a link, or not ours to write, is
// refused. The chosen path itself is never written. A failure gives "Failed to export : <why>".
// With `page_of`, the web page of that outcome goes in too, as "<b>.html" with its files in
// "<b>_files"; an empty `pdf` then leaves the PDF out.
ExportOutcome export_report(const std::filesystem::path& pdf,
                            const std::filesystem::path& working_dir, std::string_view commands,
                            const std::filesystem::path& chosen,
                            const RunOutcome* page_of = nullptr);

}  // namespace orvik
