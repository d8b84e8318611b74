#!/usr/bin/env python3
"""Makes the benchmark inputs, deterministically, into one folder.

  pages-1000.pdf, pages-2000.pdf, pages-4000.pdf
      Every page draws an image of its own: 100 x 96 RGB samples of
      pseudo-random noise under /FlateDecode (29 KB, as incompressible as a
      photograph's JPEG data, and already filtered, so that no writer is
      tempted to compress it again), plus a line of text. Pages sit under
      intermediate /Pages nodes of 50 pages each, the way large producers
      balance their trees. 2,000 pages come to about 58 MB.
  attach-20MiB.bin   20 MiB of pseudo-random bytes (incompressible)
  attach-1KiB.bin    1 KiB of pseudo-random bytes
  array-bomb.pdf     a one-page document of under 2 KB whose object stream
      holds, as an object nothing refers to, an array of a hundred million
      numbers (200 MiB of "0 " compressed twice): both roads must refuse it
      within their memory budgets; the benchmark times how fast they do.

The same seed always gives the same bytes, so runs on different days compare.
Files that already exist with the expected size are kept. Each PDF is checked
with `qpdf --check` once after it is made.

usage: make-inputs.py [OUTDIR]   (default: bench/out beside this script)
"""

import os
import random
import subprocess
import sys
import zlib

PAGE_COUNTS = (1000, 2000, 4000)
IMAGE_W, IMAGE_H = 100, 96          # 28,800 bytes of RGB samples per page
KIDS_PER_NODE = 50
ATTACHMENTS = (("attach-20MiB.bin", 20 * 1024 * 1024), ("attach-1KiB.bin", 1024))


def write_pdf(path, pages, seed):
    rnd = random.Random(seed)
    nodes = (pages + KIDS_PER_NODE - 1) // KIDS_PER_NODE
    # Object numbers: 1 catalog, 2 root /Pages, 3 font, then the intermediate
    # nodes, then three objects per page (page, content, image).
    first_node = 4
    first_page = first_node + nodes
    size = first_page + 3 * pages
    offsets = [0] * size
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        pos = 0

        def put(data):
            nonlocal pos
            f.write(data)
            pos += len(data)

        def obj(num, body, stream=None):
            offsets[num] = pos
            put(b"%d 0 obj\n" % num)
            put(body)
            if stream is not None:
                put(b"\nstream\n")
                put(stream)
                put(b"\nendstream")
            put(b"\nendobj\n")

        put(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
        kids = b" ".join(b"%d 0 R" % (first_node + n) for n in range(nodes))
        obj(2, b"<< /Type /Pages /Kids [ %s ] /Count %d >>" % (kids, pages))
        obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
        for n in range(nodes):
            lo = n * KIDS_PER_NODE
            hi = min(pages, lo + KIDS_PER_NODE)
            kids = b" ".join(b"%d 0 R" % (first_page + 3 * p) for p in range(lo, hi))
            obj(first_node + n,
                b"<< /Type /Pages /Parent 2 0 R /Kids [ %s ] /Count %d >>" % (kids, hi - lo))
        samples = IMAGE_W * IMAGE_H * 3
        for p in range(pages):
            page, content, image = first_page + 3 * p, first_page + 3 * p + 1, first_page + 3 * p + 2
            parent = first_node + p // KIDS_PER_NODE
            obj(page,
                b"<< /Type /Page /Parent %d 0 R /MediaBox [ 0 0 612 792 ] "
                b"/Resources << /Font << /F1 3 0 R >> /XObject << /Im0 %d 0 R >> >> "
                b"/Contents %d 0 R >>" % (parent, image, content))
            text = (b"q 500 0 0 480 56 200 cm /Im0 Do Q\n"
                    b"BT /F1 24 Tf 72 100 Td (Page %d of %d) Tj ET" % (p + 1, pages))
            obj(content, b"<< /Length %d >>" % len(text), text)
            data = zlib.compress(rnd.randbytes(samples), 1)
            obj(image,
                b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>" % (IMAGE_W, IMAGE_H, len(data)),
                data)
        xref = pos
        put(b"xref\n0 %d\n" % size)
        put(b"0000000000 65535 f \n")
        for num in range(1, size):
            put(b"%010d 00000 n \n" % offsets[num])
        put(b"trailer\n<< /Size %d /Root 1 0 R /ID [ <%032x> <%032x> ] >>\n" % (size, seed, seed))
        put(b"startxref\n%d\n%%%%EOF\n" % xref)
    os.replace(tmp, path)


def write_random(path, size, seed):
    rnd = random.Random(seed)
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 20)
            f.write(rnd.randbytes(n))
            left -= n
    os.replace(tmp, path)


def write_array_bomb(path):
    # Member 100 of object stream 6: "[0 0 0 ..." with no closing bracket,
    # so that the array runs to the end of the decoded data.
    pairs = b"100 0 "
    inner = zlib.compressobj(9)
    data = inner.compress(pairs + b"[")
    chunk = b"0 " * (1 << 19)
    for _ in range(200):                      # 200 x 1 MiB of "0 "
        data += inner.compress(chunk)
    data += inner.flush()
    data = zlib.compress(data, 9)
    text = b"BT /F1 24 Tf 72 100 Td (Text beside the array) Tj ET"
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] "
           b"/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        4: b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text),
        5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        6: b"<< /Type /ObjStm /N 1 /First %d /Filter [ /FlateDecode /FlateDecode ] /Length %d >>\n"
           b"stream\n%s\nendstream" % (len(pairs), len(data), data),
    }
    pdf = b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n"
    rows = {0: (0, 0, 65535), 100: (2, 6, 0)}
    for num, body in objects.items():
        rows[num] = (1, len(pdf), 0)
        pdf += b"%d 0 obj\n%s\nendobj\n" % (num, body)
    xref = len(pdf)
    rows[7] = (1, xref, 0)
    index = b" ".join(b"%d 1" % n for n in sorted(rows))
    table = b"".join(bytes([t]) + f2.to_bytes(4, "big") + f3.to_bytes(2, "big")
                     for _, (t, f2, f3) in sorted(rows.items()))
    pdf += (b"7 0 obj\n<< /Type /XRef /Size 101 /W [ 1 4 2 ] /Index [ %s ] /Root 1 0 R /Length %d >>\n"
            b"stream\n%s\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % (index, len(table), table, xref))
    with open(path + ".part", "wb") as f:
        f.write(pdf)
    os.replace(path + ".part", path)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "out")
    os.makedirs(out, exist_ok=True)
    for i, (name, size) in enumerate(ATTACHMENTS):
        path = os.path.join(out, name)
        if not (os.path.exists(path) and os.path.getsize(path) == size):
            write_random(path, size, 7000 + i)
        print(f"{path}: {os.path.getsize(path)} bytes")
    for pages in PAGE_COUNTS:
        path = os.path.join(out, f"pages-{pages}.pdf")
        marker = path + ".ok"   # written after a good check, so a killed run is redone
        if not (os.path.exists(path) and os.path.exists(marker)):
            write_pdf(path, pages, pages)
            subprocess.run(["qpdf", "--check", path], check=True, stdout=subprocess.DEVNULL)
            with open(marker, "w") as f:
                f.write("checked\n")
        print(f"{path}: {os.path.getsize(path)} bytes")
    path = os.path.join(out, "array-bomb.pdf")
    if not os.path.exists(path):
        write_array_bomb(path)
    print(f"{path}: {os.path.getsize(path)} bytes")


if __name__ == "__main__":
    main()
