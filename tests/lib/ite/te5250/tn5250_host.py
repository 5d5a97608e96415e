#!/usr/bin/env python3
"""A small TN5250 host for tests: negotiates TERMINAL-TYPE, EOR and BINARY
with one client on 127.0.0.1, plays a script of records and logs every byte
both ways as a text2pcap hex dump ("O" host to client, "I" client to host).

Script lines:
  send HEX      one record (header included); IAC bytes are doubled and
                IAC EOR ends it
  expect        wait for one record from the client
  #...          comment
The listening port is printed as "PORT n". Everything is bounded in time.
"""
import argparse
import signal
import socket
import sys

IAC, DONT, DO, WONT, WILL, SB, SE, EOR_CMD = 255, 254, 253, 252, 251, 250, 240, 239
TTYPE, EOR_OPT, BINARY = 24, 25, 0
TIMEOUT = 10


class Host:
    def __init__(self, conn, log):
        self.conn = conn
        self.log = log
        self.pending = b""
        self.terminal = None

    def dump(self, direction, data):
        self.log.write(direction + "\n")
        for i in range(0, len(data), 16):
            self.log.write("%06x %s\n" % (i, " ".join("%02x" % b for b in data[i:i + 16])))
        self.log.flush()

    def send(self, data):
        self.dump("O", data)
        self.conn.sendall(data)

    def read_more(self):
        data = self.conn.recv(4096)
        if not data:
            raise EOFError("client closed")
        self.dump("I", data)
        self.pending += data

    def next_item(self):
        """One telnet item: ("cmd", bytes) or ("data", byte) or ("eor", None)."""
        while True:
            p = self.pending
            if not p:
                self.read_more()
                continue
            if p[0] != IAC:
                self.pending = p[1:]
                return ("data", p[0])
            if len(p) < 2:
                self.read_more()
                continue
            c = p[1]
            if c == IAC:
                self.pending = p[2:]
                return ("data", IAC)
            if c == EOR_CMD:
                self.pending = p[2:]
                return ("eor", None)
            if c in (DO, DONT, WILL, WONT):
                if len(p) < 3:
                    self.read_more()
                    continue
                self.pending = p[3:]
                return ("cmd", p[:3])
            if c == SB:
                end = p.find(bytes([IAC, SE]))
                if end < 0:
                    self.read_more()
                    continue
                self.pending = p[end + 2:]
                return ("cmd", p[:end + 2])
            self.pending = p[2:]
            return ("cmd", p[:2])

    def expect_cmd(self, want):
        kind, value = self.next_item()
        if kind != "cmd" or value[:len(want)] != want:
            raise RuntimeError("expected %s, got %s %r" % (want.hex(), kind, value))
        return value

    def negotiate(self):
        self.send(bytes([IAC, DO, TTYPE]))
        self.expect_cmd(bytes([IAC, WILL, TTYPE]))
        self.send(bytes([IAC, SB, TTYPE, 1, IAC, SE]))
        sb = self.expect_cmd(bytes([IAC, SB, TTYPE, 0]))
        self.terminal = sb[4:-2].decode("ascii", "replace")
        self.send(bytes([IAC, DO, EOR_OPT, IAC, WILL, EOR_OPT, IAC, DO, BINARY, IAC, WILL, BINARY]))
        answers = set()
        for _ in range(4):
            answers.add(bytes(self.expect_cmd(bytes([IAC]))))
        want = {bytes([IAC, WILL, EOR_OPT]), bytes([IAC, DO, EOR_OPT]),
                bytes([IAC, WILL, BINARY]), bytes([IAC, DO, BINARY])}
        if answers != want:
            raise RuntimeError("negotiation answers %r" % answers)

    def send_record(self, record):
        self.send(record.replace(bytes([IAC]), bytes([IAC, IAC])) + bytes([IAC, EOR_CMD]))

    def expect_record(self):
        record = bytearray()
        while True:
            kind, value = self.next_item()
            if kind == "eor":
                return bytes(record)
            if kind == "data":
                record.append(value)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--script", required=True)
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    signal.alarm(60)
    with open(args.script) as f:
        steps = [l.strip() for l in f if l.strip() and not l.lstrip().startswith("#")]
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    srv.settimeout(TIMEOUT)
    print("PORT %d" % srv.getsockname()[1], flush=True)
    conn, _ = srv.accept()
    conn.settimeout(TIMEOUT)
    with open(args.log, "w") as log:
        host = Host(conn, log)
        host.negotiate()
        print("TERMINAL %s" % host.terminal, flush=True)
        for step in steps:
            if step.startswith("send "):
                host.send_record(bytes.fromhex(step[5:]))
            elif step == "expect":
                print("RECORD %s" % host.expect_record().hex(), flush=True)
            else:
                raise RuntimeError("bad script line %r" % step)
    conn.shutdown(socket.SHUT_RDWR)
    conn.close()
    print("DONE", flush=True)


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # reported to the test through the exit status
        print("ERROR %s" % e, file=sys.stderr, flush=True)
        sys.exit(1)
