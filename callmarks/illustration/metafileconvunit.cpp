#include "callmarks/illustration/metafileconvunit.h"

#include "callmarks/illustration/convparamsunit.h"
#include "callmarks/illustration/metafileutils.h"
#include "groundkit/orblogger.h"
#include "groundkit/xmlunit.h"
#include "platform/gdi/enummetafile.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/metafilecanvas.h"
#include "platform/modal.h"
#include "platform/numbers.h"
#include "platform/paths.h"

#include <algorithm>
#include <memory>
#include <optional>

using namespace platform;

TXMLElement* MetaNotes = nullptr;

namespace {

// The name part of a file name from a document, which may come with either
// kind of folder delimiter; refused when nothing of a name is left.
std::string NamePart(std::string_view fileName)
{
    const size_t cut = fileName.find_last_of("/\\");
    std::string name(cut == std::string_view::npos ? fileName : fileName.substr(cut + 1));
    if (name.empty() || name == "." || name == "..")
        throw Exception("Invalid picture file name \"" + std::string(fileName) + "\"");
    return name;
}

// The first pass only numbers the records and notes the control line: it
// hands every record to the filter without a device or drawing state, which
// keeps it cheap.
bool NumberingPass(const TMetafile& picture, const TConversionSettings& settings)
{
    if (picture.Empty()) return false;
    const int nObjects = std::max<int>(picture.Header().nHandles, 1);
    void* data = const_cast<TConversionSettings*>(&settings);
    ENHMETARECORD record;  // one buffer for all records
    for (const TEmfRecordView& view : picture.Records()) {
        record.Assign(view.Bytes());
        if (EnhMetaFileProc(nullptr, nullptr, &record, nObjects, data) == 0) return false;
    }
    return true;
}

void ShowLastError()
{
    MessageDlg(WinAPILastErrorMessage(), MsgDlgType::Custom, mbOK);
}

int32_t IntAttr(const TXMLAttributes& a, std::string_view name)
{
    return StrToInt(a.GetFAttr(name));
}

double Divide(int32_t a, int32_t b)
{
    if (b == 0) throw EZeroDivide("Floating point division by zero");
    return double(a) / b;
}

// Writes the picture; a failure names the file and why it failed.
void SavePicture(const TMetafile& picture, const std::string& fileName)
{
    try {
        picture.SaveToFile(fileName);
    } catch (const EStreamError& e) {
        if (e.Message().find(fileName) != std::string::npos) throw;
        throw EStreamError("Cannot write the picture \"" + fileName + "\": " + e.Message());
    }
}

// Steps that end every conversion once the source is loaded: the mapping
// factors, the output name and the output picture.
void Finish(TXMLElement* element, double s, TMetafile* output, TMetafileCanvas* canvas)
{
    TXMLAttributes& a = element->Attributes();
    if (a.GetFAttr(conv::kConversion) != conv::kConvAcad) {
        a.SetFAttr(conv::kCtrlCx, FloatToStr(s));
        a.SetFAttr(conv::kCtrlCy, FloatToStr(s));
        a.SetFAttr(conv::kCtrlDx, "0");
        a.SetFAttr(conv::kCtrlDy, "0");
    } else {
        // The filter measured the control line in the export's device units,
        // the pixels of the picture at its own size (a Windows metafile is
        // converted with the screen as its device); the picture is drawn at
        // s times that size.
        const int32_t dx = int32_t(RoundHalfEven(IntAttr(a, conv::kCtrlDx) * s));
        const int32_t dy = int32_t(RoundHalfEven(IntAttr(a, conv::kCtrlDy) * s));
        const int32_t cw = int32_t(RoundHalfEven(IntAttr(a, conv::kCtrlWidth) * s));
        const int32_t ch = int32_t(RoundHalfEven(IntAttr(a, conv::kCtrlHeight) * s));
        const int32_t srcWidth = IntAttr(a, conv::kSrcCtrlWidth);
        const int32_t srcHeight = IntAttr(a, conv::kSrcCtrlHeight);
        const double cx = Divide(cw, srcWidth);
        const double cy = -Divide(ch, srcHeight);
        a.SetFAttr(conv::kCtrlDx, IntToStr(dx));
        a.SetFAttr(conv::kCtrlDy, IntToStr(dy));
        a.SetFAttr(conv::kCtrlWidth, IntToStr(cw));
        a.SetFAttr(conv::kCtrlHeight, IntToStr(ch));
        a.SetFAttr(conv::kCtrlCx, FloatToStr(cx));
        a.SetFAttr(conv::kCtrlCy, FloatToStr(cy));
    }
    const std::string picFile = ChangeFileExt(NamePart(a.GetFAttr(conv::kPicFile)), ".emf");
    a.SetFAttr(conv::kPicFile, picFile);
    if (canvas && output) {
        canvas->Close();
        // Written to a temporary name and renamed: a failed save leaves any
        // earlier picture as it was.
        SavePicture(*output, a.GetFAttr(conv::kDirectory) + PathDelim + picFile);
    }
}

}  // namespace

void ConvertMetaFile(TXMLElement* element, const TConversionSettings& settings)
{
    MetaNotes = element;
    if (!element) return;
    TXMLAttributes& a = element->Attributes();
    const double s = settings.GetScaleProperty();

    const std::string picFile = a.GetFAttr(conv::kPicFile);
    const std::string source = picFile == a.GetFAttr(conv::kSrcFile)
                                   ? picFile
                                   : a.GetFAttr(conv::kDirectory) + PathDelim + NamePart(picFile);
    TMetafile picture;
    picture.LoadFromFile(source);
    if (a.GetFAttr(conv::kConversion) != conv::kConvAcad) RebuilderMetafile(picture);
    const int w = picture.Width(), h = picture.Height();

    std::unique_ptr<TMetafile> output;
    std::unique_ptr<TMetafileCanvas> canvas;
    const RECTL rect{0, 0, int32_t(RoundHalfEven(w * s)), int32_t(RoundHalfEven(h * s))};
    if (picture.HandleAllocated()) {
        output = std::make_unique<TMetafile>();
        canvas = std::make_unique<TMetafileCanvas>(*output, rect.right, rect.bottom);
    }

    const std::string entered = a.GetFAttr(conv::kConversion);
    try {
        if (!picture.HandleAllocated()) {
            ShowLastError();
        } else {
            // Only a drawing's control line needs the records numbered
            // before the filter pass; for any other source the first pass
            // would change nothing the second one reads. Either way the
            // element comes out with its kind written.
            bool first = true;
            if (entered == conv::kConvAcad) {
                a.SetFAttr(conv::kConversion, conv::kConvTmp);
                RecNo = 0;
                TFilterPass pass;
                first = NumberingPass(picture, settings);
            }
            a.SetFAttr(conv::kConversion, entered);
            if (!first) {
                ShowLastError();
            } else {
                RecNo = 0;
                TFilterPass pass;
                if (!EnumEnhMetaFile(canvas.get(), picture, EnhMetaFileProc,
                                     const_cast<TConversionSettings*>(&settings), &rect))
                    ShowLastError();
            }
        }
    } catch (...) {
        // The element keeps the kind it came with, and the finishing steps
        // run before the failure goes on to the caller.
        a.SetFAttr(conv::kConversion, entered);
        Finish(element, s, output.get(), canvas.get());
        throw;
    }
    Finish(element, s, output.get(), canvas.get());
}
