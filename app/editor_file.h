// The commands file as the editor holds it. The editor's document cannot hold every character a
// file may have: a paragraph separator (U+2029) in the file becomes a break between two lines,
// as an LF does, and the document's plain text makes a no-break space a blank and a line
// separator (U+2028) a line end. EditorFile reads the document's raw text, which keeps the last
// two, and follows each line break that came from the file through the edits, remembering what
// it was in the file (LF, CR LF, CR or a separator character), so that saving writes those
// characters back and a break typed in the editor ends as the file's new lines do. While the text
// is as loaded, the file is the one loaded, byte for byte.
#pragma once

#include <QObject>
#include <QString>
#include <vector>

#include "app/command_file.h"

class QTextDocument;

namespace orvik {

class EditorFile : public QObject {
  Q_OBJECT

 public:
  explicit EditorFile(QTextDocument* document, QObject* parent = nullptr);

  // `file.text` has just been put into the document: its line breaks are followed from here on.
  void loaded(const CommandFile& file);
  // The file that the document's text now stands for.
  CommandFile file() const;
  // The file as it was loaded.
  const CommandFile& loaded_file() const { return loaded_; }

 private:
  struct Break {
    int position;   // in the document's raw text
    char16_t what;  // the file's character there: LF, or one the document holds as a break
    LineEnd end;    // for LF, the file's line end
  };
  void follow(int position, int removed, int added);

  QTextDocument* document_;
  CommandFile loaded_;
  QString loaded_raw_;
  std::vector<Break> breaks_;  // by position
};

}  // namespace orvik
