// The CAD application as its automation offers it: the application object
// created by class identifier, its documents (DXF drawings), model space,
// entities, the active viewport, selection sets, export as a Windows
// metafile and saving. There is no window: visibility and window states are
// kept and reported only. Every failure is an EOleException.
#pragma once

#include "outside/cadapp/dxfdrawing.h"
#include "outside/cadapp/dxfrender.h"
#include "outside/cadapp/dxftext.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cad {

// The class identifier of the application object.
inline constexpr std::string_view kAcadApplicationClassId = "8E75D911-3D21-11D2-85C4-080009A0C626";

using TVariantPoint = std::array<double, 3>;

// Entity type numbers as the application reports them.
enum TAcEntityName : int {
    acUnknownEntity = 0, ac3dFace = 1, ac3dPolyline = 2, ac3dSolid = 3, acArc = 4, acAttribute = 5,
    acAttributeReference = 6, acBlockReference = 7, acCircle = 8, acDimAligned = 9, acEllipse = 16,
    acHatch = 17, acLeader = 18, acLine = 19, acMtext = 21, acPoint = 22, acPolyline = 23, acLWPolyline = 24,
    acRay = 26, acRegion = 27, acShape = 28, acSolid = 29, acSpline = 30, acText = 32, acTolerance = 33,
    acTrace = 34, acPViewport = 35, acXline = 36,
};

class TAcadDocument;

class TAcadEntity {
public:
    int EntityType() const;
    // TEXT: the characters (%%-codes and \U+ decoded); MTEXT: the string with
    // its formatting codes. Windows-1251. Other entities have no text.
    std::string TextString() const;
    // Smallest and largest corner of the box around what the entity draws.
    void GetBoundingBox(TVariantPoint& minPoint, TVariantPoint& maxPoint) const;
    TVariantPoint InsertionPoint() const;
    int Color() const;
    void SetColor(int aci);

private:
    friend class TAcadModelSpace;
    TAcadEntity(TAcadDocument* doc, size_t index) : doc_(doc), index_(index) {}
    const TDxfEntity& Entity() const;
    TAcadDocument* doc_;
    size_t index_;
};

class TAcadModelSpace {
public:
    int Count() const;
    TAcadEntity Item(int index) const;  // 0-based
    TAcadEntity AddLine(const TVariantPoint& start, const TVariantPoint& end);

private:
    friend class TAcadDocument;
    explicit TAcadModelSpace(TAcadDocument* doc) : doc_(doc) {}
    TAcadDocument* doc_;
};

struct TAcadViewport {
    double width = 0, height = 0;
    double Width() const { return width; }
    double Height() const { return height; }
};

class TAcadSelectionSet {
public:
    // 5 selects every visible entity of model space (on layers that are on
    // and thawed); other modes need points on a screen and fail.
    void Select(int mode);
    int Count() const { return int(items_.size()); }
    const std::string& Name() const { return name_; }

private:
    friend class TAcadSelectionSets;
    friend class TAcadDocument;
    TAcadSelectionSet(TAcadDocument* doc, std::string name) : doc_(doc), name_(std::move(name)) {}
    TAcadDocument* doc_;
    std::string name_;
    std::vector<size_t> items_;
    unsigned generation_ = 0;  // of the document when selected
};

class TAcadSelectionSets {
public:
    // A name that the drawing already has fails.
    TAcadSelectionSet& Add(const std::string& name);
    int Count() const { return int(sets_.size()); }

private:
    friend class TAcadDocument;
    explicit TAcadSelectionSets(TAcadDocument* doc) : doc_(doc) {}
    TAcadDocument* doc_;
    std::vector<std::unique_ptr<TAcadSelectionSet>> sets_;
};

class TAcadDocument {
public:
    ~TAcadDocument();
    void SetWindowState(int state) { windowState_ = state; }
    int WindowState() const { return windowState_; }
    void SetActiveSpace(int space);  // 0 paper space, 1 model space
    int ActiveSpace() const { return activeSpace_; }
    TAcadModelSpace& ModelSpace() { return modelSpace_; }
    // The visible area: the "*Active" viewport, else the extents of model
    // space, else the limits; after a zoom-all the area zoomed to.
    TAcadViewport ActiveViewport() const;
    TAcadSelectionSets& SelectionSets() { return selectionSets_; }
    // Writes fileName + ".wmf", a placeable Windows metafile of the
    // selection; extension must be "wmf".
    void Export(const std::string& fileName, const std::string& extension, const TAcadSelectionSet& selection);
    // Writes the drawing as DXF under fileName (a temporary name first, then
    // renamed, so a failed save leaves no half file).
    void SaveAs(const std::string& fileName);
    const std::string& FullName() const { return path_; }

    TDxfDrawing& Drawing() { return *drawing_; }
    void ZoomAll();

private:
    friend class TAcadDocuments;
    friend class TAcadModelSpace;
    friend class TAcadEntity;
    friend class TAcadSelectionSet;
    TAcadDocument(std::string path, std::unique_ptr<TDxfDrawing> drawing);

    std::string path_;
    std::unique_ptr<TDxfDrawing> drawing_;
    std::vector<size_t> modelSpaceIndex_;  // model-space entities, as indices into the drawing's entities
    std::vector<size_t> drawnIndex_;       // the same with the further columns of column texts
    TAcadModelSpace modelSpace_{this};
    TAcadSelectionSets selectionSets_{this};
    TAcadViewport viewport_;
    int windowState_ = 1, activeSpace_ = 1;
    // The box around what model space draws, worked out once and widened by new lines.
    const TBox* Extents();
    std::optional<TBox> extents_;
    bool extentsKnown_ = false;
    // Texts laid out once for the extents, their boxes and the export.
    const TTextLayout& Layout(const TDxfEntity& e);
    TTextLayouts layouts_;
    unsigned generation_ = 0;  // raised by every change to model space
};

class TAcadDocuments {
public:
    // Reads the DXF drawing (path in Windows-1251) and makes it the active
    // document. A missing file, a DWG file or a broken drawing fail.
    TAcadDocument& Open(const std::string& path, bool readOnly = false);
    int Count() const { return int(docs_.size()); }

private:
    friend class TAcadApplication;
    std::vector<std::unique_ptr<TAcadDocument>> docs_;
};

class TAcadApplication {
public:
    void SetVisible(bool visible) { Check(), visible_ = visible; }
    bool Visible() const { return visible_; }
    void SetWindowState(int state) { Check(), windowState_ = state; }
    int WindowState() const { return windowState_; }
    TAcadDocuments& Documents() { return Check(), documents_; }
    TAcadDocument& ActiveDocument();
    void ZoomAll();
    // Ends the application: every further call fails.
    void Quit() { quit_ = true; }
    bool HasQuit() const { return quit_; }

private:
    void Check() const;
    TAcadDocuments documents_;
    bool visible_ = false, quit_ = false;
    int windowState_ = 1;
};

// The automation's object creation: the application object for its class
// identifier (with or without braces, any case); any other identifier fails
// as an unregistered class.
std::unique_ptr<TAcadApplication> CreateOleObject(std::string_view classId);

}  // namespace cad
