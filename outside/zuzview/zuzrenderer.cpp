/*
 * Draws a model with OpenGL, either into the caller's current context or, through RenderZuzImage,
 * into an image without a window. Initialize compiles the shaders and has to succeed before Draw.
 * Draw uploads each mesh on first use and keeps its buffers until Forget, then paints every
 * visible node as filled faces with optional edge lines on top. PaintZuzLabels is a separate pass
 * with QPainter that names the boxes standing for missing files.
 */
#include "outside/zuzview/zuzrenderer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

namespace {

// Normals from the screen-space slope of the position: flat facets without a
// normal per vertex, so large meshes keep one position per vertex.
const char* kVertex = R"(#version 120
attribute vec3 position;
uniform mat4 mvp;
uniform mat4 view;
varying vec3 viewPosition;
void main() {
    viewPosition = (view * vec4(position, 1.0)).xyz;
    gl_Position = mvp * vec4(position, 1.0);
}
)";

// In view space the camera looks along z, so abs(n.z) is 1 for a facet facing it and 0 for one
// seen edge-on; brightness runs from 1.0 down to 0.3, with 0.65 at n.z = 0.5. The absolute value
// lights both sides alike, whatever the winding. With lit at 0 the plain colour comes through,
// which the edge lines use.
const char* kFragment = R"(#version 120
varying vec3 viewPosition;
uniform vec4 color;
uniform float lit;
void main() {
    vec3 n = normalize(cross(dFdx(viewPosition), dFdy(viewPosition)));
    float light = mix(1.0, 0.3 + 0.7 * abs(n.z), lit);
    gl_FragColor = vec4(color.rgb * light, color.a);
}
)";

}  // namespace

TZuzRenderer::TZuzRenderer() = default;

TZuzRenderer::~TZuzRenderer() = default;

// Needs a current OpenGL context, as the function lookup and the shaders belong to it. On failure
// the shader log goes to *error.
bool TZuzRenderer::Initialize(std::string* error)
{
    initializeOpenGLFunctions();
    // Takes effect at link time, so it must come before link(); Draw relies on the position being
    // attribute 0.
    program_.bindAttributeLocation("position", 0);
    if (!program_.addShaderFromSourceCode(QOpenGLShader::Vertex, kVertex) ||
        !program_.addShaderFromSourceCode(QOpenGLShader::Fragment, kFragment) || !program_.link()) {
        if (error) *error = program_.log().toStdString();
        return false;
    }
    return true;
}

// Selection wins over the grey of a missing file, and that over the palette. The palette goes by
// node index and repeats after 8, so node 9 has the colour of node 1, and hiding nodes does not
// recolour the others.
QColor TZuzRenderer::NodeColor(const TZuzNode& node, size_t index)
{
    if (node.selected) return SelectionColor();
    if (node.missing) return QColor(170, 170, 170);
    static const QColor palette[] = {{120, 150, 190}, {150, 180, 130}, {200, 170, 120}, {170, 140, 190},
                                     {120, 180, 180}, {190, 140, 140}, {160, 160, 110}, {130, 130, 170}};
    return palette[index % (sizeof palette / sizeof palette[0])];
}

// Uploads a mesh the first time it is asked for; nodes sharing a mesh share the buffers. The key
// is the mesh's address, so later changes to the mesh are not noticed, and Forget has to run
// before the meshes of another model can reuse old addresses.
TZuzRenderer::Buffers& TZuzRenderer::BuffersOf(const TZuzMesh* mesh)
{
    auto& slot = buffers_[mesh];
    if (slot) return *slot;
    slot = std::make_unique<Buffers>();
    slot->vertices.create();
    slot->vertices.bind();
    slot->vertices.allocate(mesh->positions.data(), int(mesh->positions.size() * sizeof(float)));
    slot->triangles.create();
    slot->triangles.bind();
    slot->triangles.allocate(mesh->triangles.data(), int(mesh->triangles.size() * sizeof(uint32_t)));
    slot->triangleIndices = int(mesh->triangles.size());
    slot->edges.create();
    slot->edges.bind();
    slot->edges.allocate(mesh->edges.data(), int(mesh->edges.size() * sizeof(uint32_t)));
    slot->edgeIndices = int(mesh->edges.size());
    return *slot;
}

void TZuzRenderer::Forget() { buffers_.clear(); }

void TZuzRenderer::Draw(const TZuzModel* model, const TZuzCamera& camera, QSize viewport, QColor background,
                        bool edges)
{
    glViewport(0, 0, viewport.width(), viewport.height());
    glClearColor(background.redF(), background.greenF(), background.blueF(), 1.f);
    // Clearing comes before the test for a model, so an empty view still shows the background.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!model) return;
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    const QMatrix4x4 view = camera.View();
    const QMatrix4x4 mvp = camera.Projection(viewport) * view;
    program_.bind();
    program_.setUniformValue("mvp", mvp);
    program_.setUniformValue("view", view);
    program_.enableAttributeArray(0);
    for (size_t i = 0; i < model->nodes.size(); ++i) {
        const TZuzNode& node = model->nodes[i];
        if (!node.mesh || node.hidden) continue;
        Buffers& b = BuffersOf(node.mesh.get());
        b.vertices.bind();
        // Records the vertex buffer bound at this moment, so it has to follow the bind and be
        // repeated for each mesh. The edge lines below read the same positions.
        program_.setAttributeBuffer(0, GL_FLOAT, 0, 3);
        // Faces pushed back a little so that their edges stay on top.
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1.f, 1.f);
        program_.setUniformValue("color", NodeColor(node, i));
        program_.setUniformValue("lit", 1.f);
        b.triangles.bind();
        glDrawElements(GL_TRIANGLES, b.triangleIndices, GL_UNSIGNED_INT, nullptr);
        glDisable(GL_POLYGON_OFFSET_FILL);
        if (edges && b.edgeIndices) {
            const QColor edge = node.selected ? SelectionColor().darker(180) : QColor(40, 40, 40);
            program_.setUniformValue("color", edge);
            program_.setUniformValue("lit", 0.f);
            b.edges.bind();
            // With an index buffer bound, the null pointer means offset 0 in that buffer, not
            // client memory.
            glDrawElements(GL_LINES, b.edgeIndices, GL_UNSIGNED_INT, nullptr);
        }
    }
    program_.disableAttributeArray(0);
    program_.release();
    // Depth testing is left off for whatever is drawn next in this context.
    glDisable(GL_DEPTH_TEST);
}

// Returns a null image on any failure, with the reason in *error if one was passed. The size
// serves both as framebuffer and as viewport, so the camera should have been fitted to the same
// size.
QImage RenderZuzImage(const TZuzModel* model, const TZuzCamera& camera, QSize size, QColor background,
                      bool edges, std::string* error)
{
    QOpenGLContext context;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.create() || !surface.isValid() || !context.makeCurrent(&surface)) {
        if (error) *error = "no OpenGL context can be made here";
        return {};
    }
    QImage image;
    {
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        QOpenGLFramebufferObject fbo(size, format);
        if (!fbo.isValid() || !fbo.bind()) {
            if (error) *error = "no OpenGL framebuffer of that size can be made";
        } else {
            TZuzRenderer renderer;
            if (renderer.Initialize(error)) {
                renderer.Draw(model, camera, size, background, edges);
                context.functions()->glFinish();
                // The conversion drops alpha, giving an opaque image.
                image = fbo.toImage().convertToFormat(QImage::Format_RGB32);
            }
            renderer.Forget();
            fbo.release();
        }
    }
    context.doneCurrent();
    return image;
}

// Meant to run over the finished picture, with the camera and viewport it was drawn with, or the
// labels land beside their boxes. There is no depth test, so a label also shows when other
// geometry covers its box.
void PaintZuzLabels(QPainter& painter, const TZuzModel& model, const TZuzCamera& camera, QSize viewport,
                    QColor background)
{
    painter.setPen(background.lightness() < 128 ? Qt::white : Qt::black);
    for (const TZuzNode& n : model.nodes) {
        if (!n.missing || n.hidden || !n.mesh) continue;
        QPointF at;
        // A centre behind the eye has no pixel, and its label is left out. A node without a name
        // shows its file path.
        if (camera.Project(n.mesh->bounds.Center(), viewport, &at))
            painter.drawText(at, QString::fromStdString(n.name.empty() ? n.file : n.name));
    }
}
