#!/usr/bin/env python3
"""Compares the results of one orvik-batch run with Maxima's own prompt on the same file.

    bench/compare_with_prompt.py FILE BLOCKS.TXT [TIMEOUT]

The prompt is `maxima -q` reading FILE on its standard input, with one-line output and no line
breaks in it; each "(%oN) ..." it prints is a result. The run's results are the one-line forms in
its block stream (a string's text, or Maxima's one-line form after a result's TeX), and a
picture for each PICTURE marker. Both lists are aligned in order; quotes and blanks do not
count (the prompt quotes strings, string() does not). Prints one tab-separated line:

    prompt  ours  equal  different  dropped  extra  pictures

where `dropped` counts the prompt's results that the run shows nothing for, `extra` the run's
results the prompt has none for, and `pictures` the prompt's results that the run shows as a
picture. With -v the differences follow, one a line.
"""
import difflib
import re
import subprocess
import sys
import tempfile
import threading

DRAWING = re.compile(r"^\[?(gr2d|gr3d)\(|^\[?\"?/.*\.(gnuplot|png)\"?|^(false|done|\[\])$")


def prompt_results(path, timeout):
    with open(path, "rb") as f:
        source = f.read()
    setup = b":lisp (setq $display2d nil $linel 1000000)\n"
    # A question at the end of the input is asked again for ever: the prompt ends there.
    with tempfile.TemporaryFile() as given:
        given.write(setup + source)
        given.seek(0)
        maxima = subprocess.Popen(["maxima", "-q"], stdin=given, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
        timer = threading.Timer(timeout, maxima.kill)
        timer.start()
        lines = []
        last = None
        repeated = 0
        for raw in maxima.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            if line.strip():
                repeated = repeated + 1 if line == last else 0
                last = line
                if repeated >= 50:
                    break
            lines.append(line)
        maxima.kill()
        maxima.wait()
        timer.cancel()
    out = "\n".join(lines)
    results = []
    current = None
    for line in out.split("\n"):
        m = re.match(r"^\(%o[0-9A-Za-z]+\) (.*)$", line)
        if m:
            current = [m.group(1)]
            results.append(current)
        elif line.startswith("(%i"):
            current = None
        elif current is not None:
            current.append(line)
    return ["\n".join(r).strip() for r in results]


def our_results(blocks_path):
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
    items = []
    section = None
    for line in lines:
        if line.startswith(token + " "):
            word = line[len(token) + 1:].split(" ")
            section = None
            if word[0] == "RESULT":
                if len(word) > 1:  # a string's text, or the one-line form alone
                    items.append(["text", ""])
                    section = "text"
                else:
                    items.append(["tex", ""])
            elif word[0] == "ONELINE":
                items[-1][0] = "text"
                section = "text"
            elif word[0] == "PICTURE":
                items.append(["picture", ""])
            continue
        if section == "text":
            items[-1][1] += ("\n" if items[-1][1] else "") + line
    return [("<picture>" if kind == "picture" else text.strip()) for kind, text in items]


def key(text):
    return re.sub(r"[\s\"]", "", text)


def main():
    args = [a for a in sys.argv[1:] if a != "-v"]
    verbose = "-v" in sys.argv[1:]
    timeout = float(args[2]) if len(args) > 2 else 600
    prompt = prompt_results(args[0], timeout)
    ours = our_results(args[1])
    a = [key(t) for t in prompt]
    b = [key(t) for t in ours]
    equal = different = dropped = extra = pictures = 0
    notes = []
    for op, i1, i2, j1, j2 in difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes():
        if op == "equal":
            equal += i2 - i1
            continue
        left = list(range(i1, i2))
        right = list(range(j1, j2))
        # The run's pictures stand for the prompt's drawings.
        for j in list(right):
            if ours[j] == "<picture>":
                right.remove(j)
                for i in left:
                    if DRAWING.search(prompt[i]):
                        left.remove(i)
                        pictures += 1
                        break
        pairs = min(len(left), len(right))
        different += pairs
        for i, j in zip(left, right):
            notes.append("different\t%s\t%s" % (prompt[i][:300], ours[j][:300]))
        for i in left[pairs:]:
            if DRAWING.search(prompt[i]):
                pictures += 1  # a drawing whose picture the run showed elsewhere in order
            else:
                dropped += 1
                notes.append("dropped\t%s" % prompt[i][:300])
        for j in right[pairs:]:
            extra += 1
            notes.append("extra\t\t%s" % ours[j][:300])
    print("%d\t%d\t%d\t%d\t%d\t%d\t%d" % (len(prompt), len(ours), equal, different, dropped, extra,
                                          pictures))
    if verbose:
        for n in notes:
            print(n)


if __name__ == "__main__":
    main()
