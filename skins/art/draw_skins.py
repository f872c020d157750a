#!/usr/bin/python3
"""Draws every picture of the two skins in skins/sample and skins/showcase.

Run with Debian's /usr/bin/python3 (python3-pil) and the DejaVu fonts (fonts-dejavu-core):
    /usr/bin/python3 skins/art/draw_skins.py
The text files of the skins (skin.xml, quenlor.ini, url and locale files) are written by hand; the
positions below must agree with their skin.xml."""

import math
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageOps

sys.dont_write_bytecode = True  # keep the skin folders free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paint import *  # noqa: E402,F401,F403

HERE = os.path.dirname(os.path.abspath(__file__))
SKINS = os.path.dirname(HERE)

GOLD_LIGHT = (246, 222, 160)
GOLD = (214, 170, 92)
BRONZE = (150, 104, 48)
BRONZE_DARK = (84, 60, 30)
PARCHMENT = (199, 182, 155)  # the sample's text colour, #c7b69b
INK = (14, 15, 18)


def save(img, folder, name):
    path = os.path.join(SKINS, folder, name)
    img.save(path, optimize=True)
    return path


# --------------------------------------------------------------------------------------------------------
# Shared pieces

def panel_base(w, h, box, radius, seed, top, bottom):
    """A dark textured panel with a drop shadow on a transparent canvas."""
    img = clear(w, h)
    mask = rrect_mask(w, h, box, radius)
    shadow = shifted(mask, 0, 5).filter(ImageFilter.GaussianBlur(9))
    img = over(img, tinted(shadow, (0, 0, 0), 0.75))
    body = vgradient(w, h, [(0, top), (1, bottom)])
    body = modulate(body, clouds(w, h, seed), 0.22)
    # Brushed streaks: horizontal smears of grain, faint.
    streaks = grain(w // 8, h, seed + 1).resize((w, h), Image.Resampling.BICUBIC)
    body = modulate(body, streaks, 0.05)
    body = modulate(body, grain(w, h, seed + 2), 0.035)
    # Darker towards the edges.
    vignette = radial(w, h, w / 2, h * 0.42, w * 0.62, h * 0.78,
                      [(0, (0, 0, 0, 0)), (0.55, (0, 0, 0, 0)), (1, (0, 0, 0, 120))])
    body = Image.alpha_composite(body, vignette)
    img = fill(img, mask, body)
    # Rim: a dark bronze line on the edge and a faint light line just inside it.
    img = over(img, tinted(outline(mask, 1), BRONZE_DARK + (230,)))
    inner = rrect_mask(w, h, (box[0] + 1, box[1] + 1, box[2] - 1, box[3] - 1), radius - 1)
    img = over(img, tinted(outline(inner, 1), (255, 236, 200, 22)))
    return img, mask


def hairline(img, x0, x1, y, colour, peak=200):
    """A horizontal line that fades out at both ends, with a dark line under it for an engraved look."""
    w = x1 - x0
    line = hgradient(w, 1, [(0, colour + (0,)), (0.2, colour + (peak,)), (0.8, colour + (peak,)),
                            (1, colour + (0,))])
    dark = hgradient(w, 1, [(0, (0, 0, 0, 0)), (0.2, (0, 0, 0, 150)), (0.8, (0, 0, 0, 150)), (1, (0, 0, 0, 0))])
    img = over(img, dark, (x0, y + 1))
    return over(img, line, (x0, y))


def gold_text(img, mask, top_y, bottom_y, light=GOLD_LIGHT, dark=BRONZE, shadow=True):
    w, h = img.size
    if shadow:
        img = over(img, tinted(shifted(mask, 0, 2).filter(ImageFilter.GaussianBlur(2)), (0, 0, 0), 0.9))
        img = over(img, tinted(mask.filter(ImageFilter.GaussianBlur(7)), GOLD, 0.35))
    paint = vgradient(w, h, [(0, light), (max(0.0, top_y / h), light), (min(1.0, bottom_y / h), dark), (1, dark)])
    img = fill(img, mask, paint)
    # A thin light edge on top of the letters.
    top_edge = ImageChops.subtract(mask, shifted(mask, 0, 1))
    return over(img, tinted(top_edge, (255, 248, 225), 0.5))


def emblem_mask(size, cx, cy, r):
    """A faceted diamond with a four-pointed star cut into it."""
    def draw(d, s):
        d.polygon([((cx) * s, (cy - r) * s), ((cx + r * 0.78) * s, cy * s), (cx * s, (cy + r) * s),
                   ((cx - r * 0.78) * s, cy * s)], fill=255)
        k = r * 0.52
        t = r * 0.13
        d.polygon([(cx * s, (cy - k) * s), ((cx + t) * s, (cy - t) * s), ((cx + k * 0.8) * s, cy * s),
                   ((cx + t) * s, (cy + t) * s), (cx * s, (cy + k) * s), ((cx - t) * s, (cy + t) * s),
                   ((cx - k * 0.8) * s, cy * s), ((cx - t) * s, (cy - t) * s)], fill=0)
    return shape_mask(size[0], size[1], draw)


def mountain_scene(w, h, seed, sky, glow_colour, ridges, castle=True):
    """A dusk landscape of layered ridges with mist, for the content well."""
    img = vgradient(w, h, sky)
    img = Image.alpha_composite(img, radial(w, h, w * 0.66, h * 0.66, w * 0.45, h * 0.55,
                                            [(0, glow_colour + (150,)), (0.35, glow_colour + (55,)),
                                             (1, glow_colour + (0,))]))
    rng = random.Random(seed)
    stars = clear(w, h)
    d = ImageDraw.Draw(stars)
    for _ in range(140):
        x, y = rng.uniform(0, w), rng.uniform(0, h * 0.45) ** 1.15
        a = int(rng.uniform(40, 150) * (1 - y / (h * 0.5)))
        r = rng.choice([0.6, 0.6, 0.8, 1.1])
        d.ellipse([x - r, y - r, x + r, y + r], fill=(255, 244, 230, max(0, a)))
    img = Image.alpha_composite(img, stars.filter(ImageFilter.GaussianBlur(0.4)))
    # A low moon.
    mr = h * 0.048
    moon = ellipse_mask(w, h, (w * 0.66 - mr, h * 0.34 - mr, w * 0.66 + mr, h * 0.34 + mr))
    img = over(img, glow(moon, mr * 0.85, (255, 226, 180), 0.55))
    img = fill(img, moon, radial(w, h, w * 0.66 - mr * 0.3, h * 0.34 - mr * 0.3, mr * 1.5, mr * 1.5,
                                 [(0, (255, 244, 222, 240)), (1, (226, 196, 160, 240))]))
    for fx, fy, fr in ((-0.3, -0.15, 0.27), (0.35, 0.23, 0.2), (-0.08, 0.42, 0.15), (0.46, -0.35, 0.12)):
        dx, dy, r = fx * mr, fy * mr, fr * mr  # faint maria
        spot = ellipse_mask(w, h, (w * 0.66 + dx - r, h * 0.34 + dy - r, w * 0.66 + dx + r, h * 0.34 + dy + r))
        img = fill(img, spot.filter(ImageFilter.GaussianBlur(1.5)), (190, 160, 130, 60))
    for i, (base, amp, colour, blur, mist) in enumerate(ridges):
        heights = ridge(w, seed + 10 + i, base * h, amp * h, roughness=0.42 + 0.03 * i, points=5 + i * 2)
        points = [(x, heights[x]) for x in range(w)] + [(w, h), (0, h)]
        mask = polygon_mask(w, h, points)
        if castle and i == 2:
            mask = ImageChops.lighter(mask, castle_mask(w, h, int(w * 0.3), heights))
        if blur:
            mask = mask.filter(ImageFilter.GaussianBlur(blur))
        layer = vgradient(w, h, [(0, colour), (1, mix(colour, (0, 0, 0), 0.45))])
        img = fill(img, mask, layer)
        if mist:
            top = int(min(heights))
            band = vgradient(w, h, [(0, (255, 255, 255, 0)), (max(0, (top - 10) / h), (255, 255, 255, 0)),
                                    (min(1, (base * h + amp * h * 0.6) / h), (210, 200, 220, mist)),
                                    (1, (210, 200, 220, 0))])
            img = Image.alpha_composite(img, band)
    return img


def castle_mask(w, h, x, heights):
    """Towers and walls standing on a ridge at column x."""
    ground = heights[x]
    parts = [  # (dx, width, height, roof height)
        (-46, 16, 44, 18), (-26, 40, 30, 0), (14, 22, 70, 30), (36, 34, 38, 0), (70, 14, 52, 20),
    ]
    def draw(d, s):
        for dx, tw, th, roof in parts:
            x0 = x + dx
            y0 = ground - th
            d.rectangle([x0 * s, y0 * s, (x0 + tw) * s, (ground + 30) * s], fill=255)
            if roof:
                d.polygon([((x0 - 3) * s, y0 * s), ((x0 + tw / 2) * s, (y0 - roof) * s), ((x0 + tw + 3) * s, y0 * s)],
                          fill=255)
            else:
                for k in range(0, tw, 8):
                    d.rectangle([(x0 + k) * s, (y0 - 5) * s, (x0 + k + 4) * s, y0 * s], fill=255)
    mask = shape_mask(w, h, draw)
    # A few lit windows are cut out so they can glow through later.
    return mask


def recessed_well(img, box, radius=6, border=(96, 76, 48)):
    """Frames a rectangle as a recessed panel: dark ring outside, bronze border, highlight below."""
    w, h = img.size
    x0, y0, x1, y1 = box
    outer = rrect_mask(w, h, (x0 - 3, y0 - 3, x1 + 3, y1 + 3), radius + 3)
    img = fill(img, outer, (6, 6, 8, 200))
    lip = rrect_mask(w, h, (x0 - 1, y0 - 1, x1 + 1, y1 + 1), radius + 1)
    img = over(img, tinted(outline(lip, 1), border + (255,)))
    below = ImageChops.subtract(shifted(outer, 0, 1), outer)
    return over(img, tinted(below, (255, 230, 190), 0.12))


# --------------------------------------------------------------------------------------------------------
# Buttons: four states of one design, all the same size (the up picture decides the clickable area).

def button_states(w, h, margin, radius, palette, label=None, label_font=None, icon=None, label_spacing=0):
    """Returns {'up': img, 'on': img, 'dn': img, 'ds': img} of size (w + 2m, h + 2m)."""
    W, H = w + 2 * margin, h + 2 * margin
    states = {}
    for state in ("up", "on", "dn", "ds"):
        img = clear(W, H)
        dy = 1 if state == "dn" else 0
        body = rrect_mask(W, H, (margin, margin + dy, margin + w, margin + h + dy), radius)
        if state == "on":
            img = over(img, glow(body, margin * 0.6, palette["glow"], 0.9))
        elif state != "dn":
            img = over(img, tinted(shifted(body, 0, 2).filter(ImageFilter.GaussianBlur(2.5)), (0, 0, 0), 0.7))
        top, bottom = palette["top"], palette["bottom"]
        if state == "on":
            top, bottom = mix(top, (255, 255, 255), 0.16), mix(bottom, (255, 255, 255), 0.1)
        elif state == "dn":
            top, bottom = mix(bottom, (0, 0, 0), 0.2), mix(top, (0, 0, 0), 0.25)
        paint = vgradient(W, H, [(0, top), (margin / H, top), ((margin + h * 0.5) / H, mix(top, bottom, 0.55)),
                                 ((margin + h) / H, bottom), (1, bottom)])
        paint = modulate(paint, grain(W, H, 7), 0.03)
        img = fill(img, body, paint)
        # Gloss on the upper half.
        gloss = rrect_mask(W, H, (margin + 2, margin + 2 + dy, margin + w - 2, margin + h // 2 + dy), max(1, radius - 2))
        gloss_paint = vgradient(W, H, [(0, (255, 255, 255, 70)), ((margin + h * 0.5) / H, (255, 255, 255, 8)),
                                       (1, (255, 255, 255, 0))])
        if state != "dn":
            img = fill(img, gloss, gloss_paint)
        else:
            img = over(img, inner_shadow(body, 0, 3, 3, (0, 0, 0), 0.8))
        img = over(img, tinted(outline(body, 1), palette["border"] + (255,)))
        inner = rrect_mask(W, H, (margin + 1, margin + 1 + dy, margin + w - 1, margin + h - 1 + dy), radius - 1)
        top_light = ImageChops.subtract(inner, shifted(inner, 0, 1))
        img = over(img, tinted(top_light, (255, 255, 255), 0.35 if state != "dn" else 0.08))
        # Label and icon.
        content = clear(W, H)
        if icon:
            content = over(content, icon(W, H, dy, palette, state))
        if label:
            lx = W / 2 + palette.get("label_dx", 0)
            mask = centred_text_mask(W, H, label, label_font, lx, margin + h / 2 + dy, label_spacing)
            emboss = palette["label_emboss"]
            content = over(content, tinted(shifted(mask, 0, 1), emboss[:3], emboss[3] / 255))
            content = fill(content, mask, palette["label"] if state != "on" else palette.get("label_on", palette["label"]))
        img = over(img, content)
        if state == "ds":
            img = desaturate(img, 0.85, 0.5)
            img = scale_alpha(img, 0.92)
        states[state] = img
    return states


def save_button(folder, base, states):
    for state, img in states.items():
        save(img, folder, f"{base}_{state}.png")


GOLD_BUTTON = {
    "top": (240, 200, 116), "bottom": (160, 100, 34), "border": (82, 52, 16), "glow": (255, 196, 96),
    "label": (46, 26, 6, 255), "label_on": (30, 16, 2, 255), "label_emboss": (255, 240, 200, 130),
}
SILVER_BUTTON = {
    "top": (206, 216, 228), "bottom": (104, 118, 140), "border": (38, 46, 60), "glow": (150, 200, 255),
    "label": (20, 26, 36, 255), "label_on": (10, 14, 20, 255), "label_emboss": (240, 248, 255, 130),
}
DARK_BUTTON = {
    "top": (62, 58, 54), "bottom": (30, 28, 27), "border": (110, 86, 52), "glow": (214, 170, 92),
    "label": PARCHMENT + (255,), "label_on": (246, 230, 196, 255), "label_emboss": (0, 0, 0, 220),
}


def gear_icon(cx_offset, size=9):
    def draw(W, H, dy, palette, state):
        cx, cy = W / 2 + cx_offset, H / 2 + dy
        def shape(d, s):
            import math
            teeth = 8
            pts = []
            for i in range(teeth * 4):
                a = i / (teeth * 4) * 2 * math.pi
                r = size if (i % 4) in (1, 2) else size * 0.74
                pts.append(((cx + r * math.cos(a)) * s, (cy + r * math.sin(a)) * s))
            d.polygon(pts, fill=255)
            hr = size * 0.36
            d.ellipse([(cx - hr) * s, (cy - hr) * s, (cx + hr) * s, (cy + hr) * s], fill=0)
        mask = shape_mask(W, H, shape)
        layer = tinted(shifted(mask, 0, 1), (0, 0, 0), 0.8)
        colour = palette["label_on"] if state == "on" else palette["label"]
        return over(layer, tinted(mask, colour))
    return draw


def glyph_icon(kind):
    def draw(W, H, dy, palette, state):
        cx, cy = W / 2, H / 2 + dy
        def shape(d, s):
            if kind == "minimize":
                d.rounded_rectangle([(cx - 7) * s, (cy + 3) * s, (cx + 7) * s, (cy + 5.2) * s], radius=1 * s, fill=255)
            else:
                for sx in (-1, 1):
                    d.line([((cx - 6.5) * s, (cy - 6.5 * sx) * s), ((cx + 6.5) * s, (cy + 6.5 * sx) * s)], fill=255,
                           width=int(2.2 * s))
        mask = shape_mask(W, H, shape)
        layer = tinted(shifted(mask, 0, 1), (0, 0, 0), 0.9)
        colour = palette["label_on"] if state == "on" else palette["label"]
        return over(layer, tinted(mask, colour))
    return draw


def wrench_icon(cx_offset, size=8):
    """A spanner lying from lower left to upper right: the repair buttons."""
    def draw(W, H, dy, palette, state):
        cx, cy = W / 2 + cx_offset, H / 2 + dy
        def shape(d, s):
            # Handle.
            d.line([((cx - size) * s, (cy + size) * s), ((cx + size * 0.35) * s, (cy - size * 0.35) * s)], fill=255,
                   width=int(size * 0.5 * s))
            # Open jaw: a ring with a notch cut towards the upper right.
            r = size * 0.62
            hx, hy = cx + size * 0.45, cy - size * 0.45
            d.ellipse([(hx - r) * s, (hy - r) * s, (hx + r) * s, (hy + r) * s], fill=255)
            n = r * 0.42
            d.polygon([((hx - n * 0.3) * s, (hy - n * 0.3) * s), ((hx + r * 1.2) * s, (hy - r * 0.2) * s),
                       ((hx + r * 0.2) * s, (hy - r * 1.2) * s)], fill=0)
        mask = shape_mask(W, H, shape)
        layer = tinted(shifted(mask, 0, 1), (0, 0, 0), 0.85)
        colour = palette["label_on"] if state == "on" else palette["label"]
        return over(layer, tinted(mask, colour))
    return draw


def pause_play_icon(cx_offset, size=7):
    """Two bars and a triangle: one picture for a button whose caption says pause or resume."""
    def draw(W, H, dy, palette, state):
        cx, cy = W / 2 + cx_offset, H / 2 + dy
        def shape(d, s):
            bar = size * 0.32
            for x in (cx - size, cx - size + bar * 1.9):
                d.rectangle([x * s, (cy - size * 0.8) * s, (x + bar) * s, (cy + size * 0.8) * s], fill=255)
            tx = cx + size * 0.15
            d.polygon([(tx * s, (cy - size * 0.8) * s), ((tx + size * 1.2) * s, cy * s),
                       (tx * s, (cy + size * 0.8) * s)], fill=255)
        mask = shape_mask(W, H, shape)
        layer = tinted(shifted(mask, 0, 1), (0, 0, 0), 0.85)
        colour = palette["label_on"] if state == "on" else palette["label"]
        return over(layer, tinted(mask, colour))
    return draw


def window_buttons(folder, minimize_name, quit_name, size=32, margin=4):
    base = dict(DARK_BUTTON)
    base["top"], base["bottom"] = (48, 46, 44), (24, 23, 22)
    save_button(folder, minimize_name, button_states(size, size, margin, 6, base, icon=glyph_icon("minimize")))
    red = dict(base)
    red["glow"] = (230, 80, 60)
    states = button_states(size, size, margin, 6, red, icon=glyph_icon("close"))
    # The close button turns red under the mouse.
    hot = dict(red)
    hot["top"], hot["bottom"], hot["border"] = (196, 64, 48), (120, 28, 20), (70, 16, 10)
    hot["label"] = hot["label_on"] = (255, 236, 226, 255)
    hot_states = button_states(size, size, margin, 6, hot, icon=glyph_icon("close"))
    states["on"], states["dn"] = hot_states["on"], hot_states["dn"]
    save_button(folder, quit_name, states)


def gauge_picture(w, h, halo, top, bottom, glow_colour):
    """A glowing bar of w x h with a halo margin on every side."""
    W, H = w + 2 * halo, h + 2 * halo
    img = clear(W, H)
    bar = rrect_mask(W, H, (halo, halo, halo + w, halo + h), h // 2)
    img = over(img, glow(bar, halo * 0.7, glow_colour, 0.85))
    paint = hgradient(W, H, [(0, bottom), (1, top)])
    img = fill(img, bar, paint)
    shine = rrect_mask(W, H, (halo + 2, halo + 1, halo + w - 2, halo + h // 2), max(1, h // 4))
    img = fill(img, shine, vgradient(W, H, [(0, (255, 255, 255, 150)), (1, (255, 255, 255, 0))]))
    # Diagonal sheen stripes, faint.
    stripes = shape_mask(W, H, lambda d, s: [d.polygon([((x) * s, halo * s), ((x + 8) * s, halo * s),
                                                        ((x + 8 - h) * s, (halo + h) * s), ((x - h) * s, (halo + h) * s)],
                                                       fill=255) for x in range(halo, W + h, 22)])
    img = fill(img, ImageChops.multiply(stripes, bar), (255, 255, 255, 26))
    img = over(img, tinted(outline(bar, 1), (255, 250, 230), 0.28))
    return img


# --------------------------------------------------------------------------------------------------------
# skins/sample

SAMPLE_W, SAMPLE_H = 1280, 760
SAMPLE_PANEL = (16, 16, 1264, 744)
SAMPLE_FRAME = (46, 88, 1234, 636)         # IFRAME_MAIN: x 46, y 88, 1188 x 548
SAMPLE_GROOVE = (46, 686, 830, 702)        # the track under PROGRESS_MAIN
SAMPLE_GAUGE_AT = (44, 684)                # total_progress.png: 780 x 12 bar with a 4-pixel halo
SAMPLE_START_AT = (1004, 654)              # btn_start_1: 220 x 60 body, 10-pixel margin
SAMPLE_OPTION_AT = (848, 662)              # btn_option: 140 x 44 body, 10-pixel margin
SAMPLE_MINIMIZE_AT = (1170, 22)            # btn_minimize: 32 x 32 body, 4-pixel margin
SAMPLE_EXIT_AT = (1210, 22)                # btn_quit
SAMPLE_REPAIR_AT = (1130, 22)              # btn_repair: 32 x 32 body, 4-pixel margin


def draw_sample():
    folder = "sample"
    w, h = SAMPLE_W, SAMPLE_H
    img, panel = panel_base(w, h, SAMPLE_PANEL, 18, 101, (34, 33, 36), (16, 16, 19))
    # Warm light behind the title.
    img = fill(img, panel, radial(w, h, 150, 40, 420, 150, [(0, (214, 150, 70, 46)), (1, (214, 150, 70, 0))]))
    img = fill(img, panel, radial(w, h, 1100, 700, 520, 200, [(0, (214, 150, 70, 22)), (1, (214, 150, 70, 0))]))

    # Title: emblem and word mark.
    em = emblem_mask((w, h), 60, 50, 19)
    img = gold_text(img, em, 31, 69)
    word_font = font("DejaVuSerif-Bold", 27)
    word = text_mask(w, h, "RILVANE", word_font, 88, 62, spacing=5)
    img = gold_text(img, word, 40, 64)
    small_x = 88 + text_size("RILVANE", word_font, 5)[0] + 14
    small = text_mask(w, h, "ONLINE", font("DejaVuSans-Bold", 10), small_x, 61, spacing=5)
    img = fill(img, small, PARCHMENT + (150,))
    img = hairline(img, 40, 1240, 80, GOLD)

    # Content well with a dusk landscape; the web page covers it when it loads.
    fx0, fy0, fx1, fy1 = SAMPLE_FRAME
    img = recessed_well(img, SAMPLE_FRAME)
    scene = mountain_scene(fx1 - fx0, fy1 - fy0, 202,
                           [(0, (16, 20, 36)), (0.42, (52, 44, 66)), (0.7, (146, 92, 64)), (1, (80, 50, 40))],
                           (255, 170, 100),
                           [(0.62, 0.1, (86, 70, 92), 1.5, 40), (0.7, 0.09, (60, 50, 68), 1, 34),
                            (0.8, 0.08, (38, 32, 44), 0.6, 26), (0.9, 0.07, (22, 19, 26), 0, 0),
                            (0.98, 0.05, (12, 11, 14), 0, 0)])
    scene = Image.alpha_composite(scene, radial(*scene.size, scene.size[0] / 2, scene.size[1] / 2,
                                                scene.size[0] * 0.75, scene.size[1] * 0.8,
                                                [(0, (0, 0, 0, 0)), (0.6, (0, 0, 0, 10)), (1, (0, 0, 0, 130))]))
    img.paste(scene, (fx0, fy0))

    img = hairline(img, 40, 1240, 648, GOLD, peak=150)
    # Gauge track.
    gx0, gy0, gx1, gy1 = SAMPLE_GROOVE
    groove = rrect_mask(w, h, SAMPLE_GROOVE, 8)
    img = fill(img, groove, (7, 7, 9, 255))
    img = over(img, inner_shadow(groove, 0, 2, 2, (0, 0, 0), 0.9))
    img = over(img, tinted(outline(groove, 1), (72, 58, 40, 255)))
    img = over(img, tinted(ImageChops.subtract(shifted(groove, 0, 1), groove), (255, 230, 190), 0.14))
    for k in range(1, 10):  # tick marks under the track
        x = gx0 + (gx1 - gx0) * k // 10
        img = over(img, tinted(rrect_mask(w, h, (x, gy1 + 3, x + 1, gy1 + 6), 0), PARCHMENT, 0.25))
    save(img, folder, "main.png")

    save(gauge_picture(780, 12, 4, (255, 214, 120), (196, 110, 30), (255, 170, 60)), folder, "total_progress.png")
    save_button(folder, "btn_start_1", button_states(220, 60, 10, 9, GOLD_BUTTON, "OYNA",
                                                     font("DejaVuSans-Bold", 25), label_spacing=4))
    save_button(folder, "btn_start_2", button_states(220, 60, 10, 9, SILVER_BUTTON, "OYNA",
                                                     font("DejaVuSans-Bold", 25), label_spacing=4))
    option = dict(DARK_BUTTON)
    option["label_dx"] = 12
    save_button(folder, "btn_option", button_states(140, 44, 10, 7, option, "AYARLAR", font("DejaVuSans-Bold", 13),
                                                    icon=gear_icon(-44), label_spacing=1.5))
    window_buttons(folder, "btn_minimize", "btn_quit")
    # The repair button sits in the title bar beside the window buttons, in their style.
    repair = dict(DARK_BUTTON)
    repair["top"], repair["bottom"] = (48, 46, 44), (24, 23, 22)
    save_button(folder, "btn_repair", button_states(32, 32, 4, 6, repair, icon=wrench_icon(0)))

    icon = clear(256, 256)
    disc = rrect_mask(256, 256, (8, 8, 248, 248), 52)
    icon = fill(icon, disc, vgradient(256, 256, [(0, (44, 42, 46)), (1, (14, 14, 17))]))
    icon = over(icon, tinted(outline(disc, 4), BRONZE + (255,)))
    icon = gold_text(icon, emblem_mask((256, 256), 128, 128, 92), 40, 220, shadow=False)
    icon.save(os.path.join(SKINS, folder, "icon.ico"), sizes=[(16, 16), (32, 32), (48, 48), (256, 256)])


# --------------------------------------------------------------------------------------------------------
# skins/showcase: a cooler theme that uses every kind of control (see its skin.xml for the positions).

SHOW_W, SHOW_H = 1100, 630
SHOW_PANEL = (14, 14, 1086, 616)
SHOW_FRAME = (32, 96, 632, 396)            # IFRAME_MAIN 600 x 300
SHOW_CARD = (652, 96, 1068, 396)           # feed panel
SHOW_MAIN_TRACK = (32, 458, 632, 472)      # under PROGRESS_MAIN (bar 600 x 14 at 32, 458)
SHOW_SUB_AT = (32, 482)                    # PROGRESS_SUB 600 x 6
CYAN = (96, 212, 230)
CYAN_DEEP = (30, 110, 140)
FROST = (216, 228, 236)
STEEL = (138, 160, 176)

SHOW_DARK = {
    "top": (44, 58, 72), "bottom": (22, 30, 40), "border": (64, 110, 130), "glow": CYAN,
    "label": FROST + (255,), "label_on": (255, 255, 255, 255), "label_emboss": (0, 0, 0, 200),
}


def aurora_banner(w, h, seed):
    img = vgradient(w, h, [(0, (10, 16, 34)), (0.6, (20, 38, 60)), (1, (12, 20, 30))])
    rng = random.Random(seed)
    for k, colour in enumerate([(70, 220, 200), (120, 120, 255), (90, 200, 255)]):
        band = clear(w, h)
        d = ImageDraw.Draw(band)
        phase = rng.uniform(0, 6.28)
        for x in range(0, w, 2):
            y = h * (0.25 + 0.12 * k) + 14 * math.sin(x / (55 + 20 * k) + phase) + 6 * math.sin(x / 17 + phase * 2)
            d.line([(x, y - 18), (x, y + 4)], fill=colour + (46,), width=2)
        img = Image.alpha_composite(img, band.filter(ImageFilter.GaussianBlur(6)))
    img = modulate(img, clouds(w, h, seed + 3, base=4, octaves=4), 0.15)
    # Crystal spires along the bottom.
    for i in range(9):
        cx = rng.uniform(0, w)
        ch = rng.uniform(h * 0.25, h * 0.65)
        cw = rng.uniform(10, 26)
        pts = [(cx - cw / 2, h), (cx - cw * 0.3, h - ch * 0.8), (cx, h - ch), (cx + cw * 0.35, h - ch * 0.75),
               (cx + cw / 2, h)]
        shard = polygon_mask(w, h, pts)
        img = over(img, glow(shard, 6, (90, 210, 240), 0.35))
        img = fill(img, shard, vgradient(w, h, [(0, (120, 200, 230, 255)), (1, (16, 40, 60, 255))]))
    img = Image.alpha_composite(img, vgradient(w, h, [(0, (0, 0, 0, 0)), (0.45, (0, 0, 0, 40)),
                                                      (1, (4, 8, 14, 215))]))
    img = Image.alpha_composite(img, hgradient(w, h, [(0, (4, 8, 14, 150)), (0.6, (4, 8, 14, 0))]))
    return img


def banner_states(w, h):
    art = aurora_banner(w, h, 303)
    mask = rrect_mask(w, h, (0, 0, w, h), 8)
    states = {}
    for state in ("up", "on", "dn"):
        img = fill(clear(w, h), mask, art if state != "dn" else desaturate(art, 0, 0.8))
        border = (CYAN + (255,)) if state == "on" else (70, 100, 120, 255)
        img = over(img, tinted(outline(mask, 1), border))
        if state == "on":
            img = over(img, tinted(outline(rrect_mask(w, h, (1, 1, w - 1, h - 1), 7), 1), CYAN, 0.35))
        states[state] = img
    return states  # no disabled picture: the up picture stands in


def row_states(w, h):
    states = {}
    for state in ("up", "on", "dn"):
        img = clear(w, h)
        body = rrect_mask(w, h, (0, 0, w, h), 6)
        if state == "up":
            img = fill(img, body, (255, 255, 255, 8))
        else:
            paint = hgradient(w, h, [(0, CYAN + (70 if state == "on" else 40,)), (1, CYAN + (10,))])
            img = fill(img, body, paint)
            img = over(img, tinted(outline(body, 1), CYAN, 0.45 if state == "on" else 0.25))
            bar = rrect_mask(w, h, (0, 6, 3, h - 6), 1)
            img = fill(img, bar, CYAN + (255,))
        states[state] = img
    return states


def dot(colour, size=16, r=4):
    img = clear(size, size)
    c = size / 2
    core = ellipse_mask(size, size, (c - r, c - r, c + r, c + r))
    img = over(img, glow(core, 2.5, colour, 0.9))
    img = fill(img, core, radial(size, size, c - 1, c - 1, r + 1, r + 1, [(0, mix(colour, (255, 255, 255), 0.5)),
                                                                            (1, colour)]))
    return img


def community_button(size=40):
    """One picture for every state: a round badge with a speech bubble."""
    img = clear(size, size)
    disc = ellipse_mask(size, size, (3, 3, size - 3, size - 3))
    img = over(img, tinted(shifted(disc, 0, 2).filter(ImageFilter.GaussianBlur(2)), (0, 0, 0), 0.7))
    img = fill(img, disc, vgradient(size, size, [(0, (60, 80, 100)), (1, (24, 34, 46))]))
    img = over(img, tinted(outline(disc, 1), CYAN_DEEP + (255,)))
    bubble = shape_mask(size, size, lambda d, s: (
        d.rounded_rectangle([11 * s, 12 * s, 29 * s, 25 * s], radius=4 * s, fill=255),
        d.polygon([(15 * s, 24 * s), (14 * s, 30 * s), (20 * s, 24 * s)], fill=255)))
    return fill(img, bubble, FROST + (255,))


def draw_showcase():
    folder = "showcase"
    w, h = SHOW_W, SHOW_H
    img, panel = panel_base(w, h, SHOW_PANEL, 20, 404, (26, 34, 44), (10, 14, 20))
    img = fill(img, panel, radial(w, h, 860, 60, 520, 240, [(0, CYAN + (30,)), (1, CYAN + (0,))]))
    img = fill(img, panel, radial(w, h, 120, 600, 520, 200, [(0, (120, 120, 255, 18)), (1, (120, 120, 255, 0))]))
    img = hairline(img, 32, 1068, 82, CYAN, peak=130)

    fx0, fy0, fx1, fy1 = SHOW_FRAME
    img = recessed_well(img, SHOW_FRAME, border=(50, 90, 110))
    scene = mountain_scene(fx1 - fx0, fy1 - fy0, 505,
                           [(0, (8, 14, 30)), (0.5, (24, 44, 70)), (0.78, (60, 120, 140)), (1, (20, 40, 50))],
                           (120, 220, 230),
                           [(0.6, 0.12, (50, 80, 104), 1.2, 36), (0.72, 0.1, (34, 56, 76), 0.8, 30),
                            (0.84, 0.08, (20, 34, 48), 0.4, 20), (0.96, 0.06, (10, 16, 24), 0, 0)], castle=False)
    img.paste(scene, (fx0, fy0))

    # Feed card: a lighter pane with a rule under its status row.
    card = rrect_mask(w, h, SHOW_CARD, 10)
    img = fill(img, card, vgradient(w, h, [(0, (255, 255, 255, 14)), (1, (255, 255, 255, 5))]))
    img = over(img, tinted(outline(card, 1), (70, 110, 130, 200)))
    img = over(img, hgradient(SHOW_CARD[2] - SHOW_CARD[0] - 24, 1,
                              [(0, CYAN + (0,)), (0.5, CYAN + (90,)), (1, CYAN + (0,))]), (SHOW_CARD[0] + 12, 126))

    img = hairline(img, 32, 1068, 412, CYAN, peak=110)
    track = rrect_mask(w, h, (SHOW_MAIN_TRACK[0] - 2, SHOW_MAIN_TRACK[1] - 2, SHOW_MAIN_TRACK[2] + 2,
                              SHOW_MAIN_TRACK[3] + 2), 9)
    img = fill(img, track, (4, 8, 12, 255))
    img = over(img, inner_shadow(track, 0, 2, 2, (0, 0, 0), 0.9))
    img = over(img, tinted(outline(track, 1), (44, 80, 96, 255)))
    # Column rules of the statistics row.
    for x in (176, 326, 476):
        img = over(img, vgradient(1, 40, [(0, CYAN + (0,)), (0.5, CYAN + (70,)), (1, CYAN + (0,))]), (x, 522))
    save(img, folder, "main.png")

    logo = clear(330, 48)
    em = emblem_mask(logo.size, 22, 24, 20)
    logo = gold_text(logo, em, 4, 44, light=(210, 248, 255), dark=(40, 140, 170), shadow=False)
    word = text_mask(330, 48, "QUENLOR", font("DejaVuSerif-Bold", 26), 52, 35, spacing=4)
    logo = over(logo, tinted(shifted(word, 0, 2).filter(ImageFilter.GaussianBlur(1.5)), (0, 0, 0), 0.9))
    logo = fill(logo, word, vgradient(330, 48, [(0, (236, 250, 255)), (0.45, (200, 236, 246)),
                                                (0.8, (96, 176, 200)), (1, (96, 176, 200))]))
    save(logo, folder, "logo.png")

    save_button(folder, "btn_gold", button_states(210, 56, 8, 9, GOLD_BUTTON))
    save_button(folder, "btn_dark", button_states(170, 36, 6, 7, SHOW_DARK))
    window_buttons(folder, "btn_min", "btn_close")
    # REPAIR and PAUSE: slim captioned buttons with an icon at the left (the caption is centred by the patcher).
    save_button(folder, "btn_repair", button_states(150, 28, 5, 6, SHOW_DARK, icon=wrench_icon(-60, 7)))
    save_button(folder, "btn_pause", button_states(150, 28, 5, 6, SHOW_DARK, icon=pause_play_icon(-58, 7)))
    save(community_button(), folder, "btn_community.png")
    save(gauge_picture(600, 14, 4, (190, 250, 255), (40, 150, 200), (90, 210, 240)), folder, "progress_main.png")
    sub_full = clear(600, 6)
    bar = rrect_mask(600, 6, (0, 0, 600, 6), 3)
    sub_full = fill(sub_full, bar, hgradient(600, 6, [(0, (130, 110, 255)), (1, (200, 170, 255))]))
    save(sub_full, folder, "progress_sub_full.png")
    sub_empty = fill(clear(600, 6), bar, (255, 255, 255, 22))
    save(sub_empty, folder, "progress_sub_empty.png")
    save(dot((80, 220, 120)), folder, "dot_on.png")
    save(dot((220, 70, 60)), folder, "dot_off.png")
    save(dot((232, 200, 120)), folder, "dot_busy.png")
    for state, pic in banner_states(400, 110).items():
        save(pic, folder, f"news_banner_{state}.png")
    for state, pic in row_states(400, 44).items():
        save(pic, folder, f"news_row_{state}.png")


def main():
    which = sys.argv[1:] or ["sample", "showcase"]
    if "sample" in which:
        draw_sample()
    if "showcase" in which:
        draw_showcase()


if __name__ == "__main__":
    main()
