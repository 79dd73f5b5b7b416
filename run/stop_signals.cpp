#include "run/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orvik {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

int stop_pipe[2] = {-1, -1};
volatile sig_atomic_t first_caught = 0;

// A closed standard output (orvik-batch ... | head) must not end the program before the run's
// programs; a handler, unlike SIG_IGN, is not passed on to them.
void on_broken_pipe(int) {}

// A signal that the caller ignores (a background job of a script ignores SIGINT) stays ignored.
void install_handler(int signo, void (*handler)(int)) {
  struct sigaction action {};
  if (::sigaction(signo, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) return;
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signo, &action, nullptr);
}

void on_stop_signal(int signo) {
  if (first_caught == 0) first_caught = signo;
  const int saved = errno;
  const char byte = static_cast<char>(signo);
  [[maybe_unused]] const ssize_t written = ::write(stop_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
  first_caught = 0;  // a new object reports only what it catches itself
  if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(stop_pipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    ssize_t count = 0;
    while ((count = ::read(stop_pipe[0], bytes, sizeof bytes)) > 0) {
      for (ssize_t i = 0; i < count; ++i) emit received(bytes[i]);
    }
  });
  for (int signo : kStopSignals) install_handler(signo, on_stop_signal);
  install_handler(SIGPIPE, on_broken_pipe);
}

StopSignals::~StopSignals() {
  for (int signo : kStopSignals) {
    struct sigaction action {};
    if (::sigaction(signo, nullptr, &action) == 0 && action.sa_handler == on_stop_signal) {
      ::signal(signo, SIG_DFL);
    }
  }
  notifier_.reset();
  if (stop_pipe[0] >= 0) {
    ::close(stop_pipe[0]);
    ::close(stop_pipe[1]);
    stop_pipe[0] = stop_pipe[1] = -1;
  }
}

int StopSignals::caught() {
  return first_caught;
}

void StopSignals::die_by(int signo) {
  ::signal(signo, SIG_DFL);
  ::raise(signo);
  std::_Exit(128 + signo);
}

}  // namespace orvik
