#!/usr/bin/env python3
"""Generates the pictures and sounds of the Tolp demo presentation.

Everything here is drawn and synthesised by this script, with the Python standard library only
(zlib and struct write the indexed-colour PNGs, wave writes the WAV files). Run it from any
directory; it writes next to itself. The outputs are committed, so the build needs no Python.
"""

import math
import os
import struct
import wave
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 640, 400


def component(level):
    """A 4-bit palette level as the 8-bit component the engine shows for it."""
    return 0 if level == 0 else level * 16 + 15


def write_png(name, width, height, pixels, levels, transparent=None):
    """An 8-bit indexed-colour PNG; `levels` are 16 (red, green, blue) levels 0-15."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for y in range(height):
        raw.append(0)  # no filter
        raw.extend(pixels[y * width:(y + 1) * width])
    plte = bytearray()
    for r, g, b in levels:
        plte.extend((component(r), component(g), component(b)))
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0))
    out += chunk(b"PLTE", bytes(plte))
    if transparent is not None:
        out += chunk(b"tRNS", bytes(255 if i != transparent else 0 for i in range(16)))
    out += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    out += chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(out)


def write_wav(name, rate, samples, bits=8):
    """Mono WAV; samples in -1..1; 8-bit (unsigned) or 16-bit."""
    with wave.open(os.path.join(HERE, name), "wb") as w:
        w.setnchannels(1)
        w.setframerate(rate)
        if bits == 8:
            w.setsampwidth(1)
            w.writeframes(bytes(max(0, min(255, int(round(s * 127)) + 128)) for s in samples))
        else:
            w.setsampwidth(2)
            w.writeframes(b"".join(struct.pack("<h", max(-32768, min(32767, int(round(s * 32767)))))
                                   for s in samples))


# --- Palettes (levels 0-15) ------------------------------------------------------------------

TITLE = [(0, 0, 0), (0, 0, 5), (0, 2, 8), (1, 4, 11), (2, 6, 13), (4, 9, 15), (15, 15, 15),
         (3, 3, 6), (15, 13, 2), (15, 8, 0), (10, 0, 0), (0, 10, 4), (8, 8, 8), (12, 12, 12),
         (5, 0, 8), (2, 2, 2)]
DAY = [(0, 0, 0), (6, 10, 15), (9, 12, 15), (2, 8, 3), (5, 11, 4), (8, 5, 2), (15, 15, 15),
       (8, 8, 8), (15, 14, 3), (15, 10, 2), (14, 2, 2), (15, 9, 9), (2, 5, 12), (1, 1, 1),
       (15, 15, 0), (4, 4, 4)]
NIGHT = [(0, 0, 0), (1, 1, 4), (2, 2, 6), (0, 3, 2), (1, 4, 2), (2, 1, 1), (12, 12, 14),
         (5, 5, 6), (13, 13, 11), (10, 10, 9), (8, 1, 2), (10, 5, 6), (1, 2, 5), (1, 1, 1),
         (12, 12, 6), (3, 3, 3)]

# --- A 5 x 7 pixel font for the few words the demo writes ------------------------------------

FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "C": ["01111", "10000", "10000", "10000", "10000", "10000", "01111"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "G": ["01111", "10000", "10000", "10011", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    " ": ["00000"] * 7,
}


def text(canvas, width, x0, y0, words, scale, colour, shadow=None):
    """Draws words into a canvas list at (x0, y0), each font pixel a scale x scale block."""
    for n, ch in enumerate(words):
        rows = FONT[ch]
        for fy, line in enumerate(rows):
            for fx, bit in enumerate(line):
                if bit != "1":
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        x = x0 + (n * 6 + fx) * scale + dx
                        y = y0 + fy * scale + dy
                        if shadow is not None:
                            sx, sy = x + scale // 2, y + scale // 2
                            if canvas[sy * width + sx] != colour:
                                canvas[sy * width + sx] = shadow
                        canvas[y * width + x] = colour


def text_width(words, scale):
    return (len(words) * 6 - 1) * scale


# --- Pictures -----------------------------------------------------------------------------

def title():
    """Blue bands with "TOLP" and "DEMO" in big letters."""
    px = bytearray(W * H)
    for y in range(H):
        band = 1 + (y * 5) // H
        for x in range(W):
            # a checker dither at each band edge
            edge = (y * 5) % H
            px[y * W + x] = band + 1 if band < 5 and edge > H - 16 and (x + y) % 2 else band
    text(px, W, (W - text_width("TOLP", 20)) // 2, 60, "TOLP", 20, 6, shadow=7)
    text(px, W, (W - text_width("DEMO", 8)) // 2, 260, "DEMO", 8, 8, shadow=9)
    for x in range(0, W, 8):  # a rainbow strip at the bottom, one colour per group
        for y in range(380, 392):
            px[y * W + x:y * W + x + 8] = bytes([8 + (x // 8) % 8]) * 8
    return px


def landscape():
    """Sky, two rows of hills, a lake and a shore; the same indices serve day and night."""
    px = bytearray(W * H)
    for y in range(H):
        for x in range(W):
            if y < 200:
                c = 1
            elif y < 240:
                c = 2 if (y - 200) > (x * 7 + y * 3) % 40 else 1
            else:
                c = 2
            far = 250 + 25 * math.sin(x / 53.0) + 10 * math.sin(x / 17.0)
            near = 300 + 20 * math.sin(x / 71.0 + 1.3) + 6 * math.sin(x / 11.0)
            if y >= far:
                c = 4
            if y >= near:
                c = 3
            if y >= 350:
                c = 12 if (x // 24 + y // 6) % 5 else 2  # lake with ripples
            if y >= 385:
                c = 5
            px[y * W + x] = c
    return px


def disc(size, paint, transparent=0):
    """A size x size sprite: groups wholly outside the shape transparent, the rest painted."""
    px = bytearray([1]) * (size * size)  # sky colour around the shape inside painted groups
    r = size / 2.0
    inside = [[False] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            dx, dy = x + 0.5 - r, y + 0.5 - r
            c = paint(dx, dy, r)
            if c is not None:
                px[y * size + x] = c
                inside[y][x] = True
    for y in range(size):
        for g in range(0, size, 8):
            if not any(inside[y][g:g + 8]):
                px[y * size + g:y * size + g + 8] = bytes([transparent]) * 8
    return px


def sun(dx, dy, r):
    d = math.hypot(dx, dy)
    if d < r * 0.6:
        return 8
    if d < r * 0.95 and int(math.degrees(math.atan2(dy, dx)) // 15) % 2 == 0:
        return 9
    return None


def moon(dx, dy, r):
    if math.hypot(dx, dy) < r * 0.8 and math.hypot(dx - r * 0.35, dy - r * 0.2) > r * 0.6:
        return 8
    return None


def ball(dx, dy, r):
    d = math.hypot(dx, dy)
    if d >= r * 0.95:
        return None
    return 11 if math.hypot(dx + r * 0.3, dy + r * 0.3) < r * 0.3 else 10


def banner(words, scale, colour, background):
    width = ((text_width(words, scale) + 16) + 7) // 8 * 8
    height = 7 * scale + 12
    px = bytearray([background]) * (width * height)
    text(px, width, 8, 6, words, scale, colour)
    return width, height, px


def main():
    write_png("title.png", W, H, title(), TITLE)
    write_png("landscape.png", W, H, landscape(), DAY)
    write_png("night.png", 8, 1, bytes(8), NIGHT)  # carries the night palette only
    write_png("sun.png", 64, 64, disc(64, sun, transparent=15), DAY, transparent=15)
    write_png("moon.png", 64, 64, disc(64, moon, transparent=15), NIGHT, transparent=15)
    write_png("ball.png", 32, 32, disc(32, ball, transparent=15), DAY, transparent=15)
    w, h, px = banner("PRESS SPACE OR A DIGIT", 3, 14, 13)
    write_png("press.png", w, h, px, DAY)
    w, h, px = banner("THE END", 8, 6, 0)
    write_png("end.png", w, h, px, TITLE)

    rate = 15600
    # A low hum that loops without a click: a whole number of cycles of 78 Hz and 156 Hz.
    hum = [0.25 * math.sin(2 * math.pi * 78 * i / rate) + 0.12 * math.sin(2 * math.pi * 156 * i / rate)
           for i in range(rate)]
    write_wav("hum.wav", rate, hum, bits=8)
    # A falling three-note chime, recorded at 22050 Hz: the packer resamples it.
    chime = []
    for n, hz in enumerate((1046.5, 784.0, 523.25)):
        for i in range(int(0.25 * 22050)):
            t = i / 22050
            chime.append(0.7 * math.exp(-6 * t) * math.sin(2 * math.pi * hz * t)
                         * min(1.0, i / 40.0))
    write_wav("chime.wav", 22050, chime, bits=16)
    # A boing: a sine whose pitch falls, for the ball's bounces.
    boing, phase = [], 0.0
    for i in range(int(0.3 * rate)):
        t = i / rate
        phase += 2 * math.pi * (500 - 1000 * t) / rate
        boing.append(0.8 * math.exp(-8 * t) * math.sin(phase))
    write_wav("boing.wav", rate, boing, bits=16)
    # A short square blip, stored raw.
    blip = [0.5 * (1 if (i // 13) % 2 else -1) * (1 - i / 1560) for i in range(1560)]
    write_wav("blip.wav", rate, blip, bits=8)


if __name__ == "__main__":
    main()
