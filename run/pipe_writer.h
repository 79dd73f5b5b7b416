// Feeds a named pipe without ever blocking the event loop: text is queued and written as the
// reader takes it. The pipe is opened for reading and writing, so opening never waits for the
// reader and a reader that is gone makes no SIGPIPE; the writer learns of that from the reader's
// own end instead.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace orvik {

class PipeWriter : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~PipeWriter() override;

  // Makes a named pipe at `path` (which must not exist) and opens it; or says why not.
  Expected<> open(const std::filesystem::path& path);

  // Queues `text`; it is written as the reader takes it.
  void write(std::string_view text);

  // Closes the pipe once everything queued is written and read, so that the reader meets its end
  // (a reader that opens the pipe late still finds the whole text).
  void close_when_written();

  // Closes the pipe now, dropping what is queued.
  void discard();

  // Takes over `other`'s open pipe and what it has queued (this one's is closed first); `other`
  // is left closed.
  void take(PipeWriter& other);

 private:
  void write_queued();
  void close_now();

  int fd_ = -1;
  std::string queued_;
  std::size_t written_ = 0;  // of `queued_`
  bool closing_ = false;
  std::unique_ptr<QSocketNotifier> writable_;
};

}  // namespace orvik
