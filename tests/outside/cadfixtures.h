// Small DXF drawings made in the tests, ASCII or binary.
#pragma once

#include "outside/cadapp/dxfgroups.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cadfix {

using Groups = std::vector<std::pair<int, std::string>>;

// Holds raw groups that are written as they stand, with no check, so a test can also describe
// drawings that contradict themselves. Note the difference in form: layers and styles come without
// their 0 group, entities with it.
struct Drawing {
    std::string version = "AC1009";
    std::string codepage = "ANSI_1251";
    Groups header;                         // further variables: (9, name), values...
    std::vector<Groups> layers, styles;    // table entries after their 0 group
    std::optional<std::pair<double, double>> vport;  // *Active: height, aspect
    std::vector<std::pair<std::string, std::vector<Groups>>> blocks;
    std::vector<Groups> entities;          // each starts with its (0, type)
};

// Uses the writer's own number format, so values built in tests look like those the program saves.
inline std::string Num(double v) { return cad::DxfNumber(v); }

// Writes the sections in the order HEADER, TABLES, BLOCKS, ENTITIES. Version and code page are
// written before the other variables.
inline std::string Build(const Drawing& d, bool binary = false)
{
    cad::TDxfWriter w(binary);
    auto add = [&](const Groups& gs) {
        for (const auto& [code, text] : gs) w.Add(code, text);
    };
    add({{0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, d.version}, {9, "$DWGCODEPAGE"}, {3, d.codepage}});
    add(d.header);
    add({{0, "ENDSEC"}, {0, "SECTION"}, {2, "TABLES"}});
    // Without a vport the whole table is left out, which is how tests reach the fallback to
    // extents and limits.
    if (d.vport) {
        add({{0, "TABLE"}, {2, "VPORT"}, {70, "1"}, {0, "VPORT"}, {2, "*Active"}, {70, "0"},
             {40, Num(d.vport->first)}, {41, Num(d.vport->second)}, {0, "ENDTAB"}});
    }
    add({{0, "TABLE"}, {2, "LAYER"}, {70, std::to_string(d.layers.size())}});
    for (const Groups& l : d.layers) {
        w.Add(0, "LAYER");
        add(l);
    }
    add({{0, "ENDTAB"}, {0, "TABLE"}, {2, "STYLE"}, {70, std::to_string(d.styles.size())}});
    for (const Groups& s : d.styles) {
        w.Add(0, "STYLE");
        add(s);
    }
    add({{0, "ENDTAB"}, {0, "ENDSEC"}, {0, "SECTION"}, {2, "BLOCKS"}});
    for (const auto& [name, ents] : d.blocks) {
        // The base point is the origin, so an insert puts the block's own coordinates straight at
        // its insertion point, apart from scale and rotation.
        add({{0, "BLOCK"}, {8, "0"}, {2, name}, {70, "0"}, {10, "0.0"}, {20, "0.0"}, {30, "0.0"}, {3, name}});
        for (const Groups& e : ents) add(e);
        add({{0, "ENDBLK"}, {8, "0"}});
    }
    add({{0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"}});
    for (const Groups& e : d.entities) add(e);
    add({{0, "ENDSEC"}, {0, "EOF"}});
    return w.Bytes();
}

// Tests replace the layer through index 1, so group 8 must stay second. The default colour 256
// takes the colour from the layer.
inline Groups Line(double x1, double y1, double x2, double y2, int color = 256)
{
    return {{0, "LINE"}, {8, "0"}, {62, std::to_string(color)}, {10, Num(x1)}, {20, Num(y1)}, {30, "0.0"},
            {11, Num(x2)}, {21, Num(y2)}, {31, "0.0"}};
}

// A single-line text; extra groups (alignment, rotation...) appended.
inline Groups Text(double x, double y, double h, const std::string& text, const Groups& extra = {})
{
    Groups g{{0, "TEXT"}, {8, "0"}, {10, Num(x)}, {20, Num(y)}, {30, "0.0"}, {40, Num(h)}, {1, text}};
    // Extra groups go after the standard ones and do not replace them, so a code given again here
    // appears twice in the file.
    g.insert(g.end(), extra.begin(), extra.end());
    return g;
}

// The text is written as given, formatting codes included, and in one group 1 whatever its length.
inline Groups MText(double x, double y, double h, const std::string& text, const Groups& extra = {})
{
    Groups g{{0, "MTEXT"}, {8, "0"}, {10, Num(x)}, {20, Num(y)}, {30, "0.0"}, {40, Num(h)}, {1, text}};
    g.insert(g.end(), extra.begin(), extra.end());
    return g;
}

// Scales, rotation, array counts and the attribute flag come through extra. Attributes themselves
// are separate entities that must follow the insert, ended by a SEQEND.
inline Groups Insert(const std::string& block, double x, double y, const Groups& extra = {})
{
    Groups g{{0, "INSERT"}, {8, "0"}, {2, block}, {10, Num(x)}, {20, Num(y)}, {30, "0.0"}};
    g.insert(g.end(), extra.begin(), extra.end());
    return g;
}

}  // namespace cadfix
