// An orbiting camera: it looks at a target from a distance, turned by yaw
// and pitch; fitting, panning, zooming and the ray under a pixel.
#pragma once

#include "outside/zuzview/zuzmodel.h"
#include "outside/zuzview/zuzpick.h"

#include <QMatrix4x4>
#include <QPointF>
#include <QRectF>
#include <QSize>

class TZuzCamera {
public:
    QVector3D target;
    float distance = 10.f;
    float yaw = 35.f, pitch = 25.f;  // degrees
    float fov = 30.f;                // vertical, degrees
    float depth = 10.f;              // the scene's radius, for the clipping planes

    QVector3D Eye() const;
    QMatrix4x4 View() const;
    QMatrix4x4 Projection(QSize viewport) const;

    void Orbit(float dYaw, float dPitch);
    // Moves the target with the pointer: pixels at the target's distance.
    void Pan(QPointF pixels, QSize viewport);
    void Zoom(float factor);  // < 1 comes closer
    // The whole box in view, with a small margin.
    void Fit(const TZuzBox& box, QSize viewport);
    // What lies in the rectangle (pixels) fills the view.
    void FitArea(const QRectF& area, QSize viewport);

    TZuzRay Ray(QPointF pixel, QSize viewport) const;
    // Pixel of a point; false when it lies behind the eye.
    bool Project(const QVector3D& point, QSize viewport, QPointF* pixel) const;
};
