#!/usr/bin/env python3
"""The console's button images, read back by a GIF decoder of this test's
own (not the generator's writer read backwards): each of the 69 is a
GIF89a of the size its page slot or its name gives, its LZW data decodes
to exactly its pixels, the buttons of different names differ in their
drawing (whatever their colours), the highlighted form is its button's
drawing in other colours, and make_images.py gives the files checked in
and writes pixels that fill its code table as they are.

Usage: images_test.py [unittest arguments]
"""
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

IMAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "console", "images")
SECONDS = 120  # bound for one run of the generator

TOOLS = ["back", "clear", "console", "default", "delete", "exit", "first", "halt", "help",
         "new", "next", "refresh", "restart", "save", "undo"]


def sizes():
    """Every image name and its width and height."""
    expected = {}
    for name in TOOLS:
        for lit in ("", "a"):
            expected[name + lit + ".gif"] = (40, 39)
            expected["l" + name + lit + ".gif"] = (80, 78)
    for lit in ("", "a"):
        expected["property%s.gif" % lit] = (40, 39)
        expected["click%s.gif" % lit] = (36, 45)
    for side in ("left", "right"):
        expected[side + ".gif"] = (16, 16)
        expected["l" + side + ".gif"] = (24, 24)
    expected["im0096c.gif"] = (96, 36)
    return expected


def lzw_decode(data, min_size, count):
    """The first count pixel indices of an LZW code stream (GIF's variant:
    codes read least significant bit first, widened after the table
    reaches each power of two, up to 12 bits)."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    position, size = 0, min_size + 1
    table, previous = None, None
    out = []

    def reset():
        return [[i] for i in range(clear)] + [None, None]

    while True:
        if position + size > len(data) * 8:
            raise ValueError("code stream ends without its end code")
        code = 0
        for bit in range(size):
            at = position + bit
            code |= ((data[at >> 3] >> (at & 7)) & 1) << bit
        position += size
        if code == clear:
            table, previous, size = reset(), None, min_size + 1
            continue
        if table is None:
            raise ValueError("code stream does not start with a clear code")
        if code == end:
            break
        if previous is None:
            if code >= clear:
                raise ValueError("first code %d is not a pixel" % code)
            entry = table[code]
        elif code < len(table) and table[code] is not None:
            entry = table[code]
            if len(table) < 4096:
                table.append(previous + entry[:1])
        elif code == len(table):
            entry = previous + previous[:1]
            table.append(entry)
        else:
            raise ValueError("code %d is past the table's %d entries" % (code, len(table)))
        out.extend(entry)
        previous = entry
        if len(table) == 1 << size and size < 12:
            size += 1
    if len(out) != count:
        raise ValueError("%d pixels decoded for %d" % (len(out), count))
    return out


def decode(data):
    """(width, height, the pixels as RGB tuples, row by row, None where
    transparent) of a one-image GIF89a."""
    if data[:6] != b"GIF89a":
        raise ValueError("not GIF89a: %r" % data[:6])
    width, height = int.from_bytes(data[6:8], "little"), int.from_bytes(data[8:10], "little")
    flags, at = data[10], 13
    colours = []
    if flags & 0x80:
        n = 2 << (flags & 7)
        colours = [tuple(data[at + 3 * i:at + 3 * i + 3]) for i in range(n)]
        at += 3 * n
    transparent, pixels = None, None
    while True:
        kind = data[at]
        if kind == 0x3B:
            break
        if kind == 0x21:
            label = data[at + 1]
            at += 2
            blocks = []
            while data[at]:
                blocks.append(data[at + 1:at + 1 + data[at]])
                at += 1 + data[at]
            at += 1
            if label == 0xF9 and blocks and blocks[0][0] & 1:
                transparent = blocks[0][3]
            continue
        if kind != 0x2C:
            raise ValueError("unknown block 0x%02x" % kind)
        if pixels is not None:
            raise ValueError("a second image")
        left, top = int.from_bytes(data[at + 1:at + 3], "little"), int.from_bytes(data[at + 3:at + 5], "little")
        w, h = int.from_bytes(data[at + 5:at + 7], "little"), int.from_bytes(data[at + 7:at + 9], "little")
        if (left, top, w, h) != (0, 0, width, height) or data[at + 9] & 0xC0:
            raise ValueError("the image does not fill the screen plainly")
        min_size = data[at + 10]
        at += 11
        code = bytearray()
        while data[at]:
            code += data[at + 1:at + 1 + data[at]]
            at += 1 + data[at]
        at += 1
        indices = lzw_decode(bytes(code), min_size, width * height)
        pixels = [None if i == transparent else colours[i] for i in indices]
    if at != len(data) - 1:
        raise ValueError("bytes after the trailer")
    return width, height, pixels


def drawing(pixels):
    """The pixels with each colour replaced by the order of its first
    appearance: what the image shows, its colours aside."""
    seen = {}
    return tuple(seen.setdefault(p, len(seen)) for p in pixels)


def read(name):
    with open(os.path.join(IMAGES, name), "rb") as f:
        return f.read()


class ImagesTest(unittest.TestCase):

    def test_every_image_is_a_gif89a_of_its_size(self):
        expected = sizes()
        self.assertEqual(sorted(n for n in os.listdir(IMAGES) if n.endswith(".gif")),
                         sorted(expected))
        for name, size in sorted(expected.items()):
            with self.subTest(name):
                width, height, pixels = decode(read(name))
                self.assertEqual((width, height), size)
                # A picture, not an empty area.
                self.assertGreaterEqual(len(set(pixels)), 2)

    def test_buttons_of_different_names_differ_and_lit_ones_only_in_colour(self):
        plain = {}
        for name in sizes():
            if name.endswith("a.gif") and name != "im0096c.gif":
                continue
            width, height, pixels = decode(read(name))
            plain[name] = (width, height, drawing(pixels))
        seen = {}
        for name, picture in sorted(plain.items()):
            with self.subTest(name):
                self.assertNotIn(picture, seen, "%s draws what %s draws" % (name, seen.get(picture)))
                seen[picture] = name
        for name in sorted(sizes()):
            if not name.endswith("a.gif") or name == "im0096c.gif":
                continue
            with self.subTest(name):
                base = name[:-5] + ".gif"
                lit, unlit = decode(read(name)), decode(read(base))
                self.assertEqual(lit[:2], unlit[:2])
                self.assertEqual(drawing(lit[2]), drawing(unlit[2]))
                self.assertNotEqual(lit[2], unlit[2])

    def test_large_buttons_are_their_small_ones_drawn_finer(self):
        # Scaled down by two, a large button keeps most of its small one's
        # pixels: the same button, not another one at the size.
        for name in TOOLS:
            with self.subTest(name):
                small = decode(read(name + ".gif"))
                large = decode(read("l" + name + ".gif"))
                same = sum(1 for y in range(39) for x in range(40)
                           if small[2][y * 40 + x] == large[2][(2 * y) * 80 + 2 * x + 1])
                self.assertGreater(same, 0.85 * 40 * 39)

    def test_the_generator_makes_the_files_checked_in(self):
        with tempfile.TemporaryDirectory() as made:
            subprocess.run([sys.executable, os.path.join(IMAGES, "make_images.py"), made],
                           check=True, timeout=SECONDS)
            for name in sorted(sizes()):
                with self.subTest(name):
                    with open(os.path.join(made, name), "rb") as f:
                        self.assertEqual(f.read(), read(name), "run console/images/make_images.py")

    def test_the_writer_starts_its_table_afresh_when_full(self):
        # The buttons never fill the 4096 codes; pixels with no pattern do,
        # so the writer must send a clear code at 12 bits and start over.
        script = importlib.util.spec_from_file_location("make_images",
                                                        os.path.join(IMAGES, "make_images.py"))
        make_images = importlib.util.module_from_spec(script)
        script.loader.exec_module(make_images)
        canvas = make_images.Canvas(200, 150, 1)
        seed = 1
        for row in canvas.pixels:
            for x in range(len(row)):
                seed = (seed * 1103515245 + 12345) % (1 << 31)
                row[x] = (seed >> 16) % 8
        data = make_images.gif(canvas, make_images.palette("blue", False))
        width, height, pixels = decode(data)
        colours = make_images.palette("blue", False)
        expected = [None if i == 0 else (colours[i] >> 16, (colours[i] >> 8) & 0xFF, colours[i] & 0xFF)
                    for row in canvas.pixels for i in row]
        self.assertEqual((width, height), (200, 150))
        self.assertEqual(pixels, expected)

    def test_the_decoder_reads_what_it_should(self):
        # The decoder itself, on hand-made streams: codes widening from 3 to
        # 4 bits, a code that names the entry being made, and damage.
        def pack(codes):
            bits, n, out = 0, 0, bytearray()
            for code, size in codes:
                bits |= code << n
                n += size
            while n > 0:
                out.append(bits & 0xFF)
                bits >>= 8
                n -= 8
            return bytes(out)
        # min size 2: clear 4, end 5, entries from 6; code 6 arrives while
        # entry 6 is being made, and the table's eighth entry widens the codes.
        stream = pack([(4, 3), (1, 3), (6, 3), (0, 3), (5, 4)])
        self.assertEqual(lzw_decode(stream, 2, 4), [1, 1, 1, 0])
        cases = [("no clear first", pack([(1, 3), (5, 3)])),
                 ("a code past the table", pack([(4, 3), (1, 3), (7, 3), (5, 3)])),
                 ("no end code", pack([(4, 3), (1, 3)]))]
        for what, data in cases:
            with self.subTest(what):
                with self.assertRaises(ValueError):
                    lzw_decode(data, 2, 2)


if __name__ == "__main__":
    unittest.main()
