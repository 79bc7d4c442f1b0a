#!/usr/bin/env python3
"""A small catalogue for the viewer's screenshots.

    python3 tools/make_catalogue_screens.py FOLDER [WORKBENCH DOCS]

makes the catalogue folder FOLDER (definition, codification, structure two
levels deep, one sub-folder per item). Given the built workbench program and
the docs folder, it also imports it into a new store beside FOLDER and draws
DOCS/catalogue-structure.png and DOCS/catalogue-flat.png.
"""
import os
import shutil
import subprocess
import sys


def ref(text):
    # The text format's own way: every character as a reference.
    return "".join("&#%d;" % ord(c) for c in text)


def element(name, attrs, children=(), depth=0):
    pad = "  " * depth
    head = pad + "<" + name + "".join(' %s="%s"' % (k, ref(v)) for k, v in attrs) + ">\n"
    return head + "".join(c(depth + 1) for c in children) + pad + "</" + name + ">\n"


def node(name, attrs, *children):
    return lambda depth: element(name, attrs, children, depth)


DEFINITION = [
    ("n", "0", "№", {}),
    ("designation", "2", "Обозначение", {}),
    ("name", "2", "Наименование", {}),
    ("material", "2", "Материал", {"defvalues": [("st", "Сталь 45", "Steel"), ("br", "Латунь Л63", "Brass")]}),
    ("pos", "1", "Позиция", {}),
    ("note", "3", "Примечание", {}),
    ("drawing", "4", "Чертёж", {}),
    ("code", "6", "Код", {"codeid": "KD"}),
    ("used", "5", "Применяемость", {"list": "1"}),
]

# folder, designation, name, material (predefined id or free text), positions, note, drawing, code, links
ITEMS = [
    ("01-редуктор", "РД-100.00.000", "Редуктор цилиндрический", "", ["1"], "Сборочная единица\r\nмасса 12 кг", "reductor.emf", "100", []),
    ("02-корпус", "РД-100.01.000", "Корпус", "st", ["2"], "Литьё", "body.dwg", "110", ["01-редуктор"]),
    ("03-крышка", "РД-100.02.000", "Крышка", "st", ["3"], "", "cover.jpg", "110", ["01-редуктор"]),
    ("04-вал", "РД-100.03.000", "Вал ведущий", "st", ["4"], "Закалка ТВЧ", "shaft.pdf", "120", ["01-редуктор", "05-колесо"]),
    ("05-колесо", "РД-100.04.000", "Колесо зубчатое", "st", ["5"], "m = 2,5", "gear.tif", "120", ["04-вал"]),
    ("06-втулка", "РД-100.05.000", "Втулка", "br", ["6", "7"], "", "", "130", []),
    ("07-болт", "ГОСТ 7798-70", "Болт М8x25", "", ["8"], "", "", "200", ["02-корпус", "03-крышка"]),
    ("08-гайка", "ГОСТ 5915-70", "Гайка М8", "", ["9"], "", "", "200", ["07-болт"]),
    ("09-шайба", "ГОСТ 11371-78", "Шайба 8", "", ["10"], "", "", "", []),
    ("10-манжета", "ГОСТ 8752-79", "Манжета 1-40x60", "Резина", ["11"], "Поставляется\r\nкомплектом", "", "", []),
]

STRUCTURE = [
    ("01-редуктор", [("02-корпус", [("07-болт", [("08-гайка", []), ("09-шайба", [])])]), ("03-крышка", []),
                     ("04-вал", [("05-колесо", []), ("06-втулка", [])])]),
    ("10-манжета", []),
]


def write(path, text):
    with open(path, "w", encoding="ascii", newline="") as out:
        out.write(text)


def make(folder):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    attributes = []
    for ident, kind, caption, extra in DEFINITION:
        attrs = [("id", ident), ("type", kind), ("tbused", "1"), ("namer", caption), ("tbtextr", caption)]
        attrs += [(k, v) for k, v in extra.items() if k != "defvalues"]
        values = [node("defvalue", [("id", i), ("valuer", r), ("valuee", e)]) for i, r, e in extra.get("defvalues", [])]
        attributes.append(node("defattribute", attrs, *values))
    write(os.path.join(folder, "catalog.xml"), element("definition", [], attributes))
    write(os.path.join(folder, "codification.xml"), element("codification", [("id", "KD"), ("separator", ".")], [
        node("code", [("id", "100"), ("short", "СЕ")], node("code", [("id", "110"), ("short", "К")]),
             node("code", [("id", "120"), ("short", "П")]), node("code", [("id", "130"), ("short", "В")])),
        node("code", [("id", "200"), ("short", "СТ")])]))

    def entries(level):
        return [node("item", [("idref", name)], *entries(children)) for name, children in level]
    write(os.path.join(folder, "structure.xml"), element("structure", [], entries(STRUCTURE)))

    # Documents get identifiers in import order: the section, its data, the
    # illustrations' section, then the items in the byte order of their names.
    order = sorted(item[0] for item in ITEMS)
    ids = {name: str(4 + i) for i, name in enumerate(sorted(order, key=lambda n: n.encode("cp1251")))}
    for folder_name, designation, name, material, positions, note, drawing, code, links in ITEMS:
        path = os.path.join(folder, folder_name)
        os.makedirs(path)
        parts = [node("attribute", [("attr_id", "designation"), ("attr_type", "2")], node("value", [("val", designation)])),
                 node("attribute", [("attr_id", "name"), ("attr_type", "2")], node("value", [("val", name)])),
                 node("attribute", [("attr_id", "pos"), ("attr_type", "1")], *[node("value", [("position", p)]) for p in positions])]
        if material in ("st", "br"):
            parts.append(node("attribute", [("attr_id", "material"), ("attr_type", "2")],
                              node("value", [("val", ""), ("idref", "1"), ("val_id", material)])))
        elif material:
            parts.append(node("attribute", [("attr_id", "material"), ("attr_type", "2")], node("value", [("val", material)])))
        if note:
            parts.append(node("attribute", [("attr_id", "note"), ("attr_type", "3")], node("value", [("val", note)])))
        if drawing:
            parts.append(node("attribute", [("attr_id", "drawing"), ("attr_type", "4")], node("value", [("val", drawing)])))
            write(os.path.join(path, drawing), "drawing\n")
        if code:
            parts.append(node("attribute", [("attr_id", "code"), ("attr_type", "6")], node("value", [("val", code)])))
        if links:
            parts.append(node("attribute", [("attr_id", "used"), ("attr_type", "5")], *[node("value", [("val", ids[l])]) for l in links]))
        write(os.path.join(path, "CatalogueItemMain.xml"), element("catalogue_item", [], parts))


def main():
    if len(sys.argv) not in (2, 4):
        sys.exit(__doc__)
    folder = sys.argv[1]
    make(folder)
    if len(sys.argv) == 2:
        return
    workbench, docs = sys.argv[2], sys.argv[3]
    store = folder.rstrip("/") + ".db"
    for leftover in (store, store + ".files"):
        if os.path.isdir(leftover):
            shutil.rmtree(leftover)
        elif os.path.exists(leftover):
            os.remove(leftover)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    subprocess.run([workbench, "db", "init", store], check=True, env=env)
    section = subprocess.run([workbench, "db", "import-catalogue", store, folder, "--name", "Редуктор РД-100"],
                             check=True, env=env, capture_output=True, text=True).stdout.strip()
    subprocess.run([workbench, "catalogue", "view", store, section, "--png", os.path.join(docs, "catalogue-structure.png")],
                   check=True, env=env)
    subprocess.run([workbench, "catalogue", "view", store, "Редуктор РД-100", "--flat", "--png",
                    os.path.join(docs, "catalogue-flat.png")], check=True, env=env)


if __name__ == "__main__":
    main()
