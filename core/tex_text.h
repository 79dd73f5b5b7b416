// Writing text of any script into a LaTeX document made with pdflatex: plain text (strings, the
// banner), mathematics (Maxima's TeX forms of results) and the commands' listings. Latin letters go
// through inputenc, Greek words use the Greek fonts and a lone Greek letter is a math letter,
// Cyrillic uses T2A where it is installed, and any other character becomes a visible placeholder
// that names its code point in the log.
#pragma once

#include <string>
#include <string_view>

namespace orvik {

// `text` as LaTeX text, with TeX's special characters printed as typed.
std::string tex_text(std::string_view text);

// The character at byte `i` of `text` as tex_text writes it there: its neighbours tell whether a
// Greek letter belongs to a Greek word (set in the Greek font) or stands alone (a math letter).
std::string tex_text_at(std::string_view text, std::size_t i);

// The text of a string that the Maxima-side helper wrote inside a result as
// "\orvikstring{<form>}": in `form`, "!" and two hex digits stand for that character.
std::string string_form_text(std::string_view form);

// Maxima's TeX form `math` with every character outside ASCII made printable in mathematics, and
// each string (`\mbox{ ... }`, or the helper's "\orvikstring{...}") written back as the text it
// holds.
std::string tex_math_characters(std::string_view math);

// `math` (mathematics typed by the user) with every character outside ASCII made printable in
// mathematics as `tex_math_characters` makes it; the rest stays as written.
std::string tex_math_letters(std::string_view math);

// The `literate` option that prints the characters outside ASCII of `listing` in a listing, as
// ",literate=..." to follow the style; empty when the listing is all ASCII.
std::string listing_literate(std::string_view listing);

// A listing's options (after the style) and its text, written so that nothing in the text can end
// the listing early: a "\end{lstlisting}" inside it gets its backslash through an escape of the
// listing (the control character U+0001). Control characters, that one included, are shown in
// caret notation ("^^G" for BEL, "^^?" for DEL) through the same escape.
struct ListingBody {
  std::string options;
  std::string text;
};
ListingBody listing_body(std::string_view text);

// The longest line the document gives pdflatex when it can be cut (pdflatex reads a line whole into
// a buffer of 200,000 bytes, and stops at once when one does not fit).
inline constexpr std::size_t kTexLineWidth = 4000;
// The longest line of a listing: listings measures a line as one length, which passes TeX's
// largest ("Dimension too large") at about 3,000 characters. A longer one is cut into pieces that
// fit the page (listings breaks a line only between its words, and "1,2,3,..." is one).
inline constexpr std::size_t kListingLineWidth = 1000;
inline constexpr std::size_t kListingPieceWidth = 80;

// `tex` with each line longer than `width` bytes cut where TeX reads it the same: with "%" and a
// line end between two tokens (inside a character, a control sequence or before a blank that
// counts, never), and in a listing ("\begin{lstlisting}" to "\end{lstlisting}") with a line end
// between two characters outside its escapes, which the listing shows as a line that wraps there
// (past kListingLineWidth, in pieces of kListingPieceWidth, when `width` is more). A line with no
// such place stays whole.
std::string short_tex_lines(std::string_view tex, std::size_t width = kTexLineWidth);

// The text held by Maxima's TeX form of a string (the inside of `\mbox{ ... }`, without the two
// blanks Maxima adds): the escapes "\%", "\$", "\&" and "\_" undone.
std::string maxima_string_text(std::string_view inside);

}  // namespace orvik
