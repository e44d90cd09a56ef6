#!/usr/bin/env python3
"""Draws the console's button images into this directory (or the one given).

    python3 console/images/make_images.py [directory]

Every button is a rounded tile with a pictogram above its name; the "a"
form is the same tile lit up (a brighter face and an amber rim), the "l"
form the same drawing at twice the resolution, which the pages show in the
same 40 by 39 slot, so that it stays sharp on dense screens. The pictograms
are shapes measured in the small button's pixels and sampled at each
pixel's centre; the words come from the bitmap font below, each pixel
doubled in the large form. The GIF89a writer (a global colour table,
colour 0 transparent, one LZW-coded image) is at the end.

Python 3's standard library only; the output depends on nothing but this
script, so running it again gives the same bytes.
"""
import math
import os
import sys

# --- The font ---------------------------------------------------------------
# Rows 0-6 from the top of a capital to the baseline, 7-8 the descender; a
# lower-case letter starts on row 2. Glyphs are as wide as their rows.
FONT = {
    "B": ["###.", "#..#", "#..#", "###.", "#..#", "#..#", "###."],
    "C": [".###", "#...", "#...", "#...", "#...", "#...", ".###"],
    "D": ["###.", "#..#", "#..#", "#..#", "#..#", "#..#", "###."],
    "E": ["####", "#...", "#...", "###.", "#...", "#...", "####"],
    "F": ["####", "#...", "#...", "###.", "#...", "#...", "#..."],
    "H": ["#..#", "#..#", "#..#", "####", "#..#", "#..#", "#..#"],
    "N": ["#..#", "##.#", "##.#", "#.##", "#.##", "#..#", "#..#"],
    "P": ["##.", "#.#", "#.#", "##.", "#..", "#..", "#.."],
    "R": ["###.", "#..#", "#..#", "###.", "#.#.", "#..#", "#..#"],
    "S": [".###", "#...", "#...", ".##.", "...#", "...#", "###."],
    "U": ["#..#", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."],
    "?": [".##.", "#..#", "...#", "..#.", ".#..", "....", ".#.."],
    "a": ["...", "...", "##.", "..#", ".##", "#.#", ".##"],
    "c": ["...", "...", ".##", "#..", "#..", "#..", ".##"],
    "d": ["..#", "..#", ".##", "#.#", "#.#", "#.#", ".##"],
    "e": ["...", "...", ".#.", "#.#", "###", "#..", ".##"],
    "f": [".##", "#..", "###", "#..", "#..", "#..", "#.."],
    "h": ["#..", "#..", "##.", "#.#", "#.#", "#.#", "#.#"],
    "i": ["#", ".", "#", "#", "#", "#", "#"],
    "k": ["#..", "#..", "#.#", "#.#", "##.", "#.#", "#.#"],
    "l": ["#", "#", "#", "#", "#", "#", "#"],
    "n": ["...", "...", "##.", "#.#", "#.#", "#.#", "#.#"],
    "o": ["...", "...", ".#.", "#.#", "#.#", "#.#", ".#."],
    "p": ["...", "...", "##.", "#.#", "#.#", "##.", "#..", "#..", "#.."],
    "r": ["...", "...", "#.#", "##.", "#..", "#..", "#.."],
    "s": ["...", "...", ".##", "#..", ".#.", "..#", "##."],
    "t": [".#.", ".#.", "###", ".#.", ".#.", ".#.", "..#"],
    "u": ["...", "...", "#.#", "#.#", "#.#", "#.#", ".##"],
    "v": ["...", "...", "#.#", "#.#", "#.#", ".#.", ".#."],
    "w": ["...", "...", "#...#", "#...#", "#.#.#", "#.#.#", ".#.#."],
    "x": ["...", "...", "#.#", "#.#", ".#.", "#.#", "#.#"],
}
CAP = 7  # rows from the top of a capital to the baseline


def text_width(word, gap=1):
    return sum(len(FONT[c][0]) for c in word) + gap * (len(word) - 1)


# --- Shapes, in the small image's pixels ------------------------------------

def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def polygon(*points):
    def inside(x, y):
        hit = False
        for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                hit = not hit
        return hit
    return inside


def line(ax, ay, bx, by, width):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= width * width / 4
    return inside


def arc(cx, cy, r, width, start, end):
    """A ring's stretch from start to end degrees, clockwise on the screen
    (0 is to the right, 90 straight down)."""
    def inside(x, y):
        if abs(math.hypot(x - cx, y - cy) - r) > width / 2:
            return False
        angle = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return (angle - start) % 360 <= (end - start) % 360
    return inside


def head(tipx, tipy, angle, size):
    """An arrowhead whose tip points along angle (degrees, as for arc)."""
    a = math.radians(angle)
    ux, uy = math.cos(a), math.sin(a)
    bx, by = tipx - ux * size, tipy - uy * size
    return polygon((tipx, tipy), (bx - uy * size * 0.8, by + ux * size * 0.8),
                   (bx + uy * size * 0.8, by - ux * size * 0.8))


def arc_end(cx, cy, r, angle):
    a = math.radians(angle)
    return cx + r * math.cos(a), cy + r * math.sin(a)


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(shape, hole):
    return lambda x, y: shape(x, y) and not hole(x, y)


# --- Colours ----------------------------------------------------------------
# 0 transparent; 1 rim; 2 face; 3 the face's lighter top; 4 ink (pictogram
# and word); 5 accent; 6 a darker detail of the pictogram; 7 unused.
CLEAR, RIM, FACE, GLOSS, INK, ACCENT, DETAIL = range(7)
SCHEMES = {
    "blue": (0x0D3C66, 0x1769AA, 0x2A80C6),
    "green": (0x1B4D1E, 0x2E7D32, 0x43964A),
    "red": (0x6B1410, 0xB3261E, 0xCB4038),
}
LIT = {"blue": (0x2B8FE0, 0x56AEF0), "green": (0x3FA045, 0x62BC68),
       "red": (0xD8473D, 0xEA6B60)}
AMBER = 0xFFB000


def palette(scheme, lit):
    rim, face, gloss = SCHEMES[scheme]
    if lit:
        rim = AMBER
        face, gloss = LIT[scheme]
    return [0x87CEFA, rim, face, gloss, 0xFFFFFF, 0xFFD43B, 0x0A2A4A, 0x000000]


# --- Pictograms, in a 20 by 20 box from (10, 3) ------------------------------

def gear():
    def teeth(x, y):
        d = math.hypot(x - 20, y - 13)
        angle = math.degrees(math.atan2(y - 13, x - 20)) % 45
        return d <= 6.8 or (d <= 9.5 and (angle <= 10 or angle >= 35))
    return [(INK, minus(teeth, disc(20, 13, 3)))]


PICTOGRAMS = {
    "back": lambda: [(INK, polygon((10, 13), (19, 4), (19, 9.5), (29.5, 9.5), (29.5, 16.5),
                                   (19, 16.5), (19, 22)))],
    "next": lambda: [(INK, polygon((13, 3.5), (28, 13), (13, 22.5)))],
    "first": lambda: [(INK, union(box(11, 4, 14, 22), polygon((29, 4), (15.5, 13), (29, 22))))],
    "save": lambda: [(INK, rounded(11, 4, 29, 22, 1.5)),
                     (DETAIL, box(15, 4, 25, 10)), (INK, box(21, 5.5, 23, 8.5)),
                     (ACCENT, box(13.5, 14, 26.5, 22))],
    "default": gear,
    "undo": lambda: [(INK, union(arc(20, 14, 6.5, 3, 270, 90), line(20, 20.5, 13, 20.5, 3),
                                 polygon((10, 7.5), (16.5, 2.5), (16.5, 12.5)),
                                 box(16, 6, 20.5, 9)))],
    "restart": lambda: [(INK, union(arc(20, 13, 7.5, 3, 300, 240),
                                    head(*arc_end(20, 13, 7.5, 240), 240 + 90, 5.5))),
                        (ACCENT, box(19, 2.5, 21, 9))],
    "refresh": lambda: [(INK, union(arc(20, 13, 7.5, 3, 200, 340),
                                    head(*arc_end(20, 13, 7.5, 340), 340 + 90, 5),
                                    arc(20, 13, 7.5, 3, 20, 160),
                                    head(*arc_end(20, 13, 7.5, 160), 160 + 90, 5)))],
    "console": lambda: [(INK, rounded(10, 3.5, 30, 18.5, 1.5)), (DETAIL, box(12, 5.5, 28, 16.5)),
                        (ACCENT, union(line(14, 8, 17, 11, 1.6), line(17, 11, 14, 14, 1.6),
                                       box(18.5, 13.2, 23, 14.6))),
                        (INK, union(box(18, 18.5, 22, 20.5), box(14, 20.5, 26, 22.5)))],
    "halt": lambda: [(INK, polygon(*[(20 + 10 * math.cos(math.radians(22.5 + 45 * k)),
                                      13 + 10 * math.sin(math.radians(22.5 + 45 * k)))
                                     for k in range(8)])),
                     (FACE, box(14, 11.5, 26, 14.5))],
    "exit": lambda: [(INK, minus(box(10.5, 3.5, 20.5, 22.5), box(12.5, 5.5, 18.5, 22.5))),
                     (ACCENT, box(12.5, 5.5, 18.5, 22.5)),
                     (INK, union(box(15, 11.5, 25, 14.5), polygon((30, 13), (24, 7.5), (24, 18.5))))],
    "help": lambda: [(INK, disc(20, 13, 10)), (FACE, disc(20, 13, 8))],
    "new": lambda: [(INK, polygon((12, 3), (22, 3), (27, 8), (27, 23), (12, 23))),
                    (DETAIL, polygon((22, 3), (22, 8), (27, 8))),
                    (ACCENT, union(box(19.5, 11, 22.5, 21), box(16, 14.5, 26, 17.5)))],
    "delete": lambda: [(INK, union(box(11, 5.5, 29, 7.5), box(17, 3, 23, 5.5),
                                   polygon((13, 9), (27, 9), (25.5, 23), (14.5, 23)))),
                       (DETAIL, union(box(16.5, 11, 17.7, 20.5), box(19.4, 11, 20.6, 20.5),
                                      box(22.3, 11, 23.5, 20.5)))],
    "clear": lambda: [(INK, polygon((10.5, 15), (19, 6.5), (29.5, 17), (23.5, 23), (16.5, 23))),
                      (ACCENT, polygon((10.5, 15), (15, 10.5), (25.5, 21), (23.5, 23),
                                       (16.5, 23)))],
    "property": lambda: [(INK, union(box(10, 6, 30, 7.5), box(10, 12, 30, 13.5),
                                     box(10, 18, 30, 19.5))),
                         (ACCENT, union(disc(14.5, 6.75, 2.7), disc(24.5, 12.75, 2.7),
                                        disc(18, 18.75, 2.7)))],
    "click": lambda: [(INK, polygon((12, 4), (12, 24), (16.5, 19.5), (20, 27), (23, 25.5),
                                    (19.5, 18.5), (25.5, 18.5)))],
}
WORDS = {"back": "Back", "save": "Save", "default": "Default", "undo": "Undo",
         "console": "Console", "halt": "Halt", "restart": "Restart", "exit": "Exit",
         "help": "Help", "new": "New", "delete": "Delete", "first": "First", "next": "Next",
         "clear": "Clear", "refresh": "Refresh", "property": "Properties", "click": "Click"}
SCHEME_OF = {"save": "green", "halt": "red", "delete": "red"}


# --- Drawing ----------------------------------------------------------------

class Canvas:
    def __init__(self, width, height, scale):
        self.width, self.height, self.scale = width * scale, height * scale, scale
        self.pixels = [[CLEAR] * self.width for _ in range(self.height)]

    def fill(self, colour, shape):
        s = self.scale
        for py in range(self.height):
            row = self.pixels[py]
            for px in range(self.width):
                if shape((px + 0.5) / s, (py + 0.5) / s):
                    row[px] = colour

    def text(self, word, left, top, colour, size=1, gap=1):
        """The word with the top of its capitals at (left, top), each font
        pixel size small pixels wide and gap small pixels between letters."""
        s = self.scale * size
        x = left * self.scale
        for c in word:
            glyph = FONT[c]
            for gy, row in enumerate(glyph):
                for gx, bit in enumerate(row):
                    if bit == "#":
                        for dy in range(s):
                            for dx in range(s):
                                self.pixels[top * self.scale + gy * s + dy][x + gx * s + dx] = colour
            x += len(glyph[0]) * s + gap * self.scale


def tile(canvas, width, height):
    canvas.fill(RIM, rounded(0, 0, width, height, 6))
    canvas.fill(FACE, rounded(1, 1, width - 1, height - 1, 5))
    canvas.fill(GLOSS, lambda x, y: y < height * 0.4 and rounded(1, 1, width - 1, height - 1, 5)(x, y))


def button(name, scale):
    """A tool button: 40 by 39, or the main menu's 36 by 45 click button."""
    width, height = (36, 45) if name == "click" else (40, 39)
    canvas = Canvas(width, height, scale)
    tile(canvas, width, height)
    dx, dy = (width - 40) / 2, (1 if name == "click" else 0)
    for colour, shape in PICTOGRAMS[name]():
        canvas.fill(colour, lambda x, y, s=shape: s(x - dx, y - dy))
    if name == "help":
        canvas.text("?", 16, 6, INK, size=2, gap=2)
    word = WORDS[name]
    top = height - (12 if name == "click" else 14)
    canvas.text(word, (width - text_width(word)) // 2 + (width - text_width(word)) % 2, top, INK)
    return canvas


def cap(side, size):
    """The ends of a tool bar: a bracket, opening towards the buttons."""
    canvas = Canvas(size, size, 1)
    stroke = size / 5
    bracket = union(box(size * 0.3, 1, size * 0.3 + stroke, size - 1),
                    box(size * 0.3, 1, size * 0.75, 1 + stroke),
                    box(size * 0.3, size - 1 - stroke, size * 0.75, size - 1))
    shape = bracket if side == "left" else (lambda x, y: bracket(size - x, y))
    canvas.fill(FACE, shape)
    return canvas


def logo():
    """The footer's 96 by 36 logo: the product's mark and its name."""
    canvas = Canvas(96, 36, 1)
    k = 28 / 64  # the mark of sample/webpages/dorvel.svg, 64 units, in 28 pixels
    ox, oy = 2, 4
    canvas.fill(FACE, rounded(ox + 2 * k, oy + 2 * k, ox + 62 * k, oy + 62 * k, 12 * k))
    w = 6 * k
    canvas.fill(INK, union(line(ox + 18 * k, oy + 16 * k, ox + 18 * k, oy + 48 * k, w),
                           line(ox + 18 * k, oy + 16 * k, ox + 30 * k, oy + 16 * k, w),
                           line(ox + 18 * k, oy + 48 * k, ox + 30 * k, oy + 48 * k, w),
                           arc(ox + 30 * k, oy + 32 * k, 16 * k, w, 270, 90)))
    canvas.text("Dorvel", 33, 8, RIM, size=3, gap=2)
    return canvas


# --- GIF89a -----------------------------------------------------------------

def lzw(pixels, min_size):
    """The LZW code stream of the pixel indices, packed least significant
    bit first, as GIF data sub-blocks would carry it."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    out, bits, nbits = bytearray(), 0, 0

    def emit(code, size):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    size, following, table = min_size + 1, end + 1, {}
    emit(clear, size)
    prefix = pixels[0]
    for p in pixels[1:]:
        if (prefix, p) in table:
            prefix = table[(prefix, p)]
            continue
        emit(prefix, size)
        if following < 4096:
            table[(prefix, p)] = following
            # The reader adds this entry one code later: it widens its
            # codes when the entry it adds reaches the next power of two.
            if following == 1 << size and size < 12:
                size += 1
            following += 1
        else:
            emit(clear, size)
            size, following, table = min_size + 1, end + 1, {}
        prefix = p
    emit(prefix, size)
    if following == 1 << size and size < 12:
        size += 1
    emit(end, size)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def gif(canvas, colours):
    width, height = canvas.width, canvas.height
    data = bytearray(b"GIF89a")
    data += width.to_bytes(2, "little") + height.to_bytes(2, "little")
    data += bytes([0xF2, 0, 0])  # a global table of 8 colours, 8 bits each
    for c in colours:
        data += bytes([c >> 16, (c >> 8) & 0xFF, c & 0xFF])
    data += bytes([0x21, 0xF9, 4, 1, 0, 0, CLEAR, 0])  # colour 0 transparent
    data += bytes([0x2C, 0, 0, 0, 0]) + width.to_bytes(2, "little") + height.to_bytes(2, "little")
    data += bytes([0, 3])
    code = lzw([p for row in canvas.pixels for p in row], 3)
    for at in range(0, len(code), 255):
        piece = code[at:at + 255]
        data += bytes([len(piece)]) + piece
    data += bytes([0, 0x3B])
    return bytes(data)


def images():
    """Every image: its file name and its bytes."""
    made = {}
    for name in PICTOGRAMS:
        scheme = SCHEME_OF.get(name, "blue")
        for large in (False, True):
            if large and name in ("property", "click"):
                continue
            canvas = button(name, 2 if large else 1)
            for lit in (False, True):
                file = ("l" if large else "") + name + ("a" if lit else "") + ".gif"
                made[file] = gif(canvas, palette(scheme, lit))
    for side in ("left", "right"):
        made[side + ".gif"] = gif(cap(side, 16), palette("blue", False))
        made["l" + side + ".gif"] = gif(cap(side, 24), palette("blue", False))
    made["im0096c.gif"] = gif(logo(), palette("blue", False))
    return made


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, data in sorted(images().items()):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
