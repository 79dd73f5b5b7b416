#include "run/tex_format.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "core/files.h"
#include "run/paths.h"
#include "run/tex_sandbox.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStampHeader = "orvik tex format 1";
// The names of the dump's files in its private folder.
constexpr const char* kDumpJob = "format";
constexpr const char* kDumpInput = "preamble.tex";
constexpr const char* kTrialInput = "trial.tex";
// A folder left by a dump that never finished is removed after this long.
constexpr auto kAbandonedDump = std::chrono::hours(1);
// A format that no run has used for this long is removed when another one is made.
constexpr auto kUnusedFormat = std::chrono::hours(24 * 30);
constexpr int kDumpTimeoutMs = 120000;
constexpr int kHelperTimeoutMs = 30000;

// The environment variables that steer where TeX finds its files.
bool is_tex_variable(const QString& name) {
  return name.startsWith(QLatin1String("TEX")) || name.startsWith(QLatin1String("TFM")) ||
         name.startsWith(QLatin1String("KPATHSEA"));
}

std::string first_line(std::string_view text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

// "<size> <modification time in ns>" of `path`, and " <inode>" when `with_inode`; empty when it
// cannot be read.
std::string file_state(const fs::path& path, bool with_inode = false) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
                          static_cast<long long>(st.st_mtim.tv_nsec);
  std::string state = std::to_string(st.st_size) + ' ' + std::to_string(mtime);
  if (with_inode) state += ' ' + std::to_string(st.st_ino);
  return state;
}

// The stamp line of a file the dump read.
std::string file_line(const std::string& path) {
  return "file " + file_state(path) + ' ' + path;
}

// The stamp line of the pdflatex on the search path of `environment`; empty when there is none.
std::string engine_line(const QProcessEnvironment& environment) {
  const QString found = QStandardPaths::findExecutable(
      QStringLiteral("pdflatex"), environment.value(QStringLiteral("PATH")).split(u':'));
  if (found.isEmpty()) return {};
  std::error_code ec;
  const fs::path engine = fs::canonical(to_path(found), ec);
  if (ec) return {};
  const std::string state = file_state(engine);
  if (state.empty()) return {};
  return "engine " + state + ' ' + engine.string();
}

// The stamp lines of TeX's variables in `environment`, sorted.
std::vector<std::string> environment_lines(const QProcessEnvironment& environment) {
  std::vector<std::string> lines;
  for (const QString& name : environment.keys()) {
    if (!is_tex_variable(name)) continue;
    lines.push_back("env " + name.toStdString() + '=' + environment.value(name).toStdString());
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string format_line(const fs::path& format) {
  return "format " + file_state(format, true);
}

std::string key_of(std::string_view preamble) {
  const QByteArray hash = QCryptographicHash::hash(
      QByteArray::fromRawData(preamble.data(), static_cast<qsizetype>(preamble.size())),
      QCryptographicHash::Sha256);
  return hash.toHex().left(32).toStdString();
}

struct CacheFiles {
  fs::path format;
  fs::path stamp;
};

CacheFiles cache_files(const fs::path& folder, std::string_view preamble) {
  const std::string key = key_of(preamble);
  return {folder / (key + ".fmt"), folder / (key + ".stamp")};
}

// True when `stamp` (a stamp's text) holds for `preamble`, `format` and the system as it is now.
bool stamp_holds(std::string_view stamp, std::string_view preamble, const fs::path& format,
                 const QProcessEnvironment& environment) {
  const std::string header =
      std::string(kStampHeader) + "\npreamble " + std::to_string(preamble.size()) + '\n';
  if (!stamp.starts_with(header)) return false;
  stamp.remove_prefix(header.size());
  if (!stamp.starts_with(preamble)) return false;
  stamp.remove_prefix(preamble.size());
  if (!stamp.starts_with('\n')) return false;
  stamp.remove_prefix(1);

  std::vector<std::string> env;
  bool engine_seen = false;
  bool format_seen = false;
  while (!stamp.empty()) {
    const std::size_t end = stamp.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string line(stamp.substr(0, end));
    stamp.remove_prefix(end + 1);
    if (line == "end") {
      return stamp.empty() && engine_seen && format_seen && env == environment_lines(environment);
    }
    if (line.starts_with("banner ")) continue;
    if (line.starts_with("env ")) {
      env.push_back(line);
    } else if (line.starts_with("engine ")) {
      if (engine_seen || line != engine_line(environment)) return false;
      engine_seen = true;
    } else if (line.starts_with("format ")) {
      if (format_seen || line != format_line(format)) return false;
      format_seen = true;
    } else if (line.starts_with("file ")) {
      // "file <size> <mtime> <path>"
      const std::size_t size_end = line.find(' ', 5);
      const std::size_t path_start =
          size_end == std::string::npos ? size_end : line.find(' ', size_end + 1);
      if (path_start == std::string::npos || line != file_line(line.substr(path_start + 1))) {
        return false;
      }
    } else {
      return false;
    }
  }
  return false;  // no "end": cut short
}

// Runs `program` with `arguments` in `folder` (no shell, input and output on the null device) and
// waits at most `timeout_ms`; true when it exited with status 0.
bool run_quietly(const QString& program, const QStringList& arguments, const fs::path& folder,
                 const QProcessEnvironment& environment, int timeout_ms, std::string& error,
                 QByteArray* output = nullptr) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setWorkingDirectory(to_qstring(folder));
  process.setProcessEnvironment(environment);
  process.setStandardInputFile(QProcess::nullDevice());
  if (output == nullptr) process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start();
  if (!process.waitForStarted(kHelperTimeoutMs)) {
    error = program.toStdString() + " could not be started: " + process.errorString().toStdString();
    return false;
  }
  if (!process.waitForFinished(timeout_ms)) {
    process.kill();
    process.waitForFinished(kHelperTimeoutMs);
    error =
        program.toStdString() + " did not finish in " + std::to_string(timeout_ms / 1000) + " s";
    return false;
  }
  if (output != nullptr) *output = process.readAllStandardOutput();
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    error =
        program.toStdString() + " failed (exit status " + std::to_string(process.exitCode()) + ")";
    return false;
  }
  return true;
}

// The absolute paths of the files the dump read, from pdflatex's -recorder list `fls`, each once
// in the order read; files in the dump's own folder (relative paths) are left out.
std::vector<std::string> recorded_inputs(std::string_view fls) {
  std::vector<std::string> inputs;
  std::set<std::string> seen;
  while (!fls.empty()) {
    const std::size_t end = fls.find('\n');
    const std::string_view line = fls.substr(0, end);
    fls.remove_prefix(end == std::string_view::npos ? fls.size() : end + 1);
    if (!line.starts_with("INPUT /")) continue;
    std::string path(line.substr(6));
    if (seen.insert(path).second) inputs.push_back(std::move(path));
  }
  return inputs;
}

// The file-name databases (ls-R) that pdflatex searches: a package installed after the dump
// changes them, even where the dump looked for one of its files and found none.
std::vector<std::string> file_name_databases(const fs::path& folder,
                                             const QProcessEnvironment& environment) {
  QByteArray output;
  std::string ignored;
  if (!run_quietly(
          QStringLiteral("kpsewhich"),
          {QStringLiteral("-progname=pdflatex"), QStringLiteral("-all"), QStringLiteral("ls-R")},
          folder, environment, kHelperTimeoutMs, ignored, &output)) {
    return {};
  }
  std::vector<std::string> databases;
  for (const QByteArray& line : output.split('\n')) {
    if (line.startsWith('/')) databases.push_back(line.toStdString());
  }
  return databases;
}

// Removes what dumps left behind: folders of dumps that never finished, formats without a stamp,
// and formats no run has used for a long time (a run touches the stamp of the format it uses).
void remove_leftovers(const fs::path& folder) {
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    std::error_code time_error;
    const fs::file_time_type changed = fs::last_write_time(path, time_error);
    if (time_error) continue;
    std::error_code remove_error;
    if (name.starts_with(".dump-") && changed < now - kAbandonedDump) {
      fs::remove_all(path, remove_error);
    } else if (path.extension() == ".stamp" && changed < now - kUnusedFormat) {
      fs::remove(path, remove_error);
      fs::remove(fs::path(path).replace_extension(".fmt"), remove_error);
    } else if (path.extension() == ".fmt" && changed < now - kAbandonedDump &&
               !fs::exists(fs::path(path).replace_extension(".stamp"), remove_error)) {
      fs::remove(path, remove_error);
    }
  }
}

// A private folder in `folder` for one dump; empty with `error` set when it cannot be made.
fs::path make_dump_folder(const fs::path& folder, std::string& error) {
  std::string pattern = (folder / ".dump-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a folder in " + folder.string() + ": " + std::strerror(errno);
    return {};
  }
  return pattern;
}

// Removes the dump's folder when it goes out of scope.
struct RemovedAtEnd {
  fs::path path;
  ~RemovedAtEnd() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// Holds the cache folder's lock file while it lives, so that one run at a time puts a format in
// (readers take no lock). Without a lock file the run goes on unlocked: the stamp still tells a
// mismatched pair.
class CacheLock {
 public:
  explicit CacheLock(const fs::path& folder)
      : fd_(::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~CacheLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;

 private:
  int fd_;
};

}  // namespace

std::string dumpable_preamble(std::string_view document) {
  std::size_t start = 0;
  while (start < document.size()) {
    const std::size_t end = document.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? document.size() : end + 1;
    std::string_view line = document.substr(start, next - start);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    if (line == kEndOfDump) return std::string(document.substr(0, next));
    if (line.starts_with("\\begin{document}")) break;
    start = next;
  }
  return {};
}

fs::path format_cache_folder() {
  const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
  if (!xdg.isEmpty() && xdg.startsWith(u'/')) return to_path(xdg) / "orvik" / "tex";
  const QString home = qEnvironmentVariable("HOME");
  if (!home.isEmpty() && home.startsWith(u'/')) return to_path(home) / ".cache" / "orvik" / "tex";
  return {};
}

std::optional<fs::path> cached_format(std::string_view preamble) {
  const fs::path folder = format_cache_folder();
  if (folder.empty() || preamble.empty()) return std::nullopt;
  const CacheFiles files = cache_files(folder, preamble);
  const Expected<std::string> stamp = read_whole_file(files.stamp);
  if (!stamp || !stamp_holds(*stamp, preamble, files.format, pdflatex_environment()) ||
      ::access(files.format.c_str(), R_OK) != 0) {
    return std::nullopt;
  }
  ::utimensat(AT_FDCWD, files.stamp.c_str(), nullptr, 0);  // marks the format as used
  return files.format;
}

namespace {

bool dump_format(std::string_view preamble, std::string& error) {
  if (preamble.empty() || dumpable_preamble(preamble) != preamble) {
    error = "the preamble does not end with the line " + std::string(kEndOfDump);
    return false;
  }
  const fs::path folder = format_cache_folder();
  if (folder.empty()) {
    error = "there is no cache folder: neither XDG_CACHE_HOME nor HOME is set";
    return false;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    error = "cannot make " + folder.string() + ": " + ec.message();
    return false;
  }
  remove_leftovers(folder);

  const RemovedAtEnd dump{make_dump_folder(folder, error)};
  if (dump.path.empty()) return false;
  if (const Expected<> written = write_file_replacing(dump.path / kDumpInput, preamble); !written) {
    error = written.error();
    return false;
  }

  const QProcessEnvironment environment = pdflatex_environment();
  // The engine and the time are taken before the dump: a change during it makes a mismatch.
  const std::string engine = engine_line(environment);
  if (engine.empty()) {
    error = "pdflatex was not found on the search path";
    return false;
  }
  const auto started = fs::file_time_type::clock::now();
  const QString pdflatex = QStringLiteral("pdflatex");
  if (!run_quietly(
          pdflatex,
          {QStringLiteral("-ini"), QStringLiteral("-progname=pdflatex"),
           QStringLiteral("-jobname=") + QLatin1String(kDumpJob), QStringLiteral("-recorder"),
           QStringLiteral("-no-shell-escape"), QStringLiteral("-interaction=nonstopmode"),
           QStringLiteral("-halt-on-error"), QStringLiteral("&pdflatex"),
           QStringLiteral("mylatexformat.ltx"), QLatin1String(kDumpInput)},
          dump.path, environment, kDumpTimeoutMs, error)) {
    error = "the preamble could not be dumped: " + error;
    return false;
  }
  const auto finished = fs::file_time_type::clock::now();
  const fs::path made = dump.path / (std::string(kDumpJob) + ".fmt");
  const Expected<std::string> fls = read_whole_file(dump.path / (std::string(kDumpJob) + ".fls"));
  const Expected<std::string> log = read_whole_file(dump.path / (std::string(kDumpJob) + ".log"));
  if (!fls || !log) {
    error = fls ? log.error() : fls.error();
    return false;
  }
  if (file_state(made).empty()) {
    error = "pdflatex made no format";
    return false;
  }

  std::string stamp = std::string(kStampHeader) + "\npreamble " + std::to_string(preamble.size()) +
                      '\n' + std::string(preamble) + '\n' + engine + '\n';
  stamp += "banner " + first_line(*log) + '\n';
  for (const std::string& line : environment_lines(environment)) stamp += line + '\n';
  std::vector<std::string> inputs = recorded_inputs(*fls);
  for (std::string& database : file_name_databases(dump.path, environment)) {
    if (std::find(inputs.begin(), inputs.end(), database) == inputs.end()) {
      inputs.push_back(std::move(database));
    }
  }
  for (const std::string& input : inputs) {
    std::error_code time_error;
    const fs::file_time_type changed = fs::last_write_time(input, time_error);
    if (input.find('\n') != std::string::npos || file_state(input).empty() || time_error ||
        (changed >= started && changed <= finished)) {
      error = "the file " + input + " changed while the preamble was dumped";
      return false;
    }
    stamp += file_line(input) + '\n';
  }

  // The format is tried once before it goes into the cache.
  if (const Expected<> written = write_file_replacing(
          dump.path / kTrialInput, std::string(preamble) + "\\begin{document}\n\\end{document}\n");
      !written) {
    error = written.error();
    return false;
  }
  QStringList trial = pdflatex_format_options(made);
  trial << QStringLiteral("-no-shell-escape") << QStringLiteral("-interaction=nonstopmode")
        << QStringLiteral("-halt-on-error") << QLatin1String(kTrialInput);
  if (!run_quietly(pdflatex, trial, dump.path, environment, kDumpTimeoutMs, error)) {
    error = "the format does not load: " + error;
    return false;
  }

  const CacheLock lock(folder);
  // Another run may have put a whole one there meanwhile.
  if (cached_format(preamble)) return true;
  const CacheFiles files = cache_files(folder, preamble);
  fs::rename(made, files.format, ec);
  if (ec) {
    error = "cannot put the format into " + folder.string() + ": " + ec.message();
    return false;
  }
  // The stamp names this very file (its inode stays through the rename), so a format that is not
  // the one the stamp was written for is never taken for it.
  const std::string format = format_line(files.format);
  if (format == "format ") {
    error = "the format vanished from " + folder.string();
    return false;
  }
  const Expected<> written = write_file_replacing(files.stamp, stamp + format + "\nend\n");
  error = written.error();
  return written.has_value();
}

}  // namespace

Expected<> make_format(std::string_view preamble) {
  std::string error;
  if (dump_format(preamble, error)) return {};
  return Unexpected{error};
}

QStringList pdflatex_format_options(const fs::path& format) {
  // -fmt alone would also make the format's path kpathsea's program name, which changes where
  // TeX looks for files; -no-mktex=fmt keeps a missing format from starting fmtutil.
  return {QStringLiteral("-progname=pdflatex"), QStringLiteral("-no-mktex=fmt"),
          QStringLiteral("-fmt=") + to_qstring(format)};
}

namespace {

// The one thread that makes a format in the background; joined before the program ends.
class FormatMaker {
 public:
  ~FormatMaker() { wait(); }

  void start(std::string preamble) {
    const std::lock_guard lock(mutex_);
    if (busy_) return;
    if (thread_.joinable()) thread_.join();
    busy_ = true;
    thread_ = std::thread([this, preamble = std::move(preamble)] {
      (void)make_format(preamble);
      const std::lock_guard done(mutex_);
      busy_ = false;
    });
  }

  void wait() {
    std::thread thread;
    {
      const std::lock_guard lock(mutex_);
      thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
  }

 private:
  std::mutex mutex_;
  std::thread thread_;
  bool busy_ = false;
};

FormatMaker& format_maker() {
  static FormatMaker maker;
  return maker;
}

}  // namespace

void make_format_in_background(std::string preamble) {
  format_maker().start(std::move(preamble));
}

void wait_for_format_maker() {
  format_maker().wait();
}

std::optional<fs::path> format_for(const std::string& preamble) {
  std::optional<fs::path> format = cached_format(preamble);
  if (!format) make_format_in_background(preamble);
  return format;
}

}  // namespace orvik
