/*
 * Holds three separate pieces of logic that need no widget: how a file is read, which names
 * completion offers, and where a searched text stands. For reading, a mode stored under the file's
 * path wins over a guess from its text. For completion, without_word_at and words_of prepare the
 * document's names, which rank_completions puts ahead of the built-in ones. For searching,
 * find_in_text picks from what find_all returns, so stepping and replacing agree on the matches.
 * What lasts between calls lives in the caller's QSettings.
 */
#include "app/editor_tools.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <string>

#include "core/reading_guess.h"

namespace orvik {
namespace {

const QString kModesGroup = QStringLiteral("readingModes");

// A settings key for a path: QSettings keys may not hold "/" or "\" as they are.
QString mode_key(const QString& path) {
  // The absolute path makes a relative and a full spelling of one file share a key. Hex of its
  // UTF-8 bytes keeps the key plain: "/a" becomes "readingModes/2f61".
  return kModesGroup + QLatin1Char('/') +
         QString::fromLatin1(QFileInfo(path).absoluteFilePath().toUtf8().toHex());
}

}  // namespace

ReadingMode guess_reading_mode(const QString& text) {
  // The string_view argument selects the core's function and not this one again; the temporary
  // string it looks into lives until the call returns.
  return orvik::guess_reading_mode(std::string_view(text.toStdString()));
}

std::optional<ReadingMode> remembered_reading_mode(const QSettings& settings, const QString& path) {
  // A missing key reads as an empty string, which matches neither word; it and any unknown value
  // count as a file never seen.
  const QString mode = settings.value(mode_key(path)).toString();
  if (mode == QLatin1String("worksheet")) return ReadingMode::Worksheet;
  if (mode == QLatin1String("lines")) return ReadingMode::Lines;
  return std::nullopt;
}

void remember_reading_mode(QSettings& settings, const QString& path, ReadingMode mode) {
  settings.setValue(mode_key(path), mode == ReadingMode::Worksheet ? QStringLiteral("worksheet")
                                                                   : QStringLiteral("lines"));
}

ReadingChoice choose_reading_mode(const QSettings& settings, const QString& path,
                                  const QString& text) {
  // The stored mode wins even if the text has changed since; the guess runs when there is none.
  if (const auto mode = remembered_reading_mode(settings, path)) {
    return {*mode, *mode == ReadingMode::Worksheet
                       ? QStringLiteral("Reading: Maxima worksheet, as when the file was last open")
                       : QStringLiteral("Reading: one command per line, as when the file was "
                                        "last open")};
  }
  const ReadingGuess guess = guess_reading(text.toStdString());
  return {guess.mode, QString::fromStdString(guess.why)};
}

namespace {

// The Maxima names most reports use, offered before the rare ones.
const QStringList& common_names() {
  // Built on the first call. The order here is the order of the offer: "si" brings simplify_sum
  // before sin.
  static const QStringList names = {
      "expand",    "factor",      "ratsimp",   "fullratsimp", "simplify_sum", "solve",
      "diff",      "integrate",   "limit",     "subst",       "ev",           "float",
      "sqrt",      "sin",         "cos",       "tan",         "exp",          "log",
      "abs",       "plot2d",      "plot3d",    "draw2d",      "draw3d",       "explicit",
      "implicit",  "parametric",  "points",    "taylor",      "sum",          "product",
      "makelist",  "print",       "define",    "matrix",      "determinant",  "invert",
      "transpose", "eigenvalues", "trigsimp",  "trigexpand",  "trigreduce",   "partfrac",
      "linsolve",  "algsys",      "ode2",      "ic1",         "ic2",          "desolve",
      "realpart",  "imagpart",    "rectform",  "polarform",   "length",       "map",
      "apply",     "lambda",      "block",     "append",      "first",        "rest",
      "last",      "load",        "kill",      "numer",       "bfloat",       "rhs",
      "lhs",       "denom",       "num",       "coeff",       "romberg",      "quad_qags",
      "find_root", "allroots",    "realroots", "radcan",      "logcontract",  "logexpand",
      "gcd",       "lcm",         "mod",       "ifactors",    "primep",       "floor",
      "ceiling",   "round",       "max",       "min",         "assume",       "declare",
      "color",     "title",       "xlabel",    "ylabel",      "grid",         "key"};
  return names;
}

bool is_name_char(QChar c) {
  return c.isLetterOrNumber() || c == u'_' || c == u'%';
}

}  // namespace

QString without_word_at(const QString& text, qsizetype position) {
  // A position outside the text is moved to its nearest end. In "a + fac" with position 7, `start`
  // walks back to 4 and "a + " is left; inside a name both halves go.
  qsizetype start = std::clamp<qsizetype>(position, 0, text.size());
  qsizetype end = start;
  while (start > 0 && is_name_char(text[start - 1])) --start;
  while (end < text.size() && is_name_char(text[end])) ++end;
  return text.left(start) + text.mid(end);
}

QStringList words_of(const QString& text) {
  QHash<QString, int> count;
  QStringList order;
  qsizetype i = 0;
  while (i < text.size()) {
    if (!is_name_char(text[i])) {
      ++i;
      continue;
    }
    const qsizetype start = i;
    while (i < text.size() && is_name_char(text[i])) ++i;
    if (text[start].isDigit()) continue;  // a number (1e5), no name
    const QString word = text.mid(start, i - start);
    if (count[word]++ == 0) order.push_back(word);
  }
  // Stable, so equal counts stay in order of first appearance; "x: a + a" gives a, counted twice,
  // then x.
  std::stable_sort(order.begin(), order.end(),
                   [&](const QString& a, const QString& b) { return count[a] > count[b]; });
  return order;
}

QStringList rank_completions(const QString& prefix, const QStringList& document_words,
                             const QStringList& known) {
  QStringList ranked;
  QSet<QString> taken{prefix};
  const auto offer = [&](const QString& name) {
    if (name.startsWith(prefix) && !taken.contains(name)) {
      taken.insert(name);
      ranked.push_back(name);
    }
  };
  // The order of the three loops is the ranking: a name found in two lists keeps the place of the
  // earlier one.
  for (const QString& name : document_words) offer(name);
  for (const QString& name : common_names()) offer(name);
  for (const QString& name : known) offer(name);
  return ranked;
}

namespace {

// Looks at the two neighbours and not at the match itself: "x" in "x1 + x" fails at 0, where 1
// follows, and holds at 5.
bool whole_word_at(const QString& text, qsizetype start, qsizetype length) {
  return (start == 0 || !is_name_char(text[start - 1])) &&
         (start + length >= text.size() || !is_name_char(text[start + length]));
}

}  // namespace

std::vector<Match> find_all(const QString& text, const QString& needle,
                            const FindOptions& options) {
  std::vector<Match> found;
  // An empty needle is found at once with length 0, so the loop below would never move on.
  if (needle.isEmpty()) return found;
  const Qt::CaseSensitivity cs = options.match_case ? Qt::CaseSensitive : Qt::CaseInsensitive;
  for (qsizetype at = text.indexOf(needle, 0, cs); at >= 0; at = text.indexOf(needle, at, cs)) {
    if (!options.whole_word || whole_word_at(text, at, needle.size())) {
      found.push_back({at, needle.size()});
      at += needle.size();
    } else {
      // A rejected place advances by one, since the next candidate may overlap it; an accepted one
      // is skipped whole, so "aa" is found once in "aaa".
      ++at;
    }
  }
  return found;
}

std::optional<Match> find_in_text(const QString& text, const QString& needle, qsizetype from,
                                  const FindOptions& options) {
  const std::vector<Match> all = find_all(text, needle, options);
  if (all.empty()) return std::nullopt;
  // With matches of length 2 at 0 and 5, forward from 2 gives 5 and from 6 wraps to 0; backward
  // from 5 gives 0, which ends at 2, and from 1 wraps to 5.
  if (!options.backward) {
    for (const Match& m : all) {
      if (m.start >= from) return m;
    }
    return all.front();  // wrapped around the end
  }
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->start + it->length <= from) return *it;
  }
  return all.back();  // wrapped around the start
}

}  // namespace orvik
