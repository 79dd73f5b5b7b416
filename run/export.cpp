#include "run/export.h"

#include <exception>

namespace orvik {
namespace {

namespace fs = std::filesystem;

void copy_keeping_time(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::last_write_time(to, fs::last_write_time(from));
}

}  // namespace

ExportOutcome export_report(const fs::path& pdf, const fs::path& working_dir,
                            const fs::path& chosen) {
  ExportOutcome outcome;
  try {
    fs::path folder = chosen;
    folder += "_folder";
    outcome.folder = folder;
    const std::string base = chosen.filename().string();

    fs::create_directories(folder);
    copy_keeping_time(pdf, folder / (base + ".pdf"));
    copy_keeping_time(working_dir / "out.tex", folder / (base + ".tex"));
    for (const fs::directory_entry& entry : fs::directory_iterator(working_dir)) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".png")) continue;
      copy_keeping_time(entry.path(), folder / name);
      ++outcome.pictures;
    }
    outcome.ok = true;
    outcome.title = QStringLiteral("Exportation");
    outcome.text = QStringLiteral("Folder created : ") + QString::fromStdString(folder.string()) +
                   QStringLiteral("\nFiles : PDF, TeX and ") + QString::number(outcome.pictures) +
                   QStringLiteral(" image(s).");
  } catch (const std::exception& e) {
    outcome.ok = false;
    outcome.title = QStringLiteral("Error");
    outcome.text = QStringLiteral("Failed to export : ") + QString::fromLocal8Bit(e.what());
  }
  return outcome;
}

}  // namespace orvik
