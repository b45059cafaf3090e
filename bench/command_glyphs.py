#!/usr/bin/python3
"""Writes a glyph set for timing `zishi recognize` as a whole command.

COUNT characters of the first level of GB 2312 (cycled), each rendered alone
from the simplified evaluation font at PX pixels with a margin of PX / 8, as
DIR/png/NNNNN.png (8-bit grey) and DIR/pbm/NNNNN.pbm (raw PBM, ink where the
grey level is below 128).
"""
import argparse
import os

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf"


def level_one_ideographs():
    for row in range(0xB0, 0xD8):
        for cell in range(0xA1, 0xFF):
            if row == 0xD7 and cell > 0xF9:
                return
            yield bytes([row, cell]).decode("gb2312")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir")
    parser.add_argument("--count", type=int, default=5000)
    parser.add_argument("--px", type=int, default=48)
    parser.add_argument("--font", default=FONT)
    args = parser.parse_args()
    font = ImageFont.truetype(args.font, args.px)
    chars = list(level_one_ideographs())
    side = args.px + 2 * (args.px // 8)
    for form in ("png", "pbm"):
        os.makedirs(os.path.join(args.dir, form), exist_ok=True)
    for i in range(args.count):
        grey = Image.new("L", (side, side), 255)
        ImageDraw.Draw(grey).text((args.px // 8, args.px // 8), chars[i % len(chars)], font=font, fill=0)
        grey.save(os.path.join(args.dir, "png", "%05d.png" % i))
        grey.point(lambda v: 0 if v < 128 else 255).convert("1").save(
            os.path.join(args.dir, "pbm", "%05d.pbm" % i))
        if (i + 1) % 1000 == 0 or i + 1 == args.count:
            print("\r%d / %d glyphs" % (i + 1, args.count), end="", flush=True)
    print()


if __name__ == "__main__":
    main()
