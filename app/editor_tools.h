// The window's small pieces of logic, kept apart from the widgets so that they can be called on
// their own: how a file is read (its reading mode, remembered or guessed), the order in which
// names are offered for completion, and finding text for Find and Replace.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/worksheet.h"

namespace orvik {

// The core's guess (core/reading_guess.h) for the editor's text.
ReadingMode guess_reading_mode(const QString& text);

// The reading mode a file was last read in, kept in `settings` by its absolute path; nothing for a
// file never seen.
std::optional<ReadingMode> remembered_reading_mode(const QSettings& settings, const QString& path);
void remember_reading_mode(QSettings& settings, const QString& path, ReadingMode mode);

// How a file is read when it is opened, and the status line that says why.
struct ReadingChoice {
  ReadingMode mode = ReadingMode::Lines;
  QString why;
};
ReadingChoice choose_reading_mode(const QSettings& settings, const QString& path,
                                  const QString& text);

// The names offered for completing `prefix`, best first: the names the user has written in the
// document (`document_words`, most frequent first), then the Maxima names most people use, then
// the rest of `known` in its order. Each name once; the prefix itself is not offered.
QStringList rank_completions(const QString& prefix, const QStringList& document_words,
                             const QStringList& known);
// The names written in `text` (letters, digits, "_" and "%", not starting with a digit), most
// frequent first, ties in the order they first appear.
QStringList words_of(const QString& text);
// `text` without the name that `position` stands in or at the end of: the word being typed, which
// completion does not offer as a name of the document.
QString without_word_at(const QString& text, qsizetype position);

// Find and Replace: where `needle` next stands in `text` from `from` (forward: at or after it;
// backward: ending at or before it), wrapping around the text's end; nothing when it does not
// stand there at all.
struct FindOptions {
  bool match_case = false;
  bool whole_word = false;
  bool backward = false;
};
struct Match {
  qsizetype start = 0;
  qsizetype length = 0;
};
std::optional<Match> find_in_text(const QString& text, const QString& needle, qsizetype from,
                                  const FindOptions& options);
// Every place `needle` stands, from the start, not overlapping.
std::vector<Match> find_all(const QString& text, const QString& needle, const FindOptions& options);

}  // namespace orvik
