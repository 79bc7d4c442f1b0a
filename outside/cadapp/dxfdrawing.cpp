/*
 * Turns the flat group list of a DXF file into header variables, tables, blocks and entities,
 * answers lookups on them, and writes the drawing back. Read has the groups split into sections,
 * and each section goes to its own reader. Entities are pairs of pointers into the group list, so
 * that list must not change after reading; added lines keep their groups in separate storage.
 * Names are stored and sought in the form UpperName gives. Saving first tries to patch the
 * original bytes and rewrites all groups only when that is impossible.
 */
#include "outside/cadapp/dxfdrawing.h"

#include "platform/text.h"

#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace cad {

namespace {

// The message must already be in Windows-1251, so literals go through U first.
[[noreturn]] void Fail(const std::string& cp1251)
{
    throw EOleException(cp1251);
}

std::string U(const char* utf8) { return platform::FromUtf8(utf8); }

bool Is(const TDxfGroup& g, int code, std::string_view text)
{
    if (g.code != code) return false;
    std::string_view t = g.text;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    // Only the file's side is raised to upper case, so the text passed in must be upper case
    // already. Spaces around the value are ignored.
    return t.size() == text.size() && std::equal(t.begin(), t.end(), text.begin(), [](char a, char b) {
               return (a >= 'a' && a <= 'z' ? a - 32 : a) == b;
           });
}

unsigned long long Hex(std::string_view s)
{
    unsigned long long v = 0;
    // Parsing stops at the first character that is not a hex digit. Empty text, text without
    // leading digits and a number too large for 64 bits all leave v at 0.
    std::from_chars(s.data(), s.data() + s.size(), v, 16);
    return v;
}

int CodepageNumber(std::string_view name)
{
    const std::string n = UpperName(name);
    // Takes the digits at the end of the name: "ANSI_1251" stops at i = 5 and gives 1251. A name
    // without final digits gives 1252.
    size_t i = n.size();
    while (i > 0 && n[i - 1] >= '0' && n[i - 1] <= '9') --i;
    int v = 0;
    std::from_chars(n.data() + i, n.data() + n.size(), v);
    return v ? v : 1252;
}

}  // namespace

std::string UpperName(std::string_view name)
{
    std::string s(name);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
    // Only ASCII letters change. Bytes from 0x80 up depend on the code page and are left alone, so
    // names with Cyrillic letters match only in the same case.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

// ---- entity ----------------------------------------------------------------

const TDxfGroup* TDxfEntity::Find(int code) const
{
    // An embedded object (a multi-line text's copy of itself, from 2018 on)
    // follows group 101 and reuses the entity's codes for other things.
    for (const TDxfGroup* g = first + 1; g < last && g->code != 101; ++g)
        if (g->code == code) return g;
    return nullptr;
}

double TDxfEntity::Num(int code, double fallback) const
{
    const TDxfGroup* g = Find(code);
    return g ? g->num : fallback;
}

std::string_view TDxfEntity::Text(int code, std::string_view fallback) const
{
    const TDxfGroup* g = Find(code);
    return g ? g->text : fallback;
}

TPoint3 TDxfEntity::Point(int xCode, TPoint3 fallback) const
{
    const TDxfGroup* g = Find(xCode);
    if (!g) return fallback;
    // y and z are sought only in the two groups after x, because a code such as 20 can recur for
    // later points of the same entity. A coordinate not found there keeps the fallback's value.
    TPoint3 p{g->num, fallback.y, fallback.z};
    for (const TDxfGroup* h = g + 1; h < last && h <= g + 2; ++h) {
        if (h->code == xCode + 10) p.y = h->num;
        else if (h->code == xCode + 20) p.z = h->num;
    }
    return p;
}

// ---- reading -----------------------------------------------------------------

std::unique_ptr<TDxfDrawing> TDxfDrawing::Read(std::shared_ptr<const std::string> bytes)
{
    const std::string& b = *bytes;
    // A DWG file starts with its version, such as AC1015, and is refused here with a clear message
    // before the group reader sees it.
    if (b.size() >= 6 && b.compare(0, 3, "AC1") == 0 &&
        std::all_of(b.begin() + 3, b.begin() + 6, [](char c) { return c >= '0' && c <= '9'; }))
        Fail(U("Формат DWG не поддерживается: сохраните чертёж в формате DXF."));
    std::unique_ptr<TDxfDrawing> d(new TDxfDrawing);
    // The bytes move into the group reader here, so the reference b must not be used afterwards.
    d->file_ = ReadDxfGroups(std::move(bytes));
    d->Split();
    return d;
}

// Walks the sections in file order. The handle seed is settled only at the end, because handles
// may occur in any section.
void TDxfDrawing::Split()
{
    const std::vector<TDxfGroup>& g = file_.groups;
    size_t i = 0;
    while (i < g.size() && g[i].code == 999) ++i;
    if (i >= g.size() || !Is(g[i], 0, "SECTION"))
        Fail(U("Файл не является чертежом DXF: он не начинается с раздела (SECTION)."));
    while (i < g.size()) {
        if (g[i].code == 999) {
            ++i;
            continue;
        }
        if (Is(g[i], 0, "EOF")) break;
        if (!Is(g[i], 0, "SECTION")) {
            // Groups between sections (some writers leave header variables
            // there) are passed over, as CAD programs recovering a file do.
            ++i;
            continue;
        }
        const size_t start = i;
        if (i + 1 >= g.size() || g[i + 1].code != 2)
            Fail(U("Файл DXF повреждён: ") + GroupPlace(file_, g[i]) + U(": у раздела нет имени."));
        const std::string name = UpperName(g[i + 1].text);
        size_t end = i + 2;
        while (end < g.size() && !Is(g[end], 0, "ENDSEC")) {
            // The next SECTION or EOF stops the search, so a missing ENDSEC is reported for this
            // section instead of swallowing the one after it.
            if (Is(g[end], 0, "SECTION") || Is(g[end], 0, "EOF")) break;
            ++end;
        }
        if (end >= g.size() || !Is(g[end], 0, "ENDSEC"))
            Fail(U("Файл DXF повреждён: ") + GroupPlace(file_, g[start]) + U(": раздел ") +
                 platform::FromUtf8(name) + U(" не закончен (нет ENDSEC)."));
        // The readers get the range after the two groups of SECTION and its name, up to but not
        // including ENDSEC.
        if (name == "HEADER") ReadHeader(i + 2, end);
        else if (name == "TABLES") ReadTables(i + 2, end);
        else if (name == "BLOCKS") ReadBlocks(i + 2, end);
        else if (name == "ENTITIES") {
            // Some writers split the entities over several sections.
            std::vector<TDxfEntity> more = ReadEntities(i + 2, end);
            entities_.insert(entities_.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
            // With several entities sections the last one wins, so added entities are written
            // before its ENDSEC.
            entitiesEnd_ = end;
            haveEntities_ = true;
        }
        i = end + 1;
    }
    // Past the last group, so no index matches. The loop below then lifts the seed above every
    // handle found: with 2F as the highest, it becomes at least 30.
    if (!haveEntities_) entitiesEnd_ = g.size();
    // A new handle must not repeat one the file already uses, whatever its seed says.
    for (const TDxfGroup& h : g)
        if (h.code == 5 || h.code == 105) handSeed_ = std::max(handSeed_, Hex(h.text) + 1);
}

void TDxfDrawing::ReadHeader(size_t from, size_t to)
{
    // Stores the index of the group after each variable name. A name followed directly by another
    // name has no value and is skipped, and the first of repeated names wins.
    const std::vector<TDxfGroup>& g = file_.groups;
    for (size_t i = from; i < to; ++i)
        if (g[i].code == 9 && i + 1 < to && g[i + 1].code != 9) header_.emplace(UpperName(g[i].text), i + 1);
    if (const TDxfGroup* v = Header("$ACADVER")) version_ = UpperName(v->text);
    if (const TDxfGroup* v = Header("$DWGCODEPAGE")) codepage_ = CodepageNumber(v->text);
    if (const TDxfGroup* v = Header("$HANDSEED")) {
        handSeed_ = Hex(v->text);
        // A seed in the header shows that the drawing uses handles, so AddLine must give its lines
        // one even in an old version.
        handles_ = true;
    }
}

// Table entries, one record each, between TABLE and ENDTAB.
void TDxfDrawing::ReadTables(size_t from, size_t to)
{
    const std::vector<TDxfGroup>& g = file_.groups;
    std::string table;
    size_t i = from;
    while (i < to) {
        // A record runs from its 0 group to the next one, or to the end of the section.
        size_t next = i + 1;
        while (next < to && g[next].code != 0) ++next;
        TDxfEntity e{&g[i], g.data() + next, {}};
        if (Is(g[i], 0, "TABLE")) {
            table = UpperName(e.Text(2));
        } else if (g[i].code == 0 && !Is(g[i], 0, "ENDTAB")) {
            const std::string name = UpperName(e.Text(2));
            if (table == "LAYER") {
                const int color = int(e.Num(62, 7));
                const int flags = int(e.Num(70));
                // A negative colour means the layer is off: -3 gives colour 3 and on = false. Bit
                // 1 of the flags means frozen. A layer listed twice keeps its last entry.
                layers_[name] = TDxfLayer{color < 0 ? -color : color, color >= 0, (flags & 1) != 0};
            } else if (table == "STYLE") {
                TDxfStyle s{std::string(e.Text(3)), e.Num(40), e.Num(41, 1), e.Num(50)};
                // A width factor of zero or less would collapse or mirror the text, so it counts
                // as 1.
                if (s.width <= 0) s.width = 1;
                // A TrueType face named in the extended data wins over the file name.
                for (const TDxfGroup* x = e.first; x < e.last; ++x)
                    if (x->code == 1001 && Is(*x, 1001, "ACAD") && x + 1 < e.last && x[1].code == 1000 &&
                        !x[1].text.empty())
                        s.font = std::string(x[1].text);
                styles_[name] = s;
            } else if (table == "VPORT") {
                // A split screen lists several *ACTIVE entries, of which the first usable one is
                // kept. It is stored as height, then width: height 100 and aspect 1.5 give (100,
                // 150).
                if (name == "*ACTIVE" && !vport_) {
                    const double h = e.Num(40), aspect = e.Num(41, 1);
                    if (h > 0 && aspect > 0) vport_ = std::make_pair(h, h * aspect);
                }
            } else if (table == "BLOCK_RECORD") {
                // AddLine writes this handle as the owner of new lines.
                if (name == "*MODEL_SPACE") modelSpaceHandle_ = std::string(e.Text(5));
            }
        }
        i = next;
    }
}

void TDxfDrawing::ReadBlocks(size_t from, size_t to)
{
    const std::vector<TDxfGroup>& g = file_.groups;
    size_t i = from;
    while (i < to) {
        if (!Is(g[i], 0, "BLOCK")) {
            ++i;
            continue;
        }
        size_t next = i + 1;
        while (next < to && g[next].code != 0) ++next;
        TDxfEntity head{&g[i], g.data() + next, {}};
        size_t end = next;
        while (end < to && !Is(g[end], 0, "ENDBLK")) ++end;
        // The entities run from the first record after the block's head to ENDBLK, or to the end
        // of the section if there is none. On a repeated name the first block stays.
        TDxfBlock block{std::string(head.Text(2)), head.Point(10), ReadEntities(next, end)};
        blocks_.emplace(UpperName(block.name), std::move(block));
        i = end;
    }
}

std::vector<TDxfEntity> TDxfDrawing::ReadEntities(size_t from, size_t to)
{
    const std::vector<TDxfGroup>& g = file_.groups;
    std::vector<TDxfEntity> out;
    size_t i = from;
    while (i < to && g[i].code != 0) ++i;
    // The pointer leads into out, which may move when it grows. It stays usable because each
    // push_back to out sets it anew, while VERTEX and ATTRIB records go into the owner's subs.
    TDxfEntity* owner = nullptr;  // a POLYLINE or INSERT taking VERTEX / ATTRIB records
    while (i < to) {
        size_t next = i + 1;
        while (next < to && g[next].code != 0) ++next;
        TDxfEntity e{&g[i], g.data() + next, {}};
        const std::string type = UpperName(e.Type());
        if (type == "SEQEND") {
            // SEQEND is not kept as an entity, but its group stays in the file's list and is still
            // written on saving.
            owner = nullptr;
        } else if ((type == "VERTEX" || type == "ATTRIB") && owner) {
            owner->subs.push_back(e);
        } else {
            // A VERTEX or ATTRIB without an owner also lands here and becomes an entity of its
            // own.
            out.push_back(e);
            owner = (type == "POLYLINE" || type == "INSERT") ? &out.back() : nullptr;
        }
        i = next;
    }
    return out;
}

// ---- lookups -------------------------------------------------------------------

const TDxfGroup* TDxfDrawing::Header(std::string_view name) const
{
    auto it = header_.find(UpperName(name));
    return it == header_.end() ? nullptr : &file_.groups[it->second];
}

TPoint3 TDxfDrawing::HeaderPoint(std::string_view name, TPoint3 fallback) const
{
    auto it = header_.find(UpperName(name));
    if (it == header_.end()) return fallback;
    TPoint3 p = fallback;
    // The value's groups end at the next variable name (9) or record (0). Coordinates that are
    // absent keep the fallback.
    for (size_t i = it->second; i < file_.groups.size() && file_.groups[i].code != 9 && file_.groups[i].code != 0; ++i) {
        const TDxfGroup& v = file_.groups[i];
        if (v.code == 10) p.x = v.num;
        else if (v.code == 20) p.y = v.num;
        else if (v.code == 30) p.z = v.num;
    }
    return p;
}

QString TDxfDrawing::Decode(std::string_view bytes) const
{
    // Pure ASCII reads the same in the encodings handled here, so the common case needs no
    // decoder.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (unsigned char)c < 0x80; }))
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    if (Unicode()) return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    if (codepage_ == 1251) return platform::ToQString(bytes);
    // Numbers outside the listed ones become an IBM name, for example 866 gives "IBM866". If Qt
    // has no decoder for the name, the bytes are taken as Latin-1 below, so decoding does not
    // fail.
    const QByteArray name = codepage_ >= 1250 && codepage_ <= 1258 ? "windows-" + QByteArray::number(codepage_)
                            : codepage_ == 932                       ? QByteArray("Shift_JIS")
                            : codepage_ == 936                       ? QByteArray("GBK")
                            : codepage_ == 949                       ? QByteArray("EUC-KR")
                            : codepage_ == 950                       ? QByteArray("Big5")
                                                                      : "IBM" + QByteArray::number(codepage_);
    QStringDecoder dec(name.constData());
    if (!dec.isValid()) return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    return dec.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

const TDxfLayer& TDxfDrawing::Layer(std::string_view name) const
{
    // Being static, the default can be returned by reference for an unknown layer, and callers
    // need no null test.
    static const TDxfLayer kDefault;
    auto it = layers_.find(UpperName(name));
    return it == layers_.end() ? kDefault : it->second;
}

const TDxfStyle& TDxfDrawing::Style(std::string_view name) const
{
    static const TDxfStyle kDefault;
    // An empty name means the STANDARD style; an unknown one gets the static default.
    auto it = styles_.find(UpperName(name.empty() ? std::string_view("STANDARD") : name));
    return it == styles_.end() ? kDefault : it->second;
}

const TDxfBlock* TDxfDrawing::Block(std::string_view name) const
{
    auto it = blocks_.find(UpperName(name));
    return it == blocks_.end() ? nullptr : &it->second;
}

// ---- changes and saving ----------------------------------------------------------

std::string_view TDxfDrawing::Keep(std::string text)
{
    // Groups only view their text. Each string has its own allocation, because short strings
    // stored directly in the vector would move when it grows and leave the views dangling.
    texts_.push_back(std::make_unique<std::string>(std::move(text)));
    return *texts_.back();
}

const TDxfEntity& TDxfDrawing::AddLine(const TPoint3& from, const TPoint3& to, int color)
{
    auto groups = std::make_unique<std::vector<TDxfGroup>>();
    auto str = [&](int code, std::string text) { groups->push_back(TDxfGroup{code, 0, 0, Keep(std::move(text))}); };
    auto num = [&](int code, double v) { groups->push_back(TDxfGroup{code, 0, v, {}}); };
    // Plain string comparison works because these version names have equal length: AC1009 sorts
    // before AC1015.
    const bool r2000 = version_ >= "AC1015";
    const TDxfGroup* clayer = Header("$CLAYER");
    str(0, "LINE");
    if (handles_ || r2000) {
        char hex[20];
        const auto end = std::to_chars(hex, hex + sizeof hex, handSeed_, 16).ptr;
        std::string h(hex, end);
        for (char& c : h) c = char(std::toupper((unsigned char)c));
        str(5, h);
        // Moves the seed on, so the next line gets another handle and the saved seed lies above
        // all handles in use.
        ++handSeed_;
    }
    if (r2000) {
        if (!modelSpaceHandle_.empty()) str(330, modelSpaceHandle_);
        str(100, "AcDbEntity");
    }
    // A new line goes on the drawing's current layer, or on layer 0 if the header names none.
    str(8, clayer && !clayer->text.empty() ? std::string(clayer->text) : std::string("0"));
    num(62, color);
    if (r2000) str(100, "AcDbLine");
    num(10, from.x), num(20, from.y), num(30, from.z);
    num(11, to.x), num(21, to.y), num(31, to.z);
    // Taken only after the last group was added, since the vector may move its data while it
    // grows.
    const TDxfGroup* first = groups->data();
    // The entity points into the groups' heap storage. Moving the unique_ptr into added_ below
    // leaves that storage in place. The returned reference holds only until the entity list grows
    // again.
    entities_.push_back(TDxfEntity{first, first + groups->size(), {}});
    added_.push_back(std::move(groups));
    return entities_.back();
}

void TDxfDrawing::SetColor(size_t index, int color)
{
    if (index >= entities_.size()) return;
    for (auto& added : added_) {
        // An added line is recognised by the address of its first group. Its colour group is
        // changed directly, so colors_ stays empty and saving in place remains possible.
        if (added->data() != entities_[index].first) continue;
        for (TDxfGroup& g : *added)
            if (g.code == 62) g.num = color;
        return;
    }
    // The groups read from the file stay as they were. The entry here makes Save take the full
    // rewrite.
    colors_[index] = color;
}

// The file's own bytes with the handle seed replaced and the added entities
// put before the end of the entities section; empty when that cannot be done
// (no entities section, an entity recoloured, a seed or end not found in the bytes).
std::string TDxfDrawing::SaveInPlace() const
{
    const std::string& b = *file_.bytes;
    const std::vector<TDxfGroup>& g = file_.groups;
    if (!haveEntities_ || !colors_.empty() || entitiesEnd_ == 0 || entitiesEnd_ >= g.size()) return {};
    const auto offset = [&](std::string_view v) { return size_t(v.data() - b.data()); };
    const TDxfGroup& before = g[entitiesEnd_ - 1];
    // The group before ENDSEC must have its text inside the original bytes; otherwise there is no
    // offset to work from.
    if (before.text.data() < b.data() || offset(before.text) + before.text.size() > b.size()) return {};
    size_t insertAt;
    if (file_.binary) {
        insertAt = g[entitiesEnd_].where;
    } else {
        // After the line of the group before ENDSEC.
        insertAt = offset(before.text) + before.text.size();
        // Steps over the line end, whether CR LF, LF or CR, so the new groups start on a line of
        // their own.
        if (insertAt < b.size() && b[insertAt] == '\r') ++insertAt;
        if (insertAt < b.size() && b[insertAt] == '\n') ++insertAt;
    }
    if (insertAt > b.size()) return {};
    TDxfWriter w(file_.binary, file_.shortCodes);
    for (const auto& added : added_)
        for (const TDxfGroup& a : *added) w.Add(a);
    std::string entities = w.Bytes();
    // The file's own bytes already begin with the sentinel, so a second one must not land in the
    // middle.
    if (file_.binary) entities.erase(0, 22);  // the writer's sentinel
    std::string out;
    // 16 extra bytes cover the longest seed, a 64-bit number in hex.
    out.reserve(b.size() + entities.size() + 16);
    size_t from = 0;
    if (const TDxfGroup* seed = Header("$HANDSEED"); seed && seed->code == 5) {
        // The copy runs forward once, so the seed must come before the insertion point.
        if (seed->text.empty() || offset(seed->text) > insertAt) return {};
        char hex[20];
        const auto end = std::to_chars(hex, hex + sizeof hex, handSeed_, 16).ptr;
        std::string h(hex, end);
        for (char& c : h) c = char(std::toupper((unsigned char)c));
        out.append(b, 0, offset(seed->text));
        out += h;
        // Resumes after the old seed. With seed "2F" at offset 500 and insertion at 9000, the
        // result is bytes 0 to 499, the new seed, bytes 502 to 8999, the new entities, then the
        // rest.
        from = offset(seed->text) + seed->text.size();
    }
    out.append(b, from, insertAt - from);
    out += entities;
    out.append(b, insertAt, std::string::npos);
    return out;
}

std::string TDxfDrawing::Save() const
{
    // An empty string means that patching was not possible, not that the drawing is empty.
    if (std::string fast = SaveInPlace(); !fast.empty()) return fast;
    TDxfWriter w(file_.binary, file_.shortCodes);
    const std::vector<TDxfGroup>& g = file_.groups;
    const TDxfGroup* seed = Header("$HANDSEED");
    // Entities read whose colour changed: the index of the group where they start.
    std::map<const TDxfGroup*, int> recolor;
    for (const auto& [index, color] : colors_) recolor[entities_[index].first] = color;
    auto writeAdded = [&] {
        for (const auto& added : added_)
            for (const TDxfGroup& a : *added) w.Add(a);
    };
    if (!haveEntities_) {
        // Only the added entities need a section of their own.
    }
    size_t i = 0;
    const TDxfGroup* pendingColor = nullptr;
    int colorValue = 0;
    for (; i < g.size(); ++i) {
        // This index is the ENDSEC group, so the added entities are written just before it.
        if (haveEntities_ && i == entitiesEnd_) writeAdded();
        // Without an entities section one is made right before EOF, because readers stop there.
        if (!haveEntities_ && Is(g[i], 0, "EOF")) {
            w.Add(0, "SECTION"), w.Add(2, "ENTITIES");
            writeAdded();
            w.Add(0, "ENDSEC");
        }
        // The seed is recognised by address, as other groups also use code 5 for their handles.
        if (&g[i] == seed) {
            char hex[20];
            const auto end = std::to_chars(hex, hex + sizeof hex, handSeed_, 16).ptr;
            std::string h(hex, end);
            for (char& c : h) c = char(std::toupper((unsigned char)c));
            w.Add(5, h);
            continue;
        }
        if (auto it = recolor.find(&g[i]); it != recolor.end()) {
            pendingColor = &g[i];
            colorValue = it->second;
        } else if (g[i].code == 0) {
            // The next 0 group ends the recoloured record, so VERTEX or ATTRIB records after it
            // keep their own colours.
            pendingColor = nullptr;
        }
        if (pendingColor && g[i].code == 62) {
            w.Add(62, double(colorValue));
            continue;
        }
        w.Add(g[i]);
    }
    // A file that ends without EOF never met the case inside the loop, so its new section is added
    // at the very end.
    if (!haveEntities_ && (g.empty() || !Is(g.back(), 0, "EOF"))) {
        w.Add(0, "SECTION"), w.Add(2, "ENTITIES");
        writeAdded();
        w.Add(0, "ENDSEC");
    }
    return w.Bytes();
}

}  // namespace cad
