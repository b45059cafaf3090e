#!/usr/bin/env python3
"""Writes the seeds of the image fuzz targets into corpus/fuzz_image_png and
corpus/fuzz_image_netpbm.

fuzz_image_png puts the PNG signature before each input, so a PNG seed is a
PNG file without its first 8 bytes; fuzz_image_netpbm makes "P" and the form
digit from the first byte ('1' + byte % 7), so a netpbm seed is a file whose
first byte is the form's digit minus '1' (0 for P1 ... 6 for P7) followed by
the file without its first two bytes.  Every seed is small: forms, depths,
transparency, interlacing, and the attacks (declared sizes beyond the bytes,
chunk lengths of 2 GB, cut files, bad headers)."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(kind, data, declared=None):
    length = len(data) if declared is None else declared
    return struct.pack('>I', length) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, depth, colour, rows, interlace=0, extra=b'', cut=None):
    """A PNG without its signature; rows is the raw filtered data."""
    body = chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, interlace))
    body += extra + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
    return body if cut is None else body[:cut]


def raw_rows(width, height, bytes_per_pixel, fill):
    row = b'\x00' + bytes([fill]) * (width * bytes_per_pixel)
    return row * height


def adam7_rows(width, height):
    """Raw data of an interlaced 8-bit grey picture: each pass's rows."""
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    out = b''
    for x0, y0, dx, dy in passes:
        w = (width - x0 + dx - 1) // dx if width > x0 else 0
        h = (height - y0 + dy - 1) // dy if height > y0 else 0
        if w == 0 or h == 0:
            continue
        for y in range(h):
            out += b'\x00' + bytes((x * 29 + y * 7) % 256 for x in range(w))
    return out


def png_seeds():
    seeds = {
        'grey8': png(8, 8, 8, 0, raw_rows(8, 8, 1, 0x80)),
        'grey1': png(16, 4, 1, 0, raw_rows(2, 4, 1, 0x5A)),
        'grey16': png(4, 4, 16, 0, raw_rows(4, 4, 2, 0x40)),
        'grey-alpha': png(4, 4, 8, 4, raw_rows(4, 4, 2, 0x7F)),
        'rgb': png(4, 4, 8, 2, raw_rows(4, 4, 3, 0x30)),
        'rgba16': png(2, 2, 16, 6, raw_rows(2, 2, 8, 0x99)),
        'palette-trns': png(4, 4, 8, 3, raw_rows(4, 4, 1, 1),
                            extra=chunk(b'PLTE', b'\x00\x00\x00\xff\xff\xff') + chunk(b'tRNS', b'\x80')),
        'interlaced': png(9, 9, 8, 0, adam7_rows(9, 9), interlace=1),
        'wide-row': png(65534, 1, 1, 0, b'\x00' + b'\xff' * 8192),
        'side-too-large': png(65536, 1, 8, 0, raw_rows(16, 1, 1, 0xFF)),
        'declared-beyond-bytes': png(4000, 4000, 8, 0, raw_rows(8, 1, 1, 0xFF)),
        'cut-idat': png(8, 8, 8, 0, raw_rows(8, 8, 1, 0x10), cut=40),
        'bad-crc': png(8, 8, 8, 0, raw_rows(8, 8, 1, 0x10))[:20] + b'\x00\x00\x00\x00',
    }
    for kind in (b'tEXt', b'zTXt', b'iTXt', b'sPLT', b'iCCP'):
        header = chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 1, 8, 0, 0, 0, 0))
        seeds['bomb-' + kind.decode()] = header + chunk(kind, b'key\0v', declared=0x7FFFFFF0)
    return seeds


def netpbm(text):
    """A netpbm file as the target's input: the form byte, then the rest."""
    data = text if isinstance(text, bytes) else text.encode('latin-1')
    assert data[0:1] == b'P'
    return bytes([data[1] - ord('1')]) + data[2:]


def netpbm_seeds():
    return {
        'p1': netpbm('P1\n# c\n4 2\n1 0 1 0\n0 1 0 1\n'),
        'p1-packed': netpbm('P1 4 2 10100101\n'),
        'p2-16bit': netpbm('P2 2 2 65535 0 65535 30000 9\n'),
        'p3': netpbm('P3 1 2 255 255 0 0 0 0 255\n'),
        'p4': netpbm(b'P4 8 2\n\xa5\x5a'),
        'p5': netpbm(b'P5 2 2 255\n\x00\x40\x80\xff'),
        'p6': netpbm(b'P6 1 1 100\n\x10\x20\x30'),
        'p7-grey-alpha': netpbm(b'P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n'
                                b'\x00\xff\xff\x00'),
        'p7-rgba': netpbm(b'P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n\x10\x20\x30\x80'),
        'p7-bad-height': netpbm(b'P7\nWIDTH 2\nHEIGHT x\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x00\x00'),
        'p7-unknown-key': netpbm(b'P7\nWIDTH 2\nCOLOUR 1\nENDHDR\n'),
        # libnetpbm keeps a byte of a bare tuple type line; two with values are read.
        'p7-tuple-type-bare': netpbm(b'P7\nWIDTH 4\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nTUPLTYPE\nENDHDR\n' + bytes(16)),
        'p7-tuple-type-twice': netpbm(b'P7\nWIDTH 4\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE A\nTUPLTYPE B\nENDHDR\n'
                                      + bytes(8)),
        'p7-depth-5': netpbm(b'P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n\x00\x00\x00\x00\x00'),
        'p5-declared-huge': netpbm(b'P5 60000 60000 255\n\xff\xff'),
        'p5-declared-beyond-bytes': netpbm(b'P5 4000 4000 255\n\xff\xff'),
        'p5-cut': netpbm(b'P5 4 4 255\n\x00\x00'),
        'p2-maxval-too-large': netpbm('P2 1 1 70000\n5\n'),
        'p1-bad-digit': netpbm('P1 2 1\n1 7\n'),
        'p2-zero-width': netpbm('P2 0 4 255\n'),
    }


def write(folder, seeds):
    path = os.path.join(HERE, 'corpus', folder)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, name), 'wb') as out:
            out.write(data)


if __name__ == '__main__':
    write('fuzz_image_png', png_seeds())
    write('fuzz_image_netpbm', netpbm_seeds())
