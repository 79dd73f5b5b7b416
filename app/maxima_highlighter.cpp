#include "app/maxima_highlighter.h"

#include <QFile>
#include <algorithm>

namespace orvik {
namespace {

// The state a line leaves for the next one: a comment depth when > 0, or one of these.
constexpr int kPlain = 0;
constexpr int kInString = -2;
// Added to a comment depth: displayed maths ("$$") is open at the line's end.
constexpr int kInDisplay = 1 << 16;

bool starts_word(QChar c) {
  return c.isLetter() || c == u'_' || c == u'%';
}
bool continues_word(QChar c) {
  return c.isLetterOrNumber() || c == u'_' || c == u'%';
}
bool is_digit(QChar c) {
  return c >= u'0' && c <= u'9';
}

// The end of the comment text that starts at `i` at `depth`; `depth` becomes the depth after it.
qsizetype skip_comment(const QString& text, qsizetype i, int& depth) {
  const qsizetype n = text.size();
  while (i < n && depth > 0) {
    if (i + 1 < n && text[i] == u'/' && text[i + 1] == u'*') {
      ++depth;
      i += 2;
    } else if (i + 1 < n && text[i] == u'*' && text[i + 1] == u'/') {
      --depth;
      i += 2;
    } else {
      ++i;
    }
  }
  return i;
}

// The end of the string text that starts at `i`; `open` stays true when the line ends first.
qsizetype skip_string(const QString& text, qsizetype i, bool& open) {
  const qsizetype n = text.size();
  while (i < n) {
    if (text[i] == u'\\') {
      i += 2;
    } else if (text[i] == u'"') {
      open = false;
      return i + 1;
    } else {
      ++i;
    }
  }
  return n;
}

// The end of the number that starts at `i`: digits, a point, digits, and an exponent
// (e, b or d, with a sign) when digits follow it.
qsizetype skip_number(const QString& text, qsizetype i) {
  const qsizetype n = text.size();
  const auto digits = [&] {
    while (i < n && is_digit(text[i])) ++i;
  };
  digits();
  if (i < n && text[i] == u'.') {
    ++i;
    digits();
  }
  if (i < n && QStringLiteral("eEbBdD").contains(text[i])) {
    qsizetype j = i + 1;
    if (j < n && (text[j] == u'+' || text[j] == u'-')) ++j;
    if (j < n && is_digit(text[j])) {
      i = j;
      digits();
    }
  }
  return i;
}

QStringList read_names() {
  QFile file(QStringLiteral(":/maxima/maxima_names.txt"));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QStringList names = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  std::sort(names.begin(), names.end());
  return names;
}

QTextCharFormat make_format(const char* colour, bool bold, bool italic) {
  QTextCharFormat format;
  format.setForeground(QColor(QLatin1String(colour)));
  if (bold) format.setFontWeight(QFont::Bold);
  format.setFontItalic(italic);
  return format;
}

}  // namespace

MaximaHighlighter::MaximaHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document), formats_{make_format("#707070", false, true),
                                             make_format("#067d17", false, false),
                                             make_format("#1750eb", false, false),
                                             make_format("#871094", true, false),
                                             make_format("#0033b3", true, false),
                                             make_format("#8c4a00", true, false),
                                             make_format("#a0306e", false, false)} {}

const QTextCharFormat& MaximaHighlighter::format_of(Kind kind) const {
  return formats_[static_cast<std::size_t>(kind)];
}

const QStringList& MaximaHighlighter::builtin_names() {
  static const QStringList names = read_names();
  return names;
}

bool MaximaHighlighter::is_builtin(QStringView name) {
  const QStringList& names = builtin_names();
  const auto found = std::lower_bound(names.begin(), names.end(), name,
                                      [](const QString& a, QStringView b) { return a < b; });
  return found != names.end() && *found == name;
}

// Markdown in the comment text [from, to) of a line: a heading from its "#" to the comment's end
// (before its "*/" when it `closes` here), and maths. A line `continued` from the one before may
// start with the "*" column of Maxima's demo style; one that is not starts with "/*".
void MaximaHighlighter::paint_markdown(const QString& text, qsizetype from, qsizetype to,
                                       bool continued, bool closes, bool& in_display) {
  const qsizetype end = closes ? to - 2 : to;
  qsizetype i = continued ? from : from + 2;
  const auto skip_blanks = [&] {
    while (i < end && text[i].isSpace()) ++i;
  };
  skip_blanks();
  if (continued && i < end && text[i] == u'*' && (i + 1 == end || text[i + 1].isSpace())) {
    ++i;
    skip_blanks();
  }
  qsizetype hashes = 0;
  while (i + hashes < end && text[i + hashes] == u'#') ++hashes;
  if (hashes >= 1 && hashes <= 6 && (i + hashes == end || text[i + hashes].isSpace())) {
    setFormat(static_cast<int>(i), static_cast<int>(end - i), format_of(Kind::Heading));
  }

  qsizetype start = continued && in_display ? from : -1;  // where open displayed maths began
  for (qsizetype j = from; j < end;) {
    if (text[j] == u'\\') {
      j += 2;
    } else if (text[j] != u'$') {
      ++j;
    } else if (j + 1 < end && text[j + 1] == u'$') {
      if (!in_display) start = j;
      if (in_display) {
        setFormat(static_cast<int>(start), static_cast<int>(j + 2 - start), format_of(Kind::Maths));
      }
      in_display = !in_display;
      j += 2;
    } else if (in_display) {
      ++j;
    } else {
      qsizetype close = j + 1;
      while (close < end && text[close] != u'$') close += text[close] == u'\\' ? 2 : 1;
      if (close < end) {
        setFormat(static_cast<int>(j), static_cast<int>(close + 1 - j), format_of(Kind::Maths));
      }
      j = close + 1;
    }
  }
  if (in_display) {
    setFormat(static_cast<int>(start), static_cast<int>(end - start), format_of(Kind::Maths));
  }
}

void MaximaHighlighter::highlightBlock(const QString& text) {
  const int before = previousBlockState();
  int depth = before > 0 ? before % kInDisplay : 0;
  bool in_display = before > 0 && before >= kInDisplay;
  bool in_string = before == kInString;
  const qsizetype n = text.size();
  qsizetype i = 0;
  const auto paint = [&](qsizetype from, qsizetype to, Kind kind) {
    setFormat(static_cast<int>(from), static_cast<int>(to - from), format_of(kind));
  };

  if (depth > 0) {
    i = skip_comment(text, 0, depth);
    paint(0, i, Kind::Comment);
    paint_markdown(text, 0, i, true, depth == 0, in_display);
  } else if (in_string) {
    i = skip_string(text, 0, in_string);
    paint(0, i, Kind::String);
  }
  while (i < n) {
    const qsizetype start = i;
    const QChar c = text[i];
    if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
      depth = 1;
      in_display = false;
      i = skip_comment(text, i + 2, depth);
      paint(start, i, Kind::Comment);
      paint_markdown(text, start, i, false, depth == 0, in_display);
    } else if (c == u'"') {
      in_string = true;
      i = skip_string(text, i + 1, in_string);
      paint(start, i, Kind::String);
    } else if (is_digit(c) || (c == u'.' && i + 1 < n && is_digit(text[i + 1]))) {
      i = skip_number(text, i);
      paint(start, i, Kind::Number);
    } else if (starts_word(c)) {
      while (i < n && continues_word(text[i])) ++i;
      const QStringView word = QStringView(text).sliced(start, i - start);
      if (c == u'%') {
        paint(start, i, Kind::Constant);
      } else if (is_builtin(word)) {
        paint(start, i, Kind::Builtin);
      }
    } else {
      ++i;
    }
  }
  setCurrentBlockState(depth > 0   ? depth + (in_display ? kInDisplay : 0)
                       : in_string ? kInString
                                   : kPlain);
}

}  // namespace orvik
