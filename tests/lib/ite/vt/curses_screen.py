#!/usr/bin/env python3
# A small curses program. After drawing it writes the OSC marker below to the
# terminal and then curses' own picture of the screen into the file named by
# CURSES_DUMP: one line of text per row, then one line of flags per row
# (a = line drawing, b = bold, u = underline, r = reverse, "." = none; only
# the renditions the terminal shows; with CURSES_ALL_FLAGS set, every
# rendition curses asked for).
import curses
import os
import sys

MARK = b"\033]4242;snapshot\007"


def main(scr):
    scr.clear()
    scr.addstr(0, 0, "TITLE LINE")
    scr.addstr(2, 4, "bold", curses.A_BOLD)
    scr.addstr(2, 10, "under", curses.A_UNDERLINE)
    scr.addstr(2, 17, "rev", curses.A_REVERSE)
    scr.addstr(3, 4, "plain after attributes")
    box = scr.subwin(6, 30, 5, 20)
    box.box()
    box.addstr(1, 2, "inside the box")
    box.addstr(4, 2, "last box line")
    scr.refresh()
    scr.setscrreg(12, 17)
    scr.scrollok(True)
    for i in range(10):
        scr.addstr(17, 0, "scroll %02d" % i)
        scr.refresh()
        if i < 9:
            scr.scroll(1)
    scr.scrollok(False)
    scr.setscrreg(0, curses.LINES - 1)
    scr.addstr(20, 0, "abcdefghij")
    scr.refresh()
    scr.move(20, 3)
    scr.delch()
    scr.refresh()
    scr.move(20, 0)
    scr.insstr("XY")
    scr.refresh()
    scr.addstr(22, 70, "corner")
    scr.move(19, 0)
    scr.clrtoeol()
    scr.addstr(19, 5, "cleared and rewritten")
    scr.refresh()
    if curses.has_colors():
        curses.start_color()
        curses.init_pair(1, curses.COLOR_RED, curses.COLOR_BLUE)
        scr.addstr(21, 0, "colour text", curses.color_pair(1))
        scr.refresh()
    sys.stdout.flush()
    if not os.environ.get("CURSES_NO_MARK"):  # a terminal that shows it as text is not recording
        os.write(1, MARK)
    # ncv: renditions the terminal cannot show together with colours
    ncv = max(curses.tigetnum("ncv"), 0) if curses.has_colors() else 0
    have = {"b": curses.tigetstr("bold") and not ncv & 32, "u": curses.tigetstr("smul") and not ncv & 2,
            "r": curses.tigetstr("rev") and not ncv & 4}
    if os.environ.get("CURSES_ALL_FLAGS"):
        # every rendition curses asked for, shown or not
        have = {"b": True, "u": True, "r": True}
    rows, flags = [], []
    for y in range(curses.LINES):
        text, fl = "", ""
        for x in range(curses.COLS):
            if y == curses.LINES - 1 and x == curses.COLS - 1:
                ch = scr.inch(y, x - 1) & 0  # the last cell cannot be read back
            else:
                ch = scr.inch(y, x)
            c = chr(ch & 0xff) or " "
            f = "."
            if ch & curses.A_ALTCHARSET:
                f = "a"
            elif ch & curses.A_BOLD and have["b"]:
                f = "b"
            elif ch & curses.A_UNDERLINE and have["u"]:
                f = "u"
            elif ch & curses.A_REVERSE and have["r"]:
                f = "r"
            text += c if c.isprintable() else " "
            fl += f
        rows.append(text)
        flags.append(fl)
    with open(os.environ["CURSES_DUMP"], "w") as out:
        out.write("\n".join(rows + flags) + "\n")
    curses.napms(20)


curses.wrapper(main)
