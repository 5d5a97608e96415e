#!/usr/bin/env python3
"""A scripted 3270 host for the console tests, on 127.0.0.1:PORT.

Negotiates terminal type, end of record and binary, sends one formatted
screen (a protected label, an input field, a protected line of text; with
Erase/Write Alternate, the model's own size, to a terminal type other than
model 2) and waits for an inbound record. Each record's hex goes to LOG, one
a line; the host answers one second later with a Write that restores the keyboard,
so the terminal shows its keyboard locked in between. Serves one connection
at a time (a probe that connects and leaves is skipped) for at most
LIFETIME seconds.
Usage: tn3270_script_host.py PORT LOG [LIFETIME]"""
import socket
import sys
import time

IAC, DO, WILL, SB, SE, EOR = 255, 253, 251, 250, 240, 239
TTYPE, OPT_EOR, BINARY = 24, 25, 0
SBA, SF, IC = 0x11, 0x1D, 0x13
# 12-bit buffer addresses and field attributes: six bits a byte, coded.
CODE = bytes([0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
              0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
              0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
              0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F])
PROTECTED, UNPROTECTED = CODE[0x20], CODE[0x00]
INPUT_AT = 80 * 2 + 10   # the input field's first cell: row 2, column 10


def addr(pos):
    return bytes([SBA, CODE[(pos >> 6) & 0x3F], CODE[pos & 0x3F]])


def ebcdic(text):
    return text.encode("cp037")


def screen(alternate):
    # Erase/Write, or Erase/Write Alternate for a terminal of a larger
    # model; WCC: restore the keyboard.
    out = bytes([0x7E if alternate else 0xF5, 0xC2])
    out += addr(0) + bytes([SF, PROTECTED]) + ebcdic("SCRIPTED 3270 HOST")
    out += addr(INPUT_AT - 7) + bytes([SF, PROTECTED]) + ebcdic("NAME:")
    out += addr(INPUT_AT - 1) + bytes([SF, UNPROTECTED])
    out += addr(INPUT_AT + 20) + bytes([SF, PROTECTED]) + ebcdic(" PRESS ENTER")
    out += addr(INPUT_AT) + bytes([IC])
    return out + bytes([IAC, EOR])


class Peer:
    def __init__(self, conn):
        self.conn = conn
        self.buf = b""

    def fill(self):
        part = self.conn.recv(4096)
        if not part:
            raise EOFError
        self.buf += part

    def until(self, marker):
        while marker not in self.buf:
            self.fill()
        head, self.buf = self.buf.split(marker, 1)
        return head

    def record(self):
        # Telnet commands inside the data stream are dropped; IAC IAC is 0xFF.
        raw = self.until(bytes([IAC, EOR]))
        out, i = bytearray(), 0
        while i < len(raw):
            if raw[i] == IAC and i + 1 < len(raw):
                if raw[i + 1] == IAC:
                    out.append(IAC)
                    i += 2
                elif raw[i + 1] in (DO, WILL, 252, 254):
                    i += 3
                else:
                    i += 2
            else:
                out.append(raw[i])
                i += 1
        return bytes(out)


def serve(conn, log):
    peer = Peer(conn)
    conn.sendall(bytes([IAC, DO, TTYPE]))
    peer.until(bytes([IAC, WILL, TTYPE]))
    conn.sendall(bytes([IAC, SB, TTYPE, 1, IAC, SE]))
    ttype = peer.until(bytes([IAC, SE])).split(bytes([IAC, SB, TTYPE, 0]))[-1].decode("latin-1")
    log.write("TTYPE " + ttype + "\n")
    log.flush()
    conn.sendall(bytes([IAC, DO, OPT_EOR, IAC, WILL, OPT_EOR, IAC, DO, BINARY, IAC, WILL, BINARY]))
    conn.sendall(screen(not ttype.startswith("IBM-3278-2")))
    answers = 0
    while True:
        rec = peer.record()
        if not rec:
            continue
        log.write("IN " + rec.hex() + "\n")
        log.flush()
        time.sleep(1.0)
        answers += 1
        reply = bytes([0xF1, 0xC2]) + addr(80 * 4) + ebcdic("ANSWER %d" % answers)
        conn.sendall(reply + bytes([IAC, EOR]))


def main():
    port, log_path = int(sys.argv[1]), sys.argv[2]
    lifetime = float(sys.argv[3]) if len(sys.argv) > 3 else 120
    end = time.time() + lifetime
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(4)
    with open(log_path, "a") as log:
        while time.time() < end:
            srv.settimeout(max(0.1, end - time.time()))
            try:
                conn, _ = srv.accept()
            except socket.timeout:
                break
            conn.settimeout(max(0.1, end - time.time()))
            try:
                serve(conn, log)
            except (EOFError, OSError):
                pass
            finally:
                conn.close()


main()
