;;;; The block writer. The script calls `orvik-begin` once, `orvik-command` once per command of
;;;; the report and `orvik-finish` at the end. Each command writes its block into the block stream
;;;; (core/block_stream.h reads it): its marker lines (markers.lisp), what its statements printed,
;;;; its result or its failure, its pictures, and its end.

;; The block stream, and where a command's block goes meanwhile: the stream itself, or a file of
;; its own while a block before it waits for gnuplot.
(defvar *orvik-stream* nil)
(defvar *orvik-out* nil)

;; The blocks that wait for gnuplot, in order, and what each holds.
(defvar *orvik-queue* nil)
(defstruct orvik-block
  text     ; what its command wrote, up to its pictures
  shown    ; what its drawings showed, in order (see *orvik-shown*)
  number)  ; its command's number

;; The settings the report relies on, made without a label the user could see.
(defparameter *orvik-head*
  '("texput(matrix, [\"pmatrix\"])"
    "display2d: false"
    "load(draw)"))

;; On an account whose drawing package is not compiled yet (the program compiles it in the
;; background meanwhile), the program sets ORVIK_DRAW_SOURCES, and draw is loaded from its Lisp
;; sources, which GCL interprets at once, instead of being compiled first (20-50 s). load(draw)
;; does all it does otherwise (draw.lisp sets draw's version and defines its system, in the
;; components' order), up to its last step, which makes the system: that step loads the
;; components' sources instead. A later load(draw), the user's or another package's, does the same.
(defun orvik-draw-from-sources ()
  (unless (get 'mk:oos 'orvik-plain)
    (let ((plain (symbol-function 'mk:oos)))
      (setf (get 'mk:oos 'orvik-plain) plain
            (symbol-function 'mk:oos)
            (lambda (name action &rest options)
              (if (string-equal (string name) "draw")
                  (apply plain name :load :load-source-instead-of-binary t options)
                  (apply plain name action options)))))))

;; What of the head has been evaluated in this Maxima: :head, then :dynamics when it was loaded.
(defvar *orvik-prepared* nil)

;; Evaluates what of the head (and of the dynamics package, with `dynamics`) this Maxima has not
;; evaluated yet; a Maxima started ahead of its run does so while it waits for its script.
(defun orvik-prepare (&optional dynamics)
  (unless (member :head *orvik-prepared*)
    (when (plusp (length (maxima-getenv "ORVIK_DRAW_SOURCES")))
      (orvik-draw-from-sources))
    ;; The head's settings and the drawing package it loads are the report's: the lists that
    ;; `infolists` names (`myoptions`, `props`) show the user's alone, as in a new session at the
    ;; prompt. Maxima adds to them in place: they are put back as copies.
    (let ((options (copy-list $myoptions))
          (props (copy-list $props)))
      (dolist (statement *orvik-head*)
        (orvik-quiet statement))
      (setq $myoptions options
            $props props))
    (push :head *orvik-prepared*))
  (when (and dynamics (not (member :dynamics *orvik-prepared*)))
    (orvik-quiet "load(dynamics)")
    (push :dynamics *orvik-prepared*)))

;; A marker line: this run's token, `word` and its argument when there is one (a number in
;; decimal whatever `obase` says).
(defun orvik-mark (word &optional argument)
  (format *orvik-out* "~%~a ~a~@[ ~d~]~%" *orvik-token* word argument))

;; Starts the report: `stream` is the block stream's path, `folder` the working folder (without
;; a "/" at its end), where the report's pictures go, `size` the pictures' (width height
;; font-size); `dynamics` loads the dynamics package ahead, so that julia and mandelbrot are there
;; to be wrapped (called first, they would load it themselves and draw unwrapped).
(defun orvik-begin (stream folder size &optional dynamics)
  ;; Maxima runs in a folder of its own, where the files a command names without a folder go.
  ;; gnuplot's scripts and data go there too, unless its name would break the shell command that
  ;; runs gnuplot; then they are removed from Maxima's own place at the end.
  (let ((own (string-right-trim "/" (namestring (truename "./")))))
    (setq *orvik-temp-ours* (not (find-if (lambda (c) (find c "\"\\$`")) own)))
    (when *orvik-temp-ours*
      (setq *maxima-tempdir* own)))
  (setq *orvik-dir* (if (eql (position #\/ folder :from-end t) (1- (length folder)))
                        folder
                        (concatenate 'string folder "/"))
        *orvik-size* size)
  (orvik-prepare dynamics)
  ;; The head's settings take no label; the user's first statement is %i1, as in a new session.
  (meval '(($kill) $labels))
  (orvik-wrap-all)
  (setq $linenum 1)
  (setq *orvik-stream* (open stream :direction :output :if-exists :supersede
                                    :if-does-not-exist :create)
        *orvik-out* *orvik-stream*)
  nil)

;; A result whose one-line form is longer than this is not given to tex(), whose time grows with
;; the square of the length (20000 numbers take it 13 s), and whose TeX form would take much of
;; TeX's memory (40000 numbers, 4.2 of its 5 million words): it is shown in its one-line form.
(defparameter *orvik-tex-limit* 100000)

;; The result's marker, then the result: a string as its own text, which the document sets as
;; text (tex() would pass its TeX specials through); a definition as mathematics, "f(x) := x^2",
;; which tex() gives only as verbatim text; any other value as tex() writes it (shown only the
;; labels it needs: tex() looks a value up among them), followed by its one-line form, for when
;; TeX cannot set it. A value that tex() cannot write (one nested so deep that Lisp's stack runs
;; out), or that is too long for it, is given in its one-line form alone.
(defun orvik-tex (value)
  (if (stringp value)
      (progn (orvik-mark *orvik-mark-result* *orvik-mark-result-string*)
             (princ value)
             (terpri))
      (let* ((line (orvik-one-line value))
             (tex (if (> (length line) *orvik-tex-limit*)
                      :failed
                      (orvik-guarded (lambda () (orvik-tex-text value))))))
        (if (eq tex :failed)
            (orvik-mark *orvik-mark-result* *orvik-mark-result-line*)
            (progn (orvik-mark *orvik-mark-result*)
                   (write-string tex)
                   (orvik-mark *orvik-mark-oneline*)))
        (princ line)
        (terpri))))

;; The functions that print what a user asks to see. What they write is marked as the command's
;; output, which the report shows; whatever else a command writes (Maxima's own warnings, such as
;; rat's "replaced 0.5 by 1/2") stays plain printed text, shown only on request.
(defparameter *orvik-printing*
  '($print $display $disp $ldisp $ldisplay $printf $grind))

;; True while one of them runs: what it calls writes into the same output.
(defvar *orvik-in-output* nil)

;; Calls the printing function `f` on `args`, its text between an OUTPUT marker and a PRINTED
;; one, each on a line of its own; an error inside leaves the PRINTED marker all the same.
(defun orvik-saying (f args)
  (if (or *orvik-in-output* (not (streamp *orvik-out*)))
      (apply f args)
      (let ((*orvik-in-output* t))
        (format *orvik-out* "~&~a ~a~%" *orvik-token* *orvik-mark-output*)
        (unwind-protect (apply f args)
          (format *orvik-out* "~&~a ~a~%" *orvik-token* *orvik-mark-printed*)))))

;; Wraps the printing function `sym` in orvik-saying: a plain function, a special form (display
;; and its kind keep theirs in the symbol's mfexpr* property), or one still to be loaded, whose
;; first call loads it and then calls it wrapped.
(defun orvik-wrap-printing (sym)
  (cond ((fboundp sym)
         (orvik-wrap sym (lambda (f)
                           (lambda (&rest args) (orvik-saying f args)))))
        ((get sym 'mfexpr*)
         (let ((f (get sym 'mfexpr*)))
           (unless (eq f (get sym 'orvik-wrapper))
             (let ((w (lambda (form) (orvik-saying f (list form)))))
               (setf (get sym 'orvik-wrapper) w
                     (get sym 'mfexpr*) w)))))
        ((get sym 'autoload)
         (let (stub)
           (setq stub (lambda (&rest args)
                        (mfuncall '$load (get sym 'autoload))
                        (when (eq (symbol-function sym) stub)
                          (merror "~M is not defined by ~M" sym (get sym 'autoload)))
                        (orvik-wrap-printing sym)
                        (apply (symbol-function sym) args)))
           (setf (symbol-function sym) stub)))))

;; Calls `f`; :failed when it signals an error, Lisp's running out of stack included (GCL must
;; then be given its stack's full room back).
(defun orvik-guarded (f)
  (prog1 (handler-case (funcall f)
           (error () :failed))
    #+gcl (si::reset-stack-limits)))

;; The characters of a string inside a result that the document decodes from "!xx" (their code in
;; hex): TeX's specials, "!" itself, and blanks, at which tex() would otherwise break its lines.
(defparameter *orvik-string-escaped* "\\{}$&#^_~%!\"` ")

;; `text` as the document's private form of a string inside a result, \orvikstring{...}, which it
;; sets as text, every character as typed.
(defun orvik-string-form (text)
  (with-output-to-string (o)
    (write-string "\\orvikstring{" o)
    (loop for c across (if $stringdisp (concatenate 'string "\"" text "\"") text)
          do (if (or (find c *orvik-string-escaped*) (< (char-code c) 32))
                 (format o "!~2,'0x" (char-code c))
                 (write-char c o)))
    (write-char #\} o)))

;; `value` with each string in it replaced by a symbol that tex() writes in the private form.
(defun orvik-hide-strings (value)
  (cond ((stringp value)
         (let ((s (make-symbol "orvik-string")))
           (setf (get s 'texword) (orvik-string-form value))
           s))
        ((or (atom value)
             (not (consp (car value)))
             (member 'mrat (car value))
             (cdr (last value)))
         value)
        (t
         (let ((args (mapcar #'orvik-hide-strings (cdr value))))
           (if (every #'eq args (cdr value))
               value
               (cons (car value) args))))))

;; What tex() writes for `value`, as text.
(defun orvik-tex-text (value)
  (setq value (orvik-hide-strings value))
  (with-output-to-string (*standard-output*)
    (if (and (consp value)
             (consp (car value))
             (member (caar value) '(mdefine mdefmacro)))
        (format t "$$~a ~a ~a$$~%"
                (mfuncall '$tex1 (cadr value))
                (if (eq (caar value) 'mdefine) ":=" "::=")
                (mfuncall '$tex1 (caddr value)))
        (let (($labels (if (and (symbolp value) (member value (cdr $labels) :test #'eq))
                           $labels
                           (list (car $labels)))))
          (meval `(($tex) ((mquote) ,value) t))))))

;; How deep a value's one-line form goes when the whole of it is too deep for string().
(defparameter *orvik-line-depth* 60)

;; `value` with what lies deeper than `depth` levels replaced by "...".
(defun orvik-cut (value depth)
  (cond ((atom value) value)
        ((<= depth 0) '|$...|)
        (t (cons (car value)
                 (mapcar (lambda (v) (orvik-cut v (1- depth))) (cdr value))))))

;; Maxima's one-line form of `value`, as string() writes it, without evaluating anything in it
;; (a label in it stays a label): the whole form, or, when even that runs out of stack, the form
;; of its first levels.
(defun orvik-string (value)
  (coerce (mstring value) 'string))

(defun orvik-one-line (value)
  (let ((line (orvik-guarded (lambda () (orvik-string value)))))
    (if (stringp line)
        line
        (let ((cut (orvik-guarded
                    (lambda () (orvik-string (orvik-cut value *orvik-line-depth*))))))
          (if (stringp cut) (orvik-replace cut "\\.\\.\\." "...") "...")))))

;; Evaluates command `n`, its `statements` each given as its list of lines, and shows the result
;; of each statement for which `shows` (a list, one per statement, or one for all) is true. A
;; command writes its block as it goes, unless a block before it waits for gnuplot; then its
;; block waits behind that one. The pictures and the block's end follow once gnuplot is done with
;; its drawings. A command cut short by a Lisp error leaves what it had written.
(defun orvik-command (n statements &optional (shows t))
  (let* ((held (when *orvik-queue*
                 (orvik-file (format nil "block_~d.txt" n))))
         (text (if held
                   (open held :direction :output :if-exists :supersede)
                   *orvik-stream*))
         (*orvik-out* text)
         (*standard-output* text)
         (after nil)
         (whole nil))
    (setq *orvik-number* n
          *orvik-drawn* 0
          *orvik-called* nil
          *orvik-shown* nil
          *orvik-results* 0)
    (unwind-protect
         (progn
           (orvik-mark *orvik-mark-block* n)
           (dolist (lines statements)
             (let ((show (if (listp shows) (pop shows) shows))
                   (called *orvik-called*))
               ;; What follows a failure or a result is printed text again.
               (when after
                 (orvik-mark *orvik-mark-printed*))
               (setq after nil)
               (orvik-wrap-all)
               (setq *orvik-called* nil
                     *orvik-plot-values* nil
                     *orvik-unshown* nil)
               (if (eq (car lines) :reader)
                   (unless (orvik-reader-line (cadr lines))
                     (setq after t))
                   (multiple-value-bind (form parsed) (orvik-parse (orvik-join lines))
                     (unless parsed
                       (return))
                     (multiple-value-bind (v good) (orvik-logged-eval form)
                       (cond ((not good)
                              (setq after t))
                             ((and show
                                   (not (and *orvik-called* (orvik-drawing-value-p v))))
                              (orvik-tex v)
                              (incf *orvik-results*)
                              (setq after t))))))
               (setq *orvik-called* (or called *orvik-called*))
               ;; A statement that ran out of Lisp's stack gives GCL's stack its full room back,
               ;; or the next to run out would end Maxima.
               #+gcl (si::reset-stack-limits)))
           (setq whole t))
      (let ((said (if held (orvik-slurp text held) "")))
        (if whole
            (setq *orvik-queue*
                  (append *orvik-queue*
                          (list (make-orvik-block :text said
                                                  :shown (reverse *orvik-shown*)
                                                  :number n))))
            (progn
              (orvik-flush t)
              (write-string said *orvik-stream*)
              (finish-output *orvik-stream*)))))
    (orvik-flush nil)))

;; A block that waits is written to a file of its own meanwhile (a string stream would break its
;; lines differently), then read back.
(defun orvik-slurp (stream path)
  (close stream)
  (prog1 (with-open-file (in path)
           (let ((text (make-string (file-length in))))
             (subseq text 0 (read-sequence text in))))
    (delete-file path)))

;; True when gnuplot is done with every drawing of `block`.
(defun orvik-ready (block)
  (every (lambda (i) (or (not (orvik-job-p (cdr i))) (orvik-job-done (cdr i))))
         (orvik-block-shown block)))

;; Writes a block that waited, with its pictures (each with its place among the results) and its
;; end, into the block stream.
(defun orvik-emit (block)
  (let ((*orvik-out* *orvik-stream*)
        (shown (mapcar (lambda (s) (cons (car s) (orvik-resolve (cdr s))))
                       (orvik-block-shown block))))
    (write-string (orvik-block-text block) *orvik-stream*)
    (dolist (p shown)
      (when (stringp (cdr p))
        (orvik-mark *orvik-mark-picture* (format nil "~a ~d" (cdr p) (car p)))))
    (dolist (u shown)
      (when (consp (cdr u))
        (orvik-mark *orvik-mark-undrawn*)
        (format *orvik-stream* "~{~a~%~}" (cddr u))))
    (orvik-mark *orvik-mark-end* (orvik-block-number block))
    (finish-output *orvik-stream*)))

;; Writes the blocks that wait, in order: all of them when `wait`, else those at the front whose
;; drawings are done.
(defun orvik-flush (wait)
  (loop while (and *orvik-queue*
                   (or wait (orvik-ready (car *orvik-queue*))))
        do (orvik-emit (pop *orvik-queue*))))

(defun orvik-finish ()
  (orvik-flush t)
  (orvik-end-jobs)
  (close *orvik-stream*))

;; quit() leaves the blocks before it and what its own block holds, as without the wait.
(defun orvik-quitting ()
  (unless (eq *orvik-out* *orvik-stream*)
    (let ((said (orvik-slurp *orvik-out* (namestring (pathname *orvik-out*)))))
      (orvik-flush t)
      (write-string said *orvik-stream*)))
  (orvik-end-jobs)
  (finish-output *orvik-stream*))
