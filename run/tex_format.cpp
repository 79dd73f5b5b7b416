#include "run/tex_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <chrono>
#include <set>
#include <utility>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/unicode_text.h"
#include "run/child_program.h"
#include "run/paths.h"
#include "run/private_folder.h"
#include "run/tex_sandbox.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStampHeader = "orvik tex format 2";
// The names of the dump's files in its private folder.
constexpr const char* kDumpJob = "format";
constexpr const char* kDumpInput = "preamble.tex";
constexpr const char* kTrialInput = "trial.tex";
// The file of a dump's folder that the dump holds locked while it runs.
constexpr const char* kAliveFile = ".alive";
// A folder left by a dump that never finished, without that file, is removed after this long.
constexpr auto kAbandonedDump = std::chrono::hours(1);
// A format that no run has used for this long is removed when another one is made.
constexpr auto kUnusedFormat = std::chrono::hours(24 * 30);
// A failed dump is tried again after this long, even when nothing it ran with has changed.
constexpr auto kFailedDumpKept = std::chrono::hours(24);
constexpr std::chrono::milliseconds kDumpTimeout{120000};
constexpr std::chrono::milliseconds kHelperTimeout{30000};
// pdflatex and kpsewhich start nothing that outlives them.
constexpr std::chrono::milliseconds kNoLinger{2000};
// Where kpsewhich lists the file-name databases, in the dump's folder.
constexpr const char* kDatabasesOutput = "databases.txt";
// The first line of the note a failed dump leaves in the cache.
constexpr std::string_view kFailedHeader = "orvik tex format failed 1";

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

// The stamp line of the pdflatex on the search path, "engine none" when there is none.
std::string engine_or_none(const QProcessEnvironment& environment) {
  const std::string engine = engine_line(environment);
  return engine.empty() ? "engine none" : engine;
}

std::string format_line(const fs::path& format) {
  return "format " + file_state(format, true);
}

// "checksum <SHA-256 of the file's bytes>" of `format`; "checksum" alone when it cannot be read.
// Reading a format through takes a while, so each sum is remembered for this run of the program,
// with the file's identity: its device and inode, size, modification and change times. Any write
// to the file changes its change time, which no one can set back, so a format that was changed or
// put in the place of another is read again.
std::string checksum_line(const fs::path& format) {
  struct Identity {
    dev_t device;
    ino_t inode;
    off_t size;
    std::int64_t modified_s, modified_ns, changed_s, changed_ns;
    bool operator==(const Identity&) const = default;
  };
  static std::mutex mutex;
  static std::vector<std::pair<Identity, std::string>> known;
  QFile file(to_qstring(format));
  if (!file.open(QIODevice::ReadOnly)) return "checksum";
  struct stat st {};
  if (::fstat(file.handle(), &st) != 0) return "checksum";
  const Identity identity{st.st_dev,         st.st_ino,          st.st_size,
                          st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                          st.st_ctim.tv_nsec};
  {
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [seen, line] : known) {
      if (seen == identity) return line;
    }
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return "checksum";
  std::string line = "checksum " + hash.result().toHex().toStdString();
  // Changed while it was read: not remembered.
  struct stat after {};
  if (::fstat(file.handle(), &after) != 0 || after.st_ctim.tv_sec != st.st_ctim.tv_sec ||
      after.st_ctim.tv_nsec != st.st_ctim.tv_nsec) {
    return line;
  }
  const std::lock_guard<std::mutex> lock(mutex);
  std::erase_if(known, [&](const auto& entry) {
    return entry.first.device == identity.device && entry.first.inode == identity.inode;
  });
  known.emplace_back(identity, line);
  return line;
}

// True when the formats of the cache folder `folder` can be trusted: it and the folder above it
// ("orvik") are ours alone, so that no one else can have put or swapped a format there.
bool trusted_folder(const fs::path& folder) {
  return ours_alone(folder) && ours_alone(folder.parent_path());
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
  fs::path failed;  // the note a failed dump leaves
};

CacheFiles cache_files(const fs::path& folder, std::string_view preamble) {
  const std::string key = key_of(preamble);
  return {folder / (key + ".fmt"), folder / (key + ".stamp"), folder / (key + ".failed")};
}

// True when the lines of `text` up to its "end" line still hold for the system as it is now: the
// engine, the TeX variables of `environment`, each file in size and modification time, and
// `format` (when it is given) the file they were written for. A stamp and a failed dump's note both
// end with such lines.
bool conditions_hold(std::string_view text, const fs::path* format,
                     const QProcessEnvironment& environment) {
  std::vector<std::string> env;
  bool engine_seen = false;
  bool format_seen = false;
  bool checksum_seen = false;
  std::string pending_checksum;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string line(text.substr(0, end));
    text.remove_prefix(end + 1);
    if (line == "end") {
      if (!pending_checksum.empty() && pending_checksum != checksum_line(*format)) return false;
      return text.empty() && engine_seen && format_seen == (format != nullptr) &&
             checksum_seen == (format != nullptr) &&
             env == environment_lines(environment);
    }
    if (line.starts_with("banner ") || line.starts_with("error ")) continue;
    if (line.starts_with("env ")) {
      env.push_back(line);
    } else if (line.starts_with("engine ")) {
      if (engine_seen || line != engine_or_none(environment)) return false;
      engine_seen = true;
    } else if (line.starts_with("format ")) {
      if (format == nullptr || format_seen || line != format_line(*format)) return false;
      format_seen = true;
    } else if (line.starts_with("checksum ")) {
      // Read last, after the cheaper lines: the whole format is read.
      if (format == nullptr || checksum_seen) return false;
      checksum_seen = true;
      pending_checksum = line;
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
  return conditions_hold(stamp, &format, environment);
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

// The file-name databases (ls-R) that pdflatex searches, from kpsewhich's `output`: a package
// installed after the dump changes them, even where the dump looked for one of its files and found
// none.
std::vector<std::string> file_name_databases(std::string_view output) {
  std::vector<std::string> databases;
  for (std::string_view line : split_lines(output)) {
    if (line.starts_with('/')) databases.emplace_back(line);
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
    if (name.starts_with(".dump-")) {
      // A dump under way holds a lock on its folder's ".alive" file; one whose program ended
      // (stopped, killed) left it free.
      const fs::path alive = path / kAliveFile;
      if (fs::exists(alive, remove_error) ? FileLock::free(alive)
                                          : changed < now - kAbandonedDump) {
        fs::remove_all(path, remove_error);
      }
    } else if ((path.extension() == ".stamp" || path.extension() == ".failed") &&
               changed < now - kUnusedFormat) {
      fs::remove(path, remove_error);
      fs::remove(fs::path(path).replace_extension(".fmt"), remove_error);
    } else if (path.extension() == ".fmt" && changed < now - kAbandonedDump &&
               !fs::exists(fs::path(path).replace_extension(".stamp"), remove_error)) {
      fs::remove(path, remove_error);
    }
  }
}

// Makes the cache folder `folder` (and "orvik" above it) ours alone where it is ours (a format found
// there later must still match its stamp, checksum included). A folder of someone else, or a link,
// is refused.
Expected<> secure_folder(const fs::path& folder) {
  for (const fs::path& path : {folder.parent_path(), folder}) {
    if (Expected<> made = make_private_folder(path); !made) return made;
  }
  return {};
}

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
  const fs::path cache = user_cache_folder();
  return cache.empty() ? fs::path() : cache / "orvik" / "tex";
}

std::optional<fs::path> cached_format(std::string_view preamble) {
  const fs::path folder = format_cache_folder();
  if (folder.empty() || preamble.empty()) return std::nullopt;
  const CacheFiles files = cache_files(folder, preamble);
  if (!trusted_folder(folder) || !ours_alone(files.stamp, Entry::File) ||
      !ours_alone(files.format, Entry::File)) {
    return std::nullopt;
  }
  const Expected<std::string> stamp = read_whole_file(files.stamp);
  if (!stamp || !stamp_holds(*stamp, preamble, files.format, pdflatex_environment()) ||
      ::access(files.format.c_str(), R_OK) != 0) {
    return std::nullopt;
  }
  ::utimensat(AT_FDCWD, files.stamp.c_str(), nullptr, 0);  // marks the format as used
  return files.format;
}

QStringList pdflatex_format_options(const fs::path& format) {
  // -fmt alone would also make the format's path kpathsea's program name, which changes where
  // TeX looks for files; -no-mktex=fmt keeps a missing format from starting fmtutil.
  return {QStringLiteral("-progname=pdflatex"), QStringLiteral("-no-mktex=fmt"),
          QStringLiteral("-fmt=") + to_qstring(format)};
}

FormatDump::FormatDump(std::string preamble, ProgramRunner& programs, QObject* parent)
    : QObject(parent), preamble_(std::move(preamble)), programs_(programs) {
  step_timer_.setSingleShot(true);
  connect(&step_timer_, &QTimer::timeout, this, [this] {
    if (!program_) return;
    timed_out_ = true;
    programs_.stop(*program_);
  });
  connect(&programs_, &ProgramRunner::done, this, [this](int id, int status) {
    if (id == program_) on_ended(status, {});
  });
  connect(&programs_, &ProgramRunner::failedToStart, this, [this](int id, const QString& why) {
    if (id == program_) on_ended(-1, why.isEmpty() ? QStringLiteral("unknown error") : why);
  });
}

FormatDump::~FormatDump() {
  if (program_) programs_.stop(*program_);
  folder_.reset();
}

void FormatDump::start() {
  if (started_) return;
  started_ = true;
  if (preamble_.empty() || dumpable_preamble(preamble_) != preamble_) {
    fail("the preamble does not end with the line " + std::string(kEndOfDump));
    return;
  }
  cache_ = format_cache_folder();
  if (cache_.empty()) {
    fail("there is no cache folder: neither XDG_CACHE_HOME nor HOME is set");
    return;
  }
  std::error_code ec;
  fs::create_directories(cache_, ec);
  if (ec) {
    fail("cannot make " + cache_.string() + ": " + ec.message());
    return;
  }
  if (const Expected<> secured = secure_folder(cache_); !secured) {
    finish(secured);  // no note: the folder is not ours to write in
    return;
  }
  // One dump of a preamble at a time: runs side by side that all lack the format leave it to the
  // first, and go on without one meanwhile.
  making_ = FileLock(cache_ / (key_of(preamble_) + ".making"), FileLock::Wait::No);
  if (making_.busy()) {
    finish({});  // the other one puts it there
    return;
  }
  remove_leftovers(cache_);
  folder_ = std::make_unique<QTemporaryDir>(to_qstring(cache_ / ".dump-XXXXXX"));
  if (!folder_->isValid()) {
    fail("cannot make a folder in " + cache_.string() + ": " +
         folder_->errorString().toStdString());
    return;
  }
  dump_folder_ = to_path(folder_->path());
  alive_ = FileLock(dump_folder_ / kAliveFile, FileLock::Wait::Yes);
  if (const Expected<> written = write_file_replacing(dump_folder_ / kDumpInput, preamble_);
      !written) {
    fail(written.error());
    return;
  }
  environment_ = pdflatex_environment();
  // The engine is taken before the dump: a change during it makes a mismatch.
  engine_ = engine_line(environment_);
  if (engine_.empty()) {
    fail("pdflatex was not found on the search path");
    return;
  }
  step_ = Step::Databases;
  run(QStringLiteral("kpsewhich"),
      {QStringLiteral("-progname=pdflatex"), QStringLiteral("-all"), QStringLiteral("ls-R")},
      kHelperTimeout, QString::fromLatin1(kDatabasesOutput));
}

void FormatDump::run(const QString& program, const QStringList& arguments,
                     std::chrono::milliseconds limit, const QString& output) {
  program_name_ = program;
  limit_ = limit;
  timed_out_ = false;
  program_ = programs_.new_id();
  step_timer_.start(limit);
  programs_.start(
      *program_,
      ProgramCall{program,
                  arguments,
                  to_qstring(dump_folder_),
                  environment_,
                  kNoLinger,
                  output.isEmpty() ? QString() : to_qstring(dump_folder_ / to_path(output)),
                  {}});
}

// Whether the program of this step did its work: it started, finished in time and succeeded.
Expected<> FormatDump::step_result(int status, const QString& start_failure) const {
  const std::string program = program_name_.toStdString();
  if (!start_failure.isEmpty()) {
    return Unexpected{program + " could not be started: " + start_failure.toStdString()};
  }
  if (timed_out_) {
    return Unexpected{
        program + " did not finish in " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit_).count()) + " s"};
  }
  if (status != 0) {
    return Unexpected{program + " failed (exit status " + std::to_string(status) + ")"};
  }
  return {};
}

void FormatDump::on_ended(int status, const QString& start_failure) {
  program_.reset();
  step_timer_.stop();
  const Expected<> result = step_result(status, start_failure);
  if (step_ == Step::Databases) {
    after_databases();
  } else if (!result) {
    fail(std::string(step_ == Step::Dump ? "the preamble could not be dumped: "
                                         : "the format does not load: ") +
         result.error());
  } else if (step_ == Step::Dump) {
    after_dump();
  } else {
    put_in_cache();
  }
}

void FormatDump::after_databases() {
  // Without kpsewhich, the stamp lists the files the dump read only.
  if (const Expected<std::string> output = read_whole_file(dump_folder_ / kDatabasesOutput)) {
    databases_ = file_name_databases(*output);
  }
  step_ = Step::Dump;
  started_at_ = fs::file_time_type::clock::now();
  run(QStringLiteral("pdflatex"),
      {QStringLiteral("-ini"), QStringLiteral("-progname=pdflatex"),
       QStringLiteral("-jobname=") + QLatin1String(kDumpJob), QStringLiteral("-recorder"),
       QStringLiteral("-no-shell-escape"), QStringLiteral("-interaction=nonstopmode"),
       QStringLiteral("-halt-on-error"), QStringLiteral("&pdflatex"),
       QStringLiteral("mylatexformat.ltx"), QLatin1String(kDumpInput)},
      kDumpTimeout);
}

void FormatDump::after_dump() {
  const auto finished = fs::file_time_type::clock::now();
  made_ = dump_folder_ / (std::string(kDumpJob) + ".fmt");
  const Expected<std::string> fls =
      read_whole_file(dump_folder_ / (std::string(kDumpJob) + ".fls"));
  const Expected<std::string> log =
      read_whole_file(dump_folder_ / (std::string(kDumpJob) + ".log"));
  if (!fls || !log) {
    fail(fls ? log.error() : fls.error());
    return;
  }
  if (file_state(made_).empty()) {
    fail("pdflatex made no format");
    return;
  }
  stamp_ = std::string(kStampHeader) + "\npreamble " + std::to_string(preamble_.size()) + '\n' +
           preamble_ + '\n' + engine_ + '\n';
  stamp_ += "banner " + first_line(*log) + '\n';
  for (const std::string& line : environment_lines(environment_)) stamp_ += line + '\n';
  std::vector<std::string> inputs = recorded_inputs(*fls);
  for (const std::string& database : databases_) {
    if (std::find(inputs.begin(), inputs.end(), database) == inputs.end()) {
      inputs.push_back(database);
    }
  }
  for (const std::string& input : inputs) {
    std::error_code time_error;
    const fs::file_time_type changed = fs::last_write_time(input, time_error);
    if (input.find('\n') != std::string::npos || file_state(input).empty() || time_error ||
        (changed >= started_at_ && changed <= finished)) {
      fail("the file " + input + " changed while the preamble was dumped");
      return;
    }
    stamp_ += file_line(input) + '\n';
  }

  // The format is tried once before it goes into the cache.
  if (const Expected<> written = write_file_replacing(
          dump_folder_ / kTrialInput, preamble_ + "\\begin{document}\n\\end{document}\n");
      !written) {
    fail(written.error());
    return;
  }
  step_ = Step::Trial;
  QStringList trial = pdflatex_format_options(made_);
  trial << QStringLiteral("-no-shell-escape") << QStringLiteral("-interaction=nonstopmode")
        << QStringLiteral("-halt-on-error") << QLatin1String(kTrialInput);
  run(QStringLiteral("pdflatex"), trial, kDumpTimeout);
}

void FormatDump::put_in_cache() {
  const FileLock lock(cache_ / ".lock", FileLock::Wait::Yes);
  const CacheFiles files = cache_files(cache_, preamble_);
  std::error_code ec;
  fs::remove(files.failed, ec);
  // Another run may have put a whole one there meanwhile.
  if (cached_format(preamble_)) {
    finish({});
    return;
  }
  fs::rename(made_, files.format, ec);
  if (ec) {
    fail("cannot put the format into " + cache_.string() + ": " + ec.message());
    return;
  }
  // The stamp names this very file (its inode stays through the rename) and its checksum, so a
  // format that is not the one the stamp was written for is never taken for it.
  const std::string format = format_line(files.format);
  const std::string checksum = checksum_line(files.format);
  if (format == "format " || checksum == "checksum") {
    fail("the format vanished from " + cache_.string());
    return;
  }
  finish(write_file_replacing(files.stamp, stamp_ + format + '\n' + checksum + "\nend\n"));
}

// Notes the failure beside the formats, with what it depended on, so that no run tries again until
// one of those changes; the note is the failure's one log.
void FormatDump::fail(std::string why) {
  if (!cache_.empty() && fs::is_directory(cache_)) {
    const QProcessEnvironment environment = pdflatex_environment();
    std::string note = std::string(kFailedHeader) + '\n' + engine_or_none(environment) + '\n';
    for (const std::string& line : environment_lines(environment)) note += line + '\n';
    for (const std::string& database : databases_) {
      if (!file_state(database).empty()) note += file_line(database) + '\n';
    }
    std::string said = why;
    std::replace(said.begin(), said.end(), '\n', ' ');
    note += "error " + said + "\nend\n";
    (void)write_file_replacing(cache_files(cache_, preamble_).failed, note);
  }
  finish(Unexpected{std::move(why)});
}

void FormatDump::finish(Expected<> result) {
  result_ = std::move(result);
  folder_.reset();  // the dump's folder goes
  // At worst a run that opened the lock file just now dumps beside a later one, as without it.
  if (making_.held() && !cache_.empty()) {
    ::unlink((cache_ / (key_of(preamble_) + ".making")).c_str());
  }
  alive_ = {};
  making_ = {};
  emit finished();
}

bool format_dump_failed(std::string_view preamble) {
  const fs::path folder = format_cache_folder();
  if (folder.empty() || preamble.empty()) return false;
  const fs::path failed = cache_files(folder, preamble).failed;
  std::error_code ec;
  const fs::file_time_type written = fs::last_write_time(failed, ec);
  if (ec || written < fs::file_time_type::clock::now() - kFailedDumpKept) return false;
  const Expected<std::string> note = read_whole_file(failed);
  const std::string header = std::string(kFailedHeader) + '\n';
  return note && note->starts_with(header) &&
         conditions_hold(std::string_view(*note).substr(header.size()), nullptr,
                         pdflatex_environment());
}

Expected<> make_format(std::string_view preamble) {
  ChildProgram programs;
  FormatDump dump{std::string(preamble), programs};
  QEventLoop loop;
  bool ended = false;
  QObject::connect(&dump, &FormatDump::finished, &loop, [&] {
    ended = true;
    loop.quit();
  });
  dump.start();
  if (!ended) loop.exec();
  return dump.result();
}

namespace {

// The formats made in the background, one at a time, by this program; its programs and the dump
// under way end with the application.
class BackgroundFormats : public QObject {
 public:
  using QObject::QObject;

  void make(const std::string& preamble) {
    if (busy_ || failed_.contains(preamble) || format_dump_failed(preamble)) return;
    busy_ = true;
    dump_ = std::make_unique<FormatDump>(preamble, programs_);  // the last one goes now
    connect(dump_.get(), &FormatDump::finished, this, [this, preamble] {
      busy_ = false;
      if (!dump_->result() && !format_dump_failed(preamble)) failed_.insert(preamble);
      if (waiting_ != nullptr) waiting_->quit();
    });
    dump_->start();
  }

  void stop() {
    if (!busy_) return;
    programs_.kill_all();
    dump_.reset();  // its folder goes
    busy_ = false;
    if (waiting_ != nullptr) waiting_->quit();
  }

  void wait() {
    if (!busy_) return;
    QEventLoop loop;
    waiting_ = &loop;
    loop.exec();
    waiting_ = nullptr;
  }

 private:
  ChildProgram programs_;
  std::unique_ptr<FormatDump> dump_;  // the one under way, or the last one
  bool busy_ = false;
  // Failed in this program, where no note could be left in the cache: not tried again.
  std::set<std::string> failed_;
  QEventLoop* waiting_ = nullptr;
};

QPointer<BackgroundFormats> background_formats;

BackgroundFormats* background() {
  if (!background_formats && QCoreApplication::instance() != nullptr) {
    background_formats = new BackgroundFormats(QCoreApplication::instance());
  }
  return background_formats;
}

}  // namespace

void make_format_in_background(const std::string& preamble) {
  if (BackgroundFormats* formats = background()) formats->make(preamble);
}

void wait_for_format_maker() {
  if (background_formats) background_formats->wait();
}

void stop_format_maker() {
  if (background_formats) background_formats->stop();
}

std::optional<fs::path> format_for(const std::string& preamble) {
  std::optional<fs::path> format = cached_format(preamble);
  if (!format) make_format_in_background(preamble);
  return format;
}

}  // namespace orvik
