#include "run/export.h"

#include <system_error>

#include "run/paths.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// Copies `from` over `to`, keeping its time; false with `ec` set on failure.
bool copy_keeping_time(const fs::path& from, const fs::path& to, std::error_code& ec) {
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) return false;
  const fs::file_time_type time = fs::last_write_time(from, ec);
  if (!ec) fs::last_write_time(to, time, ec);
  return !ec;
}

// Makes the export folder and copies the files into it; false with `ec` set on failure.
bool copy_report(const fs::path& pdf, const fs::path& working_dir, const fs::path& folder,
                 const std::string& base, int& pictures, std::error_code& ec) {
  fs::create_directories(folder, ec);
  if (ec || !copy_keeping_time(pdf, folder / (base + ".pdf"), ec) ||
      !copy_keeping_time(working_dir / "out.tex", folder / (base + ".tex"), ec)) {
    return false;
  }
  for (fs::directory_iterator it(working_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".png")) continue;
    if (!copy_keeping_time(it->path(), folder / name, ec)) return false;
    ++pictures;
  }
  return !ec;
}

}  // namespace

ExportOutcome export_report(const fs::path& pdf, const fs::path& working_dir,
                            const fs::path& chosen) {
  ExportOutcome outcome;
  outcome.folder = chosen;
  outcome.folder += "_folder";
  std::error_code ec;
  if (!copy_report(pdf, working_dir, outcome.folder, chosen.filename().string(), outcome.pictures,
                   ec)) {
    outcome.title = QStringLiteral("Error");
    outcome.text = QStringLiteral("Failed to export : ") + QString::fromStdString(ec.message());
    return outcome;
  }
  outcome.ok = true;
  outcome.title = QStringLiteral("Exportation");
  outcome.text = QStringLiteral("Folder created : ") + to_qstring(outcome.folder) +
                 QStringLiteral("\nFiles : PDF, TeX and ") + QString::number(outcome.pictures) +
                 QStringLiteral(" image(s).");
  return outcome;
}

}  // namespace orvik
