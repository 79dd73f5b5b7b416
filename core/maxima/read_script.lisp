;;;; What Maxima runs to read the batch script: it reads the script named in place of "@script@"
;;;; one form at a time and evaluates each before it reads the next, echoing none. As for a
;;;; ":lisp" line of a batch file, a Lisp error in a form is reported and the next follows; a
;;;; Maxima error that escapes ends the script. Every form is read in base ten, whatever `ibase`
;;;; a command has set (past base 23, nil would read as a number). It is given to --batch-string
;;;; as one ":lisp" line: these comment lines go and its lines are joined.
(with-open-file (in "@script@")
  (loop for form = (let ((*read-base* 10.)) (read in nil in))
        until (eq form in)
        do (catch (quote return-from-debugger) (eval form))))
