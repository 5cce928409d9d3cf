#!/usr/bin/env python3
"""Prints the command blocks of some sections of a README, for
scripts/check-readme.sh:

    readme-blocks.py README.md SECTION...

A section is a level-2 heading ("## Install") and everything up to the next
heading of level 1 or 2. In those sections every code block is fenced and
says what it is: ```sh (commands, run in order) or ```text (a synopsis, a
table: shown, not run). An unfenced (indented) code block or another
language is an error, so that no block is left unchecked by accident.

Output, one line each, fields separated by tabs:
    run   SECTION  BLOCK  LINE      a logical command line (continuations
                                    joined), comments and blank lines left out
    show  SECTION  BLOCK  FIRSTLINE a block that is not run
A section missing from the README is an error.
"""
import re
import sys


def sections(text, names):
    found = {}
    current = None
    for line in text.splitlines():
        heading = re.match(r"^(#{1,2}) (.*?)\s*$", line)
        if heading:
            current = heading.group(2) if heading.group(2) in names else None
            if current is not None:
                found[current] = []
            continue
        if current is not None:
            found[current].append(line)
    return found


def blocks(lines, section):
    """Yields (kind, lines) for each code block of one section."""
    fence = None
    body = []
    previous_blank = True
    for number, line in enumerate(lines):
        if fence is not None:
            if line.strip() == "```":
                yield fence, body
                fence, body = None, []
            else:
                body.append(line)
            continue
        opening = re.match(r"^```\s*(\S*)\s*$", line)
        if opening:
            fence = opening.group(1)
            if fence not in ("sh", "text"):
                raise SystemExit("%s: a code block fenced as %r: fence it as sh (run) or text (not run)"
                                 % (section, fence))
            continue
        if previous_blank and re.match(r"^(    |\t)\S", line):
            raise SystemExit("%s: an indented code block (%s): fence it as sh (run) or text (not run)"
                             % (section, line.strip()))
        previous_blank = line.strip() == ""
    if fence is not None:
        raise SystemExit("%s: a code block is not closed" % section)


def logical_lines(body):
    joined = []
    pending = ""
    for line in body:
        text = line.strip()
        if text.endswith("\\"):
            pending += text[:-1].rstrip() + " "
            continue
        text = pending + text
        pending = ""
        if text and not text.startswith("#"):
            joined.append(text)
    if pending:
        joined.append(pending.rstrip())
    return joined


def main():
    readme, names = sys.argv[1], sys.argv[2:]
    found = sections(open(readme, encoding="utf-8").read(), set(names))
    missing = [n for n in names if n not in found]
    if missing:
        raise SystemExit("no section %s in %s" % (", ".join(repr(n) for n in missing), readme))
    for name in names:
        for index, (kind, body) in enumerate(blocks(found[name], name), start=1):
            if kind == "text":
                first = next((l.strip() for l in body if l.strip()), "")
                print("show\t%s\t%d\t%s" % (name, index, first))
                continue
            for line in logical_lines(body):
                if "\t" in line:
                    raise SystemExit("%s, block %d: a tab in %r" % (name, index, line))
                print("run\t%s\t%d\t%s" % (name, index, line))


if __name__ == "__main__":
    main()
