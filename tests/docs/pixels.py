"""Reads pixels of a PNG (as the browser writes them) or of a PDF page (through pdftoppm)."""
import collections
import struct
import subprocess
import zlib


def _unfilter(raw, width, height, channels):
    stride = width * channels
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        previous = line
    return rows


class Image:
    """width, height, rows of RGB triples, and how often each colour occurs."""

    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows
        self.colours = collections.Counter(pixel for row in rows for pixel in row)

    def pixel(self, x, y):
        return self.rows[y][x]

    def count_near(self, colour, tolerance=3):
        """Pixels within tolerance of colour, per channel."""
        return sum(n for c, n in self.colours.items()
                   if all(abs(a - b) <= tolerance for a, b in zip(c, colour)))


def read_png(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour_type, _, _, interlace = header
    assert depth == 8 and interlace == 0 and colour_type in (2, 6), header
    channels = 3 if colour_type == 2 else 4
    lines = _unfilter(zlib.decompress(idat), width, height, channels)
    rows = [[tuple(line[i:i + 3]) for i in range(0, len(line), channels)] for line in lines]
    return Image(width, height, rows)


def read_ppm(data):
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos:]
    stride = width * 3
    rows = [list(zip(pixels[y * stride:(y + 1) * stride:3], pixels[y * stride + 1:(y + 1) * stride:3],
                     pixels[y * stride + 2:(y + 1) * stride:3])) for y in range(height)]
    return Image(width, height, rows)


def pdf_pages(pdf_path, dpi=40):
    """Every page of the PDF as an Image."""
    pages, number = [], 1
    while True:
        result = subprocess.run(["pdftoppm", "-r", str(dpi), "-f", str(number), "-l", str(number), pdf_path],
                                capture_output=True)
        if result.returncode != 0 or not result.stdout:
            break
        pages.append(read_ppm(result.stdout))
        number += 1
    return pages


def pdf_page_texts(pdf_path):
    """Text of each page, from pdftotext; pages are separated by form feeds."""
    text = subprocess.run(["pdftotext", "-enc", "UTF-8", pdf_path, "-"], capture_output=True,
                          check=True).stdout.decode("utf-8")
    pages = text.split("\f")
    return pages[:-1] if pages and not pages[-1].strip() else pages
