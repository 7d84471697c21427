#!/usr/bin/env python3
"""Makes a pseudo-translation from a reference language pack, with Python's
struct module, apart from the program's own reader and writer.

usage: pseudo_pack.py REFERENCE OUT LANGID

Every text, hint and list line of REFERENCE is wrapped in "[!" and "!]" and
marked as translated; the format conversions inside stay as they are. The
header gets LANGID, the titles "Pseudo", "[!Pseudo note!]" and "Marks", and a
small flag picture (a 4 x 2 bitmap, red over blue).
"""
import struct
import sys

SIGNATURE = b"ARV LANGUAGE FILE"
TAG_PATH = 528
TAG_ALIGNMENT = 768
TRANSLATED = 32
OPEN, CLOSE = b"[!", b"!]"


def read_records(data):
    if not data.startswith(SIGNATURE):
        raise SystemExit("not a language pack")
    pos = len(SIGNATURE)
    (count,) = struct.unpack_from("<i", data, pos)
    pos += 4
    records = []
    for _ in range(count):
        length, tag = struct.unpack_from("<ii", data, pos)
        payload = data[pos + 8:pos + length]
        (tail,) = struct.unpack_from("<i", data, pos + length)
        if tail != length + 4:
            raise SystemExit("damaged record at %d" % pos)
        records.append([tag, payload])
        pos += length + 4
    return records


def write_records(records):
    out = [SIGNATURE, struct.pack("<i", len(records))]
    for tag, payload in records:
        length = len(payload) + 8
        out.append(struct.pack("<ii", length, tag) + payload + struct.pack("<i", length + 4))
    return b"".join(out)


def wrap(text):
    return OPEN + text + CLOSE if text.strip() else text


def wrap_lines(payload):
    lines = payload.split(b"\r\n")
    return b"\r\n".join(wrap(line) for line in lines)


def flag_bitmap():
    width, height = 4, 2
    rows = []
    for y in range(height):  # bottom row first
        colour = (0xFF, 0x00, 0x00) if y == 0 else (0x00, 0x00, 0xFF)  # blue-green-red
        row = bytes(colour) * width
        rows.append(row + b"\0" * ((4 - len(row) % 4) % 4))
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return head + info + pixels


def main():
    source, target, langid = sys.argv[1], sys.argv[2], int(sys.argv[3], 0)
    records = read_records(open(source, "rb").read())
    (first,) = struct.unpack("<i", records[0][1])
    records[0][1] = struct.pack("<i", (first & ~0xFFFF) | langid)
    records[1][1] = b"Pseudo"
    records[2][1] = wrap(b"Pseudo note")
    records[3][1] = b"Marks"
    records[5][1] = flag_bitmap()
    i = 6
    while i < len(records):
        tag = records[i][0]
        if TAG_PATH < tag <= TAG_PATH + 4:
            i += 1
            if i < len(records) and records[i][0] == TAG_ALIGNMENT:
                i += 1
            for kind in (1, 2, 3):
                if i >= len(records):
                    break
                rtag, payload = records[i]
                if rtag & 0x0F == kind:
                    records[i] = [rtag | TRANSLATED,
                                  wrap_lines(payload) if kind == 3 else wrap(payload)]
                i += 1
        else:
            i += 1
    open(target, "wb").write(write_records(records))


if __name__ == "__main__":
    main()
