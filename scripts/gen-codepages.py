#!/usr/bin/env python3
"""Generates the code-page files codepage.dat and ibmcodepage.dat.

Engine character codes: 512 + byte are the glyphs of code page 437; the codes
from 768 up named by the built-in DEC tables keep the characters those tables
give them; the rest of 768-1119 is handed out, in code-point order, to the
characters of the single-byte code pages below that code page 437 lacks.
Unicode2TCS maps every character to its engine code, and the private-use
code point U+E000 + k to the key code k of every function and editing key.

Sources: Python's codecs for the single-byte and double-byte sets, glibc's
iconv for the EBCDIC code pages, and the DEC character-set charts below.

Usage: scripts/gen-codepages.py [output-folder]   (default: the checkout root)
"""
import codecs
import os
import subprocess
import sys

CHAR_BASE = 512
CODE_LIMIT = 1120  # character codes that a ".cpo" table can send (512-1119)
UNKNOWN = 575      # engine "?"

# Glyphs of code page 437 for the control bytes.
CP437_LOW = ("\u0000\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640"
             "\u266A\u266B\u263C\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193"
             "\u2192\u2190\u221F\u2194\u25B2\u25BC")


def cp437_glyph(b):
    if b < 32:
        return CP437_LOW[b]
    if b == 0x7F:
        return "\u2302"
    return bytes([b]).decode("cp437")


# Engine codes from 768 up that the built-in DEC tables name, with their
# characters (DEC multinational positions and the special-graphics symbols).
DEC_CODES = {
    768: "\u00C0", 769: "\u00C1", 770: "\u00C2", 772: "\u00A9", 774: "\u00B3", 777: "\u00B9",
    779: "\u00C3", 780: "\u00C8", 781: "\u00CA", 782: "\u00CB", 783: "\u00CC", 784: "\u00CD",
    785: "\u00CE", 786: "\u00CF", 788: "\u00D2", 789: "\u00D3", 790: "\u00D4", 791: "\u00D5",
    792: "\u00D8", 793: "\u00D9", 794: "\u00DB", 797: "\u00E3", 798: "\u00F5", 803: "\u00DA",
    804: "\u00A4", 805: "\u0152", 806: "\u0178", 807: "\u0153", 834: "\u00F8", 1098: "\u00B8",
    810: "\u2591", 811: "\u2409", 812: "\u240C", 813: "\u240D", 814: "\u240A", 815: "\u2424",
    816: "\u240B", 817: "\u23BA", 818: "\u23BB", 820: "\u23BC", 821: "\u23BD", 822: "\u2260",
    # Named by the defaults but with no DEC character of their own.
    787: None, 801: None,
}

# Host code pages of codepage.dat: table name -> Python codec.
HOST_PAGES = [
    ("STD 437 MS-DOS Latin US", "cp437"),
    ("STD 850 MS-DOS Latin 1", "cp850"),
    ("STD 852 MS-DOS Latin 2", "cp852"),
    ("STD 866 MS-DOS Cyrillic", "cp866"),
    ("1250", "cp1250"),
    ("1251", "cp1251"),
    ("1252", "cp1252"),
    ("1253", "cp1253"),
    ("1254", "cp1254"),
    ("1257", "cp1257"),
    ("ISO 8859-1 Latin 1", "iso8859_1"),
    ("ISO 8859-2 Latin 2", "iso8859_2"),
    ("ISO 8859-5 Cyrillic", "iso8859_5"),
    ("ISO 8859-7 Greek", "iso8859_7"),
    ("ISO 8859-9 Latin 5", "iso8859_9"),
    ("ISO 8859-15 Latin 9", "iso8859_15"),
    ("KOI8-R Cyrillic", "koi8_r"),
]

# EBCDIC code pages of ibmcodepage.dat (the 5250 ".unicode" tables): table
# names -> iconv charset. The 5250 session loads "<keyboard name>.unicode";
# the default keyboard name of the settings is the first one.
EBCDIC_PAGES = [
    (["STD 437 MS-DOS Latin US", "US English", "037 US English"], "IBM037"),
    (["1140 US English Euro"], "IBM1140"),
    (["German", "273 German"], "IBM273"),
    (["277 Danish Norwegian"], "IBM277"),
    (["278 Finnish Swedish"], "IBM278"),
    (["280 Italian"], "IBM280"),
    (["284 Spanish"], "IBM284"),
    (["UK English", "285 UK English"], "IBM285"),
    (["French", "297 French"], "IBM297"),
    (["500 International"], "IBM500"),
    (["871 Icelandic"], "IBM871"),
    (["1047 Latin 1 Open Systems"], "IBM1047"),
]

# Double-byte EBCDIC code pages (single bytes and shift-out pairs).
EBCDIC_DBCS_PAGES = [
    (["930 Japanese Katakana"], "IBM930"),
    (["939 Japanese Latin"], "IBM939"),
    (["933 Korean"], "IBM933"),
    (["935 Simplified Chinese"], "IBM935"),
    (["937 Traditional Chinese"], "IBM937"),
]


def decode_byte(b, codec):
    try:
        ch = bytes([b]).decode(codec)
    except UnicodeDecodeError:
        return None
    return ch if len(ch) == 1 else None


def build_engine_codes():
    """code -> character and character -> code for every engine code."""
    code_char = {}
    for b in range(1, 256):
        code_char[CHAR_BASE + b] = cp437_glyph(b)
    for code, ch in DEC_CODES.items():
        if ch is not None:
            code_char[code] = ch
    taken = set(code_char.values())
    wanted = set()
    for _, codec in HOST_PAGES:
        for b in range(0x20, 0x100):
            ch = decode_byte(b, codec)
            if ch is None or ord(ch) < 0x20 or 0x7F <= ord(ch) < 0xA0:
                continue
            if ch not in taken:
                wanted.add(ch)
    wanted.update(ch for ch in DEC_GRAPHICS if ch != "\u00A0" and ch not in taken)
    free = [c for c in range(768, CODE_LIMIT) if c not in DEC_CODES]
    extra = sorted(wanted)
    if len(extra) > len(free):
        sys.exit("gen-codepages: %d characters for %d free engine codes" % (len(extra), len(free)))
    for code, ch in zip(free, extra):
        code_char[code] = ch
    char_code = {}
    for code in sorted(code_char):
        char_code.setdefault(code_char[code], code)
    return code_char, char_code


def section(out, name, entries):
    out.append("[%s]" % name)
    out.extend("%s=%s" % entry for entry in entries)
    out.append("")


def host_tables(out, name, codec, char_code):
    cpi = []
    for b in range(256):
        if b < 0x20 or b == 0x7F:
            code = CHAR_BASE + b  # controls reach the engine as themselves
        else:
            ch = decode_byte(b, codec)
            code = char_code.get(ch, UNKNOWN) if ch else UNKNOWN
        cpi.append(("0x%02X" % b, "%d" % code))
    section(out, name + ".cpi", cpi)
    byte_of = {}
    for b in range(0x20, 256):
        ch = decode_byte(b, codec)
        if ch is not None and ch in char_code:
            byte_of.setdefault(char_code[ch], b)
    cpo = []
    for code in range(CHAR_BASE, CODE_LIMIT):
        if code < CHAR_BASE + 0x20 or code == CHAR_BASE + 0x7F:
            # Glyph codes of the control bytes (such as 533, the section sign)
            # go as the page's byte for that character, else as the control.
            b = byte_of.get(code, code - CHAR_BASE)
        else:
            b = byte_of.get(code, 0x3F)
        cpo.append(("%d" % code, "0x%02X" % b))
    section(out, name + ".cpo", cpo)


# DEC special graphics, 0x5F-0x7E (the VT100 and VT200 sets are the same chart).
DEC_GRAPHICS = ("\u00A0\u25C6\u2592\u2409\u240C\u240D\u240A\u00B0\u00B1\u2424\u240B\u2518\u2510"
                "\u250C\u2514\u253C\u23BA\u23BB\u2500\u23BC\u23BD\u251C\u2524\u2534\u252C\u2502"
                "\u2264\u2265\u03C0\u2260\u00A3\u00B7")

# DEC multinational (supplemental) 0xA1-0xFE; None marks a reserved position.
DEC_MCS = {0xA4: None, 0xA6: None, 0xAC: None, 0xAD: None, 0xAE: None, 0xAF: None,
           0xB4: None, 0xB8: None, 0xBE: None, 0xD0: None, 0xD7: "\u0152", 0xDD: "\u0178",
           0xDE: None, 0xF0: None, 0xF7: "\u0153", 0xFD: "\u00FF", 0xFE: None}


def dec_tables(out, char_code):
    # Every position is written: 0 where the built-in tables have 0, so that
    # no entry is left at the unset value.
    space = char_code[" "]
    def graphic(b):
        ch = DEC_GRAPHICS[b - 0x5F]
        return space if ch == "\u00A0" else char_code[ch]
    vt200 = [0] * 256
    vt100 = [0] * 256
    for b in range(32, 127):
        vt200[b] = graphic(b) if b >= 0x5F else CHAR_BASE + b
    for b in range(0x5F, 127):
        vt100[b] = graphic(b)
    vt200[127] = vt100[127] = space
    mcs = [0] * 256
    mcs[32] = space
    for b in range(33, 128):
        pos = b + 128
        ch = DEC_MCS.get(pos, bytes([pos]).decode("latin-1")) if pos < 0xFF else None
        mcs[b] = char_code.get(ch, space) if ch else space
    for name, table in (("VT200 Special Graphics Mapping", vt200),
                        ("VT100 Special Graphics Mapping", vt100),
                        ("VT200 Multinational Mapping", mcs)):
        section(out, name + ".cpi", [("%d" % b, "%d" % v) for b, v in enumerate(table)])


# Key codes that the browser sends as U+E000 + code: bytes and control keys,
# function, editing and local keys, and the host keys.
KEY_CODE_RANGES = [(1, 511), (1120, 1207)]


def unicode2tcs(out, char_code):
    entries = {}
    for cp in list(range(1, 0x20)) + [0x7F]:
        entries[cp] = cp
    for ch, code in char_code.items():
        if ord(ch) < 0x10000:
            entries.setdefault(ord(ch), code)
    for first, last in KEY_CODE_RANGES:
        for k in range(first, last + 1):
            entries[0xE000 + k] = k
    section(out, "Unicode2TCS.uni", [("%d" % cp, "%d" % entries[cp]) for cp in sorted(entries)])


def double_byte(out, codec, to_name, from_name, lead, trail, singles=(), mask=0):
    to_uni = {}
    for single in singles:
        ch = decode_byte(single, codec)
        if ch is not None:
            to_uni[single] = ord(ch)
    from_uni = {}
    for hi in lead:
        for lo in trail:
            try:
                ch = bytes([hi, lo]).decode(codec)
            except UnicodeDecodeError:
                continue
            if len(ch) != 1 or ord(ch) >= 0x10000:
                continue
            code = ((hi << 8) | lo) & ~mask
            to_uni.setdefault(code, ord(ch))
            from_uni.setdefault(ord(ch), code)
    section(out, to_name, [("%d" % cp, "%d" % v) for cp, v in sorted(from_uni.items())])
    section(out, from_name, [("%d" % c, "%d" % v) for c, v in sorted(to_uni.items())])


def coverage(out, name, ranges, char_code=None):
    """A ".unf" coverage bitmap: glyph g covers code points g * 256 ..."""
    bits = bytearray(8192)
    def mark(cp):
        if cp < 0x10000:
            bits[cp >> 3] |= 1 << (cp & 7)
    for first, last in ranges:
        for cp in range(first, last + 1):
            mark(cp)
    if char_code:
        for ch in char_code:
            mark(ord(ch))
    entries = []
    for g in range(256):
        glyph = bits[g * 32:(g + 1) * 32]
        if not any(glyph):
            continue
        # Each 32-bit group is written most significant byte first.
        words = [glyph[i:i + 4][::-1] for i in range(0, 32, 4)]
        entries.append(("%02X" % g, "".join(w.hex().upper() for w in words)))
    section(out, name, entries)


def iconv_lines(charset, data):
    """Converts data, in which every item ends with the EBCDIC new line 0x25,
    and returns one text per item (empty where iconv had no character)."""
    result = subprocess.run(["iconv", "-c", "-f", charset, "-t", "UTF-8"], input=bytes(data),
                            capture_output=True, check=True)
    return result.stdout.decode("utf-8").split("\n")


def printable(text):
    return len(text) == 1 and ord(text) >= 0x20 and not 0x7F <= ord(text) < 0xA0 \
        and ord(text) < 0x10000


def ebcdic_table(charset, double_byte=False):
    """EBCDIC code -> code point: bytes 0x40-0xFF, and for a double-byte set
    also the pairs (first * 256 + second) between shift-out and shift-in."""
    codes = [b for b in range(0x40, 0x100)]
    data = bytearray()
    for b in codes:
        data += bytes([b, 0x25])
    table = {}
    for b, text in zip(codes, iconv_lines(charset, data)):
        if printable(text):
            table[b] = ord(text)
    if double_byte:
        pairs = [(hi << 8) | lo for hi in range(0x41, 0xFF) for lo in range(0x41, 0xFF)]
        data = bytearray()
        for code in pairs:
            data += bytes([0x0E, code >> 8, code & 0xFF, 0x0F, 0x25])
        for code, text in zip(pairs, iconv_lines(charset, data)):
            if printable(text):
                table[code] = ord(text)
    return table


def write(path, lines):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    code_char, char_code = build_engine_codes()
    out = ["; Code-page tables. Generated by scripts/gen-codepages.py; do not edit.",
           "; Sections: <table>.cpi host byte -> engine code, <table>.cpo engine code ->",
           "; host byte, <table>.uni code point -> value, <table>.unf glyph coverage.", ""]
    unicode2tcs(out, char_code)
    for name, codec in HOST_PAGES:
        host_tables(out, name, codec, char_code)
    dec_tables(out, char_code)
    double_byte(out, "gb2312", "Unicode To GB2312.uni", "GB2312 To Unicode.uni",
                range(0xA1, 0xF8), range(0xA1, 0xFF), mask=0x8080)
    double_byte(out, "shift_jis", "Unicode To SJIS.uni", "SJIS To Unicode.uni",
                list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD)), range(0x40, 0xFD),
                singles=range(0xA1, 0xE0))  # half-width katakana: display direction only
    double_byte(out, "big5", "Unicode To Big5.uni", "Big5 To Unicode.uni",
                range(0xA1, 0xFA), list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF)))
    latin = [(0x20, 0x7E), (0xA0, 0x24F), (0x370, 0x3FF), (0x400, 0x52F), (0x2000, 0x206F),
             (0x20A0, 0x20BF), (0x2100, 0x215F), (0x2190, 0x21FF), (0x2200, 0x22FF),
             (0x2500, 0x25FF)]
    coverage(out, "DroidSansMono.unf", latin, char_code)
    coverage(out, "DroidSansFallback.unf", [(0x3000, 0x30FF), (0x3400, 0x4DBF), (0x4E00, 0x9FFF),
                                            (0xAC00, 0xD7A3), (0xF900, 0xFAFF), (0xFF00, 0xFFEF)])
    section(out, "Unicode Font.cpo",
            [("%d" % c, "1") for c in range(CHAR_BASE + 1, CODE_LIMIT) if c in code_char])
    write(os.path.join(root, "codepage.dat"), out)

    ibm = ["; 5250 code pages: EBCDIC byte -> Unicode. Generated by scripts/gen-codepages.py.", ""]
    pages = [(n, c, False) for n, c in EBCDIC_PAGES] + [(n, c, True) for n, c in EBCDIC_DBCS_PAGES]
    for names, charset, dbcs in pages:
        table = ebcdic_table(charset, dbcs)
        for name in names:
            section(ibm, name + ".unicode", [("%d" % b, "%d" % cp) for b, cp in sorted(table.items())])
    write(os.path.join(root, "ibmcodepage.dat"), ibm)


if __name__ == "__main__":
    main()
