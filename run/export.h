// Exporting a report: the PDF, its LaTeX source and its pictures copied into "<chosen>_folder".
#pragma once

#include <QString>
#include <filesystem>

namespace orvik {

struct ExportOutcome {
  bool ok = false;
  QString title;  // "Exportation" or "Error"
  QString text;
  std::filesystem::path folder;
  int pictures = 0;
};

// Exports `pdf` as "<b>.pdf", "out.tex" of `working_dir` as "<b>.tex" and every "*.png" of
// `working_dir` into "<chosen>_folder", where <b> is the last component of `chosen`. The copies
// keep their source's time and mode. The new folder is built whole beside the old one and then
// swapped in, so a failed export leaves the old one as it was, nothing is ever written through a
// link planted in it, and old pictures the new report does not use go. Whatever else the user put
// into the old folder moves into the new one. A folder that is a link, or not ours to write, is
// refused. The chosen path itself is never written. A failure gives "Failed to export : <why>".
ExportOutcome export_report(const std::filesystem::path& pdf,
                            const std::filesystem::path& working_dir,
                            const std::filesystem::path& chosen);

}  // namespace orvik
