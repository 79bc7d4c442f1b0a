#!/usr/bin/env python3
"""Writes the bundled sample catalogue: a gearbox's parts list.

    python3 tools/make_catalogue.py resources/samples/catalogue

catalog.xml (every attribute type), RusTempl/ and EngTempl/index.sgm,
codification.xml, structure.xml (two levels), illustrations/ and one folder
per item with CatalogueItemMain.xml and its drawing. Element trees are
written in the text format (one element a line, values as references)."""
import os
import struct
import sys


def ref(byte):
    # The text format's reference for a Windows-1251 byte: Cyrillic letters
    # by their code points, every other byte by its own value.
    if 0xC0 <= byte <= 0xFF:
        return byte - 0xC0 + 1040
    return {0xA8: 1025, 0xB8: 1105}.get(byte, byte)


def esc(text):
    # As the writer of the text format writes values: every byte a reference.
    return "".join("&#%d;" % ref(b) for b in text.encode("cp1251"))


class E:
    def __init__(self, name, attrs=(), children=()):
        self.name, self.attrs, self.children = name, list(attrs), list(children)

    def text(self, depth=0):
        pad = "  " * depth
        attrs = "".join(' %s="%s"' % (k, esc(v)) for k, v in self.attrs)
        inner = "".join(c.text(depth + 1) for c in self.children)
        return "%s<%s%s>\r\n%s%s</%s>\r\n" % (pad, self.name, attrs, inner, pad, self.name)


def write_tree(path, element):
    with open(path, "wb") as f:
        f.write(element.text().encode("ascii"))


def bmp(path, width, height, draw):
    """A one-bit BMP: white, with the lines draw() marks black."""
    stride = ((width + 31) // 32) * 4
    rows = []
    for y in range(height):
        row = bytearray(stride)
        for x in range(width):
            if not draw(x, y):
                row[x // 8] |= 0x80 >> (x % 8)  # palette entry 1 is white
        rows.append(bytes(row))
    pixels = b"".join(reversed(rows))
    palette = b"\x00\x00\x00\x00\xff\xff\xff\x00"
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 1, 0, len(pixels), 2835, 2835, 2, 2)
    with open(path, "wb") as f:
        f.write(header + info + palette + pixels)


class Sheet:
    """Black pixels of a one-bit drawing: lines, circles, a frame."""

    def __init__(self, width, height):
        self.width, self.height, self.ink = width, height, set()

    def dot(self, x, y, pen=1):
        for i in range(-(pen // 2), pen - pen // 2):
            for j in range(-(pen // 2), pen - pen // 2):
                px, py = int(round(x)) + i, int(round(y)) + j
                if 0 <= px < self.width and 0 <= py < self.height:
                    self.ink.add((px, py))

    def line(self, x0, y0, x1, y1, pen=2, dash=None):
        steps = int(max(abs(x1 - x0), abs(y1 - y0))) + 1
        for k in range(steps + 1):
            if dash and (k % sum(dash)) >= dash[0]:
                continue
            t = k / steps
            self.dot(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, pen)

    def polyline(self, points, pen=2, closed=False):
        pairs = list(zip(points, points[1:] + (points[:1] if closed else [])))
        for (x0, y0), (x1, y1) in pairs:
            self.line(x0, y0, x1, y1, pen)

    def curve(self, f, steps=720, pen=2):
        import math
        points = [f(2 * math.pi * k / steps) for k in range(steps)]
        self.polyline(points, pen, closed=True)

    def circle(self, cx, cy, r, pen=2):
        import math
        self.curve(lambda a: (cx + r * math.cos(a), cy + r * math.sin(a)), max(64, int(r * 8)), pen)

    def axis(self, x0, y0, x1, y1):
        self.line(x0, y0, x1, y1, 1, dash=(18, 4, 2, 4))

    def cross(self, cx, cy, half):
        """The two axes of a round part."""
        self.axis(cx - half, cy, cx + half, cy)
        self.axis(cx, cy - half, cx, cy + half)

    def circles_around(self, cx, cy, radius, count, r):
        """count circles of radius r, evenly on a circle of the given radius."""
        import math
        for k in range(count):
            a = 2 * math.pi * k / count
            self.circle(cx + radius * math.cos(a), cy + radius * math.sin(a), r)


def shaft(s, steps, keyway=None):
    """A turned part drawn along its axis: steps of (length, diameter) as
    shares of the sheet, chamfered at both ends, with its axis."""
    w, h = s.width, s.height
    cy = h / 2
    x = w * (1 - sum(l for l, _ in steps)) / 2
    first, edges = x, []
    for k, (length, diameter) in enumerate(steps):
        r, x1 = diameter * h / 2, x + length * w
        c = min(6, r / 4) if k in (0, len(steps) - 1) else 0
        left, right = (c if k == 0 else 0), (c if k == len(steps) - 1 else 0)
        for sign in (-1, 1):
            s.line(x + left, cy + sign * r, x1 - right, cy + sign * r)
        if left:
            s.polyline([(x, cy - r + c), (x + c, cy - r)])
            s.polyline([(x, cy + r - c), (x + c, cy + r)])
        if right:
            s.polyline([(x1 - c, cy - r), (x1, cy - r + c)])
            s.polyline([(x1 - c, cy + r), (x1, cy + r - c)])
        edges.append((x, r, left))
        x = x1
    edges.append((x, steps[-1][1] * h / 2, 0))
    # Each shoulder spans the larger of the two radii beside it.
    for k, (ex, r, c) in enumerate(edges):
        near = [rr for _, rr, _ in edges[max(0, k - 1):k + 1]] if k else [r]
        span = max(near) if 0 < k < len(edges) - 1 else r - (6 if k in (0, len(edges) - 1) else 0)
        s.line(ex, cy - span, ex, cy + span)
    if keyway:
        at, length, depth = keyway
        kx = first + at * w
        kr = depth * h / 2
        s.polyline([(kx, cy - kr), (kx + length * w, cy - kr), (kx + length * w, cy + kr), (kx, cy + kr)], closed=True)
    s.axis(first - 20, cy, x + 20, cy)


def drawing(kind, width, height):
    import math
    s = Sheet(width, height)
    cx, cy, m = width / 2, height / 2, min(width, height)
    s.polyline([(1, 1), (width - 2, 1), (width - 2, height - 2), (1, height - 2)], pen=3, closed=True)
    if kind == "pinion":
        shaft(s, [(0.12, 0.22), (0.1, 0.3), (0.2, 0.62), (0.1, 0.3), (0.12, 0.22), (0.14, 0.18)],
              keyway=(0.665, 0.09, 0.08))
        # The pitch line of the teeth.
        x0 = width * (1 - 0.78) / 2 + 0.22 * width
        for sign in (-1, 1):
            s.line(x0, cy + sign * 0.27 * height, x0 + 0.2 * width, cy + sign * 0.27 * height, 1, dash=(18, 4, 2, 4))
    elif kind == "shaft":
        shaft(s, [(0.15, 0.3), (0.12, 0.4), (0.3, 0.5), (0.13, 0.4), (0.18, 0.32)], keyway=(0.5, 0.14, 0.12))
    elif kind == "bolt":
        head = 0.14
        shaft(s, [(head, 0.8), (0.56, 0.5)])
        x = width * (1 - head - 0.56) / 2 + (head + 0.56) * width
        # The thread: its minor diameter in thin lines, up to where it ends.
        for sign in (-1, 1):
            s.line(x - 0.3 * width, cy + sign * 0.19 * height, x - 4, cy + sign * 0.19 * height, 1)
        s.line(x - 0.3 * width, cy - 0.25 * height, x - 0.3 * width, cy + 0.25 * height, 1)
    elif kind == "gear":
        teeth, outer, depth = 72, 0.45 * m, 0.045 * m

        def tooth(a):  # sloped flanks: a trapezoid for every tooth
            r = outer - depth * (0.5 - 0.5 * max(-1.0, min(1.0, 2.5 * math.sin(teeth * a))))
            return cx + r * math.cos(a), cy + r * math.sin(a)

        s.curve(tooth, 8192)
        s.circle(cx, cy, 0.427 * m, pen=1)  # the pitch circle
        s.circle(cx, cy, 0.33 * m)
        s.circle(cx, cy, 0.16 * m)
        s.polyline([(cx - 0.04 * m, cy - 0.16 * m), (cx - 0.04 * m, cy - 0.2 * m), (cx + 0.04 * m, cy - 0.2 * m),
                    (cx + 0.04 * m, cy - 0.16 * m)])
        s.circles_around(cx, cy, 0.245 * m, 6, 0.04 * m)
        s.cross(cx, cy, 0.48 * m)
    elif kind == "bearing":
        for r in (0.44, 0.36, 0.2, 0.12):
            s.circle(cx, cy, r * m)
        s.circles_around(cx, cy, 0.28 * m, 9, 0.065 * m)
        s.cross(cx, cy, 0.48 * m)
    elif kind == "seal":
        for r in (0.44, 0.38, 0.26, 0.22):
            s.circle(cx, cy, r * m)
        s.circle(cx, cy, 0.32 * m, pen=1)  # the spring
        s.cross(cx, cy, 0.48 * m)
    elif kind == "plug":
        r = 0.42 * m
        s.polyline([(cx + r * math.cos(math.pi / 3 * k), cy + r * math.sin(math.pi / 3 * k)) for k in range(6)],
                   closed=True)
        s.circle(cx, cy, r * 0.866)
        s.circle(cx, cy, 0.18 * m)
        s.cross(cx, cy, 0.48 * m)
    elif kind == "key":
        r = 0.3 * height
        s.line(0.15 * width + r, cy - r, 0.85 * width - r, cy - r)
        s.line(0.15 * width + r, cy + r, 0.85 * width - r, cy + r)
        for x, start in ((0.15 * width + r, math.pi / 2), (0.85 * width - r, -math.pi / 2)):
            s.polyline([(x + r * math.cos(start + math.pi * k / 64), cy + r * math.sin(start + math.pi * k / 64))
                        for k in range(65)])
        s.axis(0.1 * width, cy, 0.9 * width, cy)
    else:  # a housing, a cover or a gasket: a plate with its bolt holes and bores
        left, top, right, bottom = 0.12 * width, 0.15 * height, 0.88 * width, 0.85 * height
        c = 0.05 * min(width, height)
        s.polyline([(left + c, top), (right - c, top), (right, top + c), (right, bottom - c), (right - c, bottom),
                    (left + c, bottom), (left, bottom - c), (left, top + c)], closed=True)
        for x in (left + 0.06 * width, right - 0.06 * width):
            for y in (top + 0.1 * height, bottom - 0.1 * height):
                s.circle(x, y, 0.035 * min(width, height))
        if kind == "box":
            for x, r in ((0.36, 0.2), (0.66, 0.26)):
                s.circle(x * width, cy, r * height)
                s.axis(x * width, top - 10, x * width, bottom + 10)
        s.axis(left - 10, cy, right + 10, cy)
    return lambda x, y: (x, y) in s.ink


ATTRS = [
    # id, type, list, namer, tbtextr, tbtexte, tbwidth, extra
    ("num", "0", "0", "№ п/п", "№", "No.", "30", {}),
    ("code", "2", "0", "Обозначение", "Обозначение", "Designation", "110", {}),
    ("name", "2", "0", "Наименование", "Наименование", "Name", "150", {}),
    ("mat", "2", "0", "Материал", "Материал", "Material", "90", {}),
    ("pos", "1", "0", "Позиция", "Поз. на сх.", "Item", "50", {}),
    ("descr", "3", "0", "Описание", "Описание", "Description", "170", {}),
    ("drw", "4", "0", "Чертёж", "Чертёж", "Drawing", "", {}),
    ("std", "5", "0", "Стандарт", "Стандарт", "Standard", "80", {}),
    ("okp", "6", "0", "Код ОКП", "Код ОКП", "Product code", "70", {"codeid": "okp"}),
    ("use", "2", "1", "Применяемость", "Применяемость", "Used in", "120", {}),
]
MATERIALS = [("steel45", "Сталь 45", "Steel 45"), ("castiron", "Чугун СЧ20", "Cast iron GG20"),
             ("bronze", "Бронза БрА9Ж3Л", "Bronze"), ("rubber", "Резина МБС", "Rubber")]

# folder, code, name, material, positions, description lines, drawing, standard, okp code, used in
ITEMS = [
    ("01 Корпус", "РЦ-01.001", "Корпус редуктора", "castiron", ["1"], ["Литой корпус.", "Обработать плоскость разъёма."], ("box", 800, 400), "", "1100", ["РЦ-01"]),
    ("02 Крышка", "РЦ-01.002", "Крышка корпуса", "castiron", ["2"], ["Литая крышка с люком."], ("plate", 400, 200), "", "1100", ["РЦ-01"]),
    ("03 Прокладка", "РЦ-01.003", "Прокладка", "rubber", ["3"], ["Вырезать по месту."], ("plate", 300, 150), "", "1300", ["РЦ-01"]),
    ("04 Вал-шестерня", "РЦ-02.001", "Вал-шестерня", "steel45", ["4"], ["Модуль 2,5.", "Число зубьев 18.", "Термообработка ТВЧ."], ("pinion", 800, 300), "", "1200", ["РЦ-01", "РЦ-03"]),
    ("05 Подшипник 205", "205", "Подшипник шариковый", "", ["5", "6"], ["Радиальный однорядный."], ("bearing", 300, 300), "ГОСТ 8338-75", "1310", ["РЦ-01", "РЦ-03"]),
    ("06 Манжета", "1.1-25x42-1", "Манжета армированная", "rubber", ["7"], ["Ставить пружиной внутрь."], ("seal", 240, 240), "ГОСТ 8752-79", "1300", ["РЦ-01"]),
    ("07 Вал", "РЦ-03.001", "Вал тихоходный", "steel45", ["8"], ["Шейки под подшипники шлифовать."], ("shaft", 600, 200), "", "1200", ["РЦ-01"]),
    ("08 Колесо", "РЦ-03.002", "Колесо зубчатое", "steel45", ["9"], ["Модуль 2,5.", "Число зубьев 72."], ("gear", 500, 500), "", "1200", ["РЦ-01"]),
    ("09 Подшипник 208", "208", "Подшипник шариковый", "", ["10", "11"], ["Радиальный однорядный."], ("bearing", 300, 300), "ГОСТ 8338-75", "1310", ["РЦ-01"]),
    ("10 Шпонка", "10x8x40", "Шпонка призматическая", "steel45", ["12"], ["Исполнение 1."], ("key", 300, 120), "ГОСТ 23360-78", "1400", ["РЦ-01"]),
    ("11 Болт", "М10-6gx45.58", "Болт", "steel45", ["13"], ["Класс прочности 5.8.", "Покрытие цинковое."], ("bolt", 300, 100), "ГОСТ 7798-70", "1400", ["РЦ-01", "РЦ-02", "РЦ-03"]),
    ("12 Пробка", "РЦ-04.001", "Пробка сливная", "steel45", ["14"], ["С магнитной вставкой."], ("plug", 200, 200), "", "1400", ["РЦ-01"]),
]
STRUCTURE = [("01 Корпус", ["02 Крышка", "03 Прокладка"]),
             ("04 Вал-шестерня", ["05 Подшипник 205", "06 Манжета"]),
             ("07 Вал", ["08 Колесо", "09 Подшипник 208", "10 Шпонка"]),
             ("11 Болт", []), ("12 Пробка", [])]


def template(russian):
    def ph(ref, label, style=""):
        return '<t markup="#ctdef" ref="%s"%s>[%s]</t>' % (ref, style, label)

    def row(label, ref):
        return ("    <tr><td><p><t bold=\"1\">%s</t></p></td><td><p>%s</p></td></tr>\n" % (label, ph(ref, ref)))

    labels = {True: ["Карточка изделия", "Обозначение", "Наименование", "Материал", "Позиция на схеме",
                     "Стандарт", "Код ОКП", "Применяемость", "Описание", "Чертёж"],
              False: ["Item sheet", "Designation", "Name", "Material", "Item on the schema",
                      "Standard", "Product code", "Used in", "Description", "Drawing"]}[russian]
    refs = ["code", "name", "mat", "pos", "std", "okp", "use"]
    body = '  <p align="center" after="8"><t size="16" bold="1">%s</t></p>\n' % labels[0]
    body += '  <p after="6">%s<t size="12"> </t>%s</p>\n' % (ph("name", "name", ' size="12" bold="1"'),
                                                           ph("code", "code", ' size="12"'))
    body += '  <table widths="0:200 0:440" header="0">\n'
    for label, ref in zip(labels[1:8], refs):
        body += row(label, ref)
    body += "  </table>\n"
    body += '  <p before="10"><t bold="1">%s</t></p>\n  <p>%s</p>\n' % (labels[8], ph("descr", "descr"))
    body += '  <p before="10"><t bold="1">%s</t></p>\n  <p>%s</p>\n' % (labels[9], ph("drw", "drw"))
    return '<?xml version="1.0" encoding="UTF-8"?>\n<udoc version="1">\n' + body + "</udoc>\n"


def main(out):
    os.makedirs(out, exist_ok=True)
    defs = []
    for ident, typ, lst, namer, tr, te, width, extra in ATTRS:
        children = [E("defvalue", [("id", m), ("valuer", r), ("valuee", e)]) for m, r, e in MATERIALS] if ident == "mat" else []
        attrs = [("id", ident), ("type", typ), ("list", lst), ("tbused", "1"), ("namer", namer),
                 ("tbtextr", tr), ("tbtexte", te), ("tbwidth", width)] + list(extra.items())
        defs.append(E("defattribute", attrs, children))
    write_tree(os.path.join(out, "catalog.xml"), E("definition", [("name", "Редуктор цилиндрический РЦ")], defs))
    for folder, russian in (("RusTempl", True), ("EngTempl", False)):
        os.makedirs(os.path.join(out, folder), exist_ok=True)
        with open(os.path.join(out, folder, "index.sgm"), "w", encoding="utf-8") as f:
            f.write(template(russian))
    codes = E("codification", [("id", "okp"), ("separator", ".")], [
        E("code", [("id", "1000"), ("short", "РЦ")], [
            E("code", [("id", "1100"), ("short", "К")]), E("code", [("id", "1200"), ("short", "В")]),
            E("code", [("id", "1300"), ("short", "У")], [E("code", [("id", "1310"), ("short", "П")])]),
            E("code", [("id", "1400"), ("short", "Кр")])])])
    write_tree(os.path.join(out, "codification.xml"), codes)
    os.makedirs(os.path.join(out, "illustrations"), exist_ok=True)
    bmp(os.path.join(out, "illustrations", "overview.bmp"), 400, 240, drawing("box", 400, 240))
    write_tree(os.path.join(out, "structure.xml"), E("structure", [], [
        E("item", [("idref", top)], [E("item", [("idref", sub)]) for sub in subs]) for top, subs in STRUCTURE]))
    for folder, code, name, mat, positions, lines, (kind, w, h), std, okp, used in ITEMS:
        path = os.path.join(out, folder)
        os.makedirs(path, exist_ok=True)
        picture = "drawing.bmp"
        bmp(os.path.join(path, picture), w, h, drawing(kind, w, h))

        def attr(ident, typ, values):
            return E("attribute", [("attr_id", ident), ("attr_type", typ)], [E("value", v) for v in values])

        attrs = [attr("code", "2", [[("val", code)]]), attr("name", "2", [[("val", name)]]),
                 attr("pos", "1", [[("position", p)] for p in positions]),
                 attr("descr", "3", [[("val", "\r\n".join(lines))]]),
                 attr("drw", "4", [[("val", picture)]]), attr("okp", "6", [[("val", okp)]]),
                 attr("use", "2", [[("val", u)] for u in used])]
        if mat:
            attrs.append(attr("mat", "2", [[("idref", "1"), ("val_id", mat), ("val", mat)]]))
        if std:
            attrs.append(attr("std", "5", [[("val", std)]]))
        write_tree(os.path.join(path, "CatalogueItemMain.xml"), E("catalogue_item", [], attrs))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "resources/samples/catalogue")
