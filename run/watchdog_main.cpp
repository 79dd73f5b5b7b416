// orvik-watchdog PGID: the watchdog of one process group of the program's. Its descriptor 3 is the
// reading end of a pipe whose writing end the program holds. When the program writes "o" (the
// group is over), it exits; when the pipe closes without it (the program died, even by SIGKILL),
// it kills the group. It is a program of its own, started without a copy of the program's memory:
// a forked copy that stayed made each later write of the program's to its memory a copy.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char* end = nullptr;
  const long pgid = std::strtol(argv[1], &end, 10);
  if (*end != '\0' || pgid <= 1) return 2;
  // A Ctrl-C or a stop meant for the program must not end its watchdog first.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
    ::sigaction(signo, &ignore, nullptr);
  }
  char said = 0;
  ssize_t got = 0;
  while ((got = ::read(3, &said, 1)) < 0 && errno == EINTR) {
  }
  if (got != 1 || said != 'o') ::kill(static_cast<pid_t>(-pgid), SIGKILL);
  return 0;
}
