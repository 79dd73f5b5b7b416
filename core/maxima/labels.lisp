;;;; Labels and evaluation: each statement of a command is read and evaluated as at Maxima's
;;;; prompt. It is read with the reading settings of that moment (reading alone, without
;;;; simplification, so that "1/0" reads fine), takes an input label, and on success sets `%` and
;;;; an output label. A statement that cannot be read takes no label; one that fails takes its
;;;; input label only and leaves `%` alone. Whatever a statement prints goes where *orvik-out*
;;;; and *standard-output* point (blocks.lisp), and so do the marker lines of its failure.

;; A question Maxima would ask (the sign of an expression, say) is an error instead of a prompt
;; that waits for an answer.
(defun retrieve (msg flag)
  (declare (ignore flag))
  (merror "Maxima asked: ~M" (if (consp msg) (cons '(mtext) (cdr msg)) msg)))

;; break() would wait at a prompt of its own for what to do next: like a question, it is an
;; error instead, after what it was given to show.
(defun $break (&rest args)
  (when args
    (mfuncall '$print (cons '(mtext) args)))
  (merror "Maxima asked: what to do at the break point of break()"))

;; A statement of the report's own, with no label the user could see.
(defun orvik-quiet (text)
  (meval (mfuncall '$parse_string text)))

;; A statement given as its list of lines, ended by ";" as parse_string wants.
(defun orvik-join (lines)
  (format nil "~{~a~^~%~};" lines))

;; The statement `text` read, and true; or, when it cannot be read, nil and nil, after the FAILED
;; marker and Maxima's message.
;; What parse_string reads, quoted as simplified, so that it comes back from errcatch as read
;; (a '' inside is evaluated as the prompt does, with the user's settings).
(defun orvik-parse-quoted (text)
  (list '(mquote simp) (mfuncall '$parse_string text)))

(defun orvik-parse (text)
  (let* (r
         (said (with-output-to-string (*standard-output*)
                 (setq r (meval `(($errcatch) ((orvik-parse-quoted) ,text)))))))
    (if (cdr r)
        (progn (princ said)
               (values (cadr (cadr r)) t))
        (progn (orvik-mark *orvik-mark-failed* *orvik-mark-failed-syntax*)
               (princ said)
               (terpri)
               (values nil nil)))))

;; A line that begins with ":" is no statement: Maxima's reader takes it, at the prompt and in a
;; batch file, as a command of its own. ":lisp FORM..." evaluates the Lisp forms and prints the
;; last one's values, ":lisp-quiet FORM..." only evaluates them; neither makes a label or a result.
;; The other such commands are the debugger's, which a report has no use for: they fail.
(defun orvik-lisp-line (line)
  (let* ((*package* (find-package :maxima))
         (forms (read-from-string
                 (concatenate 'string "(" (string-right-trim '(#\Space #\Tab #\;) line) ")")))
         (quiet (eq (car forms) :lisp-quiet)))
    (unless (member (car forms) '(:lisp :lisp-quiet))
      (merror "~a is a command of Maxima's debugger, which a report does not run; only :lisp and :lisp-quiet lines run."
              (string-downcase (princ-to-string (car forms)))))
    (dolist (v (multiple-value-list (eval (cons 'progn (cdr forms)))))
      (unless quiet
        (fresh-line)
        (princ v)))
    (fresh-line)
    t))

;; Maxima's message of the last error, as errormsg() prints it but not broken at `linel`: its lines
;; are the message's own, and the program shows all of them.
(defun orvik-error-message ()
  (let (($linel 100000)
        (linel 100000))
    (declare (special linel))
    (mfuncall '$errormsg)))

;; Runs such a line: true; or, when it fails, nil after the FAILED marker and Maxima's message.
(defun orvik-reader-line (line)
  (let ((r (let (($errormsg nil))
             (meval `(($errcatch) ((orvik-lisp-line) ,line))))))
    (or (cdr r)
        (progn (orvik-mark *orvik-mark-failed* *orvik-mark-failed-error*)
               (orvik-error-message)
               (terpri)
               nil))))

;;; Labels as Maxima's makelabel makes them, without its search of the whole list (which made a
;;; long script quadratic) while only these commands have added labels since the last look.

;; `$labels` as it was after the last label made here.
(defvar *orvik-labels* nil)
;; Per label prefix ("%i", "%o", ...), the highest number among the labels: (prefix . number).
(defvar *orvik-tops* nil)

(defun orvik-top (prefix)
  (or (cdr (assoc prefix *orvik-tops* :test #'string=)) -1))

(defun orvik-note-top (prefix n)
  (let ((cell (assoc prefix *orvik-tops* :test #'string=)))
    (if cell
        (setf (cdr cell) (max (cdr cell) n))
        (push (cons prefix n) *orvik-tops*))))

;; Notes the highest numbers again from the whole list, after someone else changed it.
(defun orvik-rescan ()
  (setq *orvik-tops* nil)
  (dolist (l (cdr $labels))
    (when (symbolp l)
      (let* ((name (symbol-name l))
             (digits (1+ (or (position-if-not #'digit-char-p name :from-end t) -1))))
        (when (< digits (length name))
          (orvik-note-top (subseq name 0 digits) (parse-integer name :start digits))))))
  (setq *orvik-labels* (cdr $labels)))

;; The label for prefix `c` ($inchar or $outchar) and this line, added to `$labels`.
(defun orvik-label (c)
  (let ((prefix (symbol-name c)))
    (if (and (not $nolabels)
             (not (and (boundp '$dskuse) $dskuse))
             (consp $labels)
             (eq (cdr $labels) *orvik-labels*)
             (> $linenum (orvik-top prefix)))
        (let ((label ($concat '|| c $linenum)))
          (setq *linelabel* label
                $labels (cons (car $labels) (cons label (cdr $labels)))
                *orvik-labels* (cdr $labels))
          (orvik-note-top prefix $linenum)
          label)
        (prog1 (makelabel c)
          (orvik-rescan)))))

;; What `error` held when a statement's error was thrown to the top level without merror (some
;; packages, gf among them, set `error` and throw themselves; errcatch would then replace their
;; message with its own vague one); nil when the error came through merror.
(defvar *orvik-thrown-error* nil)

;; `error` before a statement runs (the last error's, as at the prompt), to tell a message a
;; thrower set from none.
(defvar *orvik-no-error* nil)

;; True while a statement of the user's runs, outside any errcatch of its own.
(defvar *orvik-statement-running* nil)

;; Maxima's own merror.
(defvar *orvik-merror* (symbol-function 'merror))

;; At the prompt an error that nothing catches goes straight back to the prompt, past the Lisp
;; handlers a package may have around its work: quadpack's give the integral back unevaluated
;; only when the error is signalled to them, as inside errcatch. A statement's error goes so too;
;; merror prints nothing here, as the report shows the message itself.
(defun merror (sstring &rest l)
  (declare (special errcatch *mdebug*))
  (if (and *orvik-statement-running* (null errcatch) (null *mdebug*)
           (null *merror-signals-$error-p*))
      (progn (setq $error `((mlist simp) ,sstring ,@l))
             (throw 'macsyma-quit 'maxima-error))
      (apply *orvik-merror* sstring l)))

;; The value of the statement last evaluated, as meval* gave it: the list errcatch makes of it is
;; simplified, which would simplify a value that the prompt shows as it came (elliptic_ec(0)
;; gives (1/2)*%pi, unsimplified).
(defvar *orvik-value* nil)

;; Evaluates the statement that is its argument as the prompt does (meval*: the rational
;; functions' variables start from `ratvars`, and what asksign learned is forgotten after it;
;; outside errcatch, see merror above), noting `error` as it was when an error is thrown past it.
(defmspec orvik-statement (l)
  (let* ((done nil)
         (value nil)
         (thrown (catch 'macsyma-quit
                   (let ((errcatch nil)
                         (*orvik-statement-running* t))
                     (declare (special errcatch))
                     (setq value (meval* (cadr l))
                           *orvik-value* value
                           done t)))))
    (if done
        value
        (progn (unless (eq $error *orvik-no-error*)
                 (setq *orvik-thrown-error* $error))
               (throw 'macsyma-quit thrown)))))

;; Evaluates the statement `form` as the prompt would: its value and true; or, when it fails,
;; nil and nil, after the FAILED marker and Maxima's message. As at the prompt, the labels are
;; made whatever `nolabels` says, but given their values only while it is false.
(defun orvik-eval (form)
  (let ((label (orvik-label $inchar)))
    (unless $nolabels
      (set label form)))
  (setq $__ form)
  (setq *orvik-no-error* $error
        *orvik-thrown-error* nil)
  (let ((r (let (($errormsg nil))
             (meval `(($errcatch) ((orvik-statement) ,form))))))
    (setq $_ $__)
    (cond ((cdr r)
           (setq $% *orvik-value*)
           (let ((label (orvik-label $outchar)))
             (unless $nolabels
               (set label $%)))
           (incf $linenum)
           (values $% t))
          (t
           (incf $linenum)
           (when *orvik-thrown-error*
             (setq $error *orvik-thrown-error*))
           (orvik-mark *orvik-mark-failed* *orvik-mark-failed-error*)
           (orvik-error-message)
           (terpri)
           (values nil nil)))))
