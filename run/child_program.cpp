#include "run/child_program.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QThread>

namespace orvik {
namespace {

constexpr std::chrono::milliseconds kPollInterval{50};
constexpr std::chrono::milliseconds kTermGrace{2000};
constexpr std::chrono::milliseconds kKillWait{5000};

void signal_group(qint64 pgid, int sig) {
  ::kill(static_cast<pid_t>(-pgid), sig);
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
  process_.setProcessChannelMode(QProcess::MergedChannels);
  // The program dies with us (a SIGKILL of ours cannot end its group otherwise); what it started
  // loses its input then and ends too.
  process_.setChildProcessModifier([parent = ::getpid()] {
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // we were gone before the line above
  });
  group_poll_.setInterval(kPollInterval);
  kill_timer_.setSingleShot(true);
  connect(&process_, &QProcess::finished, this, &ChildProgram::on_finished);
  connect(&process_, &QProcess::errorOccurred, this, &ChildProgram::on_error);
  connect(&group_poll_, &QTimer::timeout, this, &ChildProgram::poll_group);
  connect(&kill_timer_, &QTimer::timeout, this, [this] {
    if (group_) signal_group(*group_, SIGKILL);
  });
}

ChildProgram::~ChildProgram() {
  kill_now();
}

void ChildProgram::start(const ProgramCall& call) {
  linger_limit_ = call.linger;
  group_.reset();
  const QString output = call.output_file.isEmpty() ? QProcess::nullDevice() : call.output_file;
  process_.setStandardOutputFile(output);
  process_.setStandardInputFile(call.input_file.isEmpty() ? QProcess::nullDevice()
                                                          : call.input_file);
  process_.setWorkingDirectory(call.working_dir);
  process_.setProcessEnvironment(call.environment);
  state_ = State::Running;
  process_.start(call.program, call.arguments);
  if (process_.processId() > 0) group_ = process_.processId();
}

void ChildProgram::on_error(QProcess::ProcessError error) {
  if (error != QProcess::FailedToStart || state_ != State::Running) return;
  state_ = State::Idle;
  emit failedToStart(process_.errorString());
}

void ChildProgram::on_finished() {
  if (state_ != State::Running) return;
  state_ = State::Lingering;
  lingering_.start();
  poll_group();
  if (state_ == State::Lingering) group_poll_.start();
}

void ChildProgram::poll_group() {
  if (!group_ || !process_group_alive(*group_)) {
    finish();
    return;
  }
  if (lingering_.isValid() && lingering_.elapsed() > linger_limit_.count() &&
      !kill_timer_.isActive()) {
    signal_group(*group_, SIGKILL);
  }
}

void ChildProgram::finish() {
  group_poll_.stop();
  kill_timer_.stop();
  lingering_.invalidate();
  group_.reset();
  state_ = State::Idle;
  emit done();
}

void ChildProgram::stop() {
  if (state_ == State::Idle || !group_) return;
  // Once the program itself has exited, on_finished() watches the rest of the group.
  signal_group(*group_, SIGTERM);
  kill_timer_.start(kTermGrace);
}

void ChildProgram::kill_now() {
  if (state_ == State::Idle) return;
  const QSignalBlocker blocker(process_);
  if (group_) signal_group(*group_, SIGKILL);
  process_.waitForFinished(5000);
  // A signal is delivered, not awaited: wait until the group has really gone.
  QElapsedTimer waited;
  waited.start();
  while (group_ && process_group_alive(*group_) && waited.elapsed() < kKillWait.count()) {
    signal_group(*group_, SIGKILL);
    QThread::msleep(10);
  }
  group_poll_.stop();
  kill_timer_.stop();
  group_.reset();
  state_ = State::Idle;
}

}  // namespace orvik
