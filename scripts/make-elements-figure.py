#!/usr/bin/env python3
"""Writes docs/figures/elements.svg: the six element kinds in their parametric
coordinates, with node numbers, the xi and eta axes and the winding."""
import math
import pathlib

W, H = 1060, 310
out = []
out.append(f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}" font-family="sans-serif" font-size="13">')
out.append('<rect width="100%" height="100%" fill="white"/>')
out.append('<defs><marker id="a" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" markerHeight="7" orient="auto-start-reverse"><path d="M0,0 L10,5 L0,10 z" fill="#333"/></marker>'
           '<marker id="w" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" markerHeight="7" orient="auto-start-reverse"><path d="M0,0 L10,5 L0,10 z" fill="#c33"/></marker></defs>')

def panel(x0, title, sub, nodes, edges, tri):
    # nodes: list of (xi, eta); map to panel pixels
    size = 140
    ox, oy = x0 + 50, 225
    def P(xi, eta):
        if tri:
            return ox + xi * size, oy - eta * size
        return ox + (xi + 1) / 2 * size, oy - (eta + 1) / 2 * size
    out.append(f'<text x="{x0 + 110}" y="22" text-anchor="middle" font-weight="bold">{title}</text>')
    out.append(f'<text x="{x0 + 110}" y="40" text-anchor="middle" fill="#555">{sub}</text>')
    pts = " ".join(f"{P(*nodes[i])[0]:.1f},{P(*nodes[i])[1]:.1f}" for i in edges)
    out.append(f'<polygon points="{pts}" fill="#eef3fb" stroke="#345" stroke-width="2"/>')
    # axes from node 0
    x, y = P(*nodes[0])
    if tri:
        out.append(f'<line x1="{x}" y1="{y + 30}" x2="{x + 60}" y2="{y + 30}" stroke="#333" marker-end="url(#a)"/>')
        out.append(f'<text x="{x + 66}" y="{y + 35}">&#958;</text>')
        out.append(f'<line x1="{x - 30}" y1="{y}" x2="{x - 30}" y2="{y - 60}" stroke="#333" marker-end="url(#a)"/>')
        out.append(f'<text x="{x - 35}" y="{y - 66}">&#951;</text>')
    else:
        out.append(f'<line x1="{x}" y1="{y + 30}" x2="{x + 60}" y2="{y + 30}" stroke="#333" marker-end="url(#a)"/>')
        out.append(f'<text x="{x + 66}" y="{y + 35}">&#958;</text>')
        out.append(f'<line x1="{x - 30}" y1="{y}" x2="{x - 30}" y2="{y - 60}" stroke="#333" marker-end="url(#a)"/>')
        out.append(f'<text x="{x - 35}" y="{y - 66}">&#951;</text>')
    # winding arrow: a counter-clockwise arc around the centroid
    cx, cy = P(1 / 3, 1 / 3) if tri else P(0, 0)
    if not tri and len(nodes) == 9:
        cx, cy = P(-0.45, 0.45)
    r = 16 if tri else 20
    a0, a1 = math.radians(-40), math.radians(230)
    x1, y1 = cx + r * math.cos(a0), cy - r * math.sin(a0)
    x2, y2 = cx + r * math.cos(a1), cy - r * math.sin(a1)
    out.append(f'<path d="M{x1:.1f},{y1:.1f} A{r},{r} 0 1 0 {x2:.1f},{y2:.1f}" fill="none" stroke="#c33" stroke-width="1.5" marker-end="url(#w)"/>')
    for i, (xi, eta) in enumerate(nodes):
        px, py = P(xi, eta)
        fill = "#c33" if i == 0 else "#345"
        out.append(f'<circle cx="{px:.1f}" cy="{py:.1f}" r="{6 if i == 0 else 4.5}" fill="{fill}"/>')
    for i, (xi, eta) in enumerate(nodes):
        px, py = P(xi, eta)
        if tri:
            cxi, ceta = 1 / 3, 1 / 3
        else:
            cxi, ceta = 0, 0
        dx, dy = xi - cxi, eta - ceta
        n = (dx * dx + dy * dy) ** 0.5 or 1
        lx = px + 16 * dx / n if n > 1e-9 and (dx or dy) else px + 12
        ly = py - 16 * dy / n + 5 if (dx or dy) else py - 8
        if not (dx or dy):
            lx, ly = px + 8, py - 8
        out.append(f'<text x="{lx:.1f}" y="{ly:.1f}" text-anchor="middle" font-weight="bold">{i}</text>')

tri3 = [(0, 0), (1, 0), (0, 1)]
tri6 = tri3 + [(0.5, 0), (0.5, 0.5), (0, 0.5)]
q4 = [(-1, -1), (1, -1), (1, 1), (-1, 1)]
q8 = q4 + [(0, -1), (1, 0), (0, 1), (-1, 0)]
q9 = q8 + [(0, 0)]
panel(0, "Tri3, Tri3Opt", "mesh_type 0, 1", tri3, [0, 1, 2], True)
panel(205, "Tri6", "mesh_type 2", tri6, [0, 3, 1, 4, 2, 5], True)
panel(415, "Quad4", "mesh_type 4", q4, [0, 1, 2, 3], False)
panel(625, "Quad8", "mesh_type 5", q8, [0, 4, 1, 5, 2, 6, 3, 7], False)
panel(835, "Quad9", "mesh_type 6", q9, [0, 4, 1, 5, 2, 6, 3, 7], False)
out.append(f'<text x="{W / 2}" y="282" text-anchor="middle" fill="#555">Node 0 in red; each kind drawn in its parametric coordinates (&#958;, &#951;) as the camera must see it: corners counter-clockwise (red arc).</text>')
out.append(f'<text x="{W / 2}" y="298" text-anchor="middle" fill="#555">Triangles: &#958;, &#951; &#8805; 0, &#958; + &#951; &#8804; 1. Quadrilaterals: [-1, 1] x [-1, 1].</text>')
out.append('</svg>')
target = pathlib.Path(__file__).resolve().parent.parent / "docs" / "figures" / "elements.svg"
target.write_text("\n".join(out) + "\n")
