;;;; Drawing in the background. A drawing of draw's own is made by gnuplot in the background while
;;;; the next commands are worked out, at most *orvik-jobs* at once: for the drawing,
;;;; `gnuplot_command` becomes a shell that notes that it started, runs the user's gnuplot with the
;;;; drawing's own script, data and log files, and notes when it is done, without waiting for it.
;;;; When the drawing went to the report's PNG in the working folder, the block that lists it
;;;; waits, with every block after it, until gnuplot is done (blocks.lisp); then the drawing is
;;;; checked as one made in the foreground, so the block stream is the same. Any other drawing is
;;;; waited for at once.

;; How many drawings gnuplot may make at once in the background; 0 draws each in the foreground.
(defvar *orvik-jobs* 2)
;; The job of draw's drawing under way, every job of the run, and those that may still run.
(defvar *orvik-job* nil)
(defvar *orvik-all-jobs* nil)
(defvar *orvik-running* nil)

(defstruct orvik-job
  name          ; the drawing's name, "plot_3": gnuplot writes "<working folder>/plot_3.png"
  script        ; gnuplot's script and data, "plot_3.gnuplot" and "plot_3.data", named as draw
  data          ;   names them, in Maxima's temporary folder (the folder it runs in)
  log           ; in the working folder: gnuplot's complaints,
  started-file  ;   a file made when the shell starts gnuplot,
  done-file     ;   and one made when gnuplot is done
  command       ; the `gnuplot_command` that draws in the background
  before)       ; the `gnuplot_command` that `command` stands in for during the drawing

;; `s` as one word for the shell: in single quotes, each of its own as '\''.
(defun orvik-shell-quote (s)
  (with-output-to-string (o)
    (write-char #\' o)
    (loop for c across s
          do (if (char= c #\')
                 (write-string "'\\''" o)
                 (write-char c o)))
    (write-char #\' o)))

;; A `gnuplot_command` for `job`, to which draw adds the name of its script: a shell, given the
;; script as its argument, that runs the command line `user` on it in the background.
(defun orvik-background-command (job user)
  (format nil "sh -c ~a sh"
          (orvik-shell-quote
           (format nil ": >~a; { ~a \"$@\" 2>~a; : >~a; } </dev/null &"
                   (orvik-shell-quote (orvik-job-started-file job))
                   user
                   (orvik-shell-quote (orvik-job-log job))
                   (orvik-shell-quote (orvik-job-done-file job))))))

;; The job for draw's drawing `name`, to run the user's own gnuplot.
(defun orvik-new-job (name)
  (let ((job (make-orvik-job :name name
                             :script (concatenate 'string name ".gnuplot")
                             :data (concatenate 'string name ".data")
                             :log (orvik-file (concatenate 'string name ".log"))
                             :started-file (orvik-file (concatenate 'string name ".started"))
                             :done-file (orvik-file (concatenate 'string name ".done"))
                             :before $gnuplot_command))
        (user (if (equal $gnuplot_command *orvik-logged*) *orvik-gnuplot* $gnuplot_command)))
    (setf (orvik-job-command job) (orvik-background-command job user))
    job))

(defun orvik-job-started (job)
  (probe-file (orvik-job-started-file job)))

(defun orvik-job-done (job)
  (probe-file (orvik-job-done-file job)))

(defun orvik-job-wait (job)
  (when (orvik-job-started job)
    (loop until (orvik-job-done job)
          do (sleep 0.01))))

;; Waits until fewer than *orvik-jobs* drawings run.
(defun orvik-room ()
  (loop
    (setq *orvik-running* (remove-if #'orvik-job-done *orvik-running*))
    (when (< (length *orvik-running*) *orvik-jobs*)
      (return))
    (sleep 0.01)))

;; True when draw's drawing went to the report's PNG with the job's own files, as set for it.
(defun orvik-job-ours (job)
  (and (member (gethash '$terminal *gr-options*) '($png $pngcairo))
       (equal (gethash '$file_name *gr-options*) (orvik-file (orvik-job-name job)))
       (equal (gethash '$gnuplot_file_name *gr-options*) (orvik-job-script job))
       (equal (gethash '$data_file_name *gr-options*) (orvik-job-data job))))

(defun orvik-replace (text from to)
  (let ((at (search from text)))
    (if at
        (concatenate 'string
                     (subseq text 0 at)
                     to
                     (orvik-replace (subseq text (+ at (length from))) from to))
        text)))

;; gnuplot's complaints about the job's drawing, naming its script as drawing in the foreground
;; would have named it.
(defun orvik-job-lines (job)
  (mapcar (lambda (line)
            (orvik-replace line
                           (plot-temp-file (orvik-job-script job) t)
                           (plot-temp-file (format nil "maxout~d.gnuplot" (getpid)) t)))
          (orvik-log-lines (orvik-job-log job))))

;; What an item of a block's drawings shows once gnuplot is done: a job becomes its picture's
;; name, or (:undrawn . gnuplot's lines).
(defun orvik-resolve (item)
  (if (orvik-job-p item)
      (let ((png (concatenate 'string (orvik-job-name item) ".png")))
        (orvik-job-wait item)
        (if (orvik-made (orvik-file png))
            png
            (cons :undrawn (orvik-job-lines item))))
      item))

;; Waits for every job and removes its files.
(defun orvik-end-jobs ()
  (dolist (job *orvik-all-jobs*)
    (orvik-job-wait job)
    (dolist (f (list (plot-temp-file (orvik-job-script job) t)
                     (plot-temp-file (orvik-job-data job) t)
                     (orvik-job-log job)
                     (orvik-job-started-file job)
                     (orvik-job-done-file job)))
      (when (probe-file f)
        (delete-file f))))
  (setq *orvik-all-jobs* nil
        *orvik-running* nil)
  (orvik-forget-temp))
