// A drawing that another DXF program wrote, changed here and saved, opens
// again in that program (ezdxf, python3-ezdxf) with no audit error.
#include "outside/cadapp/cadapplication.h"
#include "tests/support/testutil.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace cad;

namespace {

// Debian's python3, where python3-ezdxf installs, before any other on the path.
QString PythonProgram() { return QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3"); }

// Runs a python3 script with arguments; its standard output, or nothing
// with ok = false.
QString Python(const QString& script, const QStringList& args, bool& ok)
{
    QProcess p;
    // With -c the script's sys.argv[0] is "-c" itself, so the arguments given here begin at
    // sys.argv[1].
    p.start(PythonProgram(), QStringList{"-c", script} + args);
    // The wait comes first, since the exit status and code mean something only once the process
    // has ended. A program that cannot start or takes over two minutes also gives false.
    ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok) ADD_FAILURE() << p.readAllStandardError().toStdString();
    // Trimming takes off the line end that print adds, so the result can be compared exactly.
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Records no failure, unlike Python, because a missing module should skip the test.
bool HaveEzdxf()
{
    QProcess p;
    p.start(PythonProgram(), {"-c", "import ezdxf"});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Arguments are the file, the DXF version and the format, asc or bin. MTEXT is left out for R12,
// which has no such entity.
const char* kMake = R"(
import sys, ezdxf
doc = ezdxf.new(sys.argv[2])
msp = doc.modelspace()
msp.add_line((0, 0), (100, 50))
msp.add_text('12', dxfattribs={'height': 2.5}).set_placement((10, 10))
if sys.argv[2] != 'R12':
    msp.add_mtext('\\A1;POS\\P12', dxfattribs={'char_height': 2.5, 'insert': (20, 20)})
blk = doc.blocks.new('PART')
blk.add_circle((0, 0), 5)
msp.add_blockref('PART', (50, 25))
doc.saveas(sys.argv[1], fmt=sys.argv[3])
)";

// Colour 254 picks out the line added here, as kMake draws a line too. Owners are checked only
// above AC1009, and for older files True is printed so that one expected text serves all versions.
const char* kAudit = R"(
import sys, ezdxf
doc = ezdxf.readfile(sys.argv[1])
auditor = doc.audit()
lines = [e for e in doc.modelspace() if e.dxftype() == 'LINE' and e.dxf.color == 254]
owner_ok = all(e.dxf.owner == doc.modelspace().layout_key for e in lines) if doc.dxfversion > 'AC1009' else True
print(len(auditor.errors), len(lines), owner_ok, lines[0].dxf.end if lines else None)
)";

}  // namespace

TEST(CadEzdxf, SavedDrawingOpensInEzdxfWithoutAuditErrors)
{
    if (!HaveEzdxf()) GTEST_SKIP() << "python3 with ezdxf (python3-ezdxf) is not installed";
    struct Case {
        const char* version;
        const char* format;
    } cases[] = {{"R12", "asc"}, {"R2000", "asc"}, {"R2010", "asc"}, {"R2018", "asc"}, {"R2018", "bin"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.format);
        testutil::TempFolder dir;
        bool ok = false;
        Python(kMake, {QString::fromStdString(dir.File("in.dxf")), c.version, c.format}, ok);
        // Python has already recorded the error; this stops the test before it opens a file that
        // was not made.
        ASSERT_TRUE(ok);
        auto app = CreateOleObject(kAcadApplicationClassId);
        app->Documents().Open(dir.File("in.dxf"));
        TAcadDocument& doc = app->ActiveDocument();
        doc.ModelSpace().AddLine({0, 0, 0}, {50, 25, 0}).SetColor(254);
        doc.SaveAs(dir.File("out.dxf"));
        const QString result = Python(kAudit, {QString::fromStdString(dir.File("out.dxf"))}, ok);
        ASSERT_TRUE(ok);
        // The four printed values: no audit errors, one added line, its owner the model space, and
        // its end point as given to AddLine.
        EXPECT_EQ(result.toStdString(), "0 1 True (50.0, 25.0, 0.0)");
    }
}
