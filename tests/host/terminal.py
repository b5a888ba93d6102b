"""Runs a program on a terminal and prints all that the terminal shows.

terminal.py [WHEN TYPED]... -- PROGRAM ARGUMENT...

Each time the text WHEN has appeared, TYPED is typed. The exit status is the program's.
"""

import os
import pty
import sys

split = sys.argv.index("--")
dialogue = [os.fsencode(text) for text in sys.argv[1:split]]
command = sys.argv[split + 1 :]

child, terminal = pty.fork()
if child == 0:
    os.execv(command[0], command)

unanswered = b""
while True:
    try:
        shown = os.read(terminal, 4096)
    except OSError:  # The program has closed the terminal.
        break
    sys.stdout.buffer.write(shown)
    unanswered += shown
    if dialogue and dialogue[0] in unanswered:
        os.write(terminal, dialogue[1])
        dialogue, unanswered = dialogue[2:], b""

sys.exit(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))
