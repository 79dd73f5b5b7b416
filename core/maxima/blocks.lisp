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

;; A marker line: this run's token, `word` and its argument when there is one (a number in
;; decimal whatever `obase` says).
(defun orvik-mark (word &optional argument)
  (format *orvik-out* "~%~a ~a~@[ ~d~]~%" *orvik-token* word argument))

;; Starts the report: `stream` is the block stream's path, `folder` the working folder (without
;; a "/" at its end), `size` the pictures' (width height font-size); `dynamics` loads the
;; dynamics package ahead, so that julia and mandelbrot are there to be wrapped (called first,
;; they would load it themselves and draw unwrapped).
(defun orvik-begin (stream folder size &optional dynamics)
  ;; gnuplot's scripts and data go to the working folder too, unless its name would break the
  ;; shell command that runs gnuplot; then they are removed from Maxima's own place at the end.
  (unless (find-if (lambda (c) (find c "\"\\$`")) folder)
    (setq *maxima-tempdir* folder))
  (setq *orvik-dir* (if (eql (position #\/ folder :from-end t) (1- (length folder)))
                        folder
                        (concatenate 'string folder "/"))
        *orvik-size* size)
  (dolist (statement (append *orvik-head* (when dynamics '("load(dynamics)"))))
    (orvik-quiet statement))
  ;; The head's settings take no label; the user's first statement is %i1, as in a new session.
  (meval '(($kill) $labels))
  (orvik-wrap-all)
  (setq $linenum 1)
  (setq *orvik-stream* (open stream :direction :output :if-exists :supersede
                                    :if-does-not-exist :create)
        *orvik-out* *orvik-stream*)
  nil)

;; The result's marker, then the result: a string as its own text, which the document sets as
;; text (tex() would pass its TeX specials through); a definition as mathematics, "f(x) := x^2",
;; which tex() gives only as verbatim text; any other value as tex() writes it (shown only the
;; labels it needs: tex() looks a value up among them).
(defun orvik-tex (value)
  (if (stringp value)
      (orvik-mark *orvik-mark-result* *orvik-mark-result-string*)
      (orvik-mark *orvik-mark-result*))
  (cond ((stringp value)
         (princ value)
         (terpri))
        ((and (consp value)
              (consp (car value))
              (member (caar value) '(mdefine mdefmacro)))
         (format t "$$~a ~a ~a$$~%"
                 (mfuncall '$tex1 (cadr value))
                 (if (eq (caar value) 'mdefine) ":=" "::=")
                 (mfuncall '$tex1 (caddr value))))
        (t
         (let (($labels (if (and (symbolp value) (member value (cdr $labels) :test #'eq))
                            $labels
                            (list (car $labels)))))
           (meval `(($tex) ((mquote) ,value) t))))))

;; Evaluates command `n`, its `statements` each given as its list of lines, and shows its result
;; when `show`. A command writes its block as it goes, unless a block before it waits for
;; gnuplot; then its block waits behind that one. The pictures and the block's end follow once
;; gnuplot is done with its drawings. A command cut short by a Lisp error leaves what it had
;; written.
(defun orvik-command (n statements &optional (show t))
  (let* ((held (when *orvik-queue*
                 (orvik-file (format nil "block_~d.txt" n))))
         (text (if held
                   (open held :direction :output :if-exists :supersede)
                   *orvik-stream*))
         (*orvik-out* text)
         (*standard-output* text)
         (value nil)
         (ok t)
         (any nil)
         (whole nil))
    (setq *orvik-number* n
          *orvik-drawn* 0
          *orvik-called* nil
          *orvik-shown* nil)
    (unwind-protect
         (progn
           (orvik-mark *orvik-mark-block* n)
           (dolist (lines statements)
             (unless ok
               (orvik-mark *orvik-mark-printed*))
             (orvik-wrap-all)
             (multiple-value-bind (form parsed) (orvik-parse (orvik-join lines))
               (unless parsed
                 (setq ok nil)
                 (return))
               (multiple-value-bind (v good) (orvik-logged-eval form)
                 (if good
                     (setq value v
                           any t)
                     (setq ok nil)))))
           (when (and ok show any (not *orvik-called*))
             (orvik-tex value))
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
  (every (lambda (i) (or (not (orvik-job-p i)) (orvik-job-done i)))
         (orvik-block-shown block)))

;; Writes a block that waited, with its pictures and its end, into the block stream.
(defun orvik-emit (block)
  (let ((*orvik-out* *orvik-stream*)
        (shown (mapcar #'orvik-resolve (orvik-block-shown block))))
    (write-string (orvik-block-text block) *orvik-stream*)
    (dolist (p shown)
      (when (stringp p)
        (orvik-mark *orvik-mark-picture* p)))
    (dolist (u shown)
      (when (consp u)
        (orvik-mark *orvik-mark-undrawn*)
        (format *orvik-stream* "~{~a~%~}" (cdr u))))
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
