#!/usr/bin/env python3
"""Runs a command on a terminal of its own (a pty) and answers its prompts,
as a person at the terminal would, for scripts/check-readme.sh:

    answer-prompts.py SECONDS 'REGEX=ANSWER'... -- COMMAND [ARGUMENT...]

Each time the output shows a prompt matching REGEX (a Python regular
expression, matched on the output since the last answer), ANSWER and a
newline are typed. Prompts that read without echo (passwords) turn echo off
before they print, so the answer is never typed early. The command's output
is copied to standard output; the exit status is the command's. After
SECONDS, or when the command waits at a prompt nobody answers, it is killed
and the status is 124, with the last output named on standard error.
"""
import os
import pty
import re
import select
import signal
import sys
import time


def main():
    args = sys.argv[1:]
    if "--" not in args or len(args) < 3:
        raise SystemExit(__doc__)
    split = args.index("--")
    limit = float(args[0])
    answers = []
    for pair in args[1:split]:
        pattern, _, answer = pair.partition("=")
        answers.append((re.compile(pattern), answer))
    command = args[split + 1:]

    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)

    deadline = time.monotonic() + limit
    unanswered = ""  # the output since the last answer
    status = None
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            os.killpg(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            tail = unanswered[-300:].replace("\r", "")
            sys.stderr.write("answer-prompts: %s did not end within %d s; its last output:\n%s\n"
                             % (command[0], limit, tail))
            return 124
        ready, _, _ = select.select([fd], [], [], min(left, 1.0))
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # EIO: the terminal's last process closed it
            chunk = b""
        if not chunk:
            _, status = os.waitpid(pid, 0)
            break
        text = chunk.decode("utf-8", "replace")
        sys.stdout.write(text)
        sys.stdout.flush()
        unanswered += text
        for pattern, answer in answers:
            if pattern.search(unanswered):
                os.write(fd, (answer + "\n").encode())
                unanswered = ""
                break
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
