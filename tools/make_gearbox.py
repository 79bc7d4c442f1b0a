#!/usr/bin/env python3
"""Makes the bundled sample 3D model: a single-stage gearbox as a VEVAZ model
file with its geometry in OBJ and STL files.

    python3 tools/make_gearbox.py resources/samples/gearbox

Run once; its output is committed. Units are millimetres; every part is
placed in the model's own coordinates, so the files need no transforms.
"""
import math
import os
import struct
import sys

# --- meshes: (vertices, triangles) --------------------------------------------


def box(x0, y0, z0, x1, y1, z1):
    v = [(x, y, z) for x in (x0, x1) for y in (y0, y1) for z in (z0, z1)]
    # corner index: x*4 + y*2 + z
    quads = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    t = []
    for a, b, c, d in quads:
        t += [(a, b, c), (a, c, d)]
    return v, t


def merge(*meshes):
    v, t = [], []
    for mv, mt in meshes:
        base = len(v)
        v += mv
        t += [(a + base, b + base, c + base) for a, b, c in mt]
    return v, t


def profile_solid(points, x0, x1, centre):
    """A prism along X from a star-shaped profile in the YZ plane."""
    n = len(points)
    cy, cz = centre
    v = [(x0, cy, cz), (x1, cy, cz)]
    v += [(x0, y, z) for y, z in points] + [(x1, y, z) for y, z in points]
    t = []
    for i in range(n):
        j = (i + 1) % n
        a0, b0, a1, b1 = 2 + i, 2 + j, 2 + n + i, 2 + n + j
        t += [(0, b0, a0), (1, a1, b1), (a0, b0, b1), (a0, b1, a1)]
    return v, t


def cylinder_x(x0, x1, cy, cz, r, segments=32):
    pts = [(cy + r * math.cos(2 * math.pi * k / segments), cz + r * math.sin(2 * math.pi * k / segments))
           for k in range(segments)]
    return profile_solid(pts, x0, x1, (cy, cz))


def gear_x(x0, x1, cy, cz, r, teeth, depth):
    pts = []
    for k in range(teeth):
        a = 2 * math.pi * k / teeth
        step = 2 * math.pi / teeth
        for frac, rad in ((0.0, r - depth), (0.2, r + depth * 0.2), (0.5, r + depth * 0.2), (0.7, r - depth)):
            pts.append((cy + rad * math.cos(a + frac * step), cz + rad * math.sin(a + frac * step)))
    return profile_solid(pts, x0, x1, (cy, cz))


def ring_x(x0, x1, cy, cz, r_in, r_out, segments=32):
    v, t = [], []
    for k in range(segments):
        a = 2 * math.pi * k / segments
        for x in (x0, x1):
            for r in (r_in, r_out):
                v.append((x, cy + r * math.cos(a), cz + r * math.sin(a)))
    for k in range(segments):
        i, j = 4 * k, 4 * ((k + 1) % segments)
        # index + 0: x0 inner, 1: x0 outer, 2: x1 inner, 3: x1 outer
        for a, b in ((1, 3), (2, 0), (0, 1), (3, 2)):
            t += [(i + a, j + a, j + b), (i + a, j + b, i + b)]
    return v, t


def cylinder_z(z0, z1, cx, cy, r, segments=24):
    v, t = cylinder_x(z0, z1, cx, cy, r, segments)
    return [(y, z, x) for x, y, z in v], t


# --- writers ---------------------------------------------------------------------


def normal(a, b, c):
    u = [b[i] - a[i] for i in range(3)]
    w = [c[i] - a[i] for i in range(3)]
    n = (u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0])
    length = math.sqrt(sum(x * x for x in n)) or 1.0
    return tuple(x / length for x in n)


def write_obj(path, name, mesh):
    v, t = mesh
    with open(path, "w", newline="\n") as f:
        f.write("# %s, sample gearbox\no %s\n" % (name, name))
        for p in v:
            f.write("v %.3f %.3f %.3f\n" % p)
        for a, b, c in t:
            f.write("f %d %d %d\n" % (a + 1, b + 1, c + 1))


def write_stl_binary(path, name, mesh):
    v, t = mesh
    with open(path, "wb") as f:
        f.write(("%s, sample gearbox" % name).encode("ascii").ljust(80, b" "))
        f.write(struct.pack("<I", len(t)))
        for a, b, c in t:
            f.write(struct.pack("<3f", *normal(v[a], v[b], v[c])))
            for p in (v[a], v[b], v[c]):
                f.write(struct.pack("<3f", *p))
            f.write(b"\0\0")


def write_stl_ascii(path, name, mesh):
    v, t = mesh
    with open(path, "w", newline="\n") as f:
        f.write("solid %s\n" % name)
        for a, b, c in t:
            f.write("  facet normal %.6f %.6f %.6f\n    outer loop\n" % normal(v[a], v[b], v[c]))
            for p in (v[a], v[b], v[c]):
                f.write("      vertex %.3f %.3f %.3f\n" % p)
            f.write("    endloop\n  endfacet\n")
        f.write("endsolid %s\n" % name)


# --- the gearbox -----------------------------------------------------------------

IN_Y, OUT_Y, AXIS_Z = 60.0, 140.0, 80.0  # shaft axes; pinion r 30 + wheel r 50 = 80 apart


def housing():
    wall = 8
    return merge(box(0, 0, 0, 300, 200, wall),           # floor
                 box(0, 0, 0, wall, 200, 120), box(300 - wall, 0, 0, 300, 200, 120),
                 box(0, 0, 0, 300, wall, 120), box(0, 200 - wall, 0, 300, 200, 120),
                 box(-20, -20, 0, 320, 220, 12))         # foot flange


def cover():
    return merge(box(0, 0, 120, 300, 200, 128), box(110, 60, 128, 190, 140, 140))


def bolt(cx, cy):
    return merge(cylinder_z(128, 140, cx, cy, 9, 6), cylinder_z(90, 128, cx, cy, 5))


PARTS = [
    # group, object name, id, file, writer, mesh
    ("Корпус", "Корпус нижний", 101, "housing.obj", write_obj, housing),
    ("Корпус", "Крышка", 102, "cover.obj", write_obj, cover),
    ("Быстроходный вал", "Вал-шестерня", 201, "input_shaft.obj", write_obj,
     lambda: cylinder_x(-40, 340, IN_Y, AXIS_Z, 12)),
    ("Быстроходный вал", "Шестерня", 202, "pinion.stl", write_stl_binary,
     lambda: gear_x(130, 170, IN_Y, AXIS_Z, 30, 15, 4)),
    ("Быстроходный вал", "Подшипник 205", 203, "bearing_in.stl", write_stl_ascii,
     lambda: merge(ring_x(8, 23, IN_Y, AXIS_Z, 12, 26), ring_x(277, 292, IN_Y, AXIS_Z, 12, 26))),
    ("Тихоходный вал", "Вал", 301, "output_shaft.obj", write_obj,
     lambda: cylinder_x(-60, 300, OUT_Y, AXIS_Z, 16)),
    ("Тихоходный вал", "Колесо зубчатое", 302, "wheel.stl", write_stl_binary,
     lambda: gear_x(130, 170, OUT_Y, AXIS_Z, 50, 25, 4)),
    ("Тихоходный вал", "Подшипник 208", 303, "bearing_out.stl", write_stl_ascii,
     lambda: merge(ring_x(8, 26, OUT_Y, AXIS_Z, 16, 34), ring_x(274, 292, OUT_Y, AXIS_Z, 16, 34))),
    ("Тихоходный вал", "Шпонка", 304, "key.obj", write_obj,
     lambda: box(135, OUT_Y - 4, AXIS_Z + 13, 165, OUT_Y + 4, AXIS_Z + 20)),
    # The two bolts share one geometry file, as identical parts do.
    ("Крепёж", "Болт М10 левый", 401, "bolt.stl", write_stl_binary, lambda: bolt(20, 20)),
    ("Крепёж", "Болт М10 правый", 402, "bolt.stl", write_stl_binary, lambda: bolt(280, 180)),
    ("Крепёж", "Пробка сливная", 403, "drain_plug.stl", write_stl_ascii,
     lambda: merge(cylinder_x(-12, 0, 100, 20, 8, 6), cylinder_x(0, 8, 100, 20, 5))),
]

GROUP_IDS = {"Корпус": 100, "Быстроходный вал": 200, "Тихоходный вал": 300, "Крепёж": 400}


def vevaz_text():
    lines = ["VEVAZ (", "  VERSION ( 1 )", "  GROUP (", '    NAME ( "Редуктор цилиндрический" )', "    ID ( 1 )"]
    for group, gid in GROUP_IDS.items():
        lines += ["    GROUP (", '      NAME ( "%s" )' % group, "      ID ( %d )" % gid]
        for g, name, oid, file, _, _ in PARTS:
            if g == group:
                lines += ["      OBJECT (", '        NAME ( "%s" )' % name, "        ID ( %d )" % oid,
                          '        FILE ( "%s" )' % file, "      )"]
        lines += ["    )"]
    lines += ["  )", ")"]
    return "".join(line + "\r\n" for line in lines).encode("cp1251")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/samples/gearbox"
    os.makedirs(out, exist_ok=True)
    written = set()
    for _, name, _, file, writer, mesh in PARTS:
        if file not in written:
            writer(os.path.join(out, file), file.split(".")[0], mesh())
            written.add(file)
    with open(os.path.join(out, "gearbox.vevaz"), "wb") as f:
        f.write(vevaz_text())


if __name__ == "__main__":
    main()
