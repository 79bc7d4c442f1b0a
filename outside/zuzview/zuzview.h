// TZuzView: the 3D view of a model. Orbit with the left button, pan with the
// right or middle button, zoom with the wheel; a click picks the object under
// the pointer (a ray cast on the CPU, so picking is exact).
#pragma once

#include "outside/zuzview/zuzcamera.h"
#include "outside/zuzview/zuzmodel.h"
#include "outside/zuzview/zuzpick.h"

#include <QColor>
#include <QOpenGLWidget>
#include <QTimer>
#include <memory>

class TZuzRenderer;

class TZuzView : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit TZuzView(QWidget* parent = nullptr);
    ~TZuzView() override;

    void SetModel(std::unique_ptr<TZuzModel> model);
    const TZuzModel* Model() const { return model_.get(); }
    TZuzCamera& Camera() { return camera_; }

    // "Collapse automatically": a pick inside a group reports the group.
    bool autoCollapse = true;
    // Selection lock: neither picks nor Select / DeselectAll change the selection.
    bool selectionLock = false;
    bool showEdges = true;

    void Play();    // turns the model slowly
    void Rewind();  // stops and returns to the first view of the whole model
    bool Playing() const { return playTimer_.isActive(); }
    void HideSelected();
    void ShowSelected();
    void ShowOnlySelected();
    void ShowAll();
    void ZoomAll();
    void ZoomSelected();
    void BeginZoomArea();  // the next drag with the left button is the area
    void SetBackground(QColor color);
    QColor Background() const { return background_; }
    void DeselectAll();
    bool Select(int id);  // false when no node has that identifier
    std::vector<int> SelectedIds() const;

    // The identifier a click at that pixel reports, -1 for none.
    int PickAt(QPointF pixel) const;
    // The view drawn offscreen at a size; null and the reason without OpenGL.
    QImage Render(QSize size, std::string* error) const;

signals:
    void ObjectPicked(int id);

protected:
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void SetHidden(bool hidden, bool selectedOnes);
    void DrawLabels();
    void Click(QPointF pixel);

    std::unique_ptr<TZuzModel> model_;
    std::unique_ptr<TZuzPicker> picker_;
    std::unique_ptr<TZuzRenderer> renderer_;
    TZuzCamera camera_;
    QColor background_{187, 187, 187};
    QTimer playTimer_;
    QPointF pressAt_, lastAt_;
    Qt::MouseButton dragging_ = Qt::NoButton;
    bool zoomArea_ = false, moved_ = false;
    QRectF area_;
};
