#include "callmarks/illustration/metafileutils.h"

#include "callmarks/illustration/metafileconvunit.h"
#include "groundkit/xmlunit.h"
#include "platform/exceptions.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/metafilecanvas.h"
#include "platform/gdi/screen.h"
#include "platform/modal.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "platform/text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <type_traits>
#include <vector>

using namespace platform;

int32_t RecNo = 0;
HDC OutHDC = nullptr;

namespace {

int32_t ControlRecNo = 0;               // last EMR_POLYLINE16 of a first pass
TXMLElement* LastNote = nullptr;        // the candidate being filled
const TFilterPass* OpenPass = nullptr;  // the innermost pass under way
// The texts of the record being looked at: kept from record to record so
// that reading them allocates only when a longer text comes.
std::string RecordText;
std::vector<std::string> RecordTexts;

// The kind of source the filter works for: MetaNotes' "conversion", as the
// open pass read it when that pass is on this element.
std::string_view ConversionKind()
{
    if (!MetaNotes) return {};
    if (OpenPass && OpenPass->Notes() == MetaNotes) return OpenPass->Conversion();
    return MetaNotes->Attributes().AttrView(conv::kConversion);
}

// ---- re-recording --------------------------------------------------------

// The picture takes the recording over in memory. Its records were played
// from a picture checked when it was loaded, or checked on closing when they
// came from outside, so nothing is read back.
void TakeRecording(TMetafile&& recording, TMetafile& picture)
{
    if (recording.Empty()) throw EInvalidGraphic("Cannot save an empty metafile");
    picture = std::move(recording);
    picture.SetEnhanced(true);
}

// ---- record reading ------------------------------------------------------

bool ReadBounds(const ENHMETARECORD& record, const HANDLETABLE* table, RECTL& bounds)
{
    if (!ReadAt(record.Bytes(), 8, bounds)) return false;
    // Handed over in output pixels; candidates are kept in the metafile's own units.
    bounds = SourceDeviceRect(table, bounds);
    return true;
}

// Reads count characters of charSize bytes at offset, all inside the record;
// 16-bit text comes out in the 8-bit code page, "?" for what it lacks.
bool ReadText(ByteSpan bytes, uint32_t offset, uint32_t count, int charSize, std::string& text)
{
    if (!InBounds(bytes.size(), offset, uint64_t(count) * charSize)) return false;
    const uint8_t* p = bytes.data() + offset;
    text.clear();
    if (charSize == 1) {
        text.assign(reinterpret_cast<const char*>(p), count);
        return true;
    }
    text.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        char16_t unit = 0;
        std::memcpy(&unit, p + 2 * size_t(i), 2);
        if (unit < 0x80) {  // the code page's ASCII half, most labels: no lookup
            text.push_back(char(unit));
            continue;
        }
        char32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
            char16_t low = 0;
            std::memcpy(&low, p + 2 * size_t(i + 1), 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        const int byte = UnicodeToCp1251(cp);
        text.push_back(byte < 0 ? '?' : char(byte));
    }
    return true;
}

void RewriteColor(ENHMETARECORD& record, size_t offset, const TConversionSettings* settings)
{
    COLORREF color = 0;
    if (!settings || !ReadAt(record.Bytes(), offset, color)) return;
    UpdateColor(color, settings->GetColorProperty());
    WriteAt(record.Bytes(), offset, color);
}

bool Validate(const TConversionSettings* settings, const std::string& text)
{
    return settings && settings->ValidateText(text);
}

// An integer attribute of a new candidate, written without a string of its
// own; the candidate's names are ours and each is written once.
void AppendIntAttr(TXMLAttributes& a, std::string_view name, int64_t value)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    a.AppendFAttr(name, std::string_view(text, size_t(end - text)));
}

// texts: how many more pairs the caller appends, and their bytes.
TXMLElement* AppendNote(const RECTL& bounds, bool withSize, int texts, size_t textBytes)
{
    LastNote = MetaNotes->AddItem();
    LastNote->SetFElementName(conv::kMfNote);
    TXMLAttributes& a = LastNote->Attributes();
    // Room for every pair at once: the list is not moved while it fills.
    constexpr size_t kNumber = 11;  // the longest 32-bit decimal
    a.Reserve(texts + (withSize ? 4 : 2),
              textBytes + conv::kX.size() + conv::kY.size() + 2 * kNumber +
                  (withSize ? conv::kWidth.size() + conv::kHeight.size() + 2 * kNumber : 0));
    AppendIntAttr(a, conv::kX, bounds.left);
    AppendIntAttr(a, conv::kY, bounds.top);
    if (withSize) {
        AppendIntAttr(a, conv::kWidth, int64_t(bounds.right) - bounds.left);
        AppendIntAttr(a, conv::kHeight, int64_t(bounds.bottom) - bounds.top);
    }
    return LastNote;
}

// EXTTEXTOUTA/W: one text; false when the record is to be left out.
bool SingleText(const ENHMETARECORD& record, const HANDLETABLE* table, const TConversionSettings* settings)
{
    const ByteSpan bytes = record.Bytes();
    RECTL bounds;
    uint32_t nChars = 0, offString = 0;
    std::string& text = RecordText;
    if (!MetaNotes || !ReadBounds(record, table, bounds) || !ReadAt(bytes, 44, nChars) ||
        !ReadAt(bytes, 48, offString) ||
        !ReadText(bytes, offString, nChars, record.Type() == EMR_EXTTEXTOUTW ? 2 : 1, text))
        return true;
    if (!Validate(settings, text)) return true;
    if (int64_t(bounds.right) - bounds.left <= 0 || int64_t(bounds.bottom) - bounds.top <= 0) {
        // No room for the text: it yields no candidate and leaves the picture.
        LastNote = nullptr;
        return false;
    }
    AppendNote(bounds, true, 1, conv::kText.size() + text.size())->Attributes().AppendFAttr(conv::kText, text);
    return true;
}

// POLYTEXTOUTA: the first string is the candidate, the others its description.
void MultiText(const ENHMETARECORD& record, const HANDLETABLE* table, const TConversionSettings* settings)
{
    const ByteSpan bytes = record.Bytes();
    RECTL bounds;
    int32_t cStrings = 0;
    if (!MetaNotes || !ReadBounds(record, table, bounds) || !ReadAt(bytes, 36, cStrings) || cStrings <= 0 ||
        !ArrayFits<EMRTEXT>(bytes, 40, uint32_t(cStrings)))
        return;
    // A record of many strings (rare) gets its own list, which goes with it.
    std::vector<std::string> many;
    std::vector<std::string>& strings = cStrings <= 64 ? RecordTexts : many;
    if (strings.size() < size_t(cStrings)) strings.resize(size_t(cStrings));
    for (int32_t i = 0; i < cStrings; ++i) {
        EMRTEXT entry;
        ReadAt(bytes, 40 + uint64_t(i) * sizeof(EMRTEXT), entry);
        if (!ReadText(bytes, entry.offString, entry.nChars, 1, strings[size_t(i)])) return;
    }
    if (!Validate(settings, strings[0])) return;
    std::string description;
    for (size_t i = 1; i < size_t(cStrings); ++i) description.append(strings[i]).append("\r\n");
    AppendNote(bounds, true, 2, conv::kText.size() + strings[0].size() + conv::kDescription.size() + description.size());
    LastNote->Attributes().AppendFAttr(conv::kText, strings[0]);
    LastNote->Attributes().AppendFAttr(conv::kDescription, description);
}

// POLYLINE16: the control line of a drawing is measured and left out.
bool ControlLine(const ENHMETARECORD& record, const HANDLETABLE* table, std::string_view conversion)
{
    RECTL bounds;
    // conversion may view the attributes written below: it is read first.
    if (conversion != conv::kConvAcad || RecNo != ControlRecNo || !MetaNotes || !ReadBounds(record, table, bounds))
        return true;
    TXMLAttributes& a = MetaNotes->Attributes();
    a.SetFAttr(conv::kCtrlDx, IntToStr(bounds.left));
    a.SetFAttr(conv::kCtrlDy, IntToStr(bounds.bottom));
    a.SetFAttr(conv::kCtrlWidth, IntToStr(int64_t(bounds.right) - bounds.left));
    a.SetFAttr(conv::kCtrlHeight, IntToStr(int64_t(bounds.bottom) - bounds.top));
    return false;
}

}  // namespace

void UpdateColor(COLORREF& color, TGColorProperty property)
{
    auto gray = [](COLORREF c) {
        const uint32_t y = (uint32_t(GetRValue(c)) + GetGValue(c) + GetBValue(c)) / 3;
        return COLORREF(y | (y << 8) | (y << 16));
    };
    switch (property) {
    case cpGray: color = gray(color); break;
    case cpInvert: color ^= 0x00FFFFFFu; break;
    case cpInvertGray: color = gray(color ^ 0x00FFFFFFu); break;
    default: break;
    }
}

void RebuilderMetafile(TMetafile& picture)
{
    const int width = ScreenWidth(), height = ScreenHeight();
    TMetafile recording;
    {
        TMetafileCanvas canvas(recording, width, height);
        canvas.StretchDraw(RECTL{0, 0, width, height}, picture);
        canvas.Close();
    }
    TakeRecording(std::move(recording), picture);
}

void GetProportions(TMetafile& picture, double& horizontal, double& vertical)
{
    TMetafile recording;
    {
        TMetafileCanvas canvas(recording, picture.Width(), picture.Height());
        canvas.Draw(0, 0, picture);
        canvas.Close();
    }
    TakeRecording(std::move(recording), picture);
    horizontal = 1.0;
    vertical = 1.0;
}

void WriteHDRInfo(const TMetafile& picture)
{
    uint8_t header[100] = {};
    const std::string& bytes = picture.Bytes();
    std::memcpy(header, bytes.data(), std::min(bytes.size(), sizeof header));
    (void)header;
}

void ReadWMFPlaceableHdr(const std::string& fileName, TMetafileHeader& header)
{
    std::memset(&header, 0, sizeof header);
    std::ifstream in(FsPath(fileName), std::ios::binary);
    std::streamsize got = 0;
    if (in) {
        in.read(reinterpret_cast<char*>(&header), sizeof header);
        got = in.gcount();
    }
    if (got < std::streamsize(sizeof header)) {
        try {
            // A Windows message box without a caption is titled "Error".
            Modal().Message(MessageRequest{"Unable to read placeable header", "Error", MsgDlgType::Error, mbOK});
        } catch (...) {
        }
    }
}

void WriteWMFPlaceableHdrInfo(const std::string& fileName)
{
    TMetafileHeader header;
    ReadWMFPlaceableHdr(fileName, header);
}

void SetPlaceableExts(HDC dc, const TMetafileHeader& header, const RECTL& rect)
{
    if (!dc) return;
    auto write = [dc](uint32_t type, std::initializer_list<int32_t> values) {
        std::vector<uint8_t> bytes(8 + 4 * values.size());
        const uint32_t size = uint32_t(bytes.size());
        std::memcpy(bytes.data(), &type, 4);
        std::memcpy(bytes.data() + 4, &size, 4);
        size_t at = 8;
        for (int32_t v : values) {
            std::memcpy(bytes.data() + at, &v, 4);
            at += 4;
        }
        dc->WriteRecord(ByteSpan(bytes.data(), bytes.size()));
    };
    const TMetafileHeader::TSmallRect& box = header.Box;
    write(EMR_SETMAPMODE, {MM_ANISOTROPIC});
    write(EMR_SETWINDOWORGEX, {box.Left, box.Top});
    write(EMR_SETWINDOWEXTEX, {std::abs(box.Left) + std::abs(box.Right), std::abs(box.Top) + std::abs(box.Bottom)});
    write(EMR_SETVIEWPORTORGEX, {0, 0});
    write(EMR_SETVIEWPORTEXTEX, {rect.right, rect.bottom});
}

static_assert(std::is_same_v<decltype(&EnhMetaFileProc), ENHMFENUMPROC>);

int EnhMetaFileProc(HDC dc, HANDLETABLE* table, ENHMETARECORD* record, int nObjects, void* data)
{
    ++RecNo;
    OutHDC = dc;
    if (!record) return 1;
    const auto* settings = static_cast<const TConversionSettings*>(data);
    const std::string_view conversion = ConversionKind();
    const uint32_t type = record->Type();
    bool play = true;
    if (conversion == conv::kConvTmp) {
        if (type == EMR_POLYLINE16) ControlRecNo = RecNo;
    } else {
        switch (type) {
        case EMR_SETTEXTCOLOR:
        case EMR_SETBKCOLOR: RewriteColor(*record, 8, settings); break;
        case EMR_CREATEPEN: RewriteColor(*record, 24, settings); break;
        case EMR_CREATEBRUSHINDIRECT:
        case EMR_EXTFLOODFILL: RewriteColor(*record, 16, settings); break;
        case EMR_EXTCREATEPEN: RewriteColor(*record, 40, settings); break;
        case EMR_FILLPATH:
        case EMR_STROKEANDFILLPATH: record->SetType(EMR_STROKEPATH); break;
        case EMR_EXTTEXTOUTA:
        case EMR_EXTTEXTOUTW: play = SingleText(*record, table, settings); break;
        case EMR_POLYTEXTOUTA: MultiText(*record, table, settings); break;
        case EMR_POLYLINE16: play = ControlLine(*record, table, conversion); break;
        default: break;
        }
    }
    if (play) PlayEnhMetaFileRecord(dc, table, record, unsigned(nObjects));
    return 1;
}

TFilterPass::TFilterPass()
    : notes_(MetaNotes),
      conversion_(MetaNotes ? MetaNotes->Attributes().GetFAttr(conv::kConversion) : std::string()),
      outer_(OpenPass)
{
    OpenPass = this;
}

TFilterPass::~TFilterPass() { OpenPass = outer_; }
