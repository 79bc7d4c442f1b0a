// The user's conversion options (colours, scale, which text labels become
// callout candidates) and the names used in the conversion element, the one
// element that carries all conversion state between the wizard, the
// conversions, the framing wizard and the schema editor.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

// How colours are rewritten; the ordinals are the indexes of the wizard's
// colour choice.
enum TGColorProperty : int32_t { cpDefault = 0, cpGray = 1, cpInvert = 2, cpInvertGray = 3 };

// A set of 8-bit characters, any byte value 0-255 (a 32-byte bitmap).
class TPermissibleCharSet {
public:
    TPermissibleCharSet() = default;
    // The set of every byte of chars.
    static TPermissibleCharSet Of(std::string_view chars);

    void Include(unsigned char c) { bits_.set(c); }
    void Exclude(unsigned char c) { bits_.reset(c); }
    bool Contains(unsigned char c) const { return bits_.test(c); }
    bool Empty() const { return bits_.none(); }
    int Count() const { return int(bits_.count()); }
    bool operator==(const TPermissibleCharSet&) const = default;

private:
    std::bitset<256> bits_;
};

class TConversionSettings {
public:
    // Colour 0, scale 100, candidates on, every text qualifies, no extra characters.
    TConversionSettings();

    // Stores the first four values as given; the permissible set becomes
    // the space plus every character of chars.
    void SetUp(int32_t colorProperty, int32_t scale, bool createNotes, int32_t textRule, std::string_view chars);
    // 1, 2 and 3 give their properties; any other stored value is cpDefault.
    TGColorProperty GetColorProperty() const;
    // The scale as a factor (150 -> 1.5).
    double GetScaleProperty() const;
    // Replaces the permissible set unchanged (no space added).
    void SetPermissibleCharSet(const TPermissibleCharSet& set) { FCharSet = set; }
    // Does the text (Windows-1251) qualify as a callout candidate? Blanks at
    // either end do not count; a blank text never qualifies.
    bool ValidateText(std::string_view text) const;

    int32_t FColorProperty = cpDefault;  // stored without a range test
    int32_t FScale = 100;                // percent
    bool FCreateNotes = true;            // false: no text qualifies
    // -1: every non-empty text; 0: permissible characters only; N: at most N characters.
    int32_t FTextRule = -1;
    TPermissibleCharSet FCharSet;
};

// Names of the conversion element, its attributes, children and values.
namespace conv {
inline constexpr std::string_view kNotesSchema = "notes_schema";
inline constexpr std::string_view kDirectory = "directory";
inline constexpr std::string_view kSrcFile = "src_file";
inline constexpr std::string_view kPicFile = "pic_file";
inline constexpr std::string_view kConversion = "conversion";
inline constexpr std::string_view kSaveSrcFile = "save_src_file";
inline constexpr std::string_view kSrcCtrlWidth = "src_ctrl_width";
inline constexpr std::string_view kSrcCtrlHeight = "src_ctrl_height";
inline constexpr std::string_view kCtrlDx = "ctrl_dx";
inline constexpr std::string_view kCtrlDy = "ctrl_dy";
inline constexpr std::string_view kCtrlWidth = "ctrl_width";
inline constexpr std::string_view kCtrlHeight = "ctrl_height";
inline constexpr std::string_view kCtrlCx = "ctrl_cx";
inline constexpr std::string_view kCtrlCy = "ctrl_cy";
inline constexpr std::string_view kClipX = "clip_x";
inline constexpr std::string_view kClipY = "clip_y";
inline constexpr std::string_view kClipCx = "clip_cx";
inline constexpr std::string_view kClipCy = "clip_cy";
inline constexpr std::string_view kClipScale = "clip_scale";
inline constexpr std::string_view kOutFile = "out_file";

// Values of "conversion".
inline constexpr std::string_view kConvAcad = "acad";  // a drawing exported by the AutoCAD conversion
inline constexpr std::string_view kConvTmp = "tmp";    // the first pass of the metafile conversion

// Children: callout candidates and legend entries.
inline constexpr std::string_view kAcadNote = "acad_note";
inline constexpr std::string_view kMfNote = "mf_note";
inline constexpr std::string_view kX = "x";
inline constexpr std::string_view kY = "y";
inline constexpr std::string_view kWidth = "width";
inline constexpr std::string_view kHeight = "height";
inline constexpr std::string_view kText = "text";
inline constexpr std::string_view kDescription = "description";
inline constexpr std::string_view kLegendName = "name";
inline constexpr std::string_view kLegendPosition = "position";
}  // namespace conv
