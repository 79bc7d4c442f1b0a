// The viewer control as windows use it: property numbers, the model reader,
// the operations, the pick event and the event hook.
#include "outside/widgetry/zuzcontrol.h"

#include "outside/zuzview/zuzview.h"
#include "platform/exceptions.h"
#include "tests/support/testutil.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

std::string Tetrahedron()
{
    // OBJ counts corners from 1. Each face lists its corners anticlockwise seen from outside, so
    // the normals point outwards: 1 3 2 gives (0, 0, -1) for the base.
    return "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
}

// Counts double clicks and lets nothing else through its hook.
class HookedControl : public TZuzControl {
public:
    int doubleClicks = 0;
protected:
    bool WndProc(QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick) {
            ++doubleClicks;
            // The double click ends here and never reaches the base WndProc.
            return true;
        }
        return TZuzControl::WndProc(event);
    }
};

class ZuzControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::WriteFile(dir.File("t.obj"), Tetrahedron());
        control.resize(300, 200);
        // The reader runs at each load and throws for any path but model.vevaz, which gives the
        // tests a failing load. Part 7 sits inside group 5; lost.obj is never written, so node 9
        // has no geometry file.
        control.SetModelReader([this](const std::string& path) -> std::vector<TZuzNodeInfo> {
            if (path != "model.vevaz") throw platform::Exception("not a model: " + path);
            return {{true, 5, "group", "", {{false, 7, "part", dir.File("t.obj"), {}}}},
                    {false, 9, "lost", dir.File("lost.obj"), {}}};
        });
    }
    // Declared before the control, so the folder outlives it.
    testutil::TempFolder dir;
    HookedControl control;
};

TEST_F(ZuzControlTest, PropertiesByNumber)
{
    struct Case { int number, start; };
    for (const Case c : {Case{16, 1}, Case{30, 0}, Case{31, 1}}) {
        EXPECT_EQ(control.GetIntProperty(c.number), c.start) << c.number;
        // Every start value is 0 or 1, so 1 - start flips it. The loop leaves the properties
        // flipped: 30 ends at 1, which is the lock that the first Select below runs into.
        control.SetIntProperty(c.number, 1 - c.start);
        EXPECT_EQ(control.GetIntProperty(c.number), 1 - c.start) << c.number;
    }
    EXPECT_EQ(control.GetIntProperty(99), 0);

    control.SetStrProperty(2, "model.vevaz");
    EXPECT_EQ(control.GetStrProperty(2), "model.vevaz");
    ASSERT_TRUE(control.View()->Model());
    EXPECT_EQ(control.MissingFiles(), std::vector<std::string>{dir.File("lost.obj")});
    // The same file again keeps the selection (made with the lock off).
    control.Select("7");
    EXPECT_TRUE(control.View()->SelectedIds().empty());
    control.SetIntProperty(30, 0);
    control.Select("7");
    control.SetStrProperty(2, "model.vevaz");
    EXPECT_EQ(control.View()->SelectedIds(), std::vector<int>{7});

    // The reader's exception must not escape: the old model goes and the message is kept in
    // LastError.
    control.SetStrProperty(2, "other.txt");
    EXPECT_FALSE(control.View()->Model());
    EXPECT_NE(control.LastError().find("not a model"), std::string::npos);
    // Loaded again so that closeSession has a model and a path to clear.
    control.SetStrProperty(2, "model.vevaz");
    control.closeSession();
    EXPECT_FALSE(control.View()->Model());
    EXPECT_EQ(control.GetStrProperty(2), "");
}

TEST_F(ZuzControlTest, OperationsReachTheView)
{
    control.SetStrProperty(2, "model.vevaz");
    // Blanks round the number are accepted, and selecting group 5 takes in its part 7.
    control.Select(" 5 ");
    EXPECT_EQ(control.View()->SelectedIds(), (std::vector<int>{5, 7}));
    control.Select("x");  // not an identifier: nothing changes
    control.DeselectAll();
    EXPECT_TRUE(control.View()->SelectedIds().empty());

    control.SetBGColor("#FFFFFF");
    EXPECT_EQ(control.View()->Background(), QColor(255, 255, 255));
    for (const char* bad : {"FFFFFF", "#FFF", "#GGGGGG", ""}) {
        control.SetBGColor(bad);
        EXPECT_EQ(control.View()->Background(), QColor(255, 255, 255)) << bad;
    }
    control.Play();
    EXPECT_TRUE(control.View()->Playing());
    control.Rewind();
    EXPECT_FALSE(control.View()->Playing());
}

TEST_F(ZuzControlTest, PicksAreReportedAndDoubleClicksPassTheHook)
{
    control.SetStrProperty(2, "model.vevaz");
    // With this at 0 the click is expected to report part 7 itself, not its group 5.
    control.SetIntProperty(16, 0);
    std::vector<int> picked;
    control.OnObjectPicked = [&](TZuzControl* sender, int id) {
        EXPECT_EQ(sender, &control);
        picked.push_back(id);
    };
    const TZuzModel& model = *control.View()->Model();
    QPointF at;
    // The centre of the bounds, (0.5, 0.5, 0.5), lies outside the solid, whose slanted face is x +
    // y + z = 1. The click therefore depends on the starting camera's line of sight through that
    // point meeting the part.
    ASSERT_TRUE(control.View()->Camera().Project(model.nodes[size_t(model.Find(7))].mesh->bounds.Center(),
                                                 control.View()->size(), &at));
    QTest::mouseClick(control.View(), Qt::LeftButton, {}, at.toPoint());
    EXPECT_EQ(picked, std::vector<int>{7});
    // Sent to the view, yet counted by the control's hook. The picks are compared before this, as
    // mouseDClick also sends plain presses and releases.
    QTest::mouseDClick(control.View(), Qt::LeftButton, {}, at.toPoint());
    EXPECT_EQ(control.doubleClicks, 1);
}

}  // namespace
