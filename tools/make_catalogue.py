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


def drawing(kind, width, height):
    cx, cy = width // 2, height // 2

    def frame(x, y):
        return x < 3 or y < 3 or x >= width - 3 or y >= height - 3

    def shape(x, y):
        dx, dy = x - cx, y - cy
        if kind == "round":
            r = (dx * dx + dy * dy) ** 0.5
            return abs(r - height * 0.35) < 2 or abs(r - height * 0.15) < 2
        if kind == "shaft":
            return (abs(abs(dy) - height * 0.12) < 2 and abs(dx) < width * 0.4) or \
                   (abs(abs(dx) - width * 0.4) < 2 and abs(dy) < height * 0.12)
        return (abs(abs(dx) - width * 0.35) < 2 and abs(dy) < height * 0.3) or \
               (abs(abs(dy) - height * 0.3) < 2 and abs(dx) < width * 0.35)

    return lambda x, y: frame(x, y) or shape(x, y)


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
    ("02 Крышка", "РЦ-01.002", "Крышка корпуса", "castiron", ["2"], ["Литая крышка с люком."], ("box", 400, 200), "", "1100", ["РЦ-01"]),
    ("03 Прокладка", "РЦ-01.003", "Прокладка", "rubber", ["3"], ["Вырезать по месту."], ("box", 300, 150), "", "1300", ["РЦ-01"]),
    ("04 Вал-шестерня", "РЦ-02.001", "Вал-шестерня", "steel45", ["4"], ["Модуль 2,5.", "Число зубьев 18.", "Термообработка ТВЧ."], ("shaft", 800, 300), "", "1200", ["РЦ-01", "РЦ-03"]),
    ("05 Подшипник 205", "205", "Подшипник шариковый", "", ["5", "6"], ["Радиальный однорядный."], ("round", 300, 300), "ГОСТ 8338-75", "1310", ["РЦ-01", "РЦ-03"]),
    ("06 Манжета", "1.1-25x42-1", "Манжета армированная", "rubber", ["7"], ["Ставить пружиной внутрь."], ("round", 240, 240), "ГОСТ 8752-79", "1300", ["РЦ-01"]),
    ("07 Вал", "РЦ-03.001", "Вал тихоходный", "steel45", ["8"], ["Шейки под подшипники шлифовать."], ("shaft", 600, 200), "", "1200", ["РЦ-01"]),
    ("08 Колесо", "РЦ-03.002", "Колесо зубчатое", "steel45", ["9"], ["Модуль 2,5.", "Число зубьев 72."], ("round", 500, 500), "", "1200", ["РЦ-01"]),
    ("09 Подшипник 208", "208", "Подшипник шариковый", "", ["10", "11"], ["Радиальный однорядный."], ("round", 300, 300), "ГОСТ 8338-75", "1310", ["РЦ-01"]),
    ("10 Шпонка", "10x8x40", "Шпонка призматическая", "steel45", ["12"], ["Исполнение 1."], ("box", 300, 120), "ГОСТ 23360-78", "1400", ["РЦ-01"]),
    ("11 Болт", "М10-6gx45.58", "Болт", "steel45", ["13"], ["Класс прочности 5.8.", "Покрытие цинковое."], ("shaft", 300, 100), "ГОСТ 7798-70", "1400", ["РЦ-01", "РЦ-02", "РЦ-03"]),
    ("12 Пробка", "РЦ-04.001", "Пробка сливная", "steel45", ["14"], ["С магнитной вставкой."], ("round", 200, 200), "", "1400", ["РЦ-01"]),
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
