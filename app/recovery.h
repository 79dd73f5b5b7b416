// The text a person typed and has not saved, kept on disk so that a window that dies (killed, its
// display gone, a power cut) does not take it along. Each open document has one record in a
// private folder (0700; each record 0600): named from a hash of the document's path and the
// window's process id ("untitled-<pid>" for a document without a file), and written whole beside
// its place and renamed into it.
// A record holds the document's path, the digest of the file as it was opened (so that saving the
// recovered text still notices a change made on disk since), how the text is written (Latin-1,
// line ends) and the text as it would be saved. A window holds a lock beside its record, so that
// the next start offers only what no running window keeps.
#pragma once

#include <QDateTime>
#include <QLockFile>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "app/command_file.h"

namespace orvik {

// $XDG_STATE_HOME/orvik/recovery, or ~/.local/state/orvik/recovery without it.
QString recovery_folder();

// A record left by a window that is no longer running.
struct RecoveredText {
  QString record;    // the record's file
  QString path;      // the document's file, empty for an untitled one
  QDateTime when;    // when it was written
  CommandFile file;  // the text; its digest is the file's as it was opened, empty if none
};

class Recovery {
 public:
  explicit Recovery(QString folder);
  ~Recovery();
  Recovery(const Recovery&) = delete;
  Recovery& operator=(const Recovery&) = delete;

  // The document whose text is kept from now on: the file `path`, or an untitled one (empty). The
  // record of the one before is removed.
  void set_document(const QString& path);
  // Writes `file` as the document's unsaved text. False, with `error` set, when it cannot.
  bool keep(const CommandFile& file, QString& error);
  // Removes the document's record (its text was saved, or given up).
  void drop();
  // The record of the current document (it may not exist).
  const QString& record() const { return record_; }

  // The records that no running window holds, the newest first.
  std::vector<RecoveredText> left_behind() const;
  // The record `record` as it reads; nothing when it is not one.
  static std::optional<RecoveredText> read(const QString& record);

 private:
  QString folder_;
  QString path_;
  QString record_;
  std::unique_ptr<QLockFile> lock_;
};

}  // namespace orvik
