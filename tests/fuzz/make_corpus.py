#!/usr/bin/env python3
"""Writes the seed inputs of the two fuzz targets into corpus/<target>/.

The input layouts are described at the top of fuzz_load.cpp and
fuzz_recognize.cpp.  Run from anywhere; existing seeds of the same names are
overwritten, other files (inputs found by fuzzing) are left alone."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
KINDS = {0: 0, 1: 1, 5: 2, 10: 3}
CLASSES = {0: 4390, 1: 5549, 5: 4390, 10: 5549}
FILES = ["code", "tree", "print", "ratio", "dist", "ext", "user"]


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


# ---------------------------------------------------------------- fuzz_load

def seeded(kind, method, dist=False, user=False, seed=0, users=0, patches=()):
    mode = 0x80 | KINDS[kind] | (method << 2) | (0x20 if dist else 0) | (0x40 if user else 0)
    out = bytearray([mode, seed, users])
    for p in patches:
        out += p
    return out


def patch(file, op, block, offset, value, remove=False):
    head = FILES.index(file) | (op << 3) | (0x20 if remove else 0)
    return bytes([head, block]) + struct.pack("<I", offset)[:3] + struct.pack("<I", value & 0xFFFFFFFF)


XOR, SET, CUT, SET16 = 0, 1, 2, 3
NAN, INF, NEG_INF = 0x7FC00000, 0x7F800000, 0xFF800000


def raw(kind, files, failing=0):
    """files: dict name -> bytes (present files only)."""
    mask = 0
    lengths = b""
    body = b""
    for i, name in enumerate(FILES):
        data = files.get(name)
        if data is not None:
            mask |= 1 << i
            body += data
        lengths += struct.pack("<I", len(data) if data is not None else 0)[:3]
    return bytes([KINDS[kind] | (failing << 2), mask]) + lengths + body


def valid_tree(classes):
    centres = bytes(300 * 40)
    members = []
    offsets = []
    for c in range(300):
        offsets.append(len(members))
        members += [i for i in range(classes) if i % 300 == c]
        members.append(0xFFFF)
    members += [0xFFFF] * (classes + 300 - len(members))
    return centres + struct.pack("<%dH" % len(members), *members) + \
        struct.pack("<300h", *offsets)


def load_seeds():
    t = "fuzz_load"
    # Every kind and fine method, unpatched; the optional files on some.
    for kind in (0, 1, 5, 10):
        for method in range(6):
            dist = (kind + method) % 2 == 0
            user = method in (1, 4)
            write(t, "seeded-k%02d-m%d" % (kind, method),
                  seeded(kind, method, dist=dist, user=user, users=10))
    # Patches of one kind-0 model (method 2: every print block is there).
    k, m = 0, 2
    cases = {
        "nan-projection": [patch("print", SET, 2, 0, NAN), patch("print", SET, 2, 4000, INF)],
        "nan-weights": [patch("print", SET, 5, 0, NAN), patch("print", SET, 5, 80, NEG_INF)],
        "nan-scale": [patch("print", SET, 6, 0, NAN)],
        "inf-diagonal-constant": [patch("print", SET, 7, 96, INF)],
        "zero-divisors": [patch("print", SET, 7, 0, 0), patch("print", SET, 7, 4, 0)],
        "nan-ratios": [patch("ratio", SET, 0, 0, NAN), patch("ratio", SET, 1, 8, INF)],
        "header-refused": [patch("print", SET, 0, 0, 4390), patch("print", SET, 1, 0, 1)],
        "header-negative": [patch("print", SET, 0, 0, 0xFFFFFFFF)],
        "header-method0-tail": [patch("print", SET, 0, 0, 0), patch("print", SET, 1, 0, 0)],
        "code-ffff": [patch("code", SET16, 0, 0, 0xFFFF), patch("code", SET16, 0, 2, 0xFFFF)],
        "tree-offset-out": [patch("tree", SET16, 2, 0, 0x7FFF)],
        "tree-offset-negative": [patch("tree", SET16, 2, 10, 0x8000)],
        "tree-member-out": [patch("tree", SET16, 1, 0, 4390)],
        "tree-no-end": [patch("tree", SET, 1, 8776, 0x00010001), patch("tree", SET, 1, 8772, 0x00010001)],
        "tree-centres-extreme": [patch("tree", SET, 0, 0, 0x80007FFF)],
        "means-extreme": [patch("print", SET, 3, 0, 0x80007FFF)],
        "axes-extreme": [patch("print", SET, 4, 0, 0x807F807F)],
        "cut-code": [patch("code", CUT, 0, 8779, 0)],
        "cut-tree": [patch("tree", CUT, 2, 599, 0)],
        "cut-print-header": [patch("print", CUT, 1, 3, 0)],
        "cut-print-scale": [patch("print", CUT, 6, 3, 0)],
        "cut-print-diagonal": [patch("print", CUT, 7, 9999, 0)],
        "cut-ratio": [patch("ratio", CUT, 1, 17559, 0)],
        "remove-code": [patch("code", SET16, 0, 0, 0, remove=True)],
        "remove-print": [patch("print", SET16, 0, 0, 0, remove=True)],
        "remove-ratio": [patch("ratio", SET16, 0, 0, 0, remove=True)],
    }
    for name, patches in cases.items():
        write(t, "patched-k00-m2-" + name, seeded(k, m, patches=patches))
    # Optional files: distance ratios, users, extension.
    write(t, "patched-k00-m0-dist-nan", seeded(0, 0, dist=True,
          patches=[patch("dist", SET, 0, 12, NAN), patch("dist", SET, 0, 32, INF)]))
    write(t, "patched-k00-m0-dist-cut", seeded(0, 0, dist=True, patches=[patch("dist", CUT, 0, 87799, 0)]))
    write(t, "patched-k00-m0-users-1024", seeded(0, 0, user=True, users=255))
    write(t, "patched-k00-m0-users-cut", seeded(0, 0, user=True, users=255,
          patches=[patch("user", CUT, 1, 196607, 0)]))
    write(t, "patched-k00-m0-users-short-table", seeded(0, 0, user=True, users=3,
          patches=[patch("user", CUT, 0, 2047, 0)]))
    write(t, "patched-k00-m0-users-first-end", seeded(0, 0, user=True, users=3,
          patches=[patch("user", SET16, 0, 0, 0xFFFF)]))
    write(t, "patched-k00-m0-users-extreme", seeded(0, 0, user=True, users=3,
          patches=[patch("user", SET, 1, 0, 0x80007FFF)]))
    write(t, "patched-k05-m0-ext-ffff", seeded(5, 0, patches=[patch("code", SET16, 1, 0, 0xFFFF)]))
    write(t, "patched-k05-m0-ext-cut", seeded(5, 0, patches=[patch("ext", CUT, 0, 481727, 0)]))
    write(t, "patched-k05-m0-ext-remove", seeded(5, 0, patches=[patch("ext", SET16, 0, 0, 0, remove=True)]))
    write(t, "patched-k05-m0-ext-extreme", seeded(5, 0, patches=[patch("ext", SET, 0, 0, 0x80007FFF)]))
    write(t, "patched-k05-m0-code-no-ext", seeded(5, 0, patches=[patch("code", CUT, 1, 0, 0)]))
    # Each allocation of a load with every optional file failing in turn.
    for n in range(1, 21):
        write(t, "nomem-k05-m3-%02d" % n, seeded(5, 3, dist=True, user=True, users=10, seed=n << 3))
    write(t, "nomem-raw-01", raw(0, {}, failing=1))
    # Raw files: nothing, short files, a valid code file and tree with a short print file.
    write(t, "raw-empty", b"")
    write(t, "raw-none", raw(0, {}))
    write(t, "raw-short-code", raw(1, {"code": b"\x00\x4e" * 100}))
    code = struct.pack("<4390H", *[0x4E00 + i for i in range(4390)])
    tree = valid_tree(4390)
    write(t, "raw-k00-short-print", raw(0, {"code": code, "tree": tree,
                                           "print": struct.pack("<ii", 0, 0) + bytes(64)}))
    write(t, "raw-k00-refused-print", raw(0, {"code": code, "tree": tree,
                                             "print": struct.pack("<ii", 10, 10)}))
    write(t, "raw-k00-no-print", raw(0, {"code": code, "tree": tree}))


# ----------------------------------------------------------- fuzz_recognize

def hostile(v):
    """Encodes v for ByteReader::HostileInt."""
    if 0 <= v < 0x80:
        return bytes([v])
    if 0 <= v < 0x4000:
        return bytes([0x80 | (v >> 8), v & 0xFF])
    return b"\xE0" + struct.pack("<I", v & 0xFFFFFFFF)


def request(setup, kind=0, options=0, null_rows=False, failing=0, top=2, height=30, left=3, width=28,
            e1=31, e2=30, pixels=b"\x3C\x66\xFF\x81\x18\x7E", invalid=None):
    kind_byte = KINDS[kind] if invalid is None else 0xF0 | invalid
    out = bytes([setup, kind_byte, options, (1 if null_rows else 0) | (failing << 1)])
    for v in (top, height, left, width, e1, e2):
        out += hostile(v)
    return out + pixels


def recognize_seeds():
    t = "fuzz_recognize"
    setup_kinds = [0, 0, 1, 1, 5, 5, 10, 10]
    for s in range(8):
        write(t, "setup%d-glyph" % s, request(s, kind=setup_kinds[s]))
        write(t, "setup%d-vertical" % s, request(s, kind=setup_kinds[s], options=0xFD))
    for s in (0, 4, 5):
        for n in (1, 2, 3):
            write(t, "nomem-setup%d-%d" % (s, n), request(s, kind=setup_kinds[s], failing=n))
    write(t, "setup8-no-model", request(8))
    write(t, "setup8-no-model-refused", request(8, options=2))
    write(t, "kind-mismatch", request(0, kind=10))
    write(t, "kind-invalid-2", request(1, invalid=0))
    write(t, "kind-invalid-int-min", request(1, invalid=10))
    write(t, "options-reserved", request(2, options=0x02))
    write(t, "options-high-bits", request(2, options=0xFC))
    write(t, "empty-box", request(0, height=0, width=0))
    write(t, "empty-box-null-rows", request(4, height=0, width=0, null_rows=True))
    write(t, "empty-box-negative", request(6, top=-5 & 0xFFFFFFFF, height=0, left=-9 & 0xFFFFFFFF, width=0))
    write(t, "null-rows", request(0, null_rows=True))
    write(t, "negative-top", request(3, top=-1 & 0xFFFFFFFF))
    write(t, "negative-left", request(3, left=0x80000000))
    write(t, "box-taller-than-side", request(5, height=40, e1=30, e2=20))
    write(t, "box-wider-than-side", request(5, width=40, e1=30, e2=38))
    write(t, "box-equal-side", request(7, height=32, width=32, e1=31, e2=-1 & 0xFFFFFFFF))
    write(t, "extents-minus-one", request(0, height=1, width=1, e1=-1 & 0xFFFFFFFF, e2=-1 & 0xFFFFFFFF))
    write(t, "extents-minus-two", request(0, e1=-2 & 0xFFFFFFFF, e2=-2 & 0xFFFFFFFF))
    write(t, "extent-65535", request(1, e1=65535, e2=3))
    write(t, "extent-int-max", request(1, e1=0x7FFFFFFF, e2=0x80000000))
    write(t, "extent-large-small-box", request(2, e1=20000, e2=5))
    write(t, "far-box", request(3, top=0x7FFFFF00, height=20, left=0x7FFFF000, width=20))
    write(t, "wrapping-bottom", request(4, top=0x7FFFFFF0, height=0x20))
    write(t, "wide-row", request(5, top=0, height=2, left=5, width=5000, e1=5000, e2=0))
    write(t, "tall-column", request(6, top=1, height=3000, left=7, width=1, e1=3000, e2=0))
    write(t, "unaligned-one-byte", request(7, top=0, height=9, left=9, width=3, e1=8, e2=8))
    write(t, "solid-ink", request(0, height=48, width=48, e1=47, e2=47, pixels=b"\xFF"))
    write(t, "no-ink", request(1, height=48, width=48, e1=47, e2=47, pixels=b"\x00"))
    write(t, "thin-line", request(4, height=1, width=40, e1=40, e2=0, pixels=b"\xFF"))


if __name__ == "__main__":
    load_seeds()
    recognize_seeds()
