// The 3D model's figures users meet, at 1280 x 800 in the software renderer:
// loading a model of 200 objects and 2 million triangles against Assimp
// reading the same files alone, its first frame and a frame while orbiting
// against one draw call of the same triangles, a pick against testing every
// triangle, and the window's tree of 10,000 products against filling a tree
// widget with as many rows. Run under a display (tools/with-xvfb.sh).
#include "bench/ratioreporter.h"
#include "callmarks/model3d/callmarksunit.h"
#include "groundkit/xmlunit.h"
#include "outside/zuzview/zuzrenderer.h"
#include "platform/modal.h"
#include "platform/text.h"

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QTreeWidget>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Writes a synthetic model to the temporary folder and times what a user waits for: loading,
// drawing, picking and filling the product tree, each next to a simpler yardstick. ModelFile
// creates the files on first use, and Model loads them once for the drawing and picking runs.
// Those that draw also share one OpenGL context and framebuffer through Context, which must have
// succeeded before a renderer is made. main installs silent dialogs, runs everything and prints
// ratios from the reporter's times, looked up by full benchmark name.
constexpr int kObjects = 200, kTrianglesEach = 10000;
const QSize kViewport(1280, 800);

std::string Folder()
{
    static const std::string dir = [] {
        // Ends with a slash because callers append file names directly.
        const std::string d = (std::filesystem::temp_directory_path() / "bench-model3d").string() + "/";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// A wavy grid of 50 x 100 quads as binary STL: 10,000 triangles.
void WriteGrid(const std::string& path, float x0, float y0)
{
    std::ofstream out(path, std::ios::binary);
    char header[80] = {};
    out.write(header, 80);
    // Must equal the triangles written below: 50 * 100 cells of two. Each takes 50 bytes (12 for
    // the normal, 36 for the corners, 2 for the attribute), so a file has 84 + 500,000 bytes.
    const uint32_t count = kTrianglesEach;
    out.write(reinterpret_cast<const char*>(&count), 4);
    auto z = [](float x, float y) { return 0.1f * std::sin(x * 3.f) * std::cos(y * 2.f); };
    for (int i = 0; i < 50; ++i)
        for (int j = 0; j < 100; ++j) {
            // The cell's two corners; 50 steps of 0.02 and 100 of 0.01 make the patch one unit
            // wide in both directions.
            const float a = x0 + i * 0.02f, b = y0 + j * 0.01f, c = a + 0.02f, d = b + 0.01f;
            // Both triangles share the diagonal from (a, b) to (c, d) and run counter-clockwise
            // seen from above, in keeping with the upward normal.
            const float tris[2][9] = {{a, b, z(a, b), c, b, z(c, b), c, d, z(c, d)},
                                      {a, b, z(a, b), c, d, z(c, d), a, d, z(a, d)}};
            for (const auto& t : tris) {
                // One flat normal for the whole surface; it does not follow the waves.
                const float normal[3] = {0, 0, 1};
                out.write(reinterpret_cast<const char*>(normal), 12);
                out.write(reinterpret_cast<const char*>(t), 36);
                const uint16_t attr = 0;
                out.write(reinterpret_cast<const char*>(&attr), 2);
            }
        }
}

const std::string& ModelFile()
{
    static const std::string file = [] {
        std::string text = "VEVAZ (\r\n";
        for (int g = 0; g < 10; ++g) {
            text += "  GROUP (\r\n    NAME ( \"g" + std::to_string(g) + "\" )\r\n    ID ( " + std::to_string(1000 + g) + " )\r\n";
            for (int o = 0; o < kObjects / 10; ++o) {
                // Numbers objects across the groups: group 3, object 7 gives 3 * 20 + 7 = 67,
                // hence part67.stl with ID 68. Object IDs run from 1 to 200, clear of the groups'
                // 1000 to 1009.
                const int n = g * (kObjects / 10) + o;
                const std::string name = "part" + std::to_string(n) + ".stl";
                // Patches lie 20 to a row at a pitch of 1.1, leaving gaps of 0.1; number 37 starts
                // at (18.7, 1.1). A file that already exists is kept, so a change to WriteGrid
                // takes effect only after the folder is emptied.
                if (!std::filesystem::exists(Folder() + name)) WriteGrid(Folder() + name, float(n % 20) * 1.1f, float(n / 20) * 1.1f);
                text += "    OBJECT (\r\n      NAME ( \"p" + std::to_string(n) + "\" )\r\n      ID ( " + std::to_string(n + 1) +
                        " )\r\n      FILE ( \"" + name + "\" )\r\n    )\r\n";
            }
            text += "  )\r\n";
        }
        text += ")\r\n";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when its path is returned.
        std::ofstream(Folder() + "model.vevaz", std::ios::binary) << text;
        return Folder() + "model.vevaz";
    }();
    return file;
}

const TZuzModel& Model()
{
    // Built on first use and kept, so the drawings and picks work on the same triangles.
    static const std::unique_ptr<TZuzModel> model = TZuzModel::Build(ReadZuzModel(ModelFile()));
    return *model;
}

void BM_LoadModel(benchmark::State& state)
{
    // Writes the files before timing starts; inside the loop the call only returns the path.
    ModelFile();
    for (auto _ : state) benchmark::DoNotOptimize(TZuzModel::Build(ReadZuzModel(ModelFile())));
}

void BM_AssimpAloneReadsTheFiles(benchmark::State& state)
{
    ModelFile();
    for (auto _ : state)
        for (int n = 0; n < kObjects; ++n) {
            // A new importer per file. It owns the scene it reads and frees it at the end of the
            // pass, so freeing is part of the time.
            Assimp::Importer importer;
            benchmark::DoNotOptimize(importer.ReadFile(Folder() + "part" + std::to_string(n) + ".stl", aiProcess_Triangulate));
        }
}

// One context and framebuffer for the drawing figures.
struct Gl {
    QOpenGLContext context;
    QOffscreenSurface surface;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    Gl()
    {
        surface.create();
        // On failure fbo stays null, which is what Ok() reports; the benchmarks then skip instead
        // of drawing.
        if (!context.create() || !context.makeCurrent(&surface)) return;
        QOpenGLFramebufferObjectFormat format;
        // Without a depth attachment, nearer triangles could not hide those behind them.
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        fbo = std::make_unique<QOpenGLFramebufferObject>(kViewport, format);
        // Stays bound, and the context stays current, for the runs that follow.
        fbo->bind();
    }
    bool Ok() const { return fbo && fbo->isValid(); }
};
Gl& Context()
{
    // Made on the first call rather than at program start, because Qt's surface needs the
    // application object.
    static Gl gl;
    return gl;
}

TZuzCamera Camera()
{
    TZuzCamera camera;
    // Fitted to the whole model, so the drawing benchmarks start from the same view.
    camera.Fit(Model().Bounds(true), kViewport);
    return camera;
}

void BM_FirstFrame(benchmark::State& state)
{
    if (!Context().Ok()) return state.SkipWithError("no OpenGL context");
    const TZuzCamera camera = Camera();
    for (auto _ : state) {
        TZuzRenderer renderer;  // buffers uploaded anew, as when a model has just loaded
        renderer.Initialize(nullptr);
        renderer.Draw(&Model(), camera, kViewport, QColor(187, 187, 187));
        // GL may queue work and return early; glFinish waits, so the time covers the finished
        // frame.
        Context().context.functions()->glFinish();
        renderer.Forget();
    }
}

void BM_OrbitFrame(benchmark::State& state)
{
    if (!Context().Ok()) return state.SkipWithError("no OpenGL context");
    TZuzCamera camera = Camera();
    TZuzRenderer renderer;
    renderer.Initialize(nullptr);
    // Draws once outside the loop, so that the first frame's setup is not counted among the
    // orbiting frames.
    renderer.Draw(&Model(), camera, kViewport, QColor(187, 187, 187));
    for (auto _ : state) {
        // Turns a little before each draw, so no two successive frames show the same view.
        camera.Orbit(0.6f, 0.f);
        renderer.Draw(&Model(), camera, kViewport, QColor(187, 187, 187));
        Context().context.functions()->glFinish();
    }
}

// The floor: every triangle in one buffer, one draw call, no edges.
void BM_OneDrawCallOfTheSameTriangles(benchmark::State& state)
{
    if (!Context().Ok()) return state.SkipWithError("no OpenGL context");
    TZuzMesh all;
    for (const TZuzNode& n : Model().nodes) {
        if (!n.mesh) continue;
        // Taken before this mesh's vertices are appended, because its indices start from 0 again.
        // If 6,000 vertices are already there, index 5 becomes 6005.
        const uint32_t base = uint32_t(all.VertexCount());
        all.positions.insert(all.positions.end(), n.mesh->positions.begin(), n.mesh->positions.end());
        for (uint32_t t : n.mesh->triangles) all.triangles.push_back(base + t);
        all.bounds.Add(n.mesh->bounds);
    }
    TZuzModel one;
    // A model of a single node that holds the merged mesh, so it goes through the same renderer as
    // the real one.
    one.nodes.push_back({});
    one.nodes[0].mesh = std::make_shared<TZuzMesh>(std::move(all));
    TZuzCamera camera = Camera();
    TZuzRenderer renderer;
    renderer.Initialize(nullptr);
    renderer.Draw(&one, camera, kViewport, QColor(187, 187, 187), false);
    for (auto _ : state) {
        camera.Orbit(0.6f, 0.f);
        renderer.Draw(&one, camera, kViewport, QColor(187, 187, 187), false);
        Context().context.functions()->glFinish();
    }
}

// Dividing by 2.0 keeps the centre in floating point: (640, 400) for this viewport.
TZuzRay CentreRay() { return Camera().Ray(QPointF(kViewport.width() / 2.0, kViewport.height() / 2.0), kViewport); }

void BM_Pick(benchmark::State& state)
{
    // Built before the loop, so only the queries are timed and not the preparation.
    const TZuzPicker picker(Model());
    const TZuzRay ray = CentreRay();
    for (auto _ : state) benchmark::DoNotOptimize(picker.Pick(Model(), ray));
}

void BM_PickTestingEveryTriangle(benchmark::State& state)
{
    const TZuzRay ray = CentreRay();
    for (auto _ : state) {
        // Keeps the nearest hit, as a pick would; the large start value remains if the ray meets
        // nothing.
        float best = 1e30f;
        for (const TZuzNode& n : Model().nodes) {
            if (!n.mesh) continue;
            const TZuzMesh& m = *n.mesh;
            // Written as t + 2 < size, so an empty list or an incomplete last triple is skipped
            // without unsigned wrap-around.
            for (size_t t = 0; t + 2 < m.triangles.size(); t += 3) {
                const QVector3D a = m.Vertex(m.triangles[t]), b = m.Vertex(m.triangles[t + 1]), c = m.Vertex(m.triangles[t + 2]);
                // The Möller-Trumbore test. For corners (0,0,0), (1,0,0), (0,1,0) and a ray from
                // (0.25, 0.25, 1) straight down, p is (1,0,0) and det 1, then u and v come to 0.25
                // and hit to 1.
                const QVector3D e1 = b - a, e2 = c - a, p = QVector3D::crossProduct(ray.direction, e2);
                const float det = QVector3D::dotProduct(e1, p);
                // The ray runs almost parallel to the triangle, and dividing by det would give
                // useless numbers. Using fabs lets both faces count.
                if (std::fabs(det) < 1e-12f) continue;
                const QVector3D s = ray.origin - a;
                const float u = QVector3D::dotProduct(s, p) / det;
                if (u < 0 || u > 1) continue;
                const QVector3D q = QVector3D::crossProduct(s, e1);
                const float v = QVector3D::dotProduct(ray.direction, q) / det;
                // u and v are weights of two corners, and the third gets the rest: 0.3 and 0.8
                // leave -0.1, so the point lies outside.
                if (v < 0 || u + v > 1) continue;
                const float hit = QVector3D::dotProduct(e2, q) / det;
                if (hit > 0 && hit < best) best = hit;
            }
        }
        benchmark::DoNotOptimize(best);
    }
}

constexpr int kProducts = 10000;

std::unique_ptr<TXMLElement> ProductRoot()
{
    auto root = CreateEmptyCallmarks();
    for (int i = 0; i < kProducts; ++i) {
        // Count is read again for each product, because the root grows as they are added.
        TXMLElement* p = root->AddItem(root->Count() - 1);
        p->SetFElementName("product");
        p->Attributes().SetFAttr("id", GetNewXMLID(root.get()));
        p->Attributes().SetFAttr("name", "p" + std::to_string(i));
        p->Attributes().SetFAttr("idasfid", std::to_string(i));
        TXMLElement* n = p->AddItem();
        n->SetFElementName("note");
        // The same idasfid as its product, so the two carry a common value.
        n->Attributes().SetFAttr("idasfid", std::to_string(i));
    }
    return root;
}

void BM_BuildProductTree(benchmark::State& state)
{
    // Declared before the form, so the form is destroyed while the elements still exist.
    auto root = ProductRoot();
    TCallmarksForm form;
    form.OpenCallmarksForm(root.get(), Folder(), false);  // no model file: only the message
    for (auto _ : state) form.BuildProductTree();
}

void BM_TreeWidgetRowsAlone(benchmark::State& state)
{
    QTreeWidget tree;
    for (auto _ : state) {
        // Clearing is timed as well, since the form's tree is also built again on each pass. The
        // rows belong to the tree, which deletes them here.
        tree.clear();
        for (int i = 0; i < kProducts; ++i) (new QTreeWidgetItem(&tree))->setText(0, QString::number(i));
    }
}

}  // namespace

// A fixed iteration count becomes part of the benchmark's name, as in "/iterations:3". When a
// count changes, the matching key in main has to change with it.
BENCHMARK(BM_LoadModel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AssimpAloneReadsTheFiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrbitFrame)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OneDrawCallOfTheSameTriangles)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Pick)->Unit(benchmark::kMicrosecond);
// Same unit as BM_Pick, which a ratio of the two reported times requires.
BENCHMARK(BM_PickTestingEveryTriangle)->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(BM_BuildProductTree)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TreeWidgetRowsAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The window's message about the missing model file goes nowhere.
    struct Quiet : platform::ModalSeam {
        int Message(const platform::MessageRequest&) override { return platform::mrOk; }
        bool ChooseFile(const platform::FileRequest&, std::string&) override { return false; }
        // Answers at once; a real dialog would halt the run waiting for a user.
        int ShowModal(QDialog&) override { return platform::mrOk; }
        bool OpenAssociated(const std::string&) override { return false; }
    } quiet;
    platform::SetModal(&quiet);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* a, const char* b, const char* what) {
        // Checks with count first, because operator[] would add a missing name. A pair with a
        // filtered benchmark prints nothing.
        if (reporter.ms.count(a) && reporter.ms.count(b) && reporter.ms[b] > 0)
            std::printf("%-62s %.2f\n", what, reporter.ms[a] / reporter.ms[b]);
    };
    std::printf("\nRatios (below 1: ours is faster)\n");
    ratio("BM_LoadModel/iterations:3", "BM_AssimpAloneReadsTheFiles/iterations:3", "load 200 objects, 2 M triangles / Assimp reading alone");
    ratio("BM_OrbitFrame/iterations:10", "BM_OneDrawCallOfTheSameTriangles/iterations:10", "frame while orbiting / one draw call, no edges");
    ratio("BM_FirstFrame/iterations:3", "BM_OrbitFrame/iterations:10", "first frame / frame while orbiting");
    ratio("BM_Pick", "BM_PickTestingEveryTriangle/iterations:5", "pick / testing every triangle");
    ratio("BM_BuildProductTree/iterations:5", "BM_TreeWidgetRowsAlone/iterations:5", "tree of 10,000 products / as many bare rows");
    // quiet is a local object, so the pointer to it is withdrawn before it goes out of scope.
    platform::SetModal(nullptr);
    return 0;
}
