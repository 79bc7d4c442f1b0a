// The 3D view: models from geometry files, exact picking, and what the
// window shows (drawn by OpenGL under a display of its own).
#include "outside/zuzview/zuzview.h"

#include "outside/zuzview/zuzrenderer.h"
#include "tests/support/testutil.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// A cube as OBJ text: eight corners, six quads.
std::string CubeObj(float x0, float y0, float z0, float size)
{
    std::string s;
    for (int i = 0; i < 8; ++i)
        s += "v " + std::to_string(x0 + (i & 1 ? size : 0)) + " " + std::to_string(y0 + (i & 2 ? size : 0)) + " " +
             std::to_string(z0 + (i & 4 ? size : 0)) + "\n";
    s += "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
    return s;
}

// Two cubes side by side: "a" (id 11) alone, "b" (id 21) inside group 20;
// "c" (id 31) names a file that is not there.
struct Scene {
    testutil::TempFolder dir;
    std::unique_ptr<TZuzModel> model;
    Scene()
    {
        testutil::WriteFile(dir.File("a.obj"), CubeObj(0, 0, 0, 1));
        testutil::WriteFile(dir.File("b.obj"), CubeObj(3, 0, 0, 1));
        TZuzNodeInfo a{false, 11, "a", dir.File("a.obj"), {}};
        TZuzNodeInfo b{false, 21, "b", dir.File("b.obj"), {}};
        TZuzNodeInfo g{true, 20, "g", "", {b}};
        TZuzNodeInfo c{false, 31, "c", dir.File("gone.stl"), {}};
        model = TZuzModel::Build({a, g, c});
    }
};

QPointF PixelOf(const TZuzView& view, const TZuzCamera& camera, const TZuzModel& model, int id)
{
    QPointF at;
    const int node = model.Find(id);
    EXPECT_TRUE(camera.Project(model.nodes[size_t(node)].mesh->bounds.Center(), view.size(), &at));
    return at;
}

TEST(ZuzModel, ReadsGeometryAndStandsBoxesForMissingFiles)
{
    Scene s;
    ASSERT_EQ(s.model->nodes.size(), 4u);
    const TZuzNode& a = s.model->nodes[size_t(s.model->Find(11))];
    ASSERT_TRUE(a.mesh);
    EXPECT_EQ(a.mesh->TriangleCount(), 12u);
    EXPECT_EQ(a.mesh->VertexCount(), 8u);  // corners shared by the faces
    EXPECT_EQ(a.mesh->edges.size(), 24u);  // the twelve cube edges, not the quads' diagonals
    EXPECT_FALSE(a.missing);
    const TZuzNode& c = s.model->nodes[size_t(s.model->Find(31))];
    EXPECT_TRUE(c.missing);
    ASSERT_TRUE(c.mesh);
    EXPECT_GT(c.mesh->bounds.min.x(), 4.f);  // beside the rest, not inside it
    EXPECT_EQ(s.model->missingFiles, std::vector<std::string>{s.dir.File("gone.stl")});
    EXPECT_EQ(s.model->nodes[size_t(s.model->Find(20))].children.size(), 1u);
}

TEST(ZuzModel, DamagedGeometryIsMissingNotFatal)
{
    testutil::TempFolder dir;
    testutil::WriteFile(dir.File("bad.stl"), "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0\n");
    testutil::WriteFile(dir.File("empty.obj"), "");
    auto model = TZuzModel::Build({{false, 1, "bad", dir.File("bad.stl"), {}}, {false, 2, "e", dir.File("empty.obj"), {}}});
    EXPECT_EQ(model->missingFiles.size(), 2u);
    EXPECT_TRUE(model->nodes[0].mesh && model->nodes[1].mesh);
}

class ZuzViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.resize(400, 300);
        view.SetModel(std::move(scene.model));
    }
    Scene scene;
    TZuzView view;
    const TZuzModel& Model() { return *view.Model(); }
};

TEST_F(ZuzViewTest, PicksWhatLiesUnderThePointer)
{
    const QPointF a = PixelOf(view, view.Camera(), Model(), 11), b = PixelOf(view, view.Camera(), Model(), 21);
    EXPECT_EQ(view.PickAt(a), 11);
    EXPECT_EQ(view.PickAt(b), 20);  // collapsed to its group
    view.autoCollapse = false;
    EXPECT_EQ(view.PickAt(b), 21);
    EXPECT_EQ(view.PickAt(QPointF(1, 1)), -1);  // nothing there

    // A click reports and selects; under the lock it reports and changes nothing.
    std::vector<int> picked;
    QObject::connect(&view, &TZuzView::ObjectPicked, [&](int id) { picked.push_back(id); });
    QTest::mouseClick(&view, Qt::LeftButton, {}, a.toPoint());
    EXPECT_EQ(picked, std::vector<int>{11});
    EXPECT_EQ(view.SelectedIds(), std::vector<int>{11});
    view.selectionLock = true;
    QTest::mouseClick(&view, Qt::LeftButton, {}, b.toPoint());
    EXPECT_EQ(picked, (std::vector<int>{11, 21}));
    EXPECT_EQ(view.SelectedIds(), std::vector<int>{11});
    view.DeselectAll();
    EXPECT_EQ(view.SelectedIds(), std::vector<int>{11});

    // Hidden objects are not picked: the ray goes on to what lies behind.
    view.selectionLock = false;
    view.DeselectAll();
    view.Select(11);
    view.HideSelected();
    EXPECT_EQ(view.PickAt(a), -1);
    view.ShowAll();
    EXPECT_EQ(view.PickAt(a), 11);
}

TEST_F(ZuzViewTest, SelectingAGroupSelectsWhatItHolds)
{
    EXPECT_TRUE(view.Select(20));
    EXPECT_EQ(view.SelectedIds(), (std::vector<int>{20, 21}));
    EXPECT_FALSE(view.Select(99));
    view.ShowOnlySelected();
    EXPECT_TRUE(Model().nodes[size_t(Model().Find(11))].hidden);
    EXPECT_FALSE(Model().nodes[size_t(Model().Find(21))].hidden);
}

TEST_F(ZuzViewTest, ZoomsToAnObjectAndToAnArea)
{
    const float all = view.Camera().distance;
    view.Select(11);
    view.ZoomSelected();
    EXPECT_LT(view.Camera().distance, all);
    EXPECT_EQ(view.PickAt(QPointF(200, 150)), 11);  // now in the middle
    view.Rewind();
    EXPECT_FLOAT_EQ(view.Camera().distance, all);

    // Dragging out the area round cube b brings b to the middle.
    const QPointF b = PixelOf(view, view.Camera(), Model(), 21);
    view.BeginZoomArea();
    QTest::mousePress(&view, Qt::LeftButton, {}, (b - QPointF(15, 15)).toPoint());
    QTest::mouseMove(&view, (b + QPointF(5, 5)).toPoint());
    QTest::mouseMove(&view, (b + QPointF(15, 15)).toPoint());
    QTest::mouseRelease(&view, Qt::LeftButton, {}, (b + QPointF(15, 15)).toPoint());
    EXPECT_LT(view.Camera().distance, all);
    EXPECT_EQ(view.PickAt(QPointF(200, 150)), 20);
}

// What OpenGL draws: faces in their colours, the selection highlighted,
// hidden objects and the background as set.
TEST_F(ZuzViewTest, DrawsTheModel)
{
    std::string error;
    const QPointF a = PixelOf(view, view.Camera(), Model(), 11);
    QImage image = view.Render(view.size(), &error);
    ASSERT_FALSE(image.isNull()) << error;
    const QColor bg = view.Background();
    EXPECT_EQ(image.pixelColor(2, 2), bg);
    EXPECT_NE(image.pixelColor(a.toPoint()), bg);

    view.Select(11);
    image = view.Render(view.size(), &error);
    const QColor lit = image.pixelColor(a.toPoint());
    EXPECT_GT(lit.red(), lit.blue() + 60) << lit.name().toStdString();  // orange

    view.HideSelected();
    view.SetBackground(QColor("#000000"));
    image = view.Render(view.size(), &error);
    EXPECT_EQ(image.pixelColor(a.toPoint()), QColor(0, 0, 0));
}

}  // namespace
