// Operations on metafile pictures for the conversions: colour rewriting,
// re-recording at screen size, the placeable header of Windows metafiles,
// and EnhMetaFileProc, the record filter through which the metafile
// conversion plays every record of a picture.
#pragma once

#include "callmarks/illustration/convparamsunit.h"
#include "platform/gdi/emfformat.h"
#include "platform/gdi/enummetafile.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {
class TMetafile;
}
class TXMLElement;

// The placeable header that precedes a Windows metafile in a .wmf file,
// 22 bytes as stored (little-endian, no padding).
#pragma pack(push, 1)
struct TMetafileHeader {
    struct TSmallRect {
        int16_t Left, Top, Right, Bottom;
    };
    uint32_t Key;  // 0x9AC6CDD7 in a valid file; not checked
    uint16_t Handle;
    TSmallRect Box;  // bounding box in metafile units
    uint16_t Inch;   // units per inch
    uint32_t Reserve;
    uint16_t CheckSum;  // not checked
};
#pragma pack(pop)
static_assert(sizeof(TMetafileHeader) == 22);

// Number of the record the filter is looking at; the conversion sets it to 0
// before each pass, the filter counts up first, so the header is record 1.
extern int32_t RecNo;
// The device the running enumeration plays into (null in a first pass).
extern platform::HDC OutHDC;

// Rewrites a colour value (red in bits 0-7, green 8-15, blue 16-23, a flag
// byte on top) by the colour property.
void UpdateColor(platform::COLORREF& color, TGColorProperty property);

// Re-records the picture stretched onto the whole screen (screen pixels,
// whatever its own proportions), in memory.
void RebuilderMetafile(platform::TMetafile& picture);
// Re-records the picture at its own size the same way; both proportions are 1.
void GetProportions(platform::TMetafile& picture, double& horizontal, double& vertical);
// Reads the first 100 bytes of the header and discards them.
void WriteHDRInfo(const platform::TMetafile& picture);

// Reads the 22-byte placeable header of a .wmf file (fileName in
// Windows-1251). When the file cannot be read or is shorter, shows
// "Unable to read placeable header"; the header then holds what was read,
// zeros beyond. Never raises.
void ReadWMFPlaceableHdr(const std::string& fileName, TMetafileHeader& header);
// Reads the placeable header and discards it; only its failure message shows.
void WriteWMFPlaceableHdrInfo(const std::string& fileName);
// Maps the header's bounding box onto the rectangle on the device: an
// anisotropic mapping with the box as window and the rectangle's right and
// bottom as viewport extent. Nothing for a null device.
void SetPlaceableExts(platform::HDC dc, const TMetafileHeader& header, const platform::RECTL& rect);

// The record filter, an enumeration callback for platform::EnumEnhMetaFile;
// data is the TConversionSettings. It works on the conversion element
// MetaNotes (metafileconvunit.h): in a first pass ("conversion" = "tmp") it
// only notes the last EMR_POLYLINE16 record; otherwise it rewrites colours,
// turns filled paths into outlines, makes "mf_note" candidates of text
// records and, for a drawing, takes the control line out. Candidate and
// control-line rectangles are in the device units of the enumerated
// metafile. Always returns 1.
int EnhMetaFileProc(platform::HDC dc, platform::HANDLETABLE* table, platform::ENHMETARECORD* record, int nObjects,
                    void* data);

// One enumeration pass of the filter over a picture. While it is open the
// filter takes MetaNotes' "conversion" as it read when the pass began
// instead of looking the attribute up for every record; nothing inside a
// pass changes it. Passes may nest; the filter works the same without one,
// reading the attribute for each record.
class TFilterPass {
public:
    TFilterPass();
    ~TFilterPass();
    TFilterPass(const TFilterPass&) = delete;
    TFilterPass& operator=(const TFilterPass&) = delete;

    // The element the pass began on and the kind it read there.
    const TXMLElement* Notes() const { return notes_; }
    std::string_view Conversion() const { return conversion_; }

private:
    const TXMLElement* notes_;
    std::string conversion_;
    const TFilterPass* outer_;  // the pass this one interrupts, back at the end
};
