/*
 * Drives a DXF drawing through an object tree in the style of CAD automation: application,
 * documents, model space, entities and selection sets. Opening reads the whole file into a
 * TDxfDrawing, over whose entities the document builds two index lists, one for what callers can
 * address and one for what is drawn. Entities and selections hold positions in the drawing's
 * entity list, not pointers, so they survive an added line. Text layouts and the drawing's box are
 * cached in the document for zooming, measuring and export. Adding a line widens that box and
 * raises a generation count, by which export recognises a current selection.
 */
#include "outside/cadapp/cadapplication.h"

#include "outside/cadapp/dxfrender.h"
#include "outside/cadapp/dxftext.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace cad {

namespace {

std::string U(const char* utf8) { return platform::FromUtf8(utf8); }
[[noreturn]] void Fail(const char* utf8) { throw EOleException(U(utf8)); }

std::string ReadWhole(const std::string& path)
{
    std::error_code ec;
    const auto fs = platform::FsPath(path);
    // With the error code argument a missing path gives false instead of a filesystem exception,
    // so the caller still gets an EOleException. A directory is refused the same way.
    if (!std::filesystem::is_regular_file(fs, ec))
        throw EOleException(U("Файл не найден: ") + path);
    std::ifstream in(fs, std::ios::binary | std::ios::ate);
    if (!in) throw EOleException(U("Файл не открывается: ") + path);
    // Read straight into a string of the file's size (a stream copy costs a second pass).
    const std::streamoff size = in.tellg();
    // tellg gives -1 when the position cannot be had. That and an empty file both give an empty
    // string and skip the read below.
    std::string bytes(size > 0 ? size_t(size) : 0, '\0');
    in.seekg(0);
    if (size > 0 && !in.read(bytes.data(), size)) throw EOleException(U("Файл не читается: ") + path);
    return bytes;
}

// Writes beside the target and renames over it.
void WriteWhole(const std::string& path, const std::string& bytes)
{
    const auto target = platform::FsPath(path);
    // The temporary file lies in the target's own directory, so the later rename does not have to
    // cross volumes.
    auto temp = target;
    temp += ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (out) out.write(bytes.data(), std::streamsize(bytes.size()));
        // Closing flushes buffered bytes, so a write error may show only here; the stream is
        // therefore tested after the close. A failed open ends in the same test.
        out.close();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            throw EOleException(U("Файл не записывается: ") + path);
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw EOleException(U("Файл не записывается: ") + path);
    }
}

TVariantPoint P(const TPoint3& p) { return {p.x, p.y, p.z}; }

// The comparison is exact, so callers pass the type through UpperName first.
bool IsText(std::string_view type) { return type == "TEXT" || type == "ATTRIB" || type == "ATTDEF" || type == "MTEXT"; }

}  // namespace

// ---- entity -------------------------------------------------------------------

const TDxfEntity& TAcadEntity::Entity() const { return doc_->drawing_->Entities()[index_]; }

int TAcadEntity::EntityType() const
{
    static const std::pair<const char*, int> kTypes[] = {
        {"3DFACE", ac3dFace},   {"3DSOLID", ac3dSolid}, {"ARC", acArc},         {"ATTDEF", acAttribute},
        {"ATTRIB", acAttributeReference}, {"INSERT", acBlockReference}, {"CIRCLE", acCircle},
        {"DIMENSION", acDimAligned}, {"ELLIPSE", acEllipse}, {"HATCH", acHatch}, {"LEADER", acLeader},
        {"LINE", acLine},       {"MTEXT", acMtext},     {"POINT", acPoint},     {"POLYLINE", acPolyline},
        {"LWPOLYLINE", acLWPolyline}, {"RAY", acRay},   {"REGION", acRegion},   {"SHAPE", acShape},
        {"SOLID", acSolid},     {"SPLINE", acSpline},   {"TEXT", acText},       {"TOLERANCE", acTolerance},
        {"TRACE", acTrace},     {"VIEWPORT", acPViewport}, {"XLINE", acXline}};
    const std::string_view raw = Entity().Type();
    for (const auto& [name, number] : kTypes)  // as written (upper case) first, else without case
        if (raw == name) return number;
    const std::string type = UpperName(raw);
    for (const auto& [name, number] : kTypes)
        if (type == name) return number;
    // An unlisted type gives a number instead of an exception, so a caller can walk all of model
    // space by type before asking for a property.
    return acUnknownEntity;
}

std::string TAcadEntity::TextString() const
{
    const TDxfEntity& e = Entity();
    const std::string type = UpperName(e.Type());
    if (!IsText(type)) Fail("Объект не имеет свойства TextString.");
    const QString raw = RawTextString(*doc_->drawing_, e);
    return platform::FromQString(type == "MTEXT" ? DecodeMTextChars(raw) : DecodeText(raw));
}

void TAcadEntity::GetBoundingBox(TVariantPoint& lo, TVariantPoint& hi) const
{
    const TDxfEntity& e = Entity();
    TBox box;
    // Texts are measured through the cached layout, so asking again does not lay them out again.
    // Other entities are measured as a list of one.
    if (IsText(UpperName(e.Type()))) {
        box = doc_->Layout(e).box;
    } else if (!DrawingExtents(*doc_->drawing_, {&e}, box)) {
        Fail("Объект не имеет границ.");
    }
    // The box is flat: both corners take the z of the group 10 point, so a line rising from z 0 to
    // z 5 reports 0 twice.
    const double z = e.Point(10).z;
    lo = {box.minX, box.minY, z};
    hi = {box.maxX, box.maxY, z};
}

TVariantPoint TAcadEntity::InsertionPoint() const
{
    const TDxfEntity& e = Entity();
    const std::string type = UpperName(e.Type());
    if (!IsText(type) && type != "INSERT" && type != "SHAPE") Fail("Объект не имеет точки вставки.");
    return P(e.Point(10));
}

// An entity without group 62 takes its colour from its layer, which DXF numbers 256.
int TAcadEntity::Color() const { return int(Entity().Num(62, 256)); }

void TAcadEntity::SetColor(int aci)
{
    // In DXF 0 means by block, 256 by layer, and 1 to 255 are palette colours.
    if (aci < 0 || aci > 256) Fail("Недопустимый номер цвета.");
    doc_->drawing_->SetColor(index_, aci);
}

// ---- model space -------------------------------------------------------------------

int TAcadModelSpace::Count() const { return int(doc_->modelSpaceIndex_.size()); }

TAcadEntity TAcadModelSpace::Item(int index) const
{
    if (index < 0 || index >= Count()) Fail("Индекс вне диапазона.");
    // The caller's index counts model space only. If the drawing's entity 0 lies in paper space
    // and entity 1 does not, Item(0) gives entity 1.
    return TAcadEntity(doc_, doc_->modelSpaceIndex_[size_t(index)]);
}

TAcadEntity TAcadModelSpace::AddLine(const TVariantPoint& a, const TVariantPoint& b)
{
    // Both points are checked before the drawing is touched, so NaN or infinity leaves no line
    // behind and cannot spoil the cached box.
    for (double v : a)
        if (!std::isfinite(v)) Fail("Недопустимая точка.");
    for (double v : b)
        if (!std::isfinite(v)) Fail("Недопустимая точка.");
    doc_->drawing_->AddLine(TPoint3{a[0], a[1], a[2]}, TPoint3{b[0], b[1], b[2]}, 256);
    const size_t index = doc_->drawing_->Entities().size() - 1;
    // A box not yet worked out is left alone, since Extents will meet the line through
    // drawnIndex_. A known one is widened: x from 0 to 10 and a line reaching 15 give 0 to 15. If
    // nothing was drawn before, the line's box becomes the first.
    if (doc_->extentsKnown_) {
        TBox line;
        if (DrawingExtents(*doc_->drawing_, {&doc_->drawing_->Entities()[index]}, line)) {
            TBox& box = doc_->extents_ ? *doc_->extents_ : doc_->extents_.emplace(line);
            box = TBox{std::min(box.minX, line.minX), std::min(box.minY, line.minY), std::max(box.maxX, line.maxX),
                       std::max(box.maxY, line.maxY)};
        }
    }
    // Selections taken earlier now carry an older number, so Export no longer gives them the box
    // of the whole drawing.
    ++doc_->generation_;
    doc_->modelSpaceIndex_.push_back(index);
    doc_->drawnIndex_.push_back(index);
    return TAcadEntity(doc_, index);
}

// ---- selection sets -------------------------------------------------------------------

void TAcadSelectionSet::Select(int mode)
{
    // The mode is tested before the list is cleared, so a refused call keeps the earlier
    // selection.
    if (mode != 5) Fail("Этот режим выбора требует точек на экране и не поддерживается.");
    items_.clear();
    generation_ = doc_->generation_;
    const TDxfDrawing& d = *doc_->drawing_;
    // Walking drawnIndex_ instead of modelSpaceIndex_ brings in the further columns of column
    // texts, so a selection can count more items than model space does.
    for (size_t index : doc_->drawnIndex_) {
        const TDxfEntity& e = d.Entities()[index];
        const TDxfLayer& layer = d.Layer(e.Text(8, "0"));
        if (layer.on && !layer.frozen && e.Num(60) != 1) items_.push_back(index);
    }
}

TAcadSelectionSet& TAcadSelectionSets::Add(const std::string& name)
{
    for (const auto& s : sets_)
        if (platform::SameText(s->Name(), name))
            throw EOleException(U("Набор выбора с именем «") + name + U("» уже существует."));
    // Each set has its own heap allocation, so references handed out earlier stay valid when the
    // vector grows.
    sets_.push_back(std::unique_ptr<TAcadSelectionSet>(new TAcadSelectionSet(doc_, name)));
    return *sets_.back();
}

// ---- document -----------------------------------------------------------------------

TAcadDocument::TAcadDocument(std::string path, std::unique_ptr<TDxfDrawing> drawing)
    : path_(std::move(path)), drawing_(std::move(drawing))
{
    const std::vector<TDxfEntity>& all = drawing_->Entities();
    // A multi-line text in columns is one entity; files older than columns
    // keep its further columns as texts of their own, named in its extended data.
    std::set<std::string, std::less<>> columns;
    for (const TDxfEntity& e : all) {
        bool inList = false;
        for (const TDxfGroup* g = e.first + 1; g < e.last; ++g) {
            // A 1000 string opens the list when it is the BEGIN marker, and any other 1000 string
            // closes it. Handles in 1005 groups count only in between: BEGIN, 1005 "2F", another
            // 1000 string puts 2F into the set.
            if (g->code == 1000) inList = g->text == "ACAD_MTEXT_COLUMNS_BEGIN";
            else if (g->code == 1005 && inList) columns.insert(std::string(g->text));
        }
    }
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].InPaperSpace()) continue;
        // A further column goes into this list but not into modelSpaceIndex_: it is drawn and
        // measured, yet callers do not see it as an entity. It is recognised by its handle, group
        // 5.
        drawnIndex_.push_back(i);
        if (columns.empty() || UpperName(all[i].Type()) != "MTEXT" || !columns.count(all[i].Text(5))) modelSpaceIndex_.push_back(i);
    }
    if (auto vp = drawing_->ActiveViewport()) {
        // The pair holds the height first, while TAcadViewport takes the width first.
        viewport_ = TAcadViewport{vp->second, vp->first};
        return;
    }
    const TBox* ext = Extents();
    // A box without width and height, such as that of a single point, gives no usable view and
    // falls through to the limits.
    if (ext && (ext->maxX > ext->minX || ext->maxY > ext->minY)) {
        const TBox box = *ext;
        viewport_ = TAcadViewport{box.maxX - box.minX, box.maxY - box.minY};
        return;
    }
    const bool metric = drawing_->Header("$MEASUREMENT") && drawing_->Header("$MEASUREMENT")->num == 1;
    const TPoint3 lo = drawing_->HeaderPoint("$LIMMIN", TPoint3{0, 0, 0});
    // The fallbacks apply when the header has no limits: 420 by 297 for a metric drawing, 12 by 9
    // otherwise.
    const TPoint3 hi = drawing_->HeaderPoint("$LIMMAX", metric ? TPoint3{420, 297, 0} : TPoint3{12, 9, 0});
    viewport_ = TAcadViewport{std::fabs(hi.x - lo.x), std::fabs(hi.y - lo.y)};
}

TAcadDocument::~TAcadDocument() = default;

const TTextLayout& TAcadDocument::Layout(const TDxfEntity& e)
{
    // The address of the entity's first group is the key because it stays put, while the entity
    // itself may move when the drawing's list grows.
    auto it = layouts_.find(e.first);
    if (it == layouts_.end()) it = layouts_.emplace(e.first, LayoutText(*drawing_, e)).first;
    return it->second;
}

const TBox* TAcadDocument::Extents()
{
    if (!extentsKnown_) {
        std::vector<const TDxfEntity*> ms;
        for (size_t i : drawnIndex_) ms.push_back(&drawing_->Entities()[i]);
        TBox box;
        if (DrawingExtents(*drawing_, ms, box, &layouts_)) extents_ = box;
        // Set even when nothing is drawn, so an empty drawing is not measured on every call;
        // extents_ then stays empty and the result is null.
        extentsKnown_ = true;
    }
    return extents_ ? &*extents_ : nullptr;
}

void TAcadDocument::SetActiveSpace(int space)
{
    if (space != 0 && space != 1) Fail("Недопустимое значение пространства.");
    activeSpace_ = space;
}

TAcadViewport TAcadDocument::ActiveViewport() const { return viewport_; }

void TAcadDocument::ZoomAll()
{
    const TBox* ext = Extents();
    if (!ext) return;
    const TBox box = *ext;
    const double aspect = viewport_.height > 0 ? viewport_.width / viewport_.height : 1;
    double h = box.maxY - box.minY, w = box.maxX - box.minX;
    // The view keeps its proportions and grows until the box fits both ways. With a view of 200 by
    // 100 and a box of 300 by 100, h becomes max(100, 300 / 2) = 150 and the view 300 by 150.
    h = std::max(h, aspect > 0 ? w / aspect : w);
    if (h > 0) viewport_ = TAcadViewport{h * aspect, h};
}

void TAcadDocument::Export(const std::string& fileName, const std::string& extension, const TAcadSelectionSet& selection)
{
    if (!platform::SameText(extension, "wmf")) Fail("Формат экспорта не поддерживается: доступен только WMF.");
    // The selection's items are positions in its own document's entity list and would point at
    // unrelated entities here.
    if (selection.doc_ != this) Fail("Набор выбора принадлежит другому документу.");
    if (selection.items_.empty()) Fail("Набор выбора пуст: экспортировать нечего.");
    std::vector<const TDxfEntity*> items;
    for (size_t i : selection.items_) items.push_back(&drawing_->Entities()[i]);
    // A selection of everything, taken since the last change, has the drawing's own extents.
    const TBox* ext = selection.generation_ == generation_ ? Extents() : nullptr;
    WriteWhole(fileName + ".wmf", ExportWmf(*drawing_, items, ext, &layouts_));
}

void TAcadDocument::SaveAs(const std::string& fileName)
{
    const std::string ext = platform::ExtractFileExt(fileName);
    if (platform::SameText(ext, ".dwg")) Fail("Формат DWG не поддерживается: сохраните чертёж в формате DXF.");
    WriteWhole(fileName, drawing_->Save());
    // The path changes only after the write has succeeded, so a failed save leaves FullName as it
    // was.
    path_ = fileName;
}

// ---- documents and application ---------------------------------------------------------

TAcadDocument& TAcadDocuments::Open(const std::string& path, bool)
{
    // The drawing shares ownership of the bytes, since its groups refer to text inside them. The
    // document joins the list only once it is fully read, so a failed open leaves the active
    // document unchanged.
    auto bytes = std::make_shared<const std::string>(ReadWhole(path));
    docs_.push_back(std::unique_ptr<TAcadDocument>(new TAcadDocument(path, TDxfDrawing::Read(std::move(bytes)))));
    return *docs_.back();
}

void TAcadApplication::Check() const
{
    if (quit_) Fail("Приложение САПР завершено: сервер автоматизации недоступен.");
}

TAcadDocument& TAcadApplication::ActiveDocument()
{
    Check();
    if (documents_.docs_.empty()) Fail("Нет активного документа.");
    // The document opened last is the active one.
    return *documents_.docs_.back();
}

void TAcadApplication::ZoomAll() { ActiveDocument().ZoomAll(); }

std::unique_ptr<TAcadApplication> CreateOleObject(std::string_view classId)
{
    std::string id = UpperName(classId);
    // 38 characters are the 36 of the identifier plus two braces; substr(1, 36) drops the braces.
    if (id.size() == 38 && id.front() == '{' && id.back() == '}') id = id.substr(1, 36);
    // Only length and characters are tested, not where the hyphens stand. A misplaced hyphen
    // therefore fails below as an unregistered class.
    const bool wellFormed = id.size() == 36 && std::all_of(id.begin(), id.end(), [](char c) {
                                return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
                            });
    if (!wellFormed) Fail("Недопустимая строка с указанием класса.");
    if (id != kAcadApplicationClassId) Fail("Класс не зарегистрирован.");
    return std::make_unique<TAcadApplication>();
}

}  // namespace cad
