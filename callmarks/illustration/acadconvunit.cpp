#include "callmarks/illustration/acadconvunit.h"

#include "callmarks/illustration/convparamsunit.h"
#include "groundkit/orblogger.h"
#include "groundkit/xmlunit.h"
#include "outside/cadapp/cadapplication.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/metafilecanvas.h"
#include "platform/modal.h"
#include "platform/numbers.h"
#include "platform/paths.h"

#include <QCoreApplication>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

using namespace platform;

namespace {

constexpr int kAcText = 32;
constexpr int kAcMText = 21;
constexpr int kSelectAll = 5;
constexpr int kMaximized = 3;
constexpr int kModelSpace = 1;
constexpr int kControlLineColor = 254;

// The lines of a text as a string list holds them: split at CR, LF or CR LF;
// a line break at the very end starts no line.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < text.size()) {
        const size_t end = text.find_first_of("\r\n", i);
        if (end == std::string::npos) {
            lines.push_back(text.substr(i));
            break;
        }
        lines.push_back(text.substr(i, end - i));
        i = end + 1;
        if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
    }
    return lines;
}

// And back: every line followed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines, size_t from = 0)
{
    std::string s;
    for (size_t i = from; i < lines.size(); ++i) s += lines[i] + "\r\n";
    return s;
}

std::string Trunc(double v)
{
    const double t = std::trunc(v);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.0f", t == 0 ? 0.0 : t);
    return buf;
}

// One candidate from a text entity, or nothing when it does not qualify or
// cannot be read; the child is made only when everything was read.
void AddCandidate(TXMLElement* element, const cad::TAcadEntity& entity, const TConversionSettings& settings)
{
    const int type = entity.EntityType();
    if (type != kAcText && type != kAcMText) return;
    std::vector<std::string> lines = SplitLines(entity.TextString());
    std::string joined = JoinLines(lines);
    if (!settings.ValidateText(joined)) return;
    if (const size_t semi = joined.find(';'); semi != std::string::npos) joined.erase(0, semi + 1);
    lines = SplitLines(joined);
    joined = JoinLines(lines);
    std::string broken;
    for (char c : joined) broken += c == '\\' ? std::string("\r\n") : std::string(1, c);
    lines = SplitLines(broken);
    cad::TVariantPoint lo{}, hi{};
    entity.GetBoundingBox(lo, hi);
    (void)entity.InsertionPoint();
    TXMLElement* note = element->AddItem();
    note->SetFElementName(conv::kAcadNote);
    TXMLAttributes& a = note->Attributes();
    if (!lines.empty()) a.SetFAttr(conv::kText, lines.front());
    if (lines.size() > 1) a.SetFAttr(conv::kDescription, JoinLines(lines, 1));
    a.SetFAttr(conv::kX, FloatToStr(lo[0]));
    a.SetFAttr(conv::kY, FloatToStr(hi[1]));
    a.SetFAttr(conv::kWidth, FloatToStr(hi[0] - lo[0]));
    a.SetFAttr(conv::kHeight, FloatToStr(hi[1] - lo[1]));
}

// The header of an enhanced metafile given a description string.
std::string WithDescription(const std::string& emf, const std::u16string& description)
{
    ENHMETAHEADER h{};
    std::memcpy(&h, emf.data(), std::min(emf.size(), sizeof h));
    std::string desc(reinterpret_cast<const char*>(description.data()), description.size() * 2);
    desc.append(4 - desc.size() % 4 == 4 ? 0 : 4 - desc.size() % 4, '\0');
    const uint32_t oldSize = h.nSize;
    h.nDescription = uint32_t(description.size());
    h.offDescription = oldSize;
    h.nSize = oldSize + uint32_t(desc.size());
    h.nBytes += uint32_t(desc.size());
    std::string out = emf;
    std::memcpy(out.data(), &h, std::min<size_t>(oldSize, sizeof h));
    out.insert(oldSize, desc);
    return out;
}

// The picture of a drawing with nothing to export: only a line of text.
bool WriteEmptyPicture(const std::string& path)
{
    try {
        TMetafile picture;
        TMetafileCanvas canvas(picture);
        canvas.TextOutA(10, 10, "Empty EMF file");
        canvas.Close();
        TMetafile described;
        described.LoadFromBytes(WithDescription(picture.Bytes(), u"Empty EMF file\0\0"));
        described.SaveToFile(path);
        return true;
    } catch (const Exception&) {
        MessageDlg(WinAPILastErrorMessage(), MsgDlgType::Custom, mbOK);
        return false;
    }
}

// Quits the application whatever ends the conversion.
struct TQuitGuard {
    cad::TAcadApplication* app;
    ~TQuitGuard()
    {
        if (app && !app->HasQuit()) app->Quit();
    }
};

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return std::filesystem::equivalent(FsPath(a), FsPath(b), ec) || ExpandFileName(a) == ExpandFileName(b);
}

}  // namespace

bool ConvertAcadToWMF(TXMLElement* element, const TConversionSettings& settings)
{
    TXMLAttributes& attrs = element->Attributes();
    const std::string srcFile = attrs.GetFAttr(conv::kSrcFile);
    const std::string directory = attrs.GetFAttr(conv::kDirectory);

    std::unique_ptr<cad::TAcadApplication> app = cad::CreateOleObject(cad::kAcadApplicationClassId);
    TQuitGuard guard{app.get()};
    app->SetVisible(true);
    app->SetWindowState(kMaximized);
    app->Documents().Open(srcFile, false);
    cad::TAcadDocument& doc = app->ActiveDocument();
    doc.SetWindowState(kMaximized);
    doc.SetActiveSpace(kModelSpace);
    cad::TAcadModelSpace& modelSpace = doc.ModelSpace();

    // A view smaller than two units each way would give a control line of
    // length 0, which nothing can be measured by: the whole drawing then.
    if (std::trunc(doc.ActiveViewport().Width() / 2) == 0 || std::trunc(doc.ActiveViewport().Height() / 2) == 0)
        app->ZoomAll();
    const cad::TVariantPoint start{0, 0, 0};
    const cad::TVariantPoint end{std::trunc(doc.ActiveViewport().Width() / 2),
                                 std::trunc(doc.ActiveViewport().Height() / 2), 0};
    attrs.SetFAttr(conv::kSrcCtrlWidth, Trunc(doc.ActiveViewport().Width() / 2));
    attrs.SetFAttr(conv::kSrcCtrlHeight, Trunc(doc.ActiveViewport().Height() / 2));
    cad::TAcadEntity line = modelSpace.AddLine(start, end);
    line.SetColor(kControlLineColor);

    app->ZoomAll();
    app->SetVisible(false);
    if (QCoreApplication::instance()) QCoreApplication::processEvents();

    const int count = modelSpace.Count();
    for (int i = 0; i < count; ++i) {
        const cad::TAcadEntity entity = modelSpace.Item(i);
        try {
            AddCandidate(element, entity, settings);
        } catch (const std::exception&) {
            // An entity that cannot be read is no candidate.
        }
    }

    cad::TAcadSelectionSet& selection = doc.SelectionSets().Add("AllSelectionSets");
    selection.Select(kSelectAll);
    const std::string name = ExtractFileName(srcFile);
    if (selection.Count() > 0) {
        const std::string picFile = ChangeFileExt(name, ".wmf");
        attrs.SetFAttr(conv::kPicFile, picFile);
        doc.Export(directory + "/" + ChangeFileExt(picFile, ""), "wmf", selection);
    } else {
        const std::string picFile = ChangeFileExt(name, ".emf");
        attrs.SetFAttr(conv::kPicFile, picFile);
        if (!WriteEmptyPicture(directory + "/" + picFile)) return false;
    }

    // The changed drawing goes under a temporary name, never over the source.
    std::string temp = directory + "/$$$" + ExtractFileExt(srcFile);
    while (SameFile(temp, srcFile)) temp = directory + "/" + ExtractFileName(ChangeFileExt(temp, "")) + "$" + ExtractFileExt(srcFile);
    doc.SaveAs(temp);
    app->Quit();
    DeleteFile(temp);

    attrs.SetFAttr(conv::kConversion, conv::kConvAcad);
    return true;
}
