#include "run/child_program.h"

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace orvik {
namespace {

constexpr std::chrono::milliseconds kPollInterval{50};
constexpr std::chrono::milliseconds kTermGrace{2000};
// The destructor waits at most this long for the groups it killed.
constexpr std::chrono::milliseconds kKillWait{1000};

void signal_group(qint64 pgid, int sig) {
  ::kill(static_cast<pid_t>(-pgid), sig);
}

// The watchdogs started and not yet reaped. One that has been let go exits at once and is reaped
// at the next start or release, so at most a few wait as zombies meanwhile.
std::mutex watchdogs_mutex;
std::vector<pid_t> watchdogs;

void reap_watchdogs() {
  const std::lock_guard<std::mutex> lock(watchdogs_mutex);
  std::erase_if(watchdogs, [](pid_t pid) {
    pid_t got = 0;
    while ((got = ::waitpid(pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
    }
    return got != 0;  // reaped, or not ours to reap any more
  });
}

// What we write to a watchdog when its group is over and must be left alone.
constexpr char kGroupOver = 'o';

// The watchdog program: beside this program (in the build), or in libexec/orvik beside its bin
// once installed; empty when there is none.
const std::string& watchdog_program() {
  static const std::string found = [] {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string();
    const std::filesystem::path here = self.parent_path();
    for (const std::filesystem::path& candidate :
         {here / "orvik-watchdog", here.parent_path() / "libexec" / "orvik" / "orvik-watchdog"}) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::string();
  }();
  return found;
}

// Starts the watchdog program for group `pgid` in a session of its own, `read_end` its
// descriptor 3 and the null device its others; its pid, or -1.
pid_t spawn_watchdog(const std::string& program, pid_t pgid, int read_end) {
  // Above the descriptors the child sets, so that each action moves it where it goes.
  const int source = ::fcntl(read_end, F_DUPFD_CLOEXEC, 10);
  if (source < 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  for (int fd = 0; fd < 3; ++fd) {
    ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  }
  ::posix_spawn_file_actions_adddup2(&actions, source, 3);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  std::string name = "orvik-watchdog";
  std::string group = std::to_string(pgid);
  char* arguments[] = {name.data(), group.data(), nullptr};
  pid_t pid = -1;
  const int error =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  ::close(source);
  return error == 0 ? pid : -1;
}

// Starts the watchdog of group `pgid` and returns our end of its pipe, -1 if it could not start
// (the program then still dies with us, only what it started may not). The watchdog is a child of
// ours: it outlives us all the same (it is handed to init when we die, and our end of the pipe
// closing is its cue), and is reaped without waiting once it has been let go. It is the watchdog
// program, spawned without a copy of our memory: a forked copy that stayed alive made each of our
// later writes to memory a copy of its page, which held the window's loop up for tens of
// milliseconds after each program it started. Without that program, a forked child does the same:
// it does only what is safe in a child of a program with threads: it drops every descriptor but
// its end of the pipe, leaves our process group and signals (a Ctrl-C meant for us must not end
// it first), and waits.
int start_watchdog(pid_t pgid) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  reap_watchdogs();
  pid_t watchdog = -1;
  if (const std::string& program = watchdog_program(); !program.empty()) {
    watchdog = spawn_watchdog(program, pgid, ends[0]);
  }
  if (watchdog < 0) watchdog = ::fork();
  if (watchdog < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return -1;
  }
  if (watchdog == 0) {
    ::setsid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (const int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
      ::sigaction(signo, &ignore, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    ::dup2(ends[0], 3);
    if (::syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
      for (int fd = 4; fd < 65536; ++fd) ::close(fd);
    }
    char said = 0;
    ssize_t got = 0;
    while ((got = ::read(3, &said, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1 || said != kGroupOver) ::kill(-pgid, SIGKILL);
    ::_exit(0);
  }
  ::close(ends[0]);
  {
    const std::lock_guard<std::mutex> lock(watchdogs_mutex);
    watchdogs.push_back(watchdog);
  }
  return ends[1];
}

// Tells the watchdog at `fd` that its group is over and lets it go.
void release_watchdog(int& fd) {
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t wrote = ::write(fd, &kGroupOver, 1);
  ::close(fd);
  fd = -1;
  reap_watchdogs();
}

}  // namespace

bool process_group_alive(qint64 pgid) {
  if (::kill(static_cast<pid_t>(-pgid), 0) != 0 && errno == ESRCH) return false;
  // An orphan that has exited stays a zombie of its group until its new parent reaps it; where that
  // parent is slow to reap, kill() alone would report the group alive. /proc tells zombies apart.
  const QStringList entries =
      QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool is_pid = false;
    entry.toLongLong(&is_pid);
    if (!is_pid) continue;
    QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    // pid (comm) state ppid pgrp ...: comm may hold blanks and parentheses, so read after the last
    // ')'.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) continue;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 3) continue;
    if (fields[2].toLongLong() == pgid && fields[0] != "Z") return true;
  }
  return false;
}

ChildProgram::ChildProgram(QObject* parent) : ProgramRunner(parent) {
  group_poll_.setInterval(kPollInterval);
  connect(&group_poll_, &QTimer::timeout, this, &ChildProgram::poll_groups);
}

ChildProgram::~ChildProgram() {
  let_go();
  kill_all();
}

void ChildProgram::let_go() {
  // A QProcess that is destroyed kills its program: the object of one still running is kept, never
  // deleted, to the end of the process.
  static auto* const kept = new std::vector<QProcess*>;  // never freed, so still reachable at exit
  for (auto child = children_.begin(); child != children_.end();) {
    if (!child->second.outlives) {
      ++child;
      continue;
    }
    release_watchdog(child->second.watchdog);
    QProcess* process = child->second.process;
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) {
      delete process;
    } else {
      process->setParent(nullptr);
      kept->push_back(process);
    }
    child = children_.erase(child);
  }
}

void ChildProgram::kill_all() {
  // Every group is killed at once; a killed process goes at once, so the wait is short.
  for (auto& [id, child] : children_) {
    child.process->disconnect(this);
    if (child.group) signal_group(*child.group, SIGKILL);
  }
  QElapsedTimer waited;
  waited.start();
  for (auto& [id, child] : children_) {
    child.process->waitForFinished(
        static_cast<int>(std::max<qint64>(0, kKillWait.count() - waited.elapsed())));
    while (child.group && process_group_alive(*child.group) &&
           waited.elapsed() < kKillWait.count()) {
      signal_group(*child.group, SIGKILL);
      QThread::msleep(2);
    }
    delete child.process;
    // What is still there after the wait is left to the watchdog.
    if (child.watchdog >= 0) ::close(child.watchdog);
  }
  children_.clear();
}

void ChildProgram::start(int id, const ProgramCall& call) {
  auto* process = new QProcess(this);
  process->setProcessChannelMode(QProcess::MergedChannels);
  // The program dies with us (a SIGKILL of ours cannot end its group otherwise); what it started
  // loses its input then and ends too. One that may outlive the runner is left to its watchdog.
  process->setChildProcessModifier([parent = ::getpid(), outlives = call.outlives_runner] {
    ::setsid();
    if (!outlives) ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // we were gone before the line above
  });
  process->setStandardOutputFile(call.output_file.isEmpty() ? QProcess::nullDevice()
                                                            : call.output_file);
  process->setStandardInputFile(call.input_file.isEmpty() ? QProcess::nullDevice()
                                                          : call.input_file);
  process->setWorkingDirectory(call.working_dir);
  process->setProcessEnvironment(call.environment);
  children_[id] = Child{process, std::nullopt, call.linger, {}, {}, -1, -1, call.outlives_runner};
  connect(process, &QProcess::finished, this,
          [this, id](int code, QProcess::ExitStatus status) { on_finished(id, code, status); });
  connect(process, &QProcess::errorOccurred, this,
          [this, id](QProcess::ProcessError error) { on_error(id, error); });
  process->start(call.program, call.arguments);
  // A program that could not start has been reported and forgotten already.
  const auto child = children_.find(id);
  if (child != children_.end() && child->second.process == process && process->processId() > 0) {
    child->second.group = process->processId();
    // The watchdog starts at the loop's next turn: a start holds the caller until the new program
    // runs, which on a busy machine took 10 to 18 ms each, and a window's loop does one at a time.
    QTimer::singleShot(0, this, [this, id] { watch(id); });
  }
}

void ChildProgram::watch(int id) {
  const auto child = children_.find(id);
  if (child == children_.end() || !child->second.group || child->second.watchdog >= 0) return;
  child->second.watchdog = start_watchdog(static_cast<pid_t>(*child->second.group));
}

void ChildProgram::on_error(int id, QProcess::ProcessError error) {
  const auto child = children_.find(id);
  if (error != QProcess::FailedToStart || child == children_.end() ||
      child->second.exited.isValid()) {
    return;
  }
  QProcess* process = child->second.process;
  children_.erase(child);
  process->disconnect(this);
  // QProcess reports a failed start from inside its own code, which goes on with the object after
  // this returns: whoever hears of the failure may end the runner, and with it its children, so the
  // object leaves them and goes only once the loop has it back.
  process->setParent(nullptr);
  process->deleteLater();
  emit failedToStart(id, process->errorString());
}

void ChildProgram::on_finished(int id, int exit_code, QProcess::ExitStatus exit_status) {
  const auto child = children_.find(id);
  if (child == children_.end() || child->second.exited.isValid()) return;
  child->second.exited.start();
  child->second.status = exit_status == QProcess::NormalExit ? exit_code : -1;
  if (over(child->second)) {
    finish(id);
  } else {
    group_poll_.start();
  }
}

bool ChildProgram::over(Child& child) {
  const bool outstayed =
      (child.stopping.isValid() && child.stopping.elapsed() > kTermGrace.count()) ||
      (child.exited.isValid() && child.exited.elapsed() > child.linger.count());
  if (!child.exited.isValid()) {
    if (outstayed && child.group) signal_group(*child.group, SIGKILL);
    return false;
  }
  if (!child.group || !process_group_alive(*child.group)) return true;
  if (outstayed) signal_group(*child.group, SIGKILL);
  return false;
}

void ChildProgram::poll_groups() {
  std::vector<int> ended;
  bool watching = false;
  for (auto& [id, child] : children_) {
    if (over(child)) {
      ended.push_back(id);
    } else {
      watching = watching || child.exited.isValid() || child.stopping.isValid();
    }
  }
  if (!watching) group_poll_.stop();
  for (const int id : ended) finish(id);
}

void ChildProgram::finish(int id) {
  const auto child = children_.find(id);
  if (child == children_.end()) return;
  const int status = child->second.status;
  release_watchdog(child->second.watchdog);
  child->second.process->disconnect(this);
  child->second.process->deleteLater();
  children_.erase(child);
  emit done(id, status);
}

std::optional<qint64> ChildProgram::group(int id) const {
  const auto child = children_.find(id);
  if (child == children_.end()) return std::nullopt;
  return child->second.group;
}

void ChildProgram::stop(int id) {
  const auto child = children_.find(id);
  if (child == children_.end() || !child->second.group || child->second.stopping.isValid()) return;
  // Once the program itself has exited, the poll watches the rest of its group.
  signal_group(*child->second.group, SIGTERM);
  child->second.stopping.start();
  group_poll_.start();
}

}  // namespace orvik
