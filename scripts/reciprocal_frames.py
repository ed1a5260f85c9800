#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Draws docs/images/reciprocal_frames.svg: the laboratory frame of the
reciprocal-space calculations, the beams, the diffraction vector Q in the
bisecting position, the chi circle, the phi axis and the azimuth psi about Q.

    scripts/reciprocal_frames.py [OUTPUT]

Plain Python, no packages: an orthographic view of a few vectors.
"""
import math
import sys

THETA = 25.0  # degrees: 2-theta 50 in the picture
CHI = 35.0

def unit(v):
    n = math.sqrt(sum(c * c for c in v))
    return [c / n for c in v]

def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]

def add(*vs):
    return [sum(c) for c in zip(*vs)]

def mul(v, s):
    return [c * s for c in v]

# The viewer looks from this direction, z up on the page.
VIEW = unit([0.45, -1.0, 0.6])
RIGHT = unit(cross([0.0, 0.0, 1.0], VIEW))
UP = cross(VIEW, RIGHT)
SCALE, CX, CY = 165.0, 400.0, 300.0

def screen(p):
    x = sum(a * b for a, b in zip(p, RIGHT))
    y = sum(a * b for a, b in zip(p, UP))
    return CX + SCALE * x, CY - SCALE * y

def arrow(out, a, b, colour, width=2.0, dash=None, marker="head"):
    (x1, y1), (x2, y2) = screen(a), screen(b)
    extra = f' stroke-dasharray="{dash}"' if dash else ""
    out.append(f'<line x1="{x1:.1f}" y1="{y1:.1f}" x2="{x2:.1f}" y2="{y2:.1f}" stroke="{colour}" '
               f'stroke-width="{width}"{extra} marker-end="url(#{marker}-{colour[1:]})"/>')

def label(out, p, text, colour="#222", dx=6, dy=-6, anchor="start"):
    x, y = screen(p)
    out.append(f'<text x="{x + dx:.1f}" y="{y + dy:.1f}" fill="{colour}" text-anchor="{anchor}">{text}</text>')

def note(out, p, at, lines, colour):
    """Lines of text at a place on the page, with a leader to the point p."""
    x, y = screen(p)
    tx, ty = at
    anchor = "start" if tx > x else "end"
    lx = tx - 4 if anchor == "start" else tx + 4
    out.append(f'<line x1="{x:.1f}" y1="{y:.1f}" x2="{lx:.1f}" y2="{ty - 5:.1f}" stroke="{colour}" '
               f'stroke-width="0.7" stroke-opacity="0.6"/>')
    for i, line in enumerate(lines):
        out.append(f'<text x="{tx:.1f}" y="{ty + 18 * i:.1f}" fill="{colour}" text-anchor="{anchor}">{line}</text>')

def curve(out, points, colour, width=1.5, dash=None, marker=None):
    path = " ".join(("M" if i == 0 else "L") + "%.1f,%.1f" % screen(p) for i, p in enumerate(points))
    extra = f' stroke-dasharray="{dash}"' if dash else ""
    end = f' marker-end="url(#{marker}-{colour[1:]})"' if marker else ""
    out.append(f'<path d="{path}" fill="none" stroke="{colour}" stroke-width="{width}"{extra}{end}/>')

def main():
    output = sys.argv[1] if len(sys.argv) > 1 else "docs/images/reciprocal_frames.svg"
    t = math.radians(THETA)
    c = math.radians(CHI)
    x, y, z = [1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]
    q = [math.cos(t), -math.sin(t), 0.0]           # Q in the laboratory at omega = 2-theta / 2
    e = cross(z, q)                                # z x Q / |Q|, in the scattering plane
    out_beam = [math.sin(2 * t), math.cos(2 * t), 0.0]
    phi_axis = add(mul(q, math.sin(c)), mul(z, math.cos(c)))
    colours = ["#777777", "#1f5fbf", "#c0392b", "#2e8b57", "#8e44ad", "#d35400"]

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="900" height="580" '
           'font-family="DejaVu Sans, sans-serif" font-size="14">',
           '<rect width="100%" height="100%" fill="white"/>', "<defs>"]
    for colour in colours:
        out.append(f'<marker id="head-{colour[1:]}" viewBox="0 0 10 10" refX="9" refY="5" '
                   f'markerWidth="7" markerHeight="7" orient="auto-start-reverse">'
                   f'<path d="M0,0 L10,5 L0,10 z" fill="{colour}"/></marker>')
    out.append("</defs>")
    out.append('<text x="20" y="28" font-size="16">Laboratory frame, bisecting position '
               '(omega = 2-theta / 2), seen from above, on the source side</text>')

    grey, blue, red, green, purple, orange = colours
    # The scattering plane (z = 0), lightly.
    corners = [[-0.8, -1.3, 0], [1.4, -1.3, 0], [1.4, 1.3, 0], [-0.8, 1.3, 0]]
    pts = " ".join("%.1f,%.1f" % screen(p) for p in corners)
    out.append(f'<polygon points="{pts}" fill="#eef3fb" stroke="#c9d6ea"/>')
    note(out, [-0.8, -1.3, 0], (250, 500), ["scattering plane (x-y)"], "#6a7f9f")

    for v, name in ((x, "x"), (y, "y"), (z, "z: omega axis")):
        arrow(out, [0, 0, 0], mul(v, 1.25), grey, 1.2)
        label(out, mul(v, 1.27), name, grey)

    # Beams: in along +y to the crystal, out at 2-theta towards +x.
    arrow(out, [0, -1.6, 0], [0, -0.05, 0], blue, 2.5)
    note(out, [0, -1.2, 0], (230, 445), ["incident beam (+y)"], blue)
    arrow(out, [0, 0, 0], mul(out_beam, 1.6), blue, 2.5)
    note(out, mul(out_beam, 1.6), (680, 175), ["diffracted beam: 2-theta &gt; 0", "turns it towards +x"], blue)
    arc = [add(mul(y, 0.5 * math.cos(a)), mul(x, 0.5 * math.sin(a)))
           for a in [i * 2 * t / 20 for i in range(21)]]
    curve(out, arc, blue, 1.2)
    note(out, arc[10], (680, 120), ["2-theta"], blue)

    # The diffraction vector and e.
    arrow(out, [0, 0, 0], mul(q, 1.1), red, 3.0)
    note(out, mul(q, 1.1), (600, 360), ["Q = UB (h k l),", "length 2 sin(theta) / lambda,", "along +x after Z(omega - theta)"], red)
    arrow(out, [0, 0, 0], mul(e, 0.9), red, 1.5, dash="6,4")
    note(out, mul(e, 0.9), (680, 250), ["e = z &#215; Q / |Q|"], red)

    # The chi circle: the plane of Q and z, chi turning about e.
    ring = [add(mul(q, 0.85 * math.cos(a)), mul(z, 0.85 * math.sin(a)))
            for a in [i * 2 * math.pi / 72 for i in range(73)]]
    curve(out, ring, green, 2.0)
    note(out, ring[45], (230, 300), ["chi circle", "(chi turns about e)"], green)
    # The phi axis at chi = 35 degrees from z, towards Q.
    arrow(out, [0, 0, 0], mul(phi_axis, 1.05), purple, 2.5)
    note(out, mul(phi_axis, 1.05), (250, 130), ["phi axis (chi = %g)" % CHI], purple)

    # psi: a turn about Q near its tip.
    centre = mul(q, 0.8)
    turn = [add(centre, mul(e, 0.18 * math.cos(a)), mul(z, 0.18 * math.sin(a)))
            for a in [math.radians(-30 + i * 12) for i in range(25)]]
    curve(out, turn, orange, 2.0, marker="head")
    note(out, turn[12], (600, 450), ["psi: right-handed about Q,", "0 along e, 90 along z"], orange)

    out.append('<text x="20" y="552" fill="#444">A crystal vector v of the phi frame stands at '
               'Z(omega) Y(chi) Z(phi) v in the laboratory;</text>')
    out.append('<text x="20" y="572" fill="#444">(h k l) diffracts when '
               'Z(omega - theta) Y(chi) Z(phi) UB (h k l) lies along +x.</text>')
    out.append("</svg>")
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")

if __name__ == "__main__":
    main()
