/*
 * Turns a target, a distance and two angles into the matrices that draw the scene, and turns
 * pixels back into rays and moves. Eye feeds View, and View with Projection feeds Ray and Project,
 * so all of them agree on one state. Fit sets depth, from which Projection takes its clipping
 * planes and Zoom its limits.
 */
#include "outside/zuzview/zuzcamera.h"

#include <algorithm>
#include <cmath>

namespace {
float Radians(float degrees) { return degrees * float(M_PI) / 180.f; }
float Aspect(QSize v) { return v.height() > 0 ? float(v.width()) / float(v.height()) : 1.f; }
}  // namespace

QVector3D TZuzCamera::Eye() const
{
    const float y = Radians(yaw), p = Radians(pitch);
    // Z is up: models from CAD programs stand on the XY plane.
    const QVector3D dir(std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), std::sin(p));
    return target + dir * distance;
}

QMatrix4x4 TZuzCamera::View() const
{
    QMatrix4x4 m;
    m.lookAt(Eye(), target, QVector3D(0, 0, 1));
    return m;
}

QMatrix4x4 TZuzCamera::Projection(QSize viewport) const
{
    QMatrix4x4 m;
    // Leaves two scene radii on each side of the target. With distance 10 and depth 10 the
    // difference is -10, so the floor of 0.01 keeps the near plane in front of the eye.
    const float nearPlane = std::max(distance - depth * 2.f, distance * 1e-3f);
    const float farPlane = distance + depth * 2.f;
    m.perspective(fov, Aspect(viewport), nearPlane, farPlane);
    return m;
}

void TZuzCamera::Orbit(float dYaw, float dPitch)
{
    yaw = std::fmod(yaw + dYaw, 360.f);
    // At 90 degrees the view direction would be parallel to the up vector in View, which leaves
    // lookAt no sideways axis.
    pitch = std::clamp(pitch + dPitch, -89.f, 89.f);
}

void TZuzCamera::Pan(QPointF pixels, QSize viewport)
{
    if (viewport.height() <= 0) return;
    const float perPixel = 2.f * distance * std::tan(Radians(fov) / 2.f) / float(viewport.height());
    const QMatrix4x4 view = View();
    const QVector3D right(view(0, 0), view(0, 1), view(0, 2)), up(view(1, 0), view(1, 1), view(1, 2));
    target += (-right * float(pixels.x()) + up * float(pixels.y())) * perPixel;
}

void TZuzCamera::Zoom(float factor) { distance = std::clamp(distance * factor, depth * 1e-4f, depth * 1e3f); }

void TZuzCamera::Fit(const TZuzBox& box, QSize viewport)
{
    if (box.Empty()) return;
    target = box.Center();
    const float radius = std::max(box.Radius(), 1e-4f);
    depth = radius;
    const float half = Radians(fov) / 2.f;
    // In a view taller than wide the sideways half angle is the smaller one and decides. The sine
    // makes the view cone touch the sphere around the box: radius 1 at 15 degrees gives 3.86, or
    // 4.06 with the margin.
    const float narrow = std::min(half, std::atan(std::tan(half) * Aspect(viewport)));
    distance = radius / std::sin(narrow) * 1.05f;
}

void TZuzCamera::FitArea(const QRectF& area, QSize viewport)
{
    if (area.width() < 2 || area.height() < 2 || viewport.isEmpty()) return;
    const QPointF centre(viewport.width() / 2.0, viewport.height() / 2.0);
    // Pan comes first because its step per pixel depends on the distance that Zoom changes.
    Pan(centre - area.center(), viewport);
    Zoom(float(std::max(area.width() / viewport.width(), area.height() / viewport.height())));
}

TZuzRay TZuzCamera::Ray(QPointF pixel, QSize viewport) const
{
    const QMatrix4x4 inverse = (Projection(viewport) * View()).inverted();
    const float x = float(2.0 * (pixel.x() + 0.5) / viewport.width() - 1.0);
    const float y = float(1.0 - 2.0 * (pixel.y() + 0.5) / viewport.height());
    const QVector3D nearPoint = inverse.map(QVector3D(x, y, -1.f));
    const QVector3D farPoint = inverse.map(QVector3D(x, y, 1.f));
    // The direction is left unnormalised, so t is 0 on the near plane and 1 on the far plane.
    return {nearPoint, farPoint - nearPoint};
}

bool TZuzCamera::Project(const QVector3D& point, QSize viewport, QPointF* pixel) const
{
    const QVector4D clip = Projection(viewport) * View() * QVector4D(point, 1.f);
    if (clip.w() <= 0.f) return false;
    const float x = clip.x() / clip.w(), y = clip.y() / clip.w();
    *pixel = QPointF((x + 1.0) / 2.0 * viewport.width(), (1.0 - y) / 2.0 * viewport.height());
    return true;
}
