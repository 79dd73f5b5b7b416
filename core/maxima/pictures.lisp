;;;; Pictures and the wrapping of the plotting functions. Pictures are made where the drawing
;;;; happens, each call of a plotting function to a file of its own in the working folder (Maxima
;;;; runs in a folder of its own, so that a file a command names cannot be one of these):
;;;; "plot_<n>.png" for the first picture of command n, "plot_<n>_<k>.png" for its k-th call.
;;;;
;;;; The plot functions are wrapped (again before each statement, since `load` puts the plain
;;;; ones back): an outermost call runs with the plot options' terminal, output file and
;;;; synchronous gnuplot set for it alone. draw is caught where it starts each drawing
;;;; (`ini-global-options`, which takes no arguments, so that `apply(draw2d, <many>)` still
;;;; works): its terminal, file name and dimensions are set right after draw's own global
;;;; defaults, and its font goes ahead of the user's own `set_draw_defaults` until the drawing is
;;;; checked, at the next drawing or the statement's end. What the user sets, in the call or
;;;; globally, wins. gnuplot's complaints go to "gnuplot.log".
;;;;
;;;; A PNG a call made is listed, copied into the working folder under the call's name when the
;;;; user named its file (so that a later command writing that name cannot change it); a call
;;;; whose PNG is missing is listed with gnuplot's message. A command that called a plotting
;;;; function shows no result.

;; The working folder, ending in "/", and the pictures' (width height font-size).
(defvar *orvik-dir* "")
;; gnuplot's scripts and data go to Maxima's own folder, its current one.
(defvar *orvik-temp-ours* nil)
(defvar *orvik-size* nil)
;; draw's own, named here so that the helper reads before draw is loaded.
(defvar *user-gr-default-options* nil)
(defvar *gr-options*)

;; The number of the command being evaluated, and how many pictures it has named.
(defvar *orvik-number* 0)
(defvar *orvik-drawn* 0)
;; How deep in plotting calls: a call inside another draws as the outer one says.
(defvar *orvik-depth* 0)
;; The command called a plotting function.
(defvar *orvik-called* nil)
;; What the plotting functions (not draw's) gave back during the statement being evaluated, for
;; the drawings the report shows.
(defvar *orvik-plot-values* nil)
;; A drawing of the statement being evaluated went only where the user sent it (a terminal or a
;; file of theirs that is not a PNG): the report shows no picture for it.
(defvar *orvik-unshown* nil)
;; What the command's drawings showed, the latest first, each as (place . what): a picture's name,
;; (:undrawn . gnuplot's lines) for a drawing that made none, or a job (jobs.lisp) whose drawing
;; is not checked yet; its place is the number of results the command had shown before it.
(defvar *orvik-shown* nil)
(defvar *orvik-results* 0)
;; The name of draw's drawing under way until it is checked, and the defaults it was given:
;; (the user's own . those with the report's font ahead).
(defvar *orvik-pending* nil)
(defvar *orvik-defaults* nil)
;; Per wrapped function, its wrapper.
(defvar *orvik-wrappers* (make-hash-table))

(defun orvik-file (name)
  (concatenate 'string *orvik-dir* name))

;; The lines of gnuplot's log, trimmed, without blank ones and its "no mouse support" notes.
(defun orvik-log-lines (&optional (file (orvik-file "gnuplot.log")))
  (with-open-file (in file :if-does-not-exist nil)
    (when in
      (loop for l = (read-line in nil)
            while l
            unless (or (string= (string-trim '(#\Space #\Tab) l) "")
                       (search "no mouse support" l))
              collect (string-trim '(#\Space #\Tab) l)))))

(defun orvik-forget-log ()
  (when (probe-file (orvik-file "gnuplot.log"))
    (delete-file (orvik-file "gnuplot.log"))))

;; The file at `path` when it is there and not empty.
(defun orvik-made (path)
  (let ((p (probe-file path)))
    (and p
         (with-open-file (in p) (> (file-length in) 0))
         p)))

(defun orvik-copy (from to)
  (with-open-file (in from :element-type '(unsigned-byte 8))
    (with-open-file (out to :direction :output :element-type '(unsigned-byte 8)
                            :if-exists :supersede)
      (loop for b = (read-byte in nil)
            while b
            do (write-byte b out)))))

;; Lists what a drawing showed at the command's present place among its results.
(defun orvik-show (what)
  (push (cons *orvik-results* what) *orvik-shown*))

(defun orvik-next-name ()
  (if (= (incf *orvik-drawn*) 1)
      (format nil "plot_~d" *orvik-number*)
      (format nil "plot_~d_~d" *orvik-number* *orvik-drawn*)))

;; Lists what the drawing `name` made: `picture`, the file the call wrote (nil when it went to
;; no file), with gnuplot's `lines` when it is missing.
(defun orvik-check (picture name &optional (lines (orvik-log-lines)))
  (prog1
      (if (stringp picture)
          (let* ((own (concatenate 'string name ".png"))
                 (made (orvik-made picture))
                 (ours (probe-file (orvik-file own))))
            (cond ((and made ours (equal (namestring made) (namestring ours)))
                   (orvik-show own)
                   t)
                  ;; A file the user named is shown through a copy under the drawing's own name,
                  ;; which a later command writing a file of that name cannot change.
                  ((and made (equalp (pathname-type made) "png"))
                   (orvik-copy made (orvik-file own))
                   (orvik-show own)
                   t)
                  (made (setq *orvik-unshown* t) nil)
                  (t (orvik-show (cons :undrawn lines)) t)))
          (progn (setq *orvik-unshown* t) nil))
    (orvik-forget-log)))

;;; plot2d and the others of Maxima's plot package.

;; The option of `args` (a Maxima list [name, ...]) whose name is among `keys`, the last one.
(defun orvik-option (args keys)
  (let (found)
    (dolist (a args found)
      (when (and (consp a)
                 (consp (car a))
                 (eq (caar a) 'mlist)
                 (member (cadr a) keys))
        (setq found a)))))

;; What a plot drawn through gnuplot's script, whose value is [script, files...], would have given
;; through gnuplot's pipe, as the prompt draws it: the files when the user named the output, else
;; false (the report's own picture is no file at the prompt).
(defun orvik-piped-value (value own)
  (if (and ($listp value)
           (cdr value)
           (every #'stringp (cdr value))
           (let ((script (cadr value)))
             (and (> (length script) 8)
                  (string= ".gnuplot" script :start2 (- (length script) 8)))))
      (and own (cddr value) (cons '(mlist) (cddr value)))
      value))

;; Calls the plot function `orig` on `args`, to a PNG at `path` unless the user sent the picture
;; elsewhere (a file or terminal of their own, or a plot format other than gnuplot's, such as
;; xmaxima's): its value, and the file the picture went to. A plot meant for gnuplot's pipe (the
;; default format) is drawn through gnuplot's script, and gives the value the pipe would.
(defun orvik-plot-call (orig args path)
  (let* ((*plot-options* (copy-list *plot-options*))
         (given (orvik-option args '($plot_format)))
         (format (if given (caddr given) (getf *plot-options* :plot_format)))
         (piped (eq format '$gnuplot_pipes))
         (own (or (orvik-option args '($png_file $pdf_file $svg_file $ps_file
                                       $gnuplot_out_file $gnuplot_term))
                  (and format (not (member format '($gnuplot $gnuplot_pipes))))
                  (getf *plot-options* :png_file)
                  (getf *plot-options* :pdf_file)
                  (getf *plot-options* :svg_file)
                  (getf *plot-options* :ps_file)
                  (getf *plot-options* :gnuplot_out_file)
                  (not (eq (getf *plot-options* :gnuplot_term) '$default)))))
    (when (eq (getf *plot-options* :plot_format) '$gnuplot_pipes)
      (setf (getf *plot-options* :plot_format) '$gnuplot))
    (unless own
      (setf (getf *plot-options* :gnuplot_term)
            (format nil "pngcairo size ~d,~d font \"Sans,~d\""
                    (first *orvik-size*) (second *orvik-size*) (third *orvik-size*))
            (getf *plot-options* :gnuplot_out_file)
            path))
    (values (if (and piped (not given))
                (orvik-piped-value (apply orig args) own)
                (apply orig args))
            (if own
                (let ((png (orvik-option args '($png_file))))
                  (cond (png (caddr png))
                        ((getf *plot-options* :png_file))))
                path))))

(defun orvik-plotting (orig args)
  (if (> *orvik-depth* 0)
      (apply orig args)
      (progn
        (orvik-draw-done t)
        (let* ((*orvik-depth* 1)
               (name (orvik-next-name)))
          (setq *orvik-called* t)
          (orvik-forget-log)
          (multiple-value-bind (value picture)
              (orvik-plot-call orig args (orvik-file (concatenate 'string name ".png")))
            (when (orvik-check picture name)
              (push value *orvik-plot-values*))
            value)))))

;; Whether `value`, a statement's, is what a drawing gave back (a plotting function's value, or
;; draw's scenes), which the picture stands for; any other value of a statement that drew, as in
;; "(draw2d(...), 0)", is its result, and so is a drawing's value when the report shows no picture
;; for it (the user sent it to a terminal or a file of their own), as at the prompt.
(defun orvik-drawing-value-p (value)
  (flet ((scene-p (e)
           (and (consp e) (consp (car e)) (member (caar e) '($gr2d $gr3d)))))
    (or (member value *orvik-plot-values* :test #'alike1)
        (and (not *orvik-unshown*)
             (or (scene-p value)
                 (and ($listp value) (cdr value) (every #'scene-p (cdr value))))))))

;;; draw, caught at the start of each drawing.

;; Checks draw's drawing under way, when `check`, and puts back what was set for it.
(defun orvik-draw-done (check)
  (when *orvik-pending*
    (let ((name *orvik-pending*)
          (job *orvik-job*))
      (setq *orvik-pending* nil
            *orvik-job* nil)
      (when (eq *user-gr-default-options* (cdr *orvik-defaults*))
        (setq *user-gr-default-options* (car *orvik-defaults*)))
      (when job
        (when (equal $gnuplot_command (orvik-job-command job))
          (setq $gnuplot_command (orvik-job-before job)))
        (when (orvik-job-started job)
          (push job *orvik-running*)))
      (cond ((not check))
            ((and job (orvik-job-started job) (orvik-job-ours job))
             (orvik-show job))
            (t
             (when job
               (orvik-job-wait job))
             (orvik-check (when (member (gethash '$terminal *gr-options*) '($png $pngcairo))
                            (concatenate 'string (gethash '$file_name *gr-options*) ".png"))
                          name
                          (if job (orvik-job-lines job) (orvik-log-lines))))))))

;; Before draw sets its global defaults: the drawing before is checked, and an outermost one is
;; named, with the report's font ahead of the user's defaults.
(defun orvik-draw-start ()
  (orvik-draw-done t)
  (when (= *orvik-depth* 0)
    (let ((name (orvik-next-name)))
      (setq *orvik-called* t
            *orvik-pending* name)
      (orvik-forget-log)
      (setq *orvik-defaults*
            (cons *user-gr-default-options*
                  (append (list `((mequal) $font "Sans")
                                `((mequal) $font_size ,(third *orvik-size*)))
                          *user-gr-default-options*)))
      (setq *user-gr-default-options* (cdr *orvik-defaults*)))))

;; After draw has set its global defaults: the report's terminal, file and size, and gnuplot in
;; the background when its files can go to the working folder.
(defun orvik-draw-globals ()
  (when *orvik-pending*
    (update-gr-option '$terminal '$pngcairo)
    (update-gr-option '$file_name (orvik-file *orvik-pending*))
    (update-gr-option '$dimensions `((mlist) ,(first *orvik-size*) ,(second *orvik-size*)))
    (when (and (> *orvik-jobs* 0) *orvik-temp-ours*)
      (orvik-room)
      (let ((job (orvik-new-job *orvik-pending*)))
        (setq *orvik-job* job
              $gnuplot_command (orvik-job-command job))
        (push job *orvik-all-jobs*)
        (update-gr-option '$gnuplot_file_name (orvik-job-script job))
        (update-gr-option '$data_file_name (orvik-job-data job))))))

;;; The wrappers.

;; Puts the wrapper that `make` makes of the function `sym` in its place, unless it is there.
(defun orvik-wrap (sym make)
  (when (fboundp sym)
    (let ((f (symbol-function sym)))
      (unless (eq f (gethash sym *orvik-wrappers*))
        (let ((w (funcall make f)))
          (setf (gethash sym *orvik-wrappers*) w
                (symbol-function sym) w))))))

(defun orvik-wrap-all ()
  (dolist (s '($plot2d $plot3d $contour_plot $implicit_plot $julia $mandelbrot))
    (orvik-wrap s (lambda (f)
                    (lambda (&rest args) (orvik-plotting f args)))))
  (orvik-wrap 'ini-global-options
              (lambda (f)
                (lambda ()
                  (orvik-draw-start)
                  (prog1 (funcall f)
                    (orvik-draw-globals)))))
  (mapc #'orvik-wrap-printing *orvik-printing*)
  (orvik-wrap '$quit (lambda (f)
                       (lambda (&rest args)
                         (orvik-quitting)
                         (apply f args)))))

;; wxMaxima's names draw as the plain functions do.
(dolist (p '(($wxplot2d . $plot2d)
             ($wxplot3d . $plot3d)
             ($wxcontour_plot . $contour_plot)
             ($wximplicit_plot . $implicit_plot)
             ($wxdraw . $draw)
             ($wxdraw2d . $draw2d)
             ($wxdraw3d . $draw3d)))
  (let ((plain (cdr p)))
    (setf (symbol-function (car p))
          (lambda (&rest args)
            (meval (cons (list plain)
                         (mapcar (lambda (a) (list '(mquote) a)) args)))))))

;; While a statement runs: the user's `gnuplot_command`, and the one that stands in for it.
(defvar *orvik-gnuplot* nil)
(defvar *orvik-logged* nil)

;; A statement runs with gnuplot's complaints going to the log; a `gnuplot_command` that it sets
;; stays. Its last drawing is done before the statement's setting is taken.
(defun orvik-logged-eval (form)
  (let* ((*orvik-gnuplot* $gnuplot_command)
         (ours (format nil "~a 2>>~a"
                       $gnuplot_command (orvik-shell-quote (orvik-file "gnuplot.log"))))
         (*orvik-logged* ours)
         (said ours))
    (multiple-value-prog1
        (let (($gnuplot_command ours))
          (multiple-value-bind (v good) (orvik-eval form)
            (orvik-draw-done good)
            (setq said $gnuplot_command)
            (values v good)))
      (unless (equal said ours)
        (setq $gnuplot_command said)))))

;; Removes gnuplot's files from Maxima's own temporary place, when they did not go to the
;; folder Maxima runs in.
(defun orvik-forget-temp ()
  (unless *orvik-temp-ours*
    (dolist (f '("maxout~d.gnuplot" "data~d.gnuplot"))
      (let ((p (plot-temp-file (format nil f (getpid)))))
        (when (probe-file p)
          (delete-file p))))))
