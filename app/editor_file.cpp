#include "app/editor_file.h"

#include <QTextDocument>
#include <algorithm>

namespace orvik {
namespace {

// The characters that the document turns into a break between lines (the last two are Qt's
// frame marks).
bool becomes_break(QChar c) {
  return c == u'\n' || c == QChar::ParagraphSeparator || c.unicode() == 0xFDD0 ||
         c.unicode() == 0xFDD1;
}

}  // namespace

EditorFile::EditorFile(QTextDocument* document, QObject* parent)
    : QObject(parent), document_(document) {
  connect(document_, &QTextDocument::contentsChange, this, &EditorFile::follow);
}

void EditorFile::loaded(const CommandFile& file) {
  loaded_ = file;
  loaded_raw_ = document_->toRawText();
  breaks_.clear();
  // The raw text has one character for each of the file's text, a break for each of the above.
  if (loaded_raw_.size() != file.text.size()) return;
  std::size_t line = 0;
  for (qsizetype i = 0; i < file.text.size(); ++i) {
    const QChar c = file.text[i];
    if (!becomes_break(c) || loaded_raw_[i] != QChar::ParagraphSeparator) continue;
    LineEnd end = LineEnd::Lf;
    if (c == u'\n') {
      end = line < file.line_ends.size() ? file.line_ends[line] : file.line_end;
      ++line;
    }
    breaks_.push_back({static_cast<int>(i), c.unicode(), end});
  }
}

// A break inside the changed stretch goes, unless the change only restyled it (the highlighter
// reports its work as a change of as many characters as it had); those after it move.
void EditorFile::follow(int position, int removed, int added) {
  const auto first = std::lower_bound(breaks_.begin(), breaks_.end(), position,
                                      [](const Break& b, int p) { return b.position < p; });
  auto kept = first;
  for (auto it = first; it != breaks_.end(); ++it) {
    if (it->position < position + removed) {
      if (removed != added || document_->characterAt(it->position) != QChar::ParagraphSeparator) {
        continue;
      }
    } else {
      it->position += added - removed;
    }
    *kept++ = *it;
  }
  breaks_.erase(kept, breaks_.end());
}

CommandFile EditorFile::file() const {
  const QString raw = document_->toRawText();
  if (raw == loaded_raw_) return loaded_;
  CommandFile file = loaded_;
  file.text.clear();
  file.text.reserve(raw.size());
  file.line_ends.clear();
  auto next = breaks_.begin();
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const QChar c = raw[i];
    if (c != QChar::ParagraphSeparator) {
      file.text.append(c);
      continue;
    }
    while (next != breaks_.end() && next->position < i) ++next;
    if (next != breaks_.end() && next->position == i) {
      file.text.append(QChar(next->what));
      if (next->what == u'\n') file.line_ends.push_back(next->end);
    } else {
      file.text.append(u'\n');
      file.line_ends.push_back(loaded_.line_end);
    }
  }
  return file;
}

}  // namespace orvik
