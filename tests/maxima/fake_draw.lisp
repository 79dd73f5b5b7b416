;;;; A stand-in for Maxima's draw package in the helper's tests, which do not load draw (the first
;;;; load on an account compiles it): as much of draw as the helper relies on. fakedraw() starts a
;;;; drawing as draw does, by setting the global options, writes gnuplot's script (its first line
;;;; names the picture, "fail" with an argument; tests/fakes/drawing_gnuplot reads it) and data,
;;;; and runs `gnuplot_command` on the script as draw does.

(setq *gr-options* (make-hash-table))

(defun ini-global-options ()
  (setf (gethash '$terminal *gr-options*) '$screen
        (gethash '$file_name *gr-options*) "maxima_out"
        (gethash '$gnuplot_file_name *gr-options*) (format nil "maxout~d.gnuplot" (getpid))
        (gethash '$data_file_name *gr-options*) (format nil "data~d.gnuplot" (getpid))))

(defun update-gr-option (option value)
  (setf (gethash option *gr-options*) value))

(defun $fakedraw (&optional fail)
  (ini-global-options)
  (let ((script (plot-temp-file (gethash '$gnuplot_file_name *gr-options*) t))
        (data (plot-temp-file (gethash '$data_file_name *gr-options*) t)))
    (with-open-file (out script :direction :output :if-exists :supersede)
      (format out "~a~%" (if fail
                             "fail"
                             (concatenate 'string (gethash '$file_name *gr-options*) ".png"))))
    (with-open-file (out data :direction :output :if-exists :supersede)
      (format out "0 0~%"))
    ($system (format nil "~a \"~a\"" $gnuplot_command script))
    ;; draw gives back its scenes
    '((mlist simp) (($gr2d simp) $explicit))))
