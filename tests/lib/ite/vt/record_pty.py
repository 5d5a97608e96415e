#!/usr/bin/env python3
# Runs a program in a pseudo-terminal of 80 x 24 (RECORD_ROWS rows when set)
# with the given TERM and writes everything it sends to the terminal into a
# file.
# usage: record_pty.py TERM OUTFILE TIMEOUT_SECONDS PROGRAM [ARGS...]
# With RECORD_KEYS set (keys separated by "|", Python escapes allowed), each
# key is typed after the program has been quiet for a moment, and the
# offsets in OUTFILE where the keys were typed go to OUTFILE.keys.
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios
import time


def main():
    term, out, limit = sys.argv[1], sys.argv[2], float(sys.argv[3])
    argv = sys.argv[4:]
    rows = int(os.environ.get("RECORD_ROWS", "24"))
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = term
        # 8-bit streams: the terminals replayed here take no UTF-8.
        os.environ["LC_ALL"] = "C"
        os.environ["LANG"] = "C"
        os.environ["LINES"] = str(rows)
        os.environ["COLUMNS"] = "80"
        os.environ.pop("TERMINFO", None)
        os.execvp(argv[0], argv)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, 80, 0, 0))
    data = bytearray()
    keys = [k.encode().decode("unicode_escape").encode("latin-1")
            for k in os.environ.get("RECORD_KEYS", "").split("|") if k]
    offsets = []
    last_output = time.monotonic()
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
            last_output = time.monotonic()
            # Programs that ask who the terminal is get a VT100's answer.
            if b"\033[c" in chunk or b"\033[0c" in chunk:
                os.write(fd, b"\033[?1;2c")
        elif keys and time.monotonic() - last_output > 0.4:
            offsets.append(len(data))
            os.write(fd, keys.pop(0))
            last_output = time.monotonic()
        else:
            done, _ = os.waitpid(pid, os.WNOHANG)
            if done:
                # drain what is still buffered
                try:
                    while select.select([fd], [], [], 0.05)[0]:
                        chunk = os.read(fd, 65536)
                        if not chunk:
                            break
                        data += chunk
                except OSError:
                    pass
                pid = 0
                break
    if pid:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    with open(out, "wb") as f:
        f.write(data)
    if offsets:
        with open(out + ".keys", "w") as f:
            f.write("\n".join(str(o) for o in offsets) + "\n")
    return 0


sys.exit(main())
