#!/usr/bin/env python3
"""Draws Natterly's pictures (tray icons, ...) as PNG files in assets/.

Pure Python with a small supersampled rasterizer, so it needs nothing beyond the
standard library. Run it again after changing a drawing; the PNGs are committed.
"""
import os
import struct
import zlib

ASSETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets")


class Canvas:
    """An RGBA canvas; shapes are drawn with SS x SS supersampling for smooth edges."""

    SS = 4

    def __init__(self, w, h, background=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [[list(background) for _ in range(w)] for _ in range(h)]

    def _blend(self, x, y, color, coverage):
        if not (0 <= x < self.w and 0 <= y < self.h) or coverage <= 0:
            return
        r, g, b, a = color
        a = a / 255.0 * coverage
        dst = self.px[y][x]
        da = dst[3] / 255.0
        oa = a + da * (1 - a)
        if oa <= 0:
            return
        for i, c in enumerate((r, g, b)):
            dst[i] = int(round((c * a + dst[i] * da * (1 - a)) / oa))
        dst[3] = int(round(oa * 255))

    def shape(self, inside, color, box=None):
        """Fills every pixel by the fraction of its subsamples for which inside(x, y) holds."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        n = self.SS
        for y in range(max(0, int(y0)), min(self.h, int(y1) + 1)):
            for x in range(max(0, int(x0)), min(self.w, int(x1) + 1)):
                hits = 0
                for sy in range(n):
                    for sx in range(n):
                        if inside(x + (sx + 0.5) / n, y + (sy + 0.5) / n):
                            hits += 1
                self._blend(x, y, color, hits / (n * n))

    def ellipse(self, cx, cy, rx, ry, color):
        self.shape(lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1, color,
                   (cx - rx - 1, cy - ry - 1, cx + rx + 1, cy + ry + 1))

    def ring(self, cx, cy, r_out, r_in, color):
        def inside(x, y):
            d = (x - cx) ** 2 + (y - cy) ** 2
            return r_in ** 2 <= d <= r_out ** 2
        self.shape(inside, color, (cx - r_out - 1, cy - r_out - 1, cx + r_out + 1, cy + r_out + 1))

    def rect(self, x0, y0, x1, y1, color):
        self.shape(lambda x, y: x0 <= x < x1 and y0 <= y < y1, color, (x0, y0, x1, y1))

    def polygon(self, pts, color):
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]

        def inside(x, y):
            c = False
            j = len(pts) - 1
            for i in range(len(pts)):
                xi, yi = pts[i]
                xj, yj = pts[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    c = not c
                j = i
            return c
        self.shape(inside, color, (min(xs), min(ys), max(xs), max(ys)))

    def save(self, name):
        raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in self.px)
        def chunk(tag, data):
            c = struct.pack(">I", len(data)) + tag + data
            return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        with open(os.path.join(ASSETS, name), "wb") as f:
            f.write(png)


def tray_icon(name, bubble, dots):
    """A speech bubble with three dots: the tray icon and its alternate colouring."""
    c = Canvas(32, 32)
    c.ellipse(16, 14, 14, 11, (40, 40, 60, 255))
    c.polygon([(7, 20), (13, 23), (5, 30)], (40, 40, 60, 255))
    c.ellipse(16, 14, 12.5, 9.5, bubble)
    c.polygon([(8, 20.5), (12.5, 22.5), (7, 27.5)], bubble)
    for x in (10, 16, 22):
        c.ellipse(x, 14, 2.2, 2.2, dots)
    c.save(name)


def main():
    os.makedirs(ASSETS, exist_ok=True)
    tray_icon("tray0.png", (90, 160, 230, 255), (255, 255, 255, 255))
    tray_icon("tray1.png", (250, 200, 60, 255), (60, 40, 20, 255))


if __name__ == "__main__":
    main()
