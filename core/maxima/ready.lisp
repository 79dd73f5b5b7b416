;;;; A Maxima started ahead of its run: it evaluates the helper and the head, then waits for its
;;;; script. Its standard input stays the null device (a question still fails at once); the
;;;; script's name comes as one line through a named pipe of the working folder, which only this
;;;; user can open.

;; The line that the named pipe at `pipe` brings; nil when the pipe ends without one (the run
;; that was to use this Maxima is gone).
(defun orvik-await-script (pipe)
  (with-open-file (in pipe)
    (read-line in nil nil)))
