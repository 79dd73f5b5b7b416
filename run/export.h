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

// Copies `pdf` as "<b>.pdf", "out.tex" of `working_dir` as "<b>.tex" and every "*.png" of
// `working_dir` into "<chosen>_folder" (made if missing), where <b> is the last component of
// `chosen`. Copies keep their source's time and mode and replace files of the same name. The
// chosen path itself is never written. A failure gives "Failed to export : <why>".
ExportOutcome export_report(const std::filesystem::path& pdf,
                            const std::filesystem::path& working_dir,
                            const std::filesystem::path& chosen);

}  // namespace orvik
