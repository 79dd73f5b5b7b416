#include "core/commands.h"

#include <algorithm>
#include <cmath>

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
//
// Pictures are made where the drawing happens, each call of a plotting function to a file of its
// own in the working folder. The plot functions are wrapped (again before each statement, since
// `load` puts the plain ones back): an outermost call runs with the plot options' terminal, output
// file and synchronous gnuplot set for it alone. draw is caught where it starts each drawing
// (`ini-global-options`, which takes no arguments, so that `apply(draw2d, <many>)` still works):
// its terminal, file name and dimensions are set right after draw's own global defaults, and its
// font goes ahead of the user's own `set_draw_defaults` until the drawing is checked, at the next
// drawing or the statement's end. What the user sets, in
// the call or globally, wins. gnuplot's complaints go to "gnuplot.log". A PNG a call made is
// listed, copied into the working folder under the call's name when the user put it elsewhere;
// a call whose PNG is missing is listed with gnuplot's message. A command that called a plotting
// function shows no result.
constexpr std::string_view kLispHelper[] = {
    "(defun retrieve (msg flag) (declare (ignore flag)) (merror \"Maxima asked: ~M\" (if (consp "
    "msg) (cons '(mtext) (cdr msg)) msg)))",
    "(defvar *orvik-stream* nil)",
    "(defvar *orvik-out* nil)",
    "(defun orvik-mark (what) (format *orvik-out* \"~%~a ~a~%\" *orvik-token* what))",
    "(defun orvik-quiet (text) (meval (mfuncall '$parse_string text)))",
    "(defun orvik-join (lines) (format nil \"~{~a~^~%~};\" lines))",
    "(defun orvik-parse (text) (let* (r (said (with-output-to-string (*standard-output*) (setq r "
    "(let (($simp nil)) (meval `(($errcatch) (($parse_string) ,text)))))))) (if (cdr r) (progn "
    "(princ said) (values (cadr r) t)) (progn (orvik-mark \"FAILED syntax\") (princ said) "
    "(terpri) (values nil nil)))))",
    // Labels as Maxima's makelabel makes them, without its search of the whole list (which made
    // a long script quadratic) while only these commands have added labels since the last look.
    "(defvar *orvik-labels* nil)",
    "(defvar *orvik-tops* nil)",
    "(defun orvik-top (prefix) (or (cdr (assoc prefix *orvik-tops* :test #'string=)) -1))",
    "(defun orvik-note-top (prefix n) (let ((cell (assoc prefix *orvik-tops* :test #'string=))) "
    "(if cell (setf (cdr cell) (max (cdr cell) n)) (push (cons prefix n) *orvik-tops*))))",
    "(defun orvik-rescan () (setq *orvik-tops* nil) (dolist (l (cdr $labels)) (when (symbolp l) "
    "(let* ((name (symbol-name l)) (digits (1+ (or (position-if-not #'digit-char-p name "
    ":from-end t) -1)))) (when (< digits (length name)) (orvik-note-top (subseq name 0 digits) "
    "(parse-integer name :start digits)))))) (setq *orvik-labels* (cdr $labels)))",
    "(defun orvik-label (c) (let ((prefix (symbol-name c))) (if (and (not $nolabels) (not (and "
    "(boundp '$dskuse) $dskuse)) (consp $labels) (eq (cdr $labels) *orvik-labels*) (> $linenum "
    "(orvik-top prefix))) (let ((label ($concat '|| c $linenum))) (setq *linelabel* label "
    "$labels (cons (car $labels) (cons label (cdr $labels))) *orvik-labels* (cdr $labels)) "
    "(orvik-note-top prefix $linenum) label) (prog1 (makelabel c) (orvik-rescan)))))",
    "(defun orvik-eval (form) (set (orvik-label $inchar) form) (setq $__ form) (setq $error '((mlist "
    "simp) \"\")) (let ((r (let (($errormsg nil)) (meval `(($errcatch) ,form))))) (setq $_ $__) "
    "(cond ((cdr r) (setq $% (cadr r)) (set (orvik-label $outchar) $%) (incf $linenum) (values $% "
    "t)) (t (incf $linenum) (orvik-mark \"FAILED error\") (mfuncall '$errormsg) (terpri) (values "
    "nil nil)))))",
    "(defvar *orvik-dir* \"\")",
    "(defvar *orvik-size* nil)",
    "(defvar *user-gr-default-options* nil)",
    "(defvar *gr-options*)",
    "(defvar *orvik-number* 0)",
    "(defvar *orvik-drawn* 0)",
    "(defvar *orvik-depth* 0)",
    "(defvar *orvik-called* nil)",
    "(defvar *orvik-shown* nil)",
    "(defvar *orvik-pending* nil)",
    "(defvar *orvik-defaults* nil)",
    "(defvar *orvik-wrappers* (make-hash-table))",
    "(defun orvik-file (name) (concatenate 'string *orvik-dir* name))",
    "(defun orvik-shell-quote (s) (with-output-to-string (o) (write-char #\\' o) (loop for c "
    "across s do (if (char= c #\\') (write-string \"'\\\\''\" o) (write-char c o))) "
    "(write-char #\\' o)))",
    "(defun orvik-log-lines (&optional (file (orvik-file \"gnuplot.log\"))) (with-open-file "
    "(in file "
    ":if-does-not-exist nil) (when in (loop for l = (read-line in nil) while l unless (or "
    "(string= (string-trim \" \t\" l) \"\") (search \"no mouse support\" l)) collect "
    "(string-trim \" \t\" l)))))",
    "(defun orvik-forget-log () (when (probe-file (orvik-file \"gnuplot.log\")) (delete-file "
    "(orvik-file \"gnuplot.log\"))))",
    "(defun orvik-made (path) (let ((p (probe-file path))) (and p (with-open-file (in p) (> "
    "(file-length in) 0)) p)))",
    "(defun orvik-copy (from to) (with-open-file (in from :element-type '(unsigned-byte 8)) "
    "(with-open-file (out to :direction :output :element-type '(unsigned-byte 8) :if-exists "
    ":supersede) (loop for b = (read-byte in nil) while b do (write-byte b out)))))",
    "(defun orvik-next-name () (if (= (incf *orvik-drawn*) 1) (format nil \"plot_~d\" "
    "*orvik-number*) (format nil \"plot_~d_~d\" *orvik-number* *orvik-drawn*)))",
    "(defun orvik-check (picture name &optional (lines (orvik-log-lines))) (when (stringp "
    "picture) (let ((made (orvik-made picture)) (here (probe-file (orvik-file (file-namestring "
    "picture))))) (cond ((and made here (equal (namestring made) (namestring here))) (push "
    "(file-namestring picture) *orvik-shown*)) ((and made (equalp (pathname-type made) "
    "\"png\")) (orvik-copy made (orvik-file (concatenate 'string name \".png\"))) (push "
    "(concatenate 'string name \".png\") *orvik-shown*)) (made) (t (push (cons :undrawn "
    "lines) *orvik-shown*))))) (orvik-forget-log))",
    // A drawing of draw's own is made by gnuplot in the background while the next commands are
    // worked out, at most `*orvik-jobs*` at once: for the drawing, `gnuplot_command` becomes a
    // shell that notes that it started, runs the user's gnuplot with the drawing's own script,
    // data and log files, and notes when it is done, without waiting for it. When the drawing
    // went to the report's PNG in the working folder, the block that lists it waits, with every
    // block after it, until gnuplot is done; then the drawing is checked as one made in the
    // foreground, so the block stream is the same. Any other drawing is waited for at once.
    // A job is (:job name script data log started-file done-file command before), where
    // `before` is the `gnuplot_command` that `command` stands in for during the drawing.
    "(defvar *orvik-jobs* 2)",
    "(defvar *orvik-job* nil)",
    "(defvar *orvik-all-jobs* nil)",
    "(defvar *orvik-running* nil)",
    "(defvar *orvik-queue* nil)",
    "(defvar *orvik-gnuplot* nil)",
    "(defvar *orvik-logged* nil)",
    "(defun orvik-job-name (job) (nth 1 job))",
    "(defun orvik-job-script (job) (nth 2 job))",
    "(defun orvik-job-data (job) (nth 3 job))",
    "(defun orvik-job-log (job) (nth 4 job))",
    "(defun orvik-job-command (job) (nth 7 job))",
    "(defun orvik-job-before (job) (nth 8 job))",
    "(defun orvik-job-p (item) (and (consp item) (eq (car item) :job)))",
    "(defun orvik-job-started (job) (probe-file (nth 5 job)))",
    "(defun orvik-job-done (job) (probe-file (nth 6 job)))",
    "(defun orvik-job-wait (job) (when (orvik-job-started job) (loop until (orvik-job-done job) "
    "do (sleep 0.01))))",
    "(defun orvik-new-job (name) (let* ((file (lambda (type) (orvik-file (concatenate 'string "
    "name type)))) (job (list :job name (concatenate 'string name \".gnuplot\") (concatenate "
    "'string name \".data\") (funcall file \".log\") (funcall file \".started\") (funcall file "
    "\".done\") nil $gnuplot_command)) (user (if (equal $gnuplot_command *orvik-logged*) "
    "*orvik-gnuplot* $gnuplot_command))) (setf (nth 7 job) (format nil \"sh -c ~a sh\" "
    "(orvik-shell-quote (format nil \": >~a; { ~a \\\"$@\\\" 2>~a; : >~a; } </dev/null &\" "
    "(orvik-shell-quote (nth 5 job)) user (orvik-shell-quote (nth 4 job)) (orvik-shell-quote "
    "(nth 6 job)))))) job))",
    "(defun orvik-job-ours (job) (and (member (gethash '$terminal *gr-options*) '($png "
    "$pngcairo)) (equal (gethash '$file_name *gr-options*) (orvik-file (orvik-job-name job))) "
    "(equal (gethash '$gnuplot_file_name *gr-options*) (orvik-job-script job)) (equal "
    "(gethash '$data_file_name *gr-options*) (orvik-job-data job))))",
    // gnuplot's message names its script as drawing in the foreground would have named it.
    "(defun orvik-replace (text from to) (let ((at (search from text))) (if at (concatenate "
    "'string (subseq text 0 at) to (orvik-replace (subseq text (+ at (length from))) from to)) "
    "text)))",
    "(defun orvik-job-lines (job) (mapcar (lambda (line) (orvik-replace line (plot-temp-file "
    "(orvik-job-script job) t) (plot-temp-file (format nil \"maxout~d.gnuplot\" (getpid)) t))) "
    "(orvik-log-lines (orvik-job-log job))))",
    "(defun orvik-room () (loop (setq *orvik-running* (remove-if #'orvik-job-done "
    "*orvik-running*)) (when (< (length *orvik-running*) *orvik-jobs*) (return)) (sleep "
    "0.01)))",
    "(defun orvik-resolve (item) (if (orvik-job-p item) (let ((png (concatenate 'string "
    "(orvik-job-name item) \".png\"))) (orvik-job-wait item) (if (orvik-made (orvik-file "
    "png)) png (cons :undrawn (orvik-job-lines item)))) item))",
    "(defun orvik-ready (entry) (every (lambda (i) (or (not (orvik-job-p i)) (orvik-job-done "
    "i))) (second entry)))",
    "(defun orvik-emit (entry) (let ((*orvik-out* *orvik-stream*) (shown (mapcar "
    "#'orvik-resolve (second entry)))) (write-string (first entry) *orvik-stream*) (dolist "
    "(p shown) (when (stringp p) (orvik-mark (format nil \"PICTURE ~a\" p)))) (dolist (u "
    "shown) (when (consp u) (orvik-mark \"UNDRAWN\") (format *orvik-stream* \"~{~a~%~}\" (cdr "
    "u)))) (orvik-mark (format nil \"END ~d\" (third entry))) (finish-output "
    "*orvik-stream*)))",
    // A block that waits is written to a file of its own meanwhile (a string stream would
    // break its lines differently), then read back.
    "(defun orvik-slurp (stream path) (close stream) (prog1 (with-open-file (in path) (let "
    "((text (make-string (file-length in)))) (subseq text 0 (read-sequence text in)))) "
    "(delete-file path)))",
    "(defun orvik-flush (wait) (loop while (and *orvik-queue* (or wait (orvik-ready (car "
    "*orvik-queue*)))) do (orvik-emit (pop *orvik-queue*))))",
    "(defun orvik-end-jobs () (dolist (job *orvik-all-jobs*) (orvik-job-wait job) (dolist (f "
    "(list (orvik-file (orvik-job-script job)) (orvik-file (orvik-job-data job)) (orvik-job-log "
    "job) (nth 5 job) (nth 6 job))) (when (probe-file f) (delete-file f)))) (setq *orvik-all-jobs* "
    "nil *orvik-running* nil) (orvik-forget-temp))",
    "(defun orvik-finish () (orvik-flush t) (orvik-end-jobs) (close *orvik-stream*))",
    // quit() leaves the blocks before it and what its own block holds, as without the wait.
    "(defun orvik-quitting () (unless (eq *orvik-out* *orvik-stream*) (let ((said "
    "(orvik-slurp *orvik-out* (namestring (pathname *orvik-out*))))) (orvik-flush t) "
    "(write-string said *orvik-stream*))) (orvik-end-jobs) (finish-output *orvik-stream*))",
    "(defun orvik-draw-done (check) (when *orvik-pending* (let ((name *orvik-pending*) (job "
    "*orvik-job*)) (setq *orvik-pending* nil *orvik-job* nil) (when (eq "
    "*user-gr-default-options* (cdr *orvik-defaults*)) (setq *user-gr-default-options* (car "
    "*orvik-defaults*))) (when job (when (equal $gnuplot_command (orvik-job-command job)) "
    "(setq $gnuplot_command (orvik-job-before job))) (when (orvik-job-started job) (push job "
    "*orvik-running*))) (cond ((not check)) ((and job (orvik-job-started job) (orvik-job-ours "
    "job)) (push job *orvik-shown*)) (t (when job (orvik-job-wait job)) (orvik-check (when "
    "(member (gethash '$terminal *gr-options*) '($png $pngcairo)) (concatenate 'string "
    "(gethash '$file_name *gr-options*) \".png\")) name (if job (orvik-job-lines job) "
    "(orvik-log-lines))))))))",
    "(defun orvik-draw-start () (orvik-draw-done t) (when (= *orvik-depth* 0) (let ((name "
    "(orvik-next-name))) (setq *orvik-called* t *orvik-pending* name) (orvik-forget-log) "
    "(setq *orvik-defaults* (cons *user-gr-default-options* (append (list `((mequal) $font "
    "\"Sans\") `((mequal) $font_size ,(third *orvik-size*))) *user-gr-default-options*))) "
    "(setq *user-gr-default-options* (cdr *orvik-defaults*)))))",
    "(defun orvik-draw-globals () (when *orvik-pending* (update-gr-option '$terminal "
    "'$pngcairo) (update-gr-option '$file_name (orvik-file *orvik-pending*)) "
    "(update-gr-option '$dimensions `((mlist) ,(first *orvik-size*) ,(second "
    "*orvik-size*))) (when (and (> *orvik-jobs* 0) (equal (namestring *maxima-tempdir*) "
    "(string-right-trim \"/\" *orvik-dir*))) (orvik-room) (let ((job (orvik-new-job "
    "*orvik-pending*))) (setq *orvik-job* job $gnuplot_command (orvik-job-command job)) (push "
    "job *orvik-all-jobs*) (update-gr-option '$gnuplot_file_name (orvik-job-script job)) "
    "(update-gr-option '$data_file_name (orvik-job-data job))))))",
    "(defun orvik-plot-call (orig args path) (let* ((*plot-options* (copy-list "
    "*plot-options*)) (own (or (orvik-option args '($png_file $pdf_file $svg_file $ps_file "
    "$gnuplot_out_file $gnuplot_term)) (getf *plot-options* :png_file) (getf *plot-options* "
    ":pdf_file) (getf *plot-options* :svg_file) (getf *plot-options* :ps_file) (getf "
    "*plot-options* :gnuplot_out_file) (not (eq (getf *plot-options* :gnuplot_term) "
    "'$default))))) (when (eq (getf *plot-options* :plot_format) '$gnuplot_pipes) (setf "
    "(getf *plot-options* :plot_format) '$gnuplot)) (unless own (setf (getf *plot-options* "
    ":gnuplot_term) (format nil \"pngcairo size ~d,~d font \\\"Sans,~d\\\"\" (first "
    "*orvik-size*) (second *orvik-size*) (third *orvik-size*)) (getf *plot-options* "
    ":gnuplot_out_file) path)) (values (apply orig args) (if own (let ((png (orvik-option "
    "args '($png_file)))) (cond (png (caddr png)) ((getf *plot-options* :png_file)))) "
    "path))))",
    "(defun orvik-option (args keys) (let (found) (dolist (a args found) (when (and (consp "
    "a) (consp (car a)) (eq (caar a) 'mlist) (member (cadr a) keys)) (setq found a)))))",
    "(defun orvik-plotting (orig args) (if (> *orvik-depth* 0) (apply orig args) (progn "
    "(orvik-draw-done t) (let* ((*orvik-depth* 1) (name (orvik-next-name))) (setq "
    "*orvik-called* t) (orvik-forget-log) (multiple-value-bind (value picture) "
    "(orvik-plot-call orig args (orvik-file (concatenate 'string name \".png\"))) "
    "(orvik-check picture name) value)))))",
    "(defun orvik-wrap (sym make) (when (fboundp sym) (let ((f (symbol-function sym))) "
    "(unless (eq f (gethash sym *orvik-wrappers*)) (let ((w (funcall make f))) (setf "
    "(gethash sym *orvik-wrappers*) w (symbol-function sym) w))))))",
    "(defun orvik-wrap-all () (dolist (s '($plot2d $plot3d $contour_plot $implicit_plot "
    "$julia $mandelbrot)) (orvik-wrap s (lambda (f) (lambda (&rest args) (orvik-plotting f "
    "args))))) (orvik-wrap 'ini-global-options (lambda (f) (lambda () (orvik-draw-start) "
    "(prog1 (funcall f) (orvik-draw-globals))))) (orvik-wrap '$quit (lambda (f) (lambda "
    "(&rest args) (orvik-quitting) (apply f args)))))",
    "(dolist (p '(($wxplot2d . $plot2d) ($wxplot3d . $plot3d) ($wxcontour_plot . "
    "$contour_plot) ($wximplicit_plot . $implicit_plot) ($wxdraw . $draw) ($wxdraw2d . "
    "$draw2d) ($wxdraw3d . $draw3d))) (let ((plain (cdr p))) (setf (symbol-function (car p)) "
    "(lambda (&rest args) (meval (cons (list plain) (mapcar (lambda (a) (list '(mquote) a)) "
    "args)))))))",
    // A statement runs with gnuplot's complaints going to the log; a `gnuplot_command` that it
    // sets stays. Its last drawing is done before the statement's setting is taken.
    "(defun orvik-logged-eval (form) (let* ((*orvik-gnuplot* $gnuplot_command) (ours (format "
    "nil \"~a 2>>~a\" $gnuplot_command (orvik-shell-quote (orvik-file \"gnuplot.log\")))) "
    "(*orvik-logged* ours) (said ours)) (multiple-value-prog1 (let (($gnuplot_command ours)) "
    "(multiple-value-bind (v good) (orvik-eval form) (orvik-draw-done good) (setq said "
    "$gnuplot_command) (values v good))) (unless (equal said ours) (setq $gnuplot_command "
    "said)))))",
    "(defun orvik-forget-temp () (unless (equal (namestring *maxima-tempdir*) (string-right-trim "
    "\"/\" *orvik-dir*)) (dolist (f '(\"maxout~d.gnuplot\" \"data~d.gnuplot\")) (let ((p "
    "(plot-temp-file (format nil f (getpid))))) (when (probe-file p) (delete-file p))))))",
    // The result's marker, then the result: a string as its own text, which the document sets as
    // text (tex() would pass its TeX specials through); a definition as mathematics, "f(x) :=
    // x^2", which tex() gives only as verbatim text; any other value as tex() writes it (shown
    // only the labels it needs: tex() looks a value up among them).
    "(defun orvik-tex (value) (orvik-mark (if (stringp value) \"RESULT string\" \"RESULT\")) "
    "(cond ((stringp value) (princ value) (terpri)) ((and (consp value) (consp (car value)) "
    "(member (caar value) "
    "'(mdefine mdefmacro))) (format t \"$$~a ~a ~a$$~%\" (mfuncall '$tex1 (cadr value)) (if (eq "
    "(caar value) 'mdefine) \":=\" \"::=\") (mfuncall '$tex1 (caddr value)))) (t (let (($labels (if (and "
    "(symbolp value) (member value (cdr $labels) :test #'eq)) $labels (list (car $labels))))) "
    "(meval `(($tex) ((mquote) ,value) t))))))",
    // A command writes its block as it goes, unless a block before it waits for gnuplot; then
    // its block waits behind that one. The pictures and the block's end follow once gnuplot is
    // done with its drawings. A command cut short by a Lisp error leaves what it had written.
    "(defun orvik-command (n statements &optional (show t)) (let* ((held (when *orvik-queue* "
    "(orvik-file (format nil \"block_~d.txt\" n)))) (text (if held (open held :direction "
    ":output :if-exists :supersede) *orvik-stream*)) (*orvik-out* text) (*standard-output* "
    "text) (value nil) (ok "
    "t) (any nil) (whole nil)) (setq *orvik-number* n *orvik-drawn* 0 *orvik-called* nil "
    "*orvik-shown* nil) (unwind-protect (progn (orvik-mark (format nil \"BLOCK ~d\" n)) "
    "(dolist (lines statements) (unless ok (orvik-mark \"PRINTED\")) (orvik-wrap-all) "
    "(multiple-value-bind (form parsed) (orvik-parse (orvik-join lines)) (unless parsed "
    "(setq ok nil) (return)) (multiple-value-bind (v good) (orvik-logged-eval form) (if good "
    "(setq value v any t) (setq ok nil))))) (when (and ok "
    "show any (not *orvik-called*)) (orvik-tex value)) (setq whole t)) (let ((said (if held "
    "(orvik-slurp text held) \"\"))) (if whole (setq *orvik-queue* (append *orvik-queue* "
    "(list (list said (reverse *orvik-shown*) n)))) (progn (orvik-flush t) (write-string "
    "said *orvik-stream*) (finish-output *orvik-stream*))))) (orvik-flush nil)))",
};

// The settings the report relies on, made without a label the user could see.
constexpr std::string_view kHeadStatements[] = {
    R"(texput(matrix, ["pmatrix"]))",
    "display2d: false",
    "load(draw)",
};

// Loaded ahead when a command names julia or mandelbrot, so that they are there to be wrapped
// (called first, they would load it themselves and draw unwrapped). Otherwise it is left to
// Maxima's own autoloading, as at its prompt: loading it defines functions that `functions` lists.
constexpr std::string_view kDynamics = "load(dynamics)";

bool names_complex_dynamics(const std::vector<Command>& cmds) {
  return std::any_of(cmds.begin(), cmds.end(), [](const Command& command) {
    return command.text.find("julia") != std::string::npos ||
           command.text.find("mandelbrot") != std::string::npos;
  });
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

PictureSize picture_size(double img_scale) {
  constexpr double kTextWidthInches = 18.6 / 2.54;
  constexpr double kDotsPerInch = 200;
  const double wanted =
      std::ceil(std::clamp(img_scale, 0.0, 1.0) * kTextWidthInches * kDotsPerInch);
  const int width = std::max(640, static_cast<int>(wanted));
  return {width, (width * 3 + 3) / 4, static_cast<int>(std::lround(12.0 * width / 640))};
}

std::string generer_script_maxima(const std::vector<Command>& cmds,
                                  const std::filesystem::path& tex_path,
                                  const std::filesystem::path& tmpdir, std::string_view token,
                                  double img_scale) {
  const std::string tex = forward_slash_path(std::filesystem::absolute(tex_path));
  const PictureSize size = picture_size(img_scale);

  std::vector<std::string> lines;
  lines.push_back("(defvar *orvik-token* \"" + escape_maxima_string(token) + "\")");
  for (std::string_view helper : kLispHelper) lines.emplace_back(helper);
  // gnuplot's scripts and data go to the working folder too, unless its name would break the
  // shell command that runs gnuplot; then they are removed from Maxima's own place at the end.
  std::string folder = forward_slash_path(tmpdir);
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  const std::string quoted = escape_maxima_string(folder);
  const bool shell_safe = folder.find_first_of("\"\\$`") == std::string::npos;
  lines.push_back("(setq " + (shell_safe ? "*maxima-tempdir* \"" + quoted + "\" " : std::string()) +
                  "*orvik-dir* \"" + quoted + (folder.ends_with('/') ? "" : "/") +
                  "\" *orvik-size* '(" + std::to_string(size.width) + ". " +
                  std::to_string(size.height) + ". " + std::to_string(size.font) + ".))");
  // The head's settings take no label; the user's first statement is %i1, as in a new session.
  std::vector<std::string_view> settings(std::begin(kHeadStatements), std::end(kHeadStatements));
  if (names_complex_dynamics(cmds)) settings.push_back(kDynamics);
  std::string head = "(progn";
  for (std::string_view statement : settings) {
    head += " (orvik-quiet \"" + escape_maxima_string(statement) + "\")";
  }
  head +=
      " (meval '(($kill) $labels)) (orvik-wrap-all) (setq $linenum 1) (setq *orvik-stream* "
      "(open \"" +
      escape_maxima_string(tex) +
      "\" :direction :output :if-exists :supersede :if-does-not-exist :create) *orvik-out* "
      "*orvik-stream*) nil)";
  lines.push_back(head);

  for (std::size_t i = 0; i < cmds.size(); ++i) {
    std::string statements = "(";
    for (const Statement& statement : split_statements(cmds[i].text)) {
      if (statements.size() > 1) statements += ' ';
      statements += lisp_lines(statement.text);
    }
    // "7." reads as seven whatever base `ibase` has given Lisp's reader.
    lines.push_back("(orvik-command " + std::to_string(i + 1) + ". '" + statements + ")" +
                    (cmds[i].quiet ? " nil" : "") + ")");
  }
  lines.emplace_back("(orvik-finish)");

  std::string script;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) script += '\n';
    script += lines[i];
  }
  return script;
}

// The script's forms are read and evaluated one by one, none echoed. As for a ":lisp" line of a
// batch file, a Lisp error in one is reported and the next follows; a Maxima error that escapes
// ends the script.
std::vector<std::string> script_options(std::string_view name) {
  return {"--batch-string=:lisp (with-open-file (in \"" + escape_maxima_string(name) +
          "\") (loop for form = (read in nil in) until (eq form in) do (catch (quote "
          "return-from-debugger) (eval form))))"};
}

}  // namespace orvik
