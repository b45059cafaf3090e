#!/usr/bin/env python3
"""Derives the four class lists of data/charsets/ from the system's encoding
tables (glibc charmaps GB2312, BIG5, BIG5-HKSCS) and the training fonts' cmaps.

    scripts/make_charsets.py [--out DIR] [--check]

--check compares the derived lists with the files in DIR (exit 1 on any
difference) instead of writing them.  The rules are described in
data/charsets/README.md.
"""
import argparse
import gzip
import os
import re
import struct
import sys
import unicodedata

CHARMAPS = "/usr/share/i18n/charmaps"

# Training font designs: a character counts as rendered by a design when any
# listed file of the design maps it (face 0 of a collection; the faces of one
# collection share their character map).
TRAINING_DESIGNS = {
    "Noto Sans CJK": ["/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                      "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"],
    "Noto Serif CJK": ["/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
                       "/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc"],
    "AR PL UMing": ["/usr/share/fonts/truetype/arphic/uming.ttc"],
    "AR PL UKai": ["/usr/share/fonts/truetype/arphic/ukai.ttc"],
    "WenQuanYi Zen Hei": ["/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"],
}
MIN_DESIGNS = 2

SIMPLIFIED_CLASSES = 4390
TRADITIONAL_CLASSES = 5549
SIMPLIFIED_EXTENSION = 2509
HONG_KONG_EXTENSION = 4172

# The brackets that the coarse search can leave out by text direction; both
# main class sets hold every one of them that the training fonts render.
BRACKETS = (list(range(0x3008, 0x301D)) +
            [0xFF08, 0xFF09, 0xFF1C, 0xFF1E, 0xFF3B, 0xFF3D, 0xFF5B, 0xFF5D, 0x2026] +
            list(range(0xFE35, 0xFE45)))


# Letters and marks drawn like a class taken before them once the glyph is
# scaled to the normalised square (recognition keeps no size): the small kana
# (like the full-size kana), the Greek capitals and omicron that look like
# Latin letters, the Roman numerals I, V, X and i, v, x, the fullwidth Latin
# small letters whose shape is their capital's, the small form variants, and
# the bars and primes that differ from a bar or prime class only by their
# position in the line (overline, low line, macrons, em dash, divides,
# vertical dashes, double and single primes, modifier accents), the vertical
# ideographic one, hyphen and prolonged sound mark, and solid blocks.
LOOKALIKES = set(
    [0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087, 0x308E,
     0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE,
     0x30F5, 0x30F6] +
    [0x0391, 0x0392, 0x0395, 0x0396, 0x0397, 0x0399, 0x039A, 0x039C, 0x039D, 0x039F,
     0x03A1, 0x03A4, 0x03A5, 0x03A7, 0x03BF] +
    [0x2160, 0x2164, 0x2169, 0x2170, 0x2174, 0x2179] +
    [0xFF43, 0xFF4F, 0xFF53, 0xFF56, 0xFF57, 0xFF58, 0xFF5A] +
    list(range(0xFE49, 0xFE70)) +
    [0xFFE3, 0xFF3F, 0x02C9, 0x00AF, 0x02CD, 0x2014, 0x2223, 0xFE31, 0xFE33, 0x2033,
     0x02CA, 0x02CB, 0x2035] +
    [0x3021, 0x2010, 0x30FC] +
    # Later symbols drawn like earlier ones: the iteration mark like the
    # ideographic comma, the diagonal cross like the multiplication sign,
    # script g, broken bar, care of, the double prime quotation marks, and the
    # Cyrillic capitals shaped like Latin or Greek ones or like the digit 3.
    [0x30FD, 0x2573, 0x0261, 0xFFE4, 0x2105, 0x301D, 0x301E] +
    [0x0401, 0x0410, 0x0412, 0x0413, 0x0415, 0x0417, 0x041A, 0x041C, 0x041D, 0x041E,
     0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0425] +
    # Greek capitals pi and sigma like the n-ary product and sum, the box
    # diagonals like the slashes, the lower eighth block like the heavy
    # horizontal, the two-dot leader like the diaeresis.
    [0x03A0, 0x03A3, 0x2571, 0x2572, 0x2581, 0x2025] +
    # Solid blocks that trimming and normalisation turn into the black square
    # or into another block (upper and right eighths like lower and left).
    list(range(0x2583, 0x258E)) + [0x2594, 0x2595])


# The symbols of running Chinese text by how often they occur, most frequent
# first: the sentence punctuation (comma, full stop, enumeration comma,
# quotation marks, colon, the book-title and round brackets, semicolon,
# question and exclamation marks), the digits, the Latin capitals and small
# letters, then the rarer punctuation of the same texts (inner quotes,
# ellipsis, full stop of numbers, corner brackets), the ASCII signs that
# numbers and Latin words bring with them (per cent, plus, minus, slash,
# equals, at, hash, ampersand, asterisk, tilde, backslash, less and greater,
# dollar) and the signs of numbers (yuan, degree, Celsius, times, divide,
# plus-minus, per mille), and the hanzi zero of dates.  Both main lists take
# these right after the brackets, so the traditional list holds every digit
# and Latin letter too.  Lookalikes among them (the small c o s v w x z) are
# left out by the rule below, as are characters the training fonts do not
# render.  The middle dots (three code points of one shape), the straight
# quotes and the dash are not ranked here: each list keeps the ones its
# encoding's symbol rows give it (the traditional rows have the curly quotes
# and the en dash, which are drawn alike).
FREQUENT_SYMBOLS = (
    [0xFF0C, 0x3002, 0x3001, 0x201C, 0x201D, 0xFF1A, 0x300A, 0x300B, 0xFF08, 0xFF09,
     0xFF1B, 0xFF1F, 0xFF01] +
    list(range(0xFF10, 0xFF1A)) +
    list(range(0xFF21, 0xFF3B)) +
    list(range(0xFF41, 0xFF5B)) +
    [0x2018, 0x2019, 0x2026, 0xFF0E, 0x300C, 0x300D,
     0x300E, 0x300F, 0x3010, 0x3011, 0xFF05, 0xFF0B, 0xFF0D, 0xFF0F, 0xFF1D, 0xFF20,
     0xFF03, 0xFF06, 0xFF0A, 0xFF5E, 0xFF3C, 0xFF1C, 0xFF1E, 0xFF04,
     0xFFE5, 0x00B0, 0x2103, 0x00D7, 0x00F7, 0x00B1, 0x2030, 0x3007])


def is_mixed_box_drawing(cp):
    """Box-drawing characters whose segments mix light and heavy or single and
    double lines: apart from stroke weight they are drawn like a pure form."""
    name = unicodedata.name(chr(cp), "")
    if not name.startswith("BOX DRAWINGS"):
        return False
    return ("LIGHT" in name and "HEAVY" in name) or ("SINGLE" in name and "DOUBLE" in name)


MIXED_BOX_DRAWING = set(cp for cp in range(0x2500, 0x2580) if is_mixed_box_drawing(cp))


def read_charmap(name):
    """Returns [(code point, bytes)] of the charmap in file order (BMP only)."""
    entries = []
    with gzip.open(os.path.join(CHARMAPS, name + ".gz"), "rt", encoding="latin-1") as f:
        for line in f:
            m = re.match(r"<U([0-9A-F]{4,8})>\s+((?:/x[0-9a-f]{2})+)", line)
            if not m:
                continue
            cp = int(m.group(1), 16)
            raw = bytes(int(b, 16) for b in m.group(2).split("/x")[1:])
            entries.append((cp, raw))
    return entries


def read_cmap(path):
    """Code points mapped by face 0 of a TrueType/OpenType file or collection."""
    with open(path, "rb") as f:
        data = f.read()
    offset = 0
    if data[:4] == b"ttcf":
        offset = struct.unpack(">I", data[12:16])[0]
    num_tables = struct.unpack(">H", data[offset + 4:offset + 6])[0]
    cmap = None
    for i in range(num_tables):
        rec = offset + 12 + 16 * i
        tag = data[rec:rec + 4]
        if tag == b"cmap":
            cmap = struct.unpack(">I", data[rec + 8:rec + 12])[0]
    if cmap is None:
        return set()
    codes = set()
    count = struct.unpack(">H", data[cmap + 2:cmap + 4])[0]
    for i in range(count):
        platform, encoding, sub = struct.unpack(">HHI", data[cmap + 4 + 8 * i:cmap + 12 + 8 * i])
        if not ((platform == 3 and encoding in (1, 10)) or platform == 0):
            continue
        base = cmap + sub
        fmt = struct.unpack(">H", data[base:base + 2])[0]
        if fmt == 4:
            segs = struct.unpack(">H", data[base + 6:base + 8])[0] // 2
            ends = struct.unpack(">%dH" % segs, data[base + 14:base + 14 + 2 * segs])
            p = base + 16 + 2 * segs
            starts = struct.unpack(">%dH" % segs, data[p:p + 2 * segs])
            deltas = struct.unpack(">%dh" % segs, data[p + 2 * segs:p + 4 * segs])
            ro_pos = p + 4 * segs
            offsets = struct.unpack(">%dH" % segs, data[ro_pos:ro_pos + 2 * segs])
            for s in range(segs):
                for c in range(starts[s], ends[s] + 1):
                    if c == 0xFFFF:
                        continue
                    if offsets[s] == 0:
                        glyph = (c + deltas[s]) & 0xFFFF
                    else:
                        q = ro_pos + 2 * s + offsets[s] + 2 * (c - starts[s])
                        glyph = struct.unpack(">H", data[q:q + 2])[0]
                        if glyph:
                            glyph = (glyph + deltas[s]) & 0xFFFF
                    if glyph:
                        codes.add(c)
        elif fmt == 12:
            groups = struct.unpack(">I", data[base + 12:base + 16])[0]
            for g in range(groups):
                start, end, glyph = struct.unpack(">III", data[base + 16 + 12 * g:base + 28 + 12 * g])
                for c in range(start, end + 1):
                    if glyph + (c - start):
                        codes.add(c)
    return codes


def coverage():
    """Code point -> number of training designs that map it."""
    designs = {}
    for name, files in TRAINING_DESIGNS.items():
        s = set()
        for path in files:
            s |= read_cmap(path)
        designs[name] = s
    count = {}
    for s in designs.values():
        for c in s:
            count[c] = count.get(c, 0) + 1
    return count


def is_hanzi(cp):
    return 0x3400 <= cp <= 0x4DBF or 0x4E00 <= cp <= 0x9FFF or 0xF900 <= cp <= 0xFAFF


def take(groups, count, rendered, exclude=()):
    """Takes code points from the groups in order, skipping repeats, excluded
    and unrendered ones, until count are taken."""
    out, seen = [], set(exclude)
    for group in groups:
        for cp in group:
            if len(out) == count:
                return out
            if cp in seen or not rendered(cp) or cp > 0xFFFF:
                continue
            seen.add(cp)
            out.append(cp)
    if len(out) != count:
        sys.exit("only %d of %d classes found" % (len(out), count))
    return out


def derive():
    cov = coverage()
    rendered = lambda cp: cov.get(cp, 0) >= MIN_DESIGNS and cp not in (0x3000, 0x20, 0xFFFD)

    gb = [(cp, raw) for cp, raw in read_charmap("GB2312") if len(raw) == 2]
    gb_row = lambda r: [cp for cp, raw in gb if raw[0] - 0xA0 == r]
    level1 = [cp for cp, raw in gb if 16 <= raw[0] - 0xA0 <= 55]
    level2 = [cp for cp, raw in gb if 56 <= raw[0] - 0xA0 <= 87]

    big5 = [(cp, raw) for cp, raw in read_charmap("BIG5") if len(raw) == 2]
    big5_code = lambda raw: raw[0] << 8 | raw[1]
    big5_frequent = [cp for cp, raw in big5 if 0xA440 <= big5_code(raw) <= 0xC67E]
    big5_symbols = [cp for cp, raw in big5 if 0xA140 <= big5_code(raw) <= 0xA3BF]
    big5_all = set(cp for cp, _ in big5)

    # Simplified: symbols first (brackets, the frequent symbols, then GB2312 rows 1, 3, 2, 4, 5, 9,
    # 8, 6, then the GBK symbols outside GB2312 (rows A2, A6, A8, A9), then
    # GB2312 row 7 (Cyrillic, whose capitals are mostly Latin shapes) until the
    # count is reached, lookalikes left out), then the level-1 hanzi in GB2312
    # order.
    gbk = [(cp, raw) for cp, raw in read_charmap("GBK") if len(raw) == 2]
    gb_set = set(cp for cp, _ in gb)
    gbk_symbols = [cp for cp, raw in gbk
                   if raw[0] in (0xA2, 0xA6, 0xA8, 0xA9) and cp not in gb_set and not is_hanzi(cp)]
    sc_symbols = take([BRACKETS, FREQUENT_SYMBOLS] + [gb_row(r) for r in (1, 3, 2, 4, 5, 9, 8, 6)] +
                      [gbk_symbols, gb_row(7)],
                      SIMPLIFIED_CLASSES - 3755, rendered,
                      exclude=(LOOKALIKES | MIXED_BOX_DRAWING) - set(BRACKETS))
    sc_hanzi = take([level1], 3755, rendered)
    simplified = sc_symbols + sc_hanzi

    # Traditional: brackets, the frequent symbols, then the Big5 symbols (A140..A3BF) in Big5 order
    # leaving out the small form variants U+FE50..U+FE6B, which normalise to
    # the shapes of their full-size forms; then the frequent hanzi.
    small_forms = set(range(0xFE50, 0xFE70))
    tc_symbols = take([BRACKETS, FREQUENT_SYMBOLS, big5_symbols], TRADITIONAL_CLASSES - 5401, rendered,
                      exclude=(small_forms | LOOKALIKES | MIXED_BOX_DRAWING) - set(BRACKETS))
    tc_hanzi = take([big5_frequent], 5401, rendered)
    traditional = tc_symbols + tc_hanzi

    # Simplified extension: GB2312 level-2 hanzi, those also in Big5 first
    # (forms shared by both scripts), each part in GB2312 order.
    in_big5 = [cp for cp in level2 if cp in big5_all]
    not_big5 = [cp for cp in level2 if cp not in big5_all]
    sc_ext = take([in_big5, not_big5], SIMPLIFIED_EXTENSION, rendered, exclude=simplified)

    # Hong Kong extension: BMP hanzi of BIG5-HKSCS outside Big5, in
    # BIG5-HKSCS order; then Big5's less frequent hanzi (C940..F9D5) in Big5
    # order to fill the count.
    hk = read_charmap("BIG5-HKSCS")
    hk_outside = [cp for cp, raw in hk if len(raw) == 2 and is_hanzi(cp) and cp not in big5_all]
    big5_rare = [cp for cp, raw in big5 if 0xC940 <= big5_code(raw) <= 0xF9D5]
    hk_ext = take([hk_outside, big5_rare], HONG_KONG_EXTENSION, rendered, exclude=traditional)

    return {
        "simplified.txt": simplified,
        "traditional.txt": traditional,
        "simplified_extension.txt": sc_ext,
        "hongkong_extension.txt": hk_ext,
    }


def format_list(codes):
    return "".join("U+%04X %s\n" % (cp, chr(cp)) for cp in codes)


def main():
    parser = argparse.ArgumentParser()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--out", default=os.path.join(root, "data", "charsets"))
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    lists = derive()
    failed = False
    for name, codes in lists.items():
        path = os.path.join(args.out, name)
        text = format_list(codes)
        if args.check:
            try:
                with open(path, encoding="utf-8") as f:
                    same = f.read() == text
            except OSError:
                same = False
            if not same:
                print("differs: " + path)
                failed = True
        else:
            os.makedirs(args.out, exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            print("%s: %d classes" % (path, len(codes)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
