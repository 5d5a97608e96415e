"""Checks the JSON parser's results against Python's json module.

Input: a file of lines "path<TAB>dump-hex<TAB>text-hex" written by
json_files_test, where dump is the parser's value as a typed tree and text is
the writer's output ("ERR" in both fields when the parse failed). Prints one
line per mismatch and a summary; exits 1 on any mismatch.
"""
import functools
import json
import math
import struct
import sys

MAX_DEPTH = 512
REFUSED = set(range(0, 8)) | {11} | set(range(14, 32))


class Refused(Exception):
    pass


def trie_cmp(a, b):
    n = min(len(a), len(b))
    if a[:n] != b[:n]:
        return -1 if a[:n] < b[:n] else 1
    return (len(b) > len(a)) - (len(a) > len(b))


def text_bytes(s, key):
    if any(ord(c) in REFUSED for c in s):
        raise Refused("control escape")
    b = s.encode("utf-8", "surrogatepass")
    if key and (b"\xfe" in b or b"\xff" in b):
        raise Refused("key byte")
    return b.hex()


def float_bits(x):
    if math.isinf(x) or math.isnan(x):
        raise Refused("not finite")
    try:
        return struct.unpack("<I", struct.pack("<f", x))[0]
    except OverflowError:
        raise Refused("float range")


def typed(v, depth=0):
    """The value as the test's typed tree, after 32-bit narrowing."""
    if v is None:
        return ["n"]
    if isinstance(v, bool):
        return ["b", v]
    if isinstance(v, int):
        return ["i", max(-2**31, min(2**31 - 1, v))]
    if isinstance(v, float):
        return ["f", "%08x" % float_bits(v)]
    if isinstance(v, str):
        return ["s", text_bytes(v, False)]
    if depth >= MAX_DEPTH:
        raise Refused("depth")
    if isinstance(v, list):
        return ["a", [typed(x, depth + 1) for x in v]]
    items = [[text_bytes(k, True), typed(x, depth + 1)] for k, x in v.items()]
    items.sort(key=functools.cmp_to_key(lambda p, q: trie_cmp(bytes.fromhex(p[0]), bytes.fromhex(q[0]))))
    return ["o", items]


def loose(t):
    """Typed tree with ints and floats both as numbers (the writer drops
    the point of whole floats) and objects as unordered maps."""
    kind = t[0]
    if kind == "i":
        return ("num", t[1])
    if kind == "f":
        return ("num", struct.unpack("<f", struct.pack("<I", int(t[1], 16)))[0])
    if kind == "a":
        return ("a", tuple(loose(x) for x in t[1]))
    if kind == "o":
        return ("o", frozenset((k, loose(x)) for k, x in t[1]))
    return tuple(t) if kind != "n" else ("n",)


def main():
    sys.setrecursionlimit(20000)
    checked = skipped = refused = bad = 0
    with open(sys.argv[1], encoding="ascii") as results:
        for line in results:
            path, dump_hex, text_hex = line.rstrip("\n").split("\t")
            try:
                with open(path, "rb") as f:
                    original = json.loads(f.read().decode("utf-8"))
            except Exception:
                skipped += 1  # not JSON to Python: nothing to compare
                continue
            checked += 1
            try:
                expected = typed(original)
            except (Refused, RecursionError) as e:
                refused += 1
                if dump_hex != "ERR":
                    bad += 1
                    print("MISMATCH %s: Python value has no 32-bit form (%s) but the parser accepted it" % (path, e))
                continue
            if dump_hex == "ERR":
                bad += 1
                print("MISMATCH %s: the parser refused a file Python reads" % path)
                continue
            got = json.loads(bytes.fromhex(dump_hex).decode("ascii"))
            if got != expected:
                bad += 1
                print("MISMATCH %s: parsed values differ" % path)
                continue
            written = bytes.fromhex(text_hex).decode("utf-8", "surrogatepass")
            try:
                reread = typed(json.loads(written))
            except Exception as e:
                bad += 1
                print("MISMATCH %s: Python cannot read the written text (%s)" % (path, e))
                continue
            if loose(reread) != loose(expected):
                bad += 1
                print("MISMATCH %s: written text reads back as other values" % path)
    print("files %d compared %d refused-by-both %d unreadable-by-python %d mismatches %d"
          % (checked + skipped, checked, refused, skipped, bad))
    sys.exit(1 if bad else 0)


main()
