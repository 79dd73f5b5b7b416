#include "run/pipe_writer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <utility>

namespace orvik {
namespace {

// How often a pipe that waits to be closed looks whether its reader has taken everything.
constexpr std::chrono::milliseconds kDrainPoll{20};

}  // namespace

PipeWriter::~PipeWriter() {
  close_now();
}

Expected<> PipeWriter::open(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) {
    return Unexpected{"cannot make the pipe " + path.string() + ": " + std::strerror(errno)};
  }
  // Not inherited by the programs started later: a writer left in a child would keep the reader
  // from ever meeting the end.
  fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    return Unexpected{"cannot open the pipe " + path.string() + ": " + std::strerror(errno)};
  }
  writable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
  writable_->setEnabled(false);
  connect(writable_.get(), &QSocketNotifier::activated, this, &PipeWriter::write_queued);
  return {};
}

void PipeWriter::write(std::string_view text) {
  if (fd_ < 0 || closing_) return;
  queued_.append(text);
  write_queued();
}

void PipeWriter::close_when_written() {
  closing_ = true;
  write_queued();
}

void PipeWriter::discard() {
  close_now();
}

void PipeWriter::take(PipeWriter& other) {
  if (&other == this) return;
  close_now();
  other.writable_.reset();
  fd_ = std::exchange(other.fd_, -1);
  queued_ = std::exchange(other.queued_, {});
  written_ = std::exchange(other.written_, 0);
  closing_ = std::exchange(other.closing_, false);
  if (fd_ < 0) return;
  writable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
  writable_->setEnabled(false);
  connect(writable_.get(), &QSocketNotifier::activated, this, &PipeWriter::write_queued);
  write_queued();
}

void PipeWriter::write_queued() {
  while (fd_ >= 0 && written_ < queued_.size()) {
    const ssize_t n = ::write(fd_, queued_.data() + written_, queued_.size() - written_);
    if (n > 0) {
      written_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // full (EAGAIN): the notifier says when the reader has taken some
    }
  }
  if (written_ == queued_.size()) {
    queued_.clear();
    written_ = 0;
  } else if (written_ > (1U << 20)) {
    queued_.erase(0, written_);
    written_ = 0;
  }
  if (writable_) writable_->setEnabled(fd_ >= 0 && !queued_.empty());
  if (closing_ && queued_.empty()) {
    // A pipe that no one has opened yet drops what it holds when we close it, and its reader then
    // waits in open() for a writer that never comes: it is closed only once the reader has taken
    // everything.
    int unread = 0;
    if (fd_ >= 0 && ::ioctl(fd_, FIONREAD, &unread) == 0 && unread > 0) {
      QTimer::singleShot(kDrainPoll, this, &PipeWriter::write_queued);
    } else {
      close_now();
    }
  }
}

void PipeWriter::close_now() {
  writable_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  queued_.clear();
  written_ = 0;
}

}  // namespace orvik
