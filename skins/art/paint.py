"""Small painting helpers on top of PIL for the skin artwork: anti-aliased shapes, gradients, seeded noise
textures, glows and shadows, and text with letter spacing. Everything is deterministic: the same seed
gives the same pixels, so re-running the scripts reproduces the committed pictures."""

import math
import random

from PIL import Image, ImageChops, ImageDraw, ImageEnhance, ImageFilter, ImageFont, ImageOps

SS = 4  # supersampling factor for shapes
FONT_DIR = "/usr/share/fonts/truetype/dejavu"


def font(name, size):
    return ImageFont.truetype(f"{FONT_DIR}/{name}.ttf", size)


def clear(w, h):
    return Image.new("RGBA", (w, h), (0, 0, 0, 0))


def shape_mask(w, h, draw_fn):
    """An anti-aliased L mask: draw_fn(draw, s) paints with coordinates multiplied by s."""
    big = Image.new("L", (w * SS, h * SS), 0)
    draw_fn(ImageDraw.Draw(big), SS)
    return big.reduce(SS)


def rrect_mask(w, h, box, radius):
    x0, y0, x1, y1 = box
    return shape_mask(w, h, lambda d, s: d.rounded_rectangle(
        [x0 * s, y0 * s, x1 * s - 1, y1 * s - 1], radius=radius * s, fill=255))


def ellipse_mask(w, h, box):
    x0, y0, x1, y1 = box
    return shape_mask(w, h, lambda d, s: d.ellipse([x0 * s, y0 * s, x1 * s - 1, y1 * s - 1], fill=255))


def polygon_mask(w, h, points):
    return shape_mask(w, h, lambda d, s: d.polygon([(x * s, y * s) for x, y in points], fill=255))


def lerp(a, b, t):
    return a + (b - a) * t


def mix(c1, c2, t):
    return tuple(int(round(lerp(a, b, t))) for a, b in zip(c1, c2))


def stops_at(stops, t):
    if t <= stops[0][0]:
        return stops[0][1]
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if t <= p1:
            return mix(c0, c1, (t - p0) / (p1 - p0) if p1 > p0 else 0)
    return stops[-1][1]


def rgba(c):
    return c if len(c) == 4 else tuple(c) + (255,)


def vgradient(w, h, stops):
    """Top-to-bottom gradient; stops are (position 0..1, colour) pairs."""
    col = Image.new("RGBA", (1, h))
    for y in range(h):
        col.putpixel((0, y), rgba(stops_at(stops, y / max(1, h - 1))))
    return col.resize((w, h), Image.Resampling.NEAREST)


def hgradient(w, h, stops):
    row = Image.new("RGBA", (w, 1))
    for x in range(w):
        row.putpixel((x, 0), rgba(stops_at(stops, x / max(1, w - 1))))
    return row.resize((w, h), Image.Resampling.NEAREST)


def radial(w, h, cx, cy, rx, ry, stops):
    """Elliptic radial gradient, computed on a small grid and smoothly enlarged."""
    scale = 8
    sw, sh = max(2, w // scale), max(2, h // scale)
    small = Image.new("RGBA", (sw, sh))
    px = small.load()
    for y in range(sh):
        for x in range(sw):
            dx = ((x + 0.5) * w / sw - cx) / rx
            dy = ((y + 0.5) * h / sh - cy) / ry
            px[x, y] = rgba(stops_at(stops, min(1.0, math.hypot(dx, dy))))
    return small.resize((w, h), Image.Resampling.BICUBIC)


def clouds(w, h, seed, base=6, octaves=6, persistence=0.6):
    """Fractal value noise (L image, full contrast)."""
    rng = random.Random(seed)
    acc = None
    total = 0.0
    amp = 1.0
    for o in range(octaves):
        gw = base * 2 ** o + 1
        gh = max(2, int(gw * h / w) + 1)
        small = Image.frombytes("L", (gw, gh), rng.randbytes(gw * gh))
        layer = small.resize((w, h), Image.Resampling.BICUBIC)
        acc = layer if acc is None else Image.blend(acc, layer, amp / (total + amp))
        total += amp
        amp *= persistence
    return ImageOps.autocontrast(acc, cutoff=1)


def grain(w, h, seed):
    rng = random.Random(seed)
    return Image.frombytes("L", (w, h), rng.randbytes(w * h))


def modulate(img, noise, strength):
    """Brightens where the noise is light and darkens where it is dark, by up to `strength`."""
    alpha = img.getchannel("A")
    rgb = img.convert("RGB")
    light = ImageEnhance.Brightness(rgb).enhance(1 + strength)
    dark = ImageEnhance.Brightness(rgb).enhance(1 - strength)
    out = Image.composite(light, dark, noise).convert("RGBA")
    out.putalpha(alpha)
    return out


def tinted(mask, colour, opacity=1.0):
    """A layer of one colour whose alpha is the mask times the colour's alpha and the opacity."""
    c = rgba(colour)
    layer = Image.new("RGBA", mask.size, c[:3] + (0,))
    k = c[3] / 255 * opacity
    layer.putalpha(mask.point(lambda v: int(round(v * k))))
    return layer


def fill(img, mask, paint):
    """Composites `paint` (an RGBA image or a colour) over img through mask."""
    if not isinstance(paint, Image.Image):
        paint = Image.new("RGBA", img.size, rgba(paint))
    layer = paint.copy()
    layer.putalpha(ImageChops.multiply(paint.getchannel("A"), mask))
    return Image.alpha_composite(img, layer)


def over(img, layer, pos=(0, 0)):
    if pos != (0, 0) or layer.size != img.size:
        full = clear(*img.size)
        full.paste(layer, pos)
        layer = full
    return Image.alpha_composite(img, layer)


def glow(mask, radius, colour, opacity=1.0):
    return tinted(mask.filter(ImageFilter.GaussianBlur(radius)), colour, opacity)


def shifted(mask, dx, dy):
    return ImageChops.offset(mask, dx, dy)


def outline(mask, width=1):
    """The ring of a mask's edge, `width` pixels inside it."""
    inner = mask.filter(ImageFilter.MinFilter(2 * width + 1))
    return ImageChops.subtract(mask, inner)


def inner_shadow(mask, dx, dy, radius, colour, opacity):
    """Shadow inside a shape as if lit from the opposite side of (dx, dy)."""
    outside = ImageOps.invert(mask)
    blurred = shifted(outside, dx, dy).filter(ImageFilter.GaussianBlur(radius))
    return tinted(ImageChops.multiply(blurred, mask), colour, opacity)


def text_size(text, fnt, spacing=0):
    if not text:
        return 0, 0
    width = sum(fnt.getlength(ch) for ch in text) + spacing * (len(text) - 1)
    top, bottom = fnt.getbbox(text)[1], fnt.getbbox(text)[3]
    return width, bottom - top


def text_mask(w, h, text, fnt, x, y, spacing=0, anchor="ls"):
    """Mask of a text line drawn with extra letter spacing; (x, y) per PIL's anchor of the first glyph."""
    mask = Image.new("L", (w, h), 0)
    d = ImageDraw.Draw(mask)
    cx = x
    for ch in text:
        d.text((cx, y), ch, font=fnt, fill=255, anchor=anchor)
        cx += fnt.getlength(ch) + spacing
    return mask


def centred_text_mask(w, h, text, fnt, cx, cy, spacing=0):
    width, _ = text_size(text, fnt, spacing)
    ascent, descent = fnt.getmetrics()
    cap = fnt.getbbox("H")
    baseline = cy + (cap[3] - cap[1]) / 2
    return text_mask(w, h, text, fnt, cx - width / 2, baseline, spacing)


def desaturate(img, amount=1.0, brightness=1.0):
    alpha = img.getchannel("A")
    grey = ImageOps.grayscale(img.convert("RGB")).convert("RGB")
    out = Image.blend(img.convert("RGB"), grey, amount)
    out = ImageEnhance.Brightness(out).enhance(brightness).convert("RGBA")
    out.putalpha(alpha)
    return out


def scale_alpha(img, k):
    out = img.copy()
    out.putalpha(img.getchannel("A").point(lambda v: int(round(v * k))))
    return out


def ridge(w, seed, base_y, amplitude, roughness=0.5, points=24):
    """Heights of a mountain ridge across w columns: fractal midpoint noise around base_y."""
    rng = random.Random(seed)
    heights = [0.0] * w
    amp = 1.0
    n = points
    while n < w and amp > 0.02:
        knots = [rng.uniform(-1, 1) for _ in range(n + 2)]
        for x in range(w):
            f = x / w * n
            i = int(f)
            t = f - i
            t = t * t * (3 - 2 * t)
            heights[x] += amp * lerp(knots[i], knots[i + 1], t)
        n *= 2
        amp *= roughness
    return [base_y - amplitude * v for v in heights]
