// Draws a model with OpenGL: shaded faces, their edges, the selection
// highlighted, hidden nodes left out. One renderer lives in one context.
#pragma once

#include "outside/zuzview/zuzcamera.h"
#include "outside/zuzview/zuzmodel.h"

#include <QColor>
#include <QImage>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <map>
#include <memory>

class TZuzRenderer : protected QOpenGLFunctions {
public:
    TZuzRenderer();
    ~TZuzRenderer();
    // In the current context; false and the reason when the shaders do not build.
    bool Initialize(std::string* error);
    void Draw(const TZuzModel* model, const TZuzCamera& camera, QSize viewport, QColor background,
              bool edges = true);
    // Frees the buffers of meshes no longer in the model.
    void Forget();

    static QColor NodeColor(const TZuzNode& node, size_t index);
    static QColor SelectionColor() { return QColor(255, 140, 26); }

private:
    struct Buffers {
        QOpenGLBuffer vertices{QOpenGLBuffer::VertexBuffer};
        QOpenGLBuffer triangles{QOpenGLBuffer::IndexBuffer};
        QOpenGLBuffer edges{QOpenGLBuffer::IndexBuffer};
        int triangleIndices = 0, edgeIndices = 0;
    };
    Buffers& BuffersOf(const TZuzMesh* mesh);

    QOpenGLShaderProgram program_;
    std::map<const TZuzMesh*, std::unique_ptr<Buffers>> buffers_;
};

// Boxes that stand for unreadable files carry their node's name.
void PaintZuzLabels(QPainter& painter, const TZuzModel& model, const TZuzCamera& camera, QSize viewport,
                    QColor background);

// Draws into an offscreen framebuffer of its own context: for pictures without
// a window. A null image and the reason when no OpenGL context can be made.
QImage RenderZuzImage(const TZuzModel* model, const TZuzCamera& camera, QSize size, QColor background,
                      bool edges, std::string* error);
