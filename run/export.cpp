#include "run/export.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <vector>

#include "run/html_report.h"
#include "run/paths.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// The list, in the export folder, of every name the export wrote there, one a line.
constexpr const char* kWrittenList = ".orvik-export";

// Writes `size` bytes from `data` to `fd`; 0, or the system's error number.
int write_all(int fd, const char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = ::write(fd, data + done, size - done);
    if (wrote < 0 && errno != EINTR) return errno;
    if (wrote > 0) done += static_cast<std::size_t>(wrote);
  }
  return 0;
}

// Copies `from` to the new name `to` (in a folder of ours), keeping its time and mode; false with
// `ec` set (the system's reason, e.g. "No space left on device") on failure.
bool copy_keeping_time(const fs::path& from, const fs::path& to, std::error_code& ec) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (in < 0 || ::fstat(in, &st) != 0) {
    ec.assign(errno, std::generic_category());
    if (in >= 0) ::close(in);
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    ec.assign(errno, std::generic_category());
    ::close(in);
    return false;
  }
  char buffer[65536];
  int error_number = 0;
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error_number = errno;
      break;
    }
    error_number = write_all(out, buffer, static_cast<std::size_t>(got));
    if (error_number != 0) break;
  }
  if (error_number == 0 && ::fchmod(out, st.st_mode & 07777) != 0) error_number = errno;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (error_number == 0 && ::futimens(out, times) != 0) error_number = errno;
  if (::close(out) != 0 && error_number == 0) error_number = errno;
  ::close(in);
  if (error_number != 0) {
    ec.assign(error_number, std::generic_category());
    return false;
  }
  return true;
}

// Writes `text` as the new file `to` (in a folder of ours), with the mode a new file gets; false
// with `ec` set on failure.
bool write_new_file(const fs::path& to, std::string_view text, std::error_code& ec) {
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  int error_number = write_all(out, text.data(), text.size());
  if (::close(out) != 0 && error_number == 0) error_number = errno;
  if (error_number != 0) ec.assign(error_number, std::generic_category());
  return error_number == 0;
}

// Puts the report's files and its commands into the new folder `staging`; false with `ec` set on
// failure.
bool stage_report(const fs::path& pdf, const fs::path& working_dir, std::string_view commands,
                  const fs::path& staging, const std::string& base, int& pictures,
                  std::error_code& ec) {
  std::string written = base + ".tex\n" + base + ".mac\n";
  if (!pdf.empty()) written += base + ".pdf\n";
  if ((!pdf.empty() && !copy_keeping_time(pdf, staging / (base + ".pdf"), ec)) ||
      !copy_keeping_time(working_dir / "out.tex", staging / (base + ".tex"), ec) ||
      !write_new_file(staging / (base + ".mac"), commands, ec)) {
    return false;
  }
  for (fs::directory_iterator it(working_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".png") || !it->is_regular_file(ec)) continue;
    if (!copy_keeping_time(it->path(), staging / name, ec)) return false;
    if (name.find('\n') == std::string::npos) written += name + '\n';
    ++pictures;
  }
  return !ec && write_new_file(staging / kWrittenList, written, ec);
}

// True for a picture's name as the report names them, "plot_<n>.png" or "plot_<n>_<k>.png"; an
// export made before the folder kept its list is known by these.
bool is_picture_name(std::string_view name) {
  constexpr std::string_view prefix = "plot_";
  constexpr std::string_view suffix = ".png";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view numbers =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  bool digit_before = false;
  for (const char c : numbers) {
    if (c == '_' && digit_before) {
      digit_before = false;
    } else if (c >= '0' && c <= '9') {
      digit_before = true;
    } else {
      return false;
    }
  }
  return digit_before;
}

// The names an earlier export wrote into `folder`: from its list, or, without one, by their form.
struct EarlierExport {
  bool listed = false;
  std::set<std::string> names;
};

EarlierExport earlier_export(const fs::path& folder) {
  EarlierExport earlier;
  const int fd = ::open((folder / kWrittenList).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return earlier;
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  earlier.listed = true;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string name = text.substr(start, end - start);
    if (!name.empty() && name.find('/') == std::string::npos) earlier.names.insert(name);
    start = end + 1;
  }
  return earlier;
}

// True for the names an export wrote itself: "<base>.pdf", "<base>.tex", "<base>.mac", its list
// and its pictures, as `earlier` knows them.
bool is_export_file(const std::string& name, const std::string& base,
                    const EarlierExport& earlier) {
  return name == base + ".pdf" || name == base + ".tex" || name == base + ".mac" ||
         name == base + ".html" || name == base + "_files" || name == kWrittenList ||
         (earlier.listed ? earlier.names.contains(name) : is_picture_name(name));
}

// Moves `names` from `from` to `to`; on a failure the ones moved go back and false is returned.
bool move_entries(const fs::path& from, const fs::path& to, const std::vector<fs::path>& names,
                  std::error_code& ec) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    fs::rename(from / names[i], to / names[i], ec);
    if (ec) {
      std::error_code ignored;
      for (std::size_t j = 0; j < i; ++j) fs::rename(to / names[j], from / names[j], ignored);
      return false;
    }
  }
  return true;
}

// Why the existing `folder` may not be replaced; empty when it may (or does not exist).
std::string refusal(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return folder.string() + " is a symbolic link, not a folder";
  if (!S_ISDIR(st.st_mode)) return folder.string() + " exists and is not a folder";
  if (st.st_uid != ::getuid() || ::access(folder.c_str(), W_OK | X_OK) != 0) {
    return folder.string() + " is not a folder of ours to write";
  }
  return {};
}

ExportOutcome failed(ExportOutcome outcome, const std::string& why) {
  outcome.ok = false;
  outcome.pictures = 0;
  outcome.title = QStringLiteral("Error");
  outcome.text = QStringLiteral("Failed to export : ") + QString::fromStdString(why);
  return outcome;
}

}  // namespace

fs::path export_folder_of(const fs::path& chosen) {
  fs::path folder = chosen;
  folder += "_folder";
  return folder;
}

ExportOutcome export_report(const fs::path& pdf, const fs::path& working_dir,
                            std::string_view commands, const fs::path& chosen,
                            const RunOutcome* page_of) {
  ExportOutcome outcome;
  const std::string base = chosen.filename().string();
  if (base.empty()) return failed(outcome, "the export needs a name, not only a folder");
  outcome.folder = export_folder_of(chosen);
  if (const std::string why = refusal(outcome.folder); !why.empty()) return failed(outcome, why);

  // The new export is made whole beside the old one, then swapped in.
  const fs::path parent =
      outcome.folder.has_parent_path() ? outcome.folder.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return failed(outcome, ec.message());
  // mkdtemp, not QTemporaryDir: the name is bytes, which need not be UTF-8.
  std::string staging_name = (parent / ("." + base + "_folder-XXXXXX")).string();
  if (::mkdtemp(staging_name.data()) == nullptr) return failed(outcome, std::strerror(errno));
  const fs::path staging = staging_name;
  bool remove_staging = true;
  const auto staging_dir = qScopeGuard([&] {
    std::error_code ignored;
    if (remove_staging) fs::remove_all(staging, ignored);
  });
  if (!stage_report(pdf, working_dir, commands, staging, base, outcome.pictures, ec)) {
    return failed(outcome, ec.message());
  }
  if (page_of) {
    // The page finds its pictures beside it.
    if (!write_new_file(staging / (base + ".html"),
                        html_page(*page_of, base + "_files", "", base + ".mac"), ec)) {
      return failed(outcome, ec.message());
    }
    if (const Expected<> files = write_page_files(staging / (base + "_files")); !files) {
      return failed(outcome, files.error());
    }
  }
  // A folder as mkdir would make it (mkdtemp's is private).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  fs::permissions(staging, static_cast<fs::perms>(0777 & ~mask), ec);

  struct stat st {};
  if (::lstat(outcome.folder.c_str(), &st) != 0) {
    fs::rename(staging, outcome.folder, ec);
    if (ec) return failed(outcome, ec.message());
    remove_staging = false;
  } else {
    // What the user put into the folder besides an export's files goes into the new one.
    // The earlier export's own files, its old pictures among them, go with the old folder.
    const EarlierExport earlier = earlier_export(outcome.folder);
    std::vector<fs::path> kept;
    for (fs::directory_iterator it(outcome.folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path name = it->path().filename();
      if (!is_export_file(name.string(), base, earlier)) kept.push_back(name);
    }
    if (ec || !move_entries(outcome.folder, staging, kept, ec))
      return failed(outcome, ec.message());
    // One atomic step: the new folder takes the old one's name, the old one the staging name.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, outcome.folder.c_str(), RENAME_EXCHANGE) !=
        0) {
      const int error_number = errno;
      move_entries(staging, outcome.folder, kept, ec);
      return failed(outcome, std::strerror(error_number));
    }
    // The staging name now holds the old export, removed with staging_dir.
  }

  outcome.ok = true;
  outcome.title = QStringLiteral("Exportation");
  outcome.text = QStringLiteral("Folder created : ") + to_qstring(outcome.folder) +
                 QStringLiteral("\nFiles : ") + QString::fromLatin1(pdf.empty() ? "" : "PDF, ") +
                 QString::fromLatin1(page_of ? "HTML, " : "") + QStringLiteral("TeX and ") +
                 QString::number(outcome.pictures) + QStringLiteral(" image(s).");
  return outcome;
}

}  // namespace orvik
