// A DXF drawing as read: the groups of the file, split into header
// variables, table entries, blocks and entities, with what drawing and
// measuring need looked up once. Saving writes the groups back as read,
// with the entities added since and the raised handle seed.
#pragma once

#include "outside/cadapp/dxfgroups.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cad {

struct TPoint3 {
    double x = 0, y = 0, z = 0;
};

// One record: the groups from its code-0 group (the type) up to the next
// one, and the records it owns (a polyline's vertices, an insert's
// attributes, each ended by the SEQEND that is not kept).
struct TDxfEntity {
    const TDxfGroup* first = nullptr;  // the code-0 group
    const TDxfGroup* last = nullptr;   // one past the record's last group
    std::vector<TDxfEntity> subs;

    std::string_view Type() const { return first->text; }
    const TDxfGroup* Find(int code) const;
    double Num(int code, double fallback = 0) const;
    std::string_view Text(int code, std::string_view fallback = {}) const;
    TPoint3 Point(int xCode, TPoint3 fallback = {}) const;  // xCode, xCode + 10, xCode + 20
    bool InPaperSpace() const { return Num(67) != 0; }
};

struct TDxfLayer {
    int color = 7;
    bool on = true, frozen = false;
};

struct TDxfStyle {
    std::string font;      // font file (3) or family from the extended data
    double height = 0;     // fixed height, 0 = none
    double width = 1;      // width factor
    double oblique = 0;    // degrees
};

struct TDxfBlock {
    std::string name;
    TPoint3 base;
    std::vector<TDxfEntity> entities;
};

class TDxfDrawing {
public:
    // Reads a drawing. A DWG file, a file that is not DXF and a broken one
    // raise EOleException with a message naming the fault and its place.
    static std::unique_ptr<TDxfDrawing> Read(std::shared_ptr<const std::string> bytes);

    const TDxfFile& File() const { return file_; }
    const std::string& Version() const { return version_; }  // $ACADVER, "AC1009" when missing
    bool Unicode() const { return version_ >= "AC1021"; }

    // A header variable's first value group, or null.
    const TDxfGroup* Header(std::string_view name) const;
    TPoint3 HeaderPoint(std::string_view name, TPoint3 fallback) const;

    // Strings of the file as Unicode: UTF-8 from AC1021 on, else $DWGCODEPAGE.
    QString Decode(std::string_view bytes) const;

    const TDxfLayer& Layer(std::string_view name) const;
    const TDxfStyle& Style(std::string_view name) const;
    const TDxfBlock* Block(std::string_view name) const;
    // The "*Active" viewport's height and width, when the drawing has one.
    std::optional<std::pair<double, double>> ActiveViewport() const { return vport_; }

    // Entities of the ENTITIES section in file order, then those added.
    const std::vector<TDxfEntity>& Entities() const { return entities_; }
    // Appends a LINE to model space: its handle from the handle seed (which
    // is raised past it), owner model space, on the current layer.
    const TDxfEntity& AddLine(const TPoint3& from, const TPoint3& to, int color);
    void SetColor(size_t entityIndex, int color);

    // The drawing as a file of the same kind (ASCII or binary).
    std::string Save() const;

private:
    TDxfDrawing() = default;
    void Split();
    void ReadHeader(size_t from, size_t to);
    void ReadTables(size_t from, size_t to);
    void ReadBlocks(size_t from, size_t to);
    std::vector<TDxfEntity> ReadEntities(size_t from, size_t to);
    std::string_view Keep(std::string text);
    std::string SaveInPlace() const;

    TDxfFile file_;
    std::string version_ = "AC1009";
    int codepage_ = 1252;
    std::map<std::string, size_t, std::less<>> header_;  // name -> index of its first value
    std::map<std::string, TDxfLayer, std::less<>> layers_;
    std::map<std::string, TDxfStyle, std::less<>> styles_;
    std::map<std::string, TDxfBlock, std::less<>> blocks_;
    std::optional<std::pair<double, double>> vport_;
    std::vector<TDxfEntity> entities_;
    size_t entitiesEnd_ = 0;  // index of the ENTITIES section's ENDSEC (where new entities go)
    bool haveEntities_ = false;
    std::string modelSpaceHandle_;
    unsigned long long handSeed_ = 0;
    bool handles_ = false;
    // Entities added since reading: their groups and the texts they view.
    std::vector<std::unique_ptr<std::vector<TDxfGroup>>> added_;
    std::vector<std::unique_ptr<std::string>> texts_;
    std::map<size_t, int> colors_;  // entity index -> colour set since reading
};

// Upper-cased ASCII, for names compared without case.
std::string UpperName(std::string_view name);

}  // namespace cad
