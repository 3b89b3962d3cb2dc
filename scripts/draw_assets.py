#!/usr/bin/env python3
"""Draws Natterly's pictures (tray icons, desktop icon, emoticons, list textures) as PNG files
in assets/.

Pure Python with a small supersampled rasterizer, so it needs nothing beyond the
standard library. Run it again after changing a drawing; the PNGs are committed.
"""
import math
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

    def line(self, x0, y0, x1, y1, width, color):
        """A stroke of the given width with round ends."""
        r = width / 2.0
        dx, dy = x1 - x0, y1 - y0
        ll = dx * dx + dy * dy

        def inside(x, y):
            t = 0.0 if ll == 0 else max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / ll))
            px, py = x0 + t * dx - x, y0 + t * dy - y
            return px * px + py * py <= r * r
        self.shape(inside, color, (min(x0, x1) - r - 1, min(y0, y1) - r - 1,
                                   max(x0, x1) + r + 1, max(y0, y1) + r + 1))

    def arc(self, cx, cy, rx, ry, a0, a1, width, color):
        """Part of an ellipse outline from angle a0 to a1 (degrees, 0 = right, 90 = down)."""
        steps = max(6, int(abs(a1 - a0) / 10))
        pts = []
        for i in range(steps + 1):
            a = math.radians(a0 + (a1 - a0) * i / steps)
            pts.append((cx + rx * math.cos(a), cy + ry * math.sin(a)))
        self.polyline(pts, width, color)

    def polyline(self, pts, width, color):
        r = width / 2.0
        segs = list(zip(pts, pts[1:]))

        def inside(x, y):
            for (x0, y0), (x1, y1) in segs:
                dx, dy = x1 - x0, y1 - y0
                ll = dx * dx + dy * dy
                t = 0.0 if ll == 0 else max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / ll))
                px, py = x0 + t * dx - x, y0 + t * dy - y
                if px * px + py * py <= r * r:
                    return True
            return False
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        self.shape(inside, color, (min(xs) - r - 1, min(ys) - r - 1, max(xs) + r + 1, max(ys) + r + 1))

    def set(self, x, y, color):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = list(color)

    def save(self, name):
        raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in self.px)
        def chunk(tag, data):
            c = struct.pack(">I", len(data)) + tag + data
            return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        with open(os.path.join(ASSETS, name), "wb") as f:
            f.write(png)


def tray_icon(name, bubble, dots, size=32):
    """A speech bubble with three dots: the tray icon and its alternate colouring.

    Drawn on a 32-unit grid scaled to `size`, so the desktop icon is the same picture."""
    k = size / 32.0
    c = Canvas(size, size)
    c.ellipse(16 * k, 14 * k, 14 * k, 11 * k, (40, 40, 60, 255))
    c.polygon([(7 * k, 20 * k), (13 * k, 23 * k), (5 * k, 30 * k)], (40, 40, 60, 255))
    c.ellipse(16 * k, 14 * k, 12.5 * k, 9.5 * k, bubble)
    c.polygon([(8 * k, 20.5 * k), (12.5 * k, 22.5 * k), (7 * k, 27.5 * k)], bubble)
    for x in (10, 16, 22):
        c.ellipse(x * k, 14 * k, 2.2 * k, 2.2 * k, dots)
    c.save(name)


# --- Emoticons: 15 x 15, opaque, index 0 is the default face -------------------------

WHITE = (255, 255, 255, 255)
INK = (60, 40, 10, 255)
YELLOW = (255, 212, 56, 255)
RED = (220, 30, 40, 255)
PINK = (255, 130, 150, 255)
BLUE = (40, 110, 230, 255)
TEAR = (90, 170, 255, 255)
MOUTH = (150, 30, 30, 255)


def face(c, fill=YELLOW, ink=INK):
    c.ellipse(7.5, 7.5, 7.0, 7.0, ink)
    c.ellipse(7.5, 7.5, 6.0, 6.0, fill)


def dot_eyes(c, y=6.0, ink=INK):
    c.ellipse(5.3, y, 0.9, 1.3, ink)
    c.ellipse(9.7, y, 0.9, 1.3, ink)


def smile(c, r=3.6, cy=7.6, width=1.1, ink=INK):
    c.arc(7.5, cy, r, r * 0.85, 25, 155, width, ink)


def frown(c, ink=INK):
    c.arc(7.5, 12.6, 3.2, 2.4, 205, 335, 1.1, ink)


def closed_eye(c, x, y=6.2, up=True, ink=INK):
    """A curved closed eye: ^ when up, a smiling arc otherwise."""
    if up:
        c.arc(x, y + 1.0, 1.5, 1.3, 200, 340, 1.0, ink)
    else:
        c.arc(x, y - 0.6, 1.5, 1.2, 20, 160, 1.0, ink)


def open_mouth(c, cx=7.5, cy=10.0, rx=2.6, ry=1.8, ink=INK):
    c.ellipse(cx, cy, rx + 0.7, ry + 0.7, ink)
    c.ellipse(cx, cy, rx, ry, MOUTH)


def heart(c, cx, cy, s, color):
    """A heart centred at cx, cy with half-width s."""
    def inside(x, y):
        u, v = (x - cx) / s, -(y - cy) / s + 0.15
        return (u * u + v * v - 1) ** 3 - u * u * v * v * v <= 0
    c.shape(inside, color, (cx - s * 1.3 - 1, cy - s * 1.3 - 1, cx + s * 1.3 + 1, cy + s * 1.3 + 1))


def star(c, cx, cy, r_out, r_in, color, points=5):
    pts = []
    for i in range(points * 2):
        r = r_out if i % 2 == 0 else r_in
        a = math.radians(-90 + i * 180 / points)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    c.polygon(pts, color)


def e_smile(c):
    face(c); dot_eyes(c); smile(c)


def e_grin(c):
    face(c); dot_eyes(c, 5.6)
    c.shape(lambda x, y: y >= 8.3 and (x - 7.5) ** 2 + (y - 8.3) ** 2 <= 4.3 ** 2, INK, (2, 7, 13, 13))
    c.shape(lambda x, y: y >= 9.0 and (x - 7.5) ** 2 + (y - 8.5) ** 2 <= 3.4 ** 2, WHITE, (3, 8, 12, 12))


def e_wink(c):
    face(c)
    c.ellipse(5.3, 6.0, 0.9, 1.3, INK)
    c.line(8.4, 6.3, 11.0, 6.3, 1.0, INK)
    smile(c)


def e_sad(c):
    face(c); dot_eyes(c, 6.2); frown(c)


def e_cry(c):
    face(c)
    closed_eye(c, 5.2, 5.8, up=False); closed_eye(c, 9.8, 5.8, up=False)
    c.polygon([(3.6, 7.0), (5.4, 7.0), (5.6, 13.2), (3.4, 13.2)], TEAR)
    c.polygon([(9.6, 7.0), (11.4, 7.0), (11.6, 13.2), (9.4, 13.2)], TEAR)
    c.arc(7.5, 12.2, 1.6, 1.3, 200, 340, 1.0, INK)


def e_angry(c):
    face(c, (245, 95, 60, 255), (110, 20, 10, 255))
    ink = (90, 10, 5, 255)
    c.line(3.6, 4.0, 6.4, 5.4, 1.1, ink); c.line(11.4, 4.0, 8.6, 5.4, 1.1, ink)
    c.ellipse(5.4, 7.0, 0.8, 1.0, ink); c.ellipse(9.6, 7.0, 0.8, 1.0, ink)
    c.arc(7.5, 12.8, 2.8, 2.0, 205, 335, 1.1, ink)


def e_surprised(c):
    face(c)
    c.ellipse(5.2, 5.8, 1.1, 1.5, INK); c.ellipse(9.8, 5.8, 1.1, 1.5, INK)
    c.line(3.6, 3.2, 6.0, 2.8, 0.8, INK); c.line(9.0, 2.8, 11.4, 3.2, 0.8, INK)
    open_mouth(c, 7.5, 10.4, 1.4, 1.6)


def e_tongue(c):
    face(c); dot_eyes(c, 5.6)
    c.line(4.2, 9.0, 10.8, 9.0, 1.1, INK)
    c.ellipse(8.6, 10.8, 1.9, 2.1, (235, 80, 110, 255))
    c.line(8.6, 9.6, 8.6, 11.4, 0.6, (170, 40, 70, 255))


def e_cool(c):
    face(c)
    c.line(2.2, 5.6, 12.8, 5.6, 1.0, INK)
    c.shape(lambda x, y: ((x - 5.0) / 2.4) ** 2 + ((y - 6.0) / 1.9) ** 2 <= 1 and y >= 5.2, INK, (2, 5, 8, 8))
    c.shape(lambda x, y: ((x - 10.0) / 2.4) ** 2 + ((y - 6.0) / 1.9) ** 2 <= 1 and y >= 5.2, INK, (7, 5, 13, 8))
    c.ellipse(4.3, 6.2, 0.5, 0.4, (200, 220, 255, 255)); c.ellipse(9.3, 6.2, 0.5, 0.4, (200, 220, 255, 255))
    c.arc(8.0, 8.6, 3.0, 2.4, 30, 130, 1.1, INK)


def e_laugh(c):
    face(c)
    closed_eye(c, 5.2, 5.6); closed_eye(c, 9.8, 5.6)
    c.shape(lambda x, y: y >= 8.0 and (x - 7.5) ** 2 + (y - 8.0) ** 2 <= 4.0 ** 2, INK, (3, 7, 12, 13))
    c.shape(lambda x, y: y >= 8.8 and (x - 7.5) ** 2 + (y - 8.2) ** 2 <= 3.0 ** 2, MOUTH, (4, 8, 11, 12))


def e_blush(c):
    face(c)
    closed_eye(c, 5.2, 6.2, up=False); closed_eye(c, 9.8, 6.2, up=False)
    c.ellipse(3.6, 8.8, 1.4, 0.9, PINK); c.ellipse(11.4, 8.8, 1.4, 0.9, PINK)
    c.arc(7.5, 9.0, 1.6, 1.4, 30, 150, 1.0, INK)


def e_sleepy(c):
    face(c, (250, 225, 120, 255))
    c.line(3.8, 6.6, 6.6, 6.6, 1.0, INK); c.line(8.4, 6.6, 11.2, 6.6, 1.0, INK)
    c.ellipse(7.5, 10.4, 1.0, 1.1, INK)
    z = BLUE
    c.polyline([(9.6, 0.6), (12.4, 0.6), (9.6, 3.4), (12.4, 3.4)], 0.9, z)


def e_confused(c):
    face(c); dot_eyes(c)
    c.polyline([(4.0, 10.4), (5.6, 9.4), (7.5, 10.4), (9.4, 9.4), (11.0, 10.4)], 1.0, INK)


def e_kiss(c):
    face(c)
    closed_eye(c, 5.2, 6.0, up=False); c.ellipse(9.7, 6.0, 0.9, 1.3, INK)
    c.arc(7.2, 9.3, 1.0, 0.8, -90, 90, 0.9, INK)
    c.arc(7.2, 10.9, 1.0, 0.8, -90, 90, 0.9, INK)
    heart(c, 12.2, 11.6, 1.9, RED)


def e_neutral(c):
    face(c); dot_eyes(c)
    c.line(4.8, 10.2, 10.2, 10.2, 1.1, INK)


def e_love(c):
    face(c)
    heart(c, 5.0, 6.0, 1.9, RED); heart(c, 10.0, 6.0, 1.9, RED)
    smile(c, 3.2, 8.4)


def e_sweat(c):
    face(c)
    closed_eye(c, 5.2, 6.4, up=False); closed_eye(c, 9.8, 6.4, up=False)
    c.line(4.8, 10.2, 10.2, 10.2, 1.0, INK)
    c.polygon([(12.2, 1.6), (13.8, 4.6), (10.6, 4.6)], TEAR)
    c.ellipse(12.2, 4.8, 1.6, 1.5, TEAR)


def e_devil(c):
    purple = (150, 70, 200, 255)
    ink = (50, 10, 70, 255)
    c.polygon([(1.0, 0.2), (4.8, 3.0), (2.4, 4.8)], ink)
    c.polygon([(14.0, 0.2), (10.2, 3.0), (12.6, 4.8)], ink)
    c.ellipse(7.5, 8.0, 6.5, 6.5, ink)
    c.ellipse(7.5, 8.0, 5.5, 5.5, purple)
    c.line(4.0, 5.6, 6.4, 6.6, 1.0, ink); c.line(11.0, 5.6, 8.6, 6.6, 1.0, ink)
    c.ellipse(5.4, 7.8, 0.8, 0.9, ink); c.ellipse(9.6, 7.8, 0.8, 0.9, ink)
    c.arc(7.5, 9.2, 3.0, 2.6, 25, 155, 1.1, ink)


def e_angel(c):
    gold = (225, 170, 0, 255)
    c.shape(lambda x, y: ((x - 7.5) / 4.6) ** 2 + ((y - 1.9) / 1.7) ** 2 <= 1 and
            ((x - 7.5) / 3.4) ** 2 + ((y - 1.9) / 0.8) ** 2 > 1, gold, (2, 0, 13, 4))
    c.ellipse(7.5, 8.8, 6.0, 6.0, INK)
    c.ellipse(7.5, 8.8, 5.1, 5.1, YELLOW)
    closed_eye(c, 5.3, 8.2, up=False); closed_eye(c, 9.7, 8.2, up=False)
    c.arc(7.5, 10.0, 2.2, 1.8, 30, 150, 1.0, INK)


def e_sick(c):
    green = (150, 210, 90, 255)
    face(c, green, (30, 80, 20, 255))
    ink = (30, 70, 20, 255)
    c.line(4.0, 5.2, 6.4, 6.6, 0.9, ink); c.line(4.0, 6.6, 6.4, 5.2, 0.9, ink)
    c.line(8.6, 5.2, 11.0, 6.6, 0.9, ink); c.line(8.6, 6.6, 11.0, 5.2, 0.9, ink)
    c.polyline([(4.2, 10.6), (5.8, 9.6), (7.5, 10.6), (9.2, 9.6), (10.8, 10.6)], 1.0, ink)


def e_nerd(c):
    face(c)
    c.ring(5.0, 6.2, 2.2, 1.5, INK); c.ring(10.0, 6.2, 2.2, 1.5, INK)
    c.line(7.0, 6.0, 8.0, 6.0, 0.8, INK)
    c.ellipse(5.0, 6.4, 0.6, 0.6, INK); c.ellipse(10.0, 6.4, 0.6, 0.6, INK)
    smile(c, 2.8, 9.0)
    c.rect(6.6, 11.4, 8.4, 12.6, WHITE)


def e_xd(c):
    face(c)
    c.polyline([(3.8, 3.8), (6.4, 5.4), (3.8, 7.0)], 1.0, INK)
    c.polyline([(11.2, 3.8), (8.6, 5.4), (11.2, 7.0)], 1.0, INK)
    c.shape(lambda x, y: y >= 8.2 and (x - 7.5) ** 2 + (y - 8.2) ** 2 <= 4.2 ** 2, INK, (3, 7, 12, 13))
    c.shape(lambda x, y: y >= 9.0 and (x - 7.5) ** 2 + (y - 8.4) ** 2 <= 3.2 ** 2, MOUTH, (4, 8, 11, 12))
    c.ellipse(7.5, 11.6, 1.6, 0.7, (240, 110, 130, 255))


def e_heart(c):
    heart(c, 7.5, 7.6, 6.2, (150, 10, 20, 255))
    heart(c, 7.5, 7.6, 5.2, RED)
    c.ellipse(5.0, 5.2, 1.1, 0.8, (255, 170, 170, 255))


def e_broken(c):
    heart(c, 7.5, 7.6, 6.2, (150, 10, 20, 255))
    heart(c, 7.5, 7.6, 5.2, RED)
    c.polyline([(7.2, 1.8), (8.6, 5.0), (6.4, 7.6), (8.6, 10.2), (7.4, 13.6)], 1.2, WHITE)


def e_star(c):
    star(c, 7.5, 8.0, 7.4, 3.0, (200, 140, 0, 255))
    star(c, 7.5, 8.0, 6.0, 2.4, (255, 215, 40, 255))


def e_sun(c):
    orange = (245, 150, 0, 255)
    for i in range(8):
        a = math.radians(i * 45)
        c.line(7.5 + 4.6 * math.cos(a), 7.5 + 4.6 * math.sin(a),
               7.5 + 6.8 * math.cos(a), 7.5 + 6.8 * math.sin(a), 1.2, orange)
    c.ellipse(7.5, 7.5, 3.9, 3.9, orange)
    c.ellipse(7.5, 7.5, 3.1, 3.1, (255, 220, 50, 255))


def e_flower(c):
    c.line(7.5, 9.0, 7.5, 14.6, 1.2, (40, 140, 40, 255))
    c.ellipse(10.0, 12.2, 2.0, 1.0, (60, 170, 60, 255))
    petal = (240, 100, 180, 255)
    for i in range(5):
        a = math.radians(-90 + i * 72)
        c.ellipse(7.5 + 3.0 * math.cos(a), 5.8 + 3.0 * math.sin(a), 2.2, 2.2, petal)
    c.ellipse(7.5, 5.8, 1.8, 1.8, (255, 220, 40, 255))


def e_coffee(c):
    brown = (120, 70, 30, 255)
    c.ring(11.8, 9.0, 2.6, 1.5, (90, 90, 110, 255))
    c.polygon([(2.0, 5.4), (12.2, 5.4), (11.0, 13.4), (3.2, 13.4)], (90, 90, 110, 255))
    c.polygon([(3.0, 6.2), (11.2, 6.2), (10.2, 12.6), (4.0, 12.6)], (250, 250, 250, 255))
    c.rect(3.1, 6.2, 11.1, 7.8, brown)
    for x in (5.0, 8.6):
        c.arc(x, 2.8, 0.8, 1.2, 90, 270, 0.8, (150, 150, 150, 255))
        c.arc(x + 0.6, 0.6, 0.8, 1.1, -90, 90, 0.8, (150, 150, 150, 255))


def e_bulb(c):
    c.ellipse(7.5, 5.8, 5.0, 5.0, (170, 130, 0, 255))
    c.ellipse(7.5, 5.8, 4.1, 4.1, (255, 235, 90, 255))
    c.polygon([(5.2, 9.0), (9.8, 9.0), (9.4, 11.0), (5.6, 11.0)], (255, 235, 90, 255))
    c.ellipse(6.0, 4.4, 1.2, 1.6, WHITE)
    c.rect(5.4, 11.0, 9.6, 14.0, (120, 120, 130, 255))
    c.line(5.4, 12.5, 9.6, 12.5, 0.6, (200, 200, 210, 255))


def e_note(c):
    ink = (30, 30, 120, 255)
    c.ellipse(4.0, 11.8, 2.4, 1.8, ink)
    c.ellipse(11.0, 10.4, 2.4, 1.8, ink)
    c.line(6.0, 11.6, 6.0, 2.4, 1.1, ink)
    c.line(13.0, 10.2, 13.0, 1.0, 1.1, ink)
    c.polygon([(5.5, 1.9), (13.5, 0.5), (13.5, 3.3), (5.5, 4.7)], ink)


def e_question(c):
    c.ellipse(7.5, 7.5, 7.0, 7.0, (30, 80, 190, 255))
    c.ellipse(7.5, 7.5, 6.0, 6.0, BLUE)
    c.arc(7.5, 5.4, 2.4, 2.2, 180, 400, 1.6, WHITE)
    c.line(7.6, 7.6, 7.5, 9.0, 1.6, WHITE)
    c.ellipse(7.5, 11.4, 1.0, 1.0, WHITE)


def e_exclaim(c):
    c.polygon([(7.5, 0.4), (14.6, 14.0), (0.4, 14.0)], (150, 20, 20, 255))
    c.polygon([(7.5, 2.4), (13.0, 13.0), (2.0, 13.0)], RED)
    c.line(7.5, 5.6, 7.5, 9.2, 1.6, WHITE)
    c.ellipse(7.5, 11.3, 0.9, 0.9, WHITE)


def e_gift(c):
    box = (60, 150, 220, 255)
    ribbon = (230, 40, 60, 255)
    c.rect(1.5, 6.0, 13.5, 14.5, box)
    c.rect(1.0, 4.5, 14.0, 7.0, (40, 120, 200, 255))
    c.rect(6.5, 4.5, 8.5, 14.5, ribbon)
    c.ellipse(5.2, 3.0, 2.2, 1.4, ribbon); c.ellipse(9.8, 3.0, 2.2, 1.4, ribbon)
    c.ellipse(7.5, 3.6, 1.0, 1.0, (160, 20, 40, 255))


def e_bug(c):
    ink = (30, 30, 30, 255)
    for y in (6.0, 8.6, 11.2):
        c.line(1.4, y - 1.0, 13.6, y + 1.0, 0.8, ink)
        c.line(1.4, y + 1.0, 13.6, y - 1.0, 0.8, ink)
    c.line(6.0, 2.6, 4.2, 0.4, 0.8, ink); c.line(9.0, 2.6, 10.8, 0.4, 0.8, ink)
    c.ellipse(7.5, 3.8, 2.4, 2.0, ink)
    c.ellipse(7.5, 9.0, 4.6, 5.4, ink)
    c.ellipse(7.5, 9.0, 3.8, 4.6, (220, 40, 30, 255))
    c.line(7.5, 4.4, 7.5, 14.0, 0.8, ink)
    c.ellipse(5.6, 8.0, 0.9, 0.9, ink); c.ellipse(9.4, 10.6, 0.9, 0.9, ink)


def e_moon(c):
    c.shape(lambda x, y: (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 6.6 ** 2 and (x - 10.8) ** 2 + (y - 5.4) ** 2 > 5.4 ** 2,
            (230, 190, 40, 255))
    star(c, 11.6, 10.4, 2.2, 0.9, (230, 190, 40, 255))
    star(c, 12.6, 3.0, 1.4, 0.6, (230, 190, 40, 255))


EMOTICONS = [e_smile, e_grin, e_wink, e_sad, e_cry, e_angry, e_surprised, e_tongue, e_cool,
             e_laugh, e_blush, e_sleepy, e_confused, e_kiss, e_neutral, e_love, e_sweat,
             e_devil, e_angel, e_sick, e_nerd, e_xd, e_heart, e_broken, e_star, e_sun,
             e_flower, e_coffee, e_bulb, e_note, e_question, e_exclaim, e_gift, e_bug]
assert len(EMOTICONS) == 34


def emoticons():
    for i, draw in enumerate(EMOTICONS):
        c = Canvas(15, 15, WHITE)
        draw(c)
        c.save("emoticon%02d.png" % i)


# --- Background textures: seamless when tiled -----------------------------------------

def _hash_noise(x, y, seed):
    n = (x * 374761393 + y * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    n = ((n ^ (n >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((n ^ (n >> 16)) & 0xFFFF) / 65535.0 - 0.5


def texture(name, w, h, base, seed, weave):
    """A pale paper-like texture: periodic waves (whole periods across the tile, so tiles
    meet without seams) plus fine grain."""
    c = Canvas(w, h)
    for y in range(h):
        for x in range(w):
            u, v = 2 * math.pi * x / w, 2 * math.pi * y / h
            wave = (math.sin(2 * u + 3 * v) + 0.7 * math.sin(5 * u - 2 * v + 1.3) +
                    0.5 * math.sin(3 * v + 0.4) + 0.4 * math.sin(7 * u + 5 * v + 2.1))
            grain = _hash_noise(x, y, seed)
            d = weave * wave + 7.0 * grain
            c.set(x, y, tuple(max(0, min(255, int(round(b + d)))) for b in base) + (255,))
    c.save(name)


def main():
    os.makedirs(ASSETS, exist_ok=True)
    tray_icon("tray0.png", (90, 160, 230, 255), (255, 255, 255, 255))
    tray_icon("tray1.png", (250, 200, 60, 255), (60, 40, 20, 255))
    # The desktop icon of the installed client: the tray picture at menu sizes.
    for size in (64, 128):
        tray_icon("natterly-%d.png" % size, (90, 160, 230, 255), (255, 255, 255, 255), size)
    emoticons()
    texture("texture_green.png", 100, 100, (220, 242, 220), 1, 2.2)
    texture("texture_grey.png", 128, 127, (234, 234, 234), 2, 1.8)


if __name__ == "__main__":
    main()
