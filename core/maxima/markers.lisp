;;;; The block stream's marker lines: "<token> WORD" or "<token> WORD argument", where the token is
;;;; this run's own, which nothing the user types can know. The words and the arguments that the
;;;; reader tells apart are written here once: the build turns each line below into a constant of
;;;; core/block_markers.h (generated) for core/block_stream.cpp, WORD from *orvik-mark-word* and
;;;; an argument from *orvik-mark-word-argument*.

(defparameter *orvik-mark-block* "BLOCK")          ; BLOCK <n>: command n's block begins
(defparameter *orvik-mark-result* "RESULT")        ; the result's TeX follows,
(defparameter *orvik-mark-result-string* "string") ; or with this argument, a string's own text,
(defparameter *orvik-mark-result-line* "line")     ; or Maxima's one-line form (string())
(defparameter *orvik-mark-oneline* "ONELINE")      ; after a result's TeX: its one-line form
(defparameter *orvik-mark-failed* "FAILED")        ; Maxima's message follows, after
(defparameter *orvik-mark-failed-syntax* "syntax") ; a statement that cannot be read
(defparameter *orvik-mark-failed-error* "error")   ; or one that failed
(defparameter *orvik-mark-printed* "PRINTED")      ; what the command prints after a failure
(defparameter *orvik-mark-output* "OUTPUT")        ; what print, display and the like write, up to
                                                   ; the next marker
(defparameter *orvik-mark-picture* "PICTURE")      ; PICTURE <name> <k>: a picture, after k results
(defparameter *orvik-mark-undrawn* "UNDRAWN")      ; a drawing made no picture: gnuplot's message follows
(defparameter *orvik-mark-end* "END")              ; END <n>: command n's block is whole
