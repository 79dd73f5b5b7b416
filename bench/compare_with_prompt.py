#!/usr/bin/env python3
"""Compares the results of one orvik-batch run with Maxima's own prompt on the same file.

    bench/compare_with_prompt.py [-v] [--saved PROMPT.TXT] FILE BLOCKS.TXT [TIMEOUT]

The prompt is `maxima -q` reading FILE on its standard input. A few Lisp lines given first make
its output comparable without changing what it computes:
  - each statement the prompt reads is marked before it is evaluated (a statement that a
    statement runs, through batch() say, is not: its results are that statement's printing);
  - the result the prompt shows for a statement is marked, and shown in one line whatever
    display2d, linel or ttyoff say (reset() and kill(all) cannot bring 2D display back); a
    string as its text, as the report shows it;
  - a question (the sign of an expression, say) is an error, as in the report, instead of taking
    the next input line as its answer; so is break();
  - the names in a result that Maxima's gensym() made during the run are listed, so that
    `g21121` at the prompt and `g21444` in the report count as the same name there, and only
    there.

The run's results are the one-line forms in its block stream (a string's text, or Maxima's
one-line form after a result's TeX), and its pictures. Where Lisp shows an object by its address
(a hash table inside a result), the address does not count. The prompt's statements and the run's
results are aligned in order (align() says how): statement k at the prompt is mostly command k
of a worksheet reading, but a syntax error makes the prompt drop the rest of its line, where the
run reads on, and one command a line may hold several statements. Quotes and blanks do not count (the prompt
quotes strings, string() does not). Prints one tab-separated line:

    prompt  ours  equal  different  dropped  extra  pictures

where `prompt` and `ours` count results, `dropped` the prompt's results for which the run shows
nothing, `extra` the run's results for which the prompt shows nothing (both are results lost
on one side), and `pictures` the prompt's results that the run shows as a picture only. With -v
each difference follows, one a line: "different", "dropped" or "extra", the statement's number
at the prompt and the command's in the run, then the texts. With --saved, what the prompt
printed is kept in that file, and taken from it when it is there (the prompt's side of a file
does not change from one run of the program to the next).
"""
import difflib
import os
import re
import subprocess
import sys
import tempfile
import threading

STATEMENT = "@@oracle-statement"
RESULT = "@@oracle-result"
GENSYMS = "@@oracle-gensyms"

# Lisp read by the prompt before the file. The wrappers call the functions they replace.
SETUP = r"""
(progn
  (defvar *oracle-depth* 0)
  (defvar *oracle-statements* 0)
  (defvar *oracle-gensym-start* *gensym-counter*)
  (defvar *oracle-eval* (symbol-function 'toplevel-macsyma-eval))
  (defvar *oracle-displa* (symbol-function 'displa))
  (defun toplevel-macsyma-eval (x)
    (if (zerop *oracle-depth*)
        (let ((*oracle-depth* 1))
          (format t "~&@@oracle-statement ~d~%" (incf *oracle-statements*))
          (funcall *oracle-eval* x))
        (funcall *oracle-eval* x)))
  (defun oracle-gensym-p (s)
    (let* ((name (symbol-name s))
           (end (length name))
           (start (or (position-if-not #'digit-char-p name :from-end t) end)))
      (and (< (1+ start) end)
           (<= *oracle-gensym-start* (parse-integer name :start (1+ start))
               *gensym-counter*))))
  (defun oracle-gensyms (x found)
    (cond ((and x (symbolp x) (oracle-gensym-p x)) (adjoin x found))
          ((consp x) (oracle-gensyms (cdr x) (oracle-gensyms (car x) found)))
          (t found)))
  (defun displa (form)
    (if (and (zerop *oracle-depth*) (consp form) (consp (car form))
             (eq (caar form) 'mlabel))
        (let (($display2d nil) ($ttyoff nil) (*alt-display1d* nil)
              ($linel 1000000) (linel 1000000))
          (format t "~&@@oracle-gensyms~{ ~a~}~%"
                  (mapcar #'(lambda (s) (coerce (mstring s) 'string))
                          (oracle-gensyms (caddr form) nil)))
          (format t "~&@@oracle-result~%")
          (if (stringp (caddr form))
              (format t "~a~%" (caddr form))
              (funcall *oracle-displa* (caddr form))))
        (funcall *oracle-displa* form)))
  (defun retrieve (msg flag)
    (declare (ignore flag))
    (merror "Maxima asked: ~M" (if (consp msg) (cons '(mtext) (cdr msg)) msg)))
  (defun $break (&rest args)
    (declare (ignore args))
    (merror "Maxima asked: what to do at the break point"))
  nil)
"""

# A result the run may show as a picture: what draw and plot functions return.
DRAWING = re.compile(r"^\[?(gr2d|gr3d)\(|^\[?\"?/.*\.(gnuplot|png|svg|eps|pdf)\"?|"
                     r"^(false|done|\[\]|)$")


def prompt_output(path, timeout):
    """What the prompt prints for the file, the setup read first."""
    with open(path, "rb") as f:
        source = f.read()
    setup = (":lisp " + " ".join(SETUP.split()) + "\n").encode()
    # The prompt works in a folder of its own, as the run's Maxima does: the files a test or a
    # demo writes go there, and away with it.
    with tempfile.TemporaryFile() as given, tempfile.TemporaryDirectory() as folder:
        given.write(setup + source)
        given.seek(0)
        # What gnuplot says goes to the standard error, which would cut into the results.
        maxima = subprocess.Popen(["maxima", "-q"], stdin=given, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, cwd=folder)
        timer = threading.Timer(timeout, maxima.kill)
        timer.start()
        out = maxima.stdout.read().decode("utf-8", "replace")
        maxima.wait()
        timer.cancel()
    return out


def prompt_statements(out):
    """Per statement the prompt evaluated, in order: (result text or None, gensym names)."""
    statements = []
    current = None  # [result lines or None, gensyms]
    taking = False
    for line in out.split("\n"):
        if line.startswith(STATEMENT + " "):
            current = [None, []]
            statements.append(current)
            taking = False
        elif current is None:
            continue
        elif line.startswith(GENSYMS):
            current[1] = line[len(GENSYMS):].split()
            taking = False
        elif line == RESULT:
            current[0] = []
            taking = True
        elif taking:
            if re.match(r"^\(%i[0-9A-Z]+\) ", line):  # the prompt for the next line of input
                taking = False
            else:
                current[0].append(line)
    return [(None if r is None else "\n".join(r).strip(), g) for r, g in statements]


def blocks(blocks_path):
    """Per command of the run, in order: (its results' texts, whether it shows a picture)."""
    with open(blocks_path, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    token = None
    for line in lines:
        m = re.match(r"^(orvik-[0-9a-f]+) BLOCK \d+$", line)
        if m:
            token = m.group(1)
            break
    if token is None:
        return []
    commands = []
    section = None
    for line in lines:
        if line.startswith(token + " "):
            word = line[len(token) + 1:].split(" ")
            section = None
            if word[0] == "BLOCK":
                commands.append([[], False])
            elif not commands:
                continue
            elif word[0] == "RESULT":
                commands[-1][0].append("")
                if len(word) > 1:  # a string's text, or the one-line form alone
                    section = "text"
            elif word[0] == "ONELINE":
                section = "text"
            elif word[0] == "PICTURE":
                commands[-1][1] = True
            continue
        if section == "text":
            r = commands[-1][0]
            r[-1] += ("\n" if r[-1] else "") + line
    return [([t.strip() for t in results], picture) for results, picture in commands]


def key(text):
    # Where Lisp prints an object as its address, the two sessions cannot agree.
    text = re.sub(r"(#<[^<>]*?)[0-9a-fA-F]{6,}>", r"\1@>", text)
    return re.sub(r"[\s\"]", "", text)


def same(prompt, gensyms, ours):
    """Whether the run's text is the prompt's, where the prompt's gensyms may have other
    numbers in the run (each one name throughout)."""
    a, b = key(prompt), key(ours)
    if a == b:
        return True
    names = [g for g in gensyms if g in a]
    if not names:
        return False
    pattern = ""
    seen = {}
    parts = re.split("(%s)" % "|".join(
        r"(?<![\w%%])%s(?!\w)" % re.escape(n) for n in sorted(names, key=len, reverse=True)), a)
    for i, part in enumerate(parts):
        if i % 2 == 0:
            pattern += re.escape(part)
        elif part in seen:
            pattern += "(?P=g%d)" % seen[part]
        else:
            seen[part] = len(seen)
            prefix = re.sub(r"[0-9]+$", "", part)
            pattern += r"(?P<g%d>%s[0-9]+)" % (seen[part], re.escape(prefix))
    m = re.fullmatch(pattern, b)
    return bool(m) and len(set(m.groupdict().values())) == len(seen)


def pair_score(p, r):
    """How well statement p of the prompt and result r of the run go together: 3 the same
    result (or a drawing's value and a picture), 2 neither with a result, 1 two different
    results, 0 one with a result and one without (as good as leaving both unpaired)."""
    if p[0] is None and r[0] is None:
        return 2
    if p[0] is not None and r[0] is not None:
        return 3 if same(p[0], p[1], r[0]) else 1
    if p[0] is not None and r[1] and DRAWING.search(p[0]):
        return 3
    return 0


def align_part(left, right):
    """The best pairing of two lists of entries, in order (a global alignment): each pair scores
    as pair_score says, an entry left alone scores nothing."""
    n, m = len(left), len(right)
    if n == 0 or m == 0:
        return [(e, None) for e in left] + [(None, e) for e in right]
    # Most pairs are told apart by their texts' keys alone; same() is asked once a pair.
    left_keys = [None if e[0] is None else key(e[0]) for e in left]
    right_keys = [None if e[0] is None else key(e[0]) for e in right]
    scores = {}

    def score(i, j):
        a, b = left_keys[i], right_keys[j]
        if a is not None and b is not None:
            if a == b:
                return 3
            if not left[i][1]:
                return 1
            if (i, j) not in scores:
                scores[i, j] = pair_score(left[i], right[j])
            return scores[i, j]
        return pair_score(left[i], right[j])

    best = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n - 1, -1, -1):
        row, below = best[i], best[i + 1]
        for j in range(m - 1, -1, -1):
            row[j] = max(below[j + 1] + score(i, j), below[j], row[j + 1])
    pairs = []
    i = j = 0
    while i < n and j < m:
        if best[i][j] == best[i + 1][j + 1] + score(i, j):
            pairs.append((left[i], right[j]))
            i, j = i + 1, j + 1
        elif best[i][j] == best[i + 1][j]:
            pairs.append((left[i], None))
            i += 1
        else:
            pairs.append((None, right[j]))
            j += 1
    pairs.extend((e, None) for e in left[i:])
    pairs.extend((None, e) for e in right[j:])
    return pairs


def align(left, right):
    """Pairs the prompt's statements with the run's results, in order. Statement k at the prompt
    is mostly command k of a worksheet reading, but not always: a statement with a syntax error
    is no statement at the prompt, which also drops the rest of that line, where the run reads
    on; one command a line may hold several statements. The pairing is the one where most pairs
    agree (align_part), a gensym's other number or a picture for a drawing's value counting as
    agreeing. Past a few million pairs to weigh, runs of entries that agree exactly (difflib,
    what a drawing may give and a picture taken as one) are paired as they stand first, and only
    what lies between them is weighed."""
    if len(left) * len(right) <= 4000000:
        return align_part(left, right)

    def token(entry, ours):
        if entry[0] is None:
            return "\1" if ours and entry[1] else "\0"
        return "\1" if DRAWING.search(entry[0]) else key(entry[0])
    pairs = []
    matcher = difflib.SequenceMatcher(None, [token(e, False) for e in left],
                                      [token(e, True) for e in right], autojunk=False)
    for op, i1, i2, j1, j2 in matcher.get_opcodes():
        if op == "equal":
            pairs.extend(zip(left[i1:i2], right[j1:j2]))
        else:
            pairs.extend(align_part(left[i1:i2], right[j1:j2]))
    return pairs


def main():
    args = sys.argv[1:]
    verbose = "-v" in args
    args = [a for a in args if a != "-v"]
    saved = None
    if "--saved" in args:
        at = args.index("--saved")
        saved = args[at + 1]
        del args[at:at + 2]
    timeout = float(args[2]) if len(args) > 2 else 600
    if saved and os.path.exists(saved):
        with open(saved, encoding="utf-8") as f:
            out = f.read()
    else:
        out = prompt_output(args[0], timeout)
        if saved:
            with open(saved, "w", encoding="utf-8") as f:
                f.write(out)
    prompt = prompt_statements(out)
    commands = blocks(args[1])

    # One entry per statement at the prompt, one per result of a command of the run (one for a
    # command without a result): (text or None, gensyms or picture, number).
    left = [(text, g, k + 1) for k, (text, g) in enumerate(prompt)]
    right = []
    for n, (results, picture) in enumerate(commands):
        if results:
            right.extend((text, picture, n + 1) for text in results)
        else:
            right.append((None, picture, n + 1))

    pairs = align(left, right)

    equal = different = dropped = extra = pictures = 0
    notes = []
    for p, r in pairs:
        p_text = p[0] if p else None
        r_text = r[0] if r else None
        where = "%s\t%s" % (p[2] if p else "-", r[2] if r else "-")
        if p_text is not None and r_text is not None:
            if same(p_text, p[1], r_text):
                equal += 1
            else:
                different += 1
                notes.append("different\t%s\t%s\t%s" % (where, p_text[:300], r_text[:300]))
        elif p_text is not None:
            if r is not None and r[1] and DRAWING.search(p_text):
                pictures += 1
            else:
                dropped += 1
                notes.append("dropped\t%s\t%s" % (where, p_text[:300]))
        elif r_text is not None:
            extra += 1
            notes.append("extra\t%s\t\t%s" % (where, r_text[:300]))
    print("%d\t%d\t%d\t%d\t%d\t%d\t%d" % (
        sum(1 for e in left if e[0] is not None), sum(1 for e in right if e[0] is not None),
        equal, different, dropped, extra, pictures))
    if verbose:
        for n in notes:
            print(n)


if __name__ == "__main__":
    main()
