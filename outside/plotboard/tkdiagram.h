// TTkDiagram: a control that shows a picture as background and draws callout
// objects over it - framed areas (TTkArea) and leader callouts (TTkExpl) -
// which the user selects, moves and resizes with the mouse. Coordinates and
// sizes are integers in diagram units: one unit is one pixel of the
// background at scale 1. The placement text of the objects is described in
// outside/plotboard/README.md.
#pragma once

#include <QAbstractScrollArea>
#include <QTimer>
#include <QFont>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QStaticText>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;

// 32-bit RGB colour in the Windows layout: red in the low byte, 0 is black.
using TColor = uint32_t;

// Styles of areas, kinds of leader frames and arrow ends.
enum AreaNoteStyle : int {
    ansSquare = 0,  // square frame / square arrow end
    ansRound = 1,   // round frame / round arrow end
    ansPlain = 2,   // no frame / a plain or pointed arrow end
};

// How the pointer meets a drag from another widget (the platform's drag states).
enum TDragState { dsDragEnter, dsDragLeave, dsDragMove };

class TTkDiagram;

// Every object on a diagram.
class TTkBase {
public:
    virtual ~TTkBase();
    TTkBase(const TTkBase&) = delete;
    TTkBase& operator=(const TTkBase&) = delete;

    TTkDiagram* Diagram() const { return diagram_; }

    // The caller's pointer-sized slot; the diagram never touches it.
    void* GetData() const { return data_; }
    void SetData(void* data) { data_ = data; }

    TColor GetColor() const { return color_; }
    void SetColor(TColor color);

    // One line that an object of the same class turns back into this
    // object's place, size and shape. The colour is not part of it: callers
    // choose it when they create the object.
    virtual std::string GetPlacement() const = 0;
    // Applies a placement text; false (and the object stays where it is)
    // when the text is malformed.
    virtual bool SetPlacement(const std::string& text) = 0;

    // The rectangle the object covers, in diagram units.
    virtual QRectF BoundsRect() const = 0;

protected:
    TTkBase(TTkDiagram* diagram, TColor color);
    void Changed();  // repaints (batched inside BeginUpdate/EndUpdate)

    // The diagram's drawing and editing hooks.
    friend class TTkDiagram;
    enum Part { None, Body, Text, Tip, Line, Handle };
    virtual void Paint(QPainter& painter, double scale) const = 0;
    virtual void PaintSelection(QPainter& painter, double scale) const = 0;
    // part and (for Handle) which of the handles, at point p with a
    // tolerance of tol diagram units.
    virtual Part HitTest(const QPointF& p, double tol, bool selected, int& handle) const = 0;
    // Applies a drag of (dx, dy) units from the state at the press.
    virtual void BeginDrag() = 0;
    virtual void DragTo(Part part, int handle, int dx, int dy) = 0;
    virtual bool DragChanged() const = 0;

private:
    TTkDiagram* diagram_;
    void* data_ = nullptr;
    TColor color_;
};

// An object with a rectangle of its own.
class TTkObject : public TTkBase {
public:
    QPoint GetCoords() const { return QPoint(x_, y_); }
    QSize GetSize() const { return QSize(w_, h_); }
    // Width and height below 0 are taken as 0.
    void SetBounds(int x, int y, int width, int height);

    QRectF BoundsRect() const override;

protected:
    TTkObject(TTkDiagram* diagram, int x, int y, int w, int h, TColor color);

    int x_, y_, w_, h_;
    int x0_ = 0, y0_ = 0, w0_ = 0, h0_ = 0;  // at the press of a drag
};

// A framed area: style 0 square, 1 round (an ellipse in the rectangle),
// 2 no frame (shown dotted so that it can still be found).
class TTkArea : public TTkObject {
public:
    AreaNoteStyle GetStyle() const { return style_; }
    void SetStyle(AreaNoteStyle style);

    // "area:x=10;y=20;w=50;h=50;style=1"; the legacy "10,20,50,50," is also
    // accepted by SetPlacement.
    std::string GetPlacement() const override;
    bool SetPlacement(const std::string& text) override;

private:
    friend class TTkDiagram;
    TTkArea(TTkDiagram* diagram, int x, int y, int w, int h, TColor color, AreaNoteStyle style);
    void Paint(QPainter& painter, double scale) const override;
    void PaintSelection(QPainter& painter, double scale) const override;
    Part HitTest(const QPointF& p, double tol, bool selected, int& handle) const override;
    void BeginDrag() override;
    void DragTo(Part part, int handle, int dx, int dy) override;
    bool DragChanged() const override;

    AreaNoteStyle style_;
};

// A leader callout: a text, framed by kind (0 square, 1 round, 2 none),
// centred on the first point, with a leader to the second point that ends
// by the arrow style: with the end flag false a pointed arrowhead, else a
// small square (0), a dot (1) or nothing (2).
class TTkExpl : public TTkBase {
public:
    void SetText(const std::string& text);  // Windows-1251
    const std::string& GetText() const { return text_; }

    QPoint GetTextPoint() const { return p1_; }
    QPoint GetArrowPoint() const { return p2_; }
    AreaNoteStyle GetKind() const { return kind_; }
    AreaNoteStyle GetArrowStyle() const { return arrow_; }
    bool GetEndFlag() const { return endFlag_; }
    void SetPoints(const QPoint& textPoint, const QPoint& arrowPoint);

    // The frame around the text, in diagram units.
    QRectF TextRect() const;

    // "expl:x1=150;y1=150;x2=100;y2=200;kind=1;arrow=2;end=0"
    std::string GetPlacement() const override;
    bool SetPlacement(const std::string& text) override;
    QRectF BoundsRect() const override;

private:
    friend class TTkDiagram;
    TTkExpl(TTkDiagram* diagram, QPoint p1, QPoint p2, AreaNoteStyle kind, AreaNoteStyle arrow, bool endFlag,
            TColor color, const std::string& text);
    void Measure();
    QPointF LeaderStart() const;
    void Paint(QPainter& painter, double scale) const override;
    void PaintSelection(QPainter& painter, double scale) const override;
    Part HitTest(const QPointF& p, double tol, bool selected, int& handle) const override;
    void BeginDrag() override;
    void DragTo(Part part, int handle, int dx, int dy) override;
    bool DragChanged() const override;

    QPoint p1_, p2_;
    QPoint p10_, p20_;  // at the press of a drag
    AreaNoteStyle kind_, arrow_;
    bool endFlag_;
    std::string text_;
    QString label_;      // the text as shown
    QSizeF textSize_;    // of label_ in the diagram's font
    mutable QStaticText staticText_;  // label_ laid out once
};

class TTkDiagram : public QAbstractScrollArea {
    Q_OBJECT
public:
    using NotifyEvent = std::function<void(QObject* sender)>;
    using ObjectEvent = std::function<void(QObject* sender, TTkBase* object)>;
    using DragOverEvent =
        std::function<void(QObject* sender, QObject* source, int x, int y, TDragState state, bool& accept)>;
    using DragDropEvent = std::function<void(QObject* sender, QObject* source, int x, int y)>;

    explicit TTkDiagram(QWidget* owner = nullptr);
    ~TTkDiagram() override;

    // When true the user can select and activate objects but not change them.
    bool GetReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly);

    // Any picture the platform reads (enhanced and Windows metafiles drawn as
    // vectors, raster images). Raises platform::Exception when the file
    // cannot be read; the old background then stays. Objects stay.
    void LoadBackGround(const std::string& fileName);
    void ClearBackGround();
    // Size of the background in diagram units (0 x 0 without one).
    QSize BackGroundSize() const;

    // Paired; repainting waits for the last EndUpdate.
    void BeginUpdate();
    void EndUpdate();

    TTkArea* AddAreaNote(int x, int y, int width, int height, TColor color, AreaNoteStyle style);
    TTkExpl* AddExpl(int x1, int y1, int x2, int y2, AreaNoteStyle kind, AreaNoteStyle arrowStyle, bool endFlag,
                     TColor color, const std::string& text);
    // Removes and frees the object; objects of other diagrams are ignored.
    void RemoveObject(TTkBase* object);
    void Clear();

    TTkBase* GetSelected() const { return selected_; }
    void SetSelected(TTkBase* object);  // does not call the selection handler

    // Index order is the order of adding. Indices outside the list raise
    // platform::EListError.
    int GetAreaCount() const { return int(areas_.size()); }
    TTkArea* GetAreaNotes(int index) const;
    int GetExplCount() const { return int(expls_.size()); }
    TTkExpl* GetExpls(int index) const;

    // Scrolls so that the object is inside the view.
    void ScrollToObject(TTkBase* object);

    // Zoom factor, 1 meaning 100 %. Factors that are not positive numbers are
    // ignored; the factor is kept between 0.01 and 64.
    void SetScale(double scale);
    double GetScale() const { return scale_; }

    void Refresh(QObject* sender = nullptr);

    // Diagram point under a point of the view (viewport coordinates) and back.
    QPoint ViewToDiagram(const QPoint& viewPoint) const;
    QPointF DiagramToView(const QPointF& diagramPoint) const;

    // The whole sheet as every output shows it: white under the extent, the
    // background picture, then the areas and the leaders, without selection
    // marks, in diagram units on a painter that the caller has scaled by
    // scale. The view, PNG, SVG and PDF all draw through these three.
    void PaintSheet(QPainter& painter, double scale) const;
    void PaintBackGroundPicture(QPainter& painter) const;
    void PaintObject(QPainter& painter, const TTkBase& object, double scale) const;
    // The picture, widened to 10 units past any object that stands out of it.
    QSizeF SheetExtent() const;

    // The font of leader texts (pixel size in diagram units).
    const QFont& LabelFont() const { return font_; }

    void SetOnChange(NotifyEvent handler) { onChange_ = std::move(handler); }
    void SetOnSelect(ObjectEvent handler) { onSelect_ = std::move(handler); }
    void SetOnActivate(ObjectEvent handler) { onActivate_ = std::move(handler); }
    void SetOnTTkDragOver(DragOverEvent handler) { onDragOver_ = std::move(handler); }
    void SetOnTTkDragDrop(DragDropEvent handler) { onDragDrop_ = std::move(handler); }
    // Called when the user zoomed with Ctrl and the wheel.
    void SetOnScaleChange(NotifyEvent handler) { onScaleChange_ = std::move(handler); }
    // While an accepted drag is over the diagram, a mark shows where it would drop.
    bool DropIndicatorShown() const { return dropShown_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class TTkBase;
    struct Background;
    struct Hit {
        TTkBase* object = nullptr;
        TTkBase::Part part = TTkBase::None;
        int handle = -1;
    };

    void ObjectChanged();
    void UpdateExtent();
    QSizeF ContentSize() const;  // diagram units
    QPointF ScrollOffset() const;
    QPointF ToDiagramF(const QPointF& viewPoint) const;
    Hit HitAt(const QPoint& viewPoint) const;
    void UpdateCursor(const Hit& hit);
    bool DragAccepted(QDropEvent* event, TDragState state);
    void PaintBackground(QPainter& painter, const QRect& exposed);

    std::vector<std::unique_ptr<TTkArea>> areas_;
    std::vector<std::unique_ptr<TTkExpl>> expls_;
    TTkBase* selected_ = nullptr;
    std::unique_ptr<Background> background_;
    QFont font_;
    double scale_ = 1.0;
    bool readOnly_ = false;
    int updateCount_ = 0;
    bool dirty_ = false;

    // The mouse drag in progress. The press point is kept in scrolled
    // content pixels, so that the object stays under the mouse while the
    // view scrolls.
    Hit drag_;
    QPoint pressPoint_;
    bool dragging_ = false;
    QPoint lastMouse_;     // viewport pixels
    QTimer* autoScroll_;   // runs while a drag holds the mouse near an edge
    QPoint scrollLimit_;   // the scroll ranges at the press: the view does not run off with the object
    void DragToMouse();
    void AutoScrollStep();
    void StopDrag();

    QPoint lastDragPoint_;
    bool dropShown_ = false;
    void ShowDropIndicator(bool shown);

    NotifyEvent onChange_;
    ObjectEvent onSelect_;
    ObjectEvent onActivate_;
    DragOverEvent onDragOver_;
    DragDropEvent onDragDrop_;
    NotifyEvent onScaleChange_;
};
