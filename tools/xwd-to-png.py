#!/usr/bin/env python3
"""Turns an X window dump (xwd's output, on standard input) into a PNG file.

The desktop walk takes its screenshots with xwd, which writes only its own
format; this reads the 24- and 32-bit TrueColor dumps a virtual X server
gives and writes them as an RGB PNG, with nothing but the standard library.
"""
import struct
import sys
import zlib


def read_dump(data):
    if len(data) < 100:
        raise ValueError("too short for a window dump")
    fields = struct.unpack(">25I", data[:100])
    header_size, version = fields[0], fields[1]
    if version != 7:
        raise ValueError("not a version 7 window dump")
    pixmap_format, width, height = fields[2], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    ncolors = fields[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError("only 24- and 32-bit ZPixmap dumps are read")
    if width <= 0 or height <= 0 or width > 16384 or height > 16384:
        raise ValueError("an unlikely size %dx%d" % (width, height))
    start = header_size + ncolors * 12
    if start + bytes_per_line * height > len(data):
        raise ValueError("the pixels are cut off")
    step = bits_per_pixel // 8

    def shift(mask):
        n = 0
        while mask and not mask & 1:
            mask >>= 1
            n += 1
        return n

    shifts = (shift(red_mask), shift(green_mask), shift(blue_mask))
    order = "little" if byte_order == 0 else "big"
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        out = bytearray(width * 3)
        for x in range(width):
            v = int.from_bytes(line[x * step:x * step + step], order)
            out[x * 3] = (v & red_mask) >> shifts[0]
            out[x * 3 + 1] = (v & green_mask) >> shifts[1]
            out[x * 3 + 2] = (v & blue_mask) >> shifts[2]
        rows.append(bytes(out))
    return width, height, rows


def png(width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: xwd ... | xwd-to-png.py OUT.png\n")
        return 2
    try:
        width, height, rows = read_dump(sys.stdin.buffer.read())
    except ValueError as e:
        sys.stderr.write("xwd-to-png: %s\n" % e)
        return 1
    with open(sys.argv[1], "wb") as f:
        f.write(png(width, height, rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
