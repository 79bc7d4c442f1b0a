/*
 * Ties one model to a camera, a picker and a renderer inside a Qt OpenGL widget. Mouse input and
 * the zoom methods move the camera, the selection and hide methods set flags on the model's nodes,
 * and update() then leaves the drawing to paintGL. SetModel replaces model and picker together.
 * The renderer exists only once initializeGL has run, so code that may come earlier tests for it,
 * and its buffers are freed only with the context current.
 */
#include "outside/zuzview/zuzview.h"

#include "outside/zuzview/zuzrenderer.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

TZuzView::TZuzView(QWidget* parent) : QOpenGLWidget(parent)
{
    setMinimumSize(64, 64);
    setFocusPolicy(Qt::StrongFocus);
    playTimer_.setInterval(30);
    // At 0.6 per 30 ms tick the model turns by about 20 a second, in the units Orbit takes.
    connect(&playTimer_, &QTimer::timeout, this, [this] {
        camera_.Orbit(0.6f, 0.f);
        update();
    });
}

TZuzView::~TZuzView()
{
    // The buffers belong to this widget's context. Left to the member destructors, the renderer
    // would go after this body, with no context made current for it.
    if (renderer_) {
        makeCurrent();
        renderer_.reset();
        doneCurrent();
    }
}

void TZuzView::SetModel(std::unique_ptr<TZuzModel> model)
{
    model_ = std::move(model);
    picker_ = model_ ? std::make_unique<TZuzPicker>(*model_) : nullptr;
    // Buffers are kept by mesh address, and a new mesh may get the address of a freed one, so old
    // entries must go before the next draw.
    if (renderer_) {
        makeCurrent();
        renderer_->Forget();
        doneCurrent();
    }
    Rewind();
}

void TZuzView::Play() { playTimer_.start(); }

void TZuzView::Rewind()
{
    playTimer_.stop();
    camera_ = TZuzCamera{};
    ZoomAll();
}

void TZuzView::SetHidden(bool hidden, bool selectedOnes)
{
    if (!model_) return;
    // With selectedOnes false the test passes for every node; with it true, nodes that are not
    // selected keep their flag.
    for (TZuzNode& n : model_->nodes)
        if (!selectedOnes || n.selected) n.hidden = hidden;
    update();
}

void TZuzView::HideSelected() { SetHidden(true, true); }
void TZuzView::ShowSelected() { SetHidden(false, true); }
void TZuzView::ShowAll() { SetHidden(false, false); }

void TZuzView::ShowOnlySelected()
{
    if (!model_) return;
    // Nodes without a mesh are shown whether selected or not. With nothing selected, every node
    // that has a mesh is hidden.
    for (TZuzNode& n : model_->nodes) n.hidden = n.mesh && !n.selected;
    update();
}

void TZuzView::ZoomAll()
{
    if (model_) camera_.Fit(model_->Bounds(true), size());
    update();
}

void TZuzView::ZoomSelected()
{
    if (!model_) return;
    std::vector<int> chosen;
    for (size_t i = 0; i < model_->nodes.size(); ++i)
        if (model_->nodes[i].selected) chosen.push_back(int(i));
    const TZuzBox box = model_->Bounds(chosen);
    if (box.Empty()) return;
    const float depth = camera_.depth;
    camera_.Fit(box, size());
    camera_.depth = std::max(depth, camera_.depth);  // the rest of the model stays unclipped
    update();
}

void TZuzView::BeginZoomArea()
{
    zoomArea_ = true;
    setCursor(Qt::CrossCursor);
}

void TZuzView::SetBackground(QColor color)
{
    if (color.isValid()) background_ = color;
    update();
}

void TZuzView::DeselectAll()
{
    if (!model_ || selectionLock) return;
    for (TZuzNode& n : model_->nodes) n.selected = false;
    update();
}

// Adds the node and its leaves to the selection without clearing it; Click calls DeselectAll
// first. Under the lock a known id still returns true, so false means only that the id, or a
// model, is absent.
bool TZuzView::Select(int id)
{
    if (!model_) return false;
    const int node = model_->Find(id);
    if (node < 0) return false;
    if (selectionLock) return true;
    for (int leaf : model_->Leaves(node)) model_->nodes[size_t(leaf)].selected = true;
    model_->nodes[size_t(node)].selected = true;
    update();
    return true;
}

std::vector<int> TZuzView::SelectedIds() const
{
    std::vector<int> ids;
    if (model_)
        for (const TZuzNode& n : model_->nodes)
            if (n.selected) ids.push_back(n.id);
    return ids;
}

int TZuzView::PickAt(QPointF pixel) const
{
    if (!model_ || !picker_) return -1;
    const TZuzHit hit = picker_->Pick(*model_, camera_.Ray(pixel, size()));
    if (hit.node < 0) return -1;
    int node = hit.node;
    // The walk starts at the parent and stops at the nearest group: a hit on a leaf in group 7,
    // itself inside group 3, reports 7. Without a group above it, the hit node itself is reported.
    if (autoCollapse)
        for (int up = model_->nodes[size_t(node)].parent; up >= 0; up = model_->nodes[size_t(up)].parent)
            if (model_->nodes[size_t(up)].group) {
                node = up;
                break;
            }
    return model_->nodes[size_t(node)].id;
}

void TZuzView::Click(QPointF pixel)
{
    const int id = PickAt(pixel);
    // A click on empty space keeps the selection. Under the lock a hit still emits the signal, so
    // listeners learn what was clicked.
    if (id < 0) return;
    if (!selectionLock) {
        DeselectAll();
        Select(id);
    }
    emit ObjectPicked(id);
}

QImage TZuzView::Render(QSize size, std::string* error) const
{
    // A copy, so the widget's own view does not move. At the widget's size the picture keeps the
    // current view; at another size the camera is fitted anew to the model.
    TZuzCamera camera = camera_;
    if (model_ && size != this->size()) camera.Fit(model_->Bounds(true), size);
    QImage image = RenderZuzImage(model_.get(), camera, size, background_, showEdges, error);
    if (!image.isNull() && model_) {
        QPainter painter(&image);
        PaintZuzLabels(painter, *model_, camera, size, background_);
    }
    return image;
}

void TZuzView::initializeGL()
{
    renderer_ = std::make_unique<TZuzRenderer>();
    std::string error;
    if (!renderer_->Initialize(&error)) qWarning("3D view: %s", error.c_str());
}

void TZuzView::paintGL()
{
    // The framebuffer is in device pixels: a 400x300 widget at ratio 2 is drawn at 800x600. The
    // labels use QPainter, which works in logical pixels, so they take size() unscaled.
    const qreal ratio = devicePixelRatioF();
    if (renderer_) renderer_->Draw(model_.get(), camera_, size() * ratio, background_, showEdges);
    DrawLabels();
}

void TZuzView::DrawLabels()
{
    if (!model_ && area_.isNull()) return;
    QPainter painter(this);
    if (model_) PaintZuzLabels(painter, *model_, camera_, size(), background_);
    if (!area_.isNull()) {
        painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
        painter.drawRect(area_);
    }
}

void TZuzView::mousePressEvent(QMouseEvent* event)
{
    pressAt_ = lastAt_ = event->position();
    dragging_ = event->button();
    moved_ = false;
}

void TZuzView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF delta = event->position() - lastAt_;
    lastAt_ = event->position();
    // A shift of (1, 2) sums to 3 and still counts as a click; (2, 2) makes a drag. The flag stays
    // set until the next press, so dragging back to the start does not turn into a click.
    if ((event->position() - pressAt_).manhattanLength() > 3) moved_ = true;
    if (dragging_ == Qt::NoButton || !moved_) return;
    if (zoomArea_ && dragging_ == Qt::LeftButton) area_ = QRectF(pressAt_, event->position()).normalized();
    else if (dragging_ == Qt::LeftButton) camera_.Orbit(-float(delta.x()) * 0.5f, float(delta.y()) * 0.5f);
    else camera_.Pan(delta, size());
    update();
}

void TZuzView::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = !moved_ && event->button() == Qt::LeftButton;
    // While an area is awaited, a left release never picks: a drag fits the camera to the area,
    // and a plain click just ends the mode.
    if (zoomArea_ && event->button() == Qt::LeftButton) {
        if (!click) camera_.FitArea(area_, size());
        zoomArea_ = false;
        area_ = QRectF();
        unsetCursor();
    } else if (click) {
        Click(event->position());
    }
    dragging_ = Qt::NoButton;
    update();
}

void TZuzView::wheelEvent(QWheelEvent* event)
{
    // One wheel notch is 120. A delta of 240 gives 2 steps and a factor of 0.7225, -120 gives
    // about 1.18.
    const int steps = event->angleDelta().y() / 120;
    if (steps) camera_.Zoom(std::pow(0.85f, float(steps)));
    update();
}
