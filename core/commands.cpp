#include "core/commands.h"

#include <algorithm>

#include "core/unicode_text.h"

namespace orvik {
namespace {

// The Lisp helper at the head of every script. `orvik-command` evaluates the statements of one
// command, each given as its list of lines (ended by ";" here, as parse_string wants), as Maxima's
// prompt would: each statement is read with the reading settings of that moment (reading alone,
// without simplification, so that "1/0" reads fine), takes an input label, and on success sets `%`
// and an output label. A statement that cannot be read takes no label; one that fails takes its
// input label only and leaves `%` alone. Whatever the statements print goes into the block stream;
// the markers carry the run's token, which nothing the user types can know. `retrieve` makes a
// question an error.
constexpr std::string_view kLispHelper[] = {
    "(defun retrieve (msg flag) (declare (ignore flag)) (merror \"Maxima asked: ~M\" (if (consp "
    "msg) (cons '(mtext) (cdr msg)) msg)))",
    "(defvar *orvik-out* nil)",
    "(defun orvik-mark (what) (format *orvik-out* \"~%~a ~a~%\" *orvik-token* what))",
    "(defun orvik-quiet (text) (meval (mfuncall '$parse_string text)))",
    "(defun orvik-join (lines) (format nil \"~{~a~^~%~};\" lines))",
    "(defun orvik-parse (text) (let* (r (said (with-output-to-string (*standard-output*) (setq r "
    "(let (($simp nil)) (meval `(($errcatch) (($parse_string) ,text)))))))) (if (cdr r) (progn "
    "(princ said) (values (cadr r) t)) (progn (orvik-mark \"FAILED syntax\") (princ said) "
    "(terpri) (values nil nil)))))",
    "(defun orvik-eval (form) (set (makelabel $inchar) form) (setq $__ form) (setq $error '((mlist "
    "simp) \"\")) (let ((r (let (($errormsg nil)) (meval `(($errcatch) ,form))))) (setq $_ $__) "
    "(cond ((cdr r) (setq $% (cadr r)) (set (makelabel $outchar) $%) (incf $linenum) (values $% "
    "t)) (t (incf $linenum) (orvik-mark \"FAILED error\") (mfuncall '$errormsg) (terpri) (values "
    "nil nil)))))",
    "(defun orvik-command (n statements show picture) (let ((*standard-output* *orvik-out*) "
    "(value nil) (ok t) (any nil)) (orvik-mark (format nil \"BLOCK ~d\" n)) (dolist (lines "
    "statements) (unless ok (orvik-mark \"PRINTED\")) (multiple-value-bind (form parsed) "
    "(orvik-parse (orvik-join lines)) (unless parsed (setq ok nil) (return)) "
    "(multiple-value-bind (v good) (orvik-eval form) (if good (setq value v any t) (setq ok "
    "nil))))) (when (and ok show any) (orvik-mark \"RESULT\") (meval `(($tex) ((mquote) ,value) "
    "t))) (when picture (orvik-mark (format nil \"PICTURE ~a\" picture))) (orvik-mark (format "
    "nil \"END ~d\" n)) (finish-output *orvik-out*)))",
};

// The settings the report relies on, made without a label the user could see.
constexpr std::string_view kHeadStatements[] = {
    R"(texput(matrix, ["pmatrix"]))",
    "display2d: false",
    "load(draw)",
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// The statement as it is evaluated, with its picture directed to the working directory.
std::string rewrite_graphics(std::string_view statement, const std::string& base,
                             const std::string& path) {
  std::string out(statement);
  if (contains(statement, "draw2d")) {
    replace_all(out, "draw2d(", "draw2d(terminal=png, file_name=\"" + base + "\", ");
  } else if (contains(statement, "draw3d")) {
    replace_all(out, "draw3d(", "draw3d(terminal=png, file_name=\"" + base + "\", ");
  } else if (!out.empty() && out.back() == ')') {
    // plot2d and plot3d take the picture file as a last option.
    out.pop_back();
    out += ", [png_file, \"" + path + "\"] )";
  }
  return out;
}

// `text` as a Lisp list of string literals, one per line, so that no line end stands inside a
// literal of the script.
std::string lisp_lines(std::string_view text) {
  std::string out = "(";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (start > 0) out += ' ';
    out += '"' + escape_maxima_string(line) + '"';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out + ")";
}

// True when nothing but white space stands between the line end before `from` and `from`.
bool alone_before(std::string_view text, std::size_t from) {
  std::size_t begin = from;
  while (begin > 0 && text[begin - 1] != '\n' && text[begin - 1] != '\r') --begin;
  return is_blank(text.substr(begin, from - begin));
}

// True when nothing but white space stands between `from` and the next line end.
bool alone_after(std::string_view text, std::size_t from) {
  const std::size_t end = std::min(text.find_first_of("\r\n", from), text.size());
  return is_blank(text.substr(from, end - from));
}

}  // namespace

std::vector<Statement> split_statements(std::string_view text, std::size_t first_line,
                                        std::vector<StandaloneComment>* comments) {
  std::vector<Statement> statements;
  std::size_t line = first_line;
  std::size_t start = 0;       // where the statement's code begins
  std::size_t start_line = 0;  // and its line
  bool has_code = false;
  bool in_string = false;
  int comment_depth = 0;
  std::size_t comment_start = 0;  // where the outermost open comment began
  std::size_t comment_line = 0;

  const auto line_end_at = [&](std::size_t k) {
    return text[k] == '\n' || (text[k] == '\r' && (k + 1 == text.size() || text[k + 1] != '\n'));
  };
  const auto opens = [&](std::size_t k, char a, char b) {
    return text[k] == a && k + 1 < text.size() && text[k + 1] == b;
  };

  for (std::size_t i = 0; i < text.size(); ++i) {
    if (line_end_at(i)) ++line;
    const char c = text[i];
    if (in_string) {
      if (c == '\\' && i + 1 < text.size()) {
        ++i;
        if (line_end_at(i)) ++line;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (comment_depth > 0) {
      if (opens(i, '*', '/')) {
        --comment_depth;
        ++i;
        if (comment_depth == 0 && !has_code && comments != nullptr &&
            alone_before(text, comment_start) && alone_after(text, i + 1)) {
          comments->push_back(StandaloneComment{
              std::string(text.substr(comment_start + 2, i - 1 - (comment_start + 2))),
              comment_line, statements.size()});
        }
      } else if (opens(i, '/', '*')) {
        ++comment_depth;
        ++i;
      }
    } else if (opens(i, '/', '*')) {
      comment_start = i;
      comment_line = line;
      comment_depth = 1;
      ++i;
    } else if (c == ';' || c == '$') {
      if (has_code) {
        statements.push_back(
            Statement{std::string(trim_end(text.substr(start, i - start))), c, start_line});
      }
      has_code = false;
    } else if (static_cast<unsigned char>(c) > 0x20 && !is_blank(text.substr(i, 1))) {
      if (!has_code) {
        has_code = true;
        start = i;
        start_line = line;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == '\\' && i + 1 < text.size()) {
        ++i;  // an escaped character belongs to a name
        if (line_end_at(i)) ++line;
      }
    }
  }
  const bool unclosed = in_string || comment_depth > 0;
  if (has_code || unclosed) {
    const std::size_t from = has_code ? start : comment_start;
    statements.push_back(Statement{std::string(trim_end(text.substr(from))), '\0',
                                   has_code ? start_line : comment_line, unclosed});
  }
  return statements;
}

bool is_comment_line(std::string_view line) {
  if (line.starts_with('*')) return true;
  if (!line.starts_with('%')) return false;
  const std::string_view next = line.substr(1);
  // White space after the "%", whatever its kind, is what trimming takes off the front.
  return next.empty() || next.front() == '%' || is_blank(next) || trim(next).data() != next.data();
}

std::vector<Command> lire_commandes_depuis_texte(std::string_view texte) {
  std::vector<Command> commands;
  std::size_t number = 0;
  for (std::string_view line : split_lines(texte)) {
    ++number;
    if (is_blank(line) || is_comment_line(line)) continue;
    std::string_view command = trim(line);
    while (!command.empty() && command.back() == ';') command.remove_suffix(1);
    commands.push_back(Command{std::string(command), number});
  }
  return commands;
}

bool is_graphics_command(std::string_view command) {
  return contains(command, "draw2d") || contains(command, "draw3d") ||
         contains(command, "plot2d") || contains(command, "plot3d");
}

std::string picture_name(std::size_t number) {
  return "plot_" + std::to_string(number) + ".png";
}

std::string escape_maxima_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string forward_slash_path(const std::filesystem::path& path) {
  std::string text = path.string();
  // Only where it separates folders is a backslash turned into "/"; on POSIX it is part of a name.
  if constexpr (std::filesystem::path::preferred_separator == '\\') {
    std::replace(text.begin(), text.end(), '\\', '/');
  }
  return text;
}

std::string evaluated_statement(const std::string& statement, std::size_t number,
                                const std::filesystem::path& tmpdir) {
  if (!is_graphics_command(statement)) return statement;
  const std::string path = forward_slash_path(tmpdir / picture_name(number));
  const std::string base = path.substr(0, path.size() - 4);
  return rewrite_graphics(statement, escape_maxima_string(base), escape_maxima_string(path));
}

std::string generer_script_maxima(const std::vector<Command>& cmds,
                                  const std::filesystem::path& tex_path,
                                  const std::filesystem::path& tmpdir, std::string_view token) {
  const std::string tex = forward_slash_path(std::filesystem::absolute(tex_path));

  std::vector<std::string> lines;
  lines.push_back(":lisp (defvar *orvik-token* \"" + escape_maxima_string(token) + "\")");
  for (std::string_view helper : kLispHelper) lines.push_back(":lisp " + std::string(helper));
  // The head's settings take no label; the user's first statement is %i1, as in a new session.
  std::string head = ":lisp (progn";
  for (std::string_view statement : kHeadStatements) {
    head += " (orvik-quiet \"" + escape_maxima_string(statement) + "\")";
  }
  head += " (meval '(($kill) $labels)) (setq $linenum 1) (setq *orvik-out* (open \"" +
          escape_maxima_string(tex) +
          "\" :direction :output :if-exists :supersede :if-does-not-exist :create)) nil)";
  lines.push_back(head);

  for (std::size_t i = 0; i < cmds.size(); ++i) {
    const std::string& command = cmds[i].text;
    const bool graphics = is_graphics_command(command);
    std::string statements = "(";
    for (const Statement& statement : split_statements(command)) {
      if (statements.size() > 1) statements += ' ';
      statements += lisp_lines(evaluated_statement(statement.text, i + 1, tmpdir));
    }
    statements += ')';
    // "7." reads as seven whatever base `ibase` has given Lisp's reader.
    lines.push_back(":lisp (orvik-command " + std::to_string(i + 1) + ". '" + statements + " " +
                    (graphics        ? "nil \"" + picture_name(i + 1) + "\""
                     : cmds[i].quiet ? std::string("nil nil")
                                     : std::string("t nil")) +
                    ")");
  }
  lines.emplace_back(":lisp (close *orvik-out*)");
  lines.emplace_back("quit();");

  std::string script;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) script += '\n';
    script += lines[i];
  }
  return script;
}

}  // namespace orvik
