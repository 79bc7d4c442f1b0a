/*
 * Stores the conversion options untested through SetUp and interprets them only on reading, when
 * the getters map colour and scale and ValidateText applies the text rule to a trimmed view.
 */
#include "callmarks/illustration/convparamsunit.h"


namespace {

// The text without the blanks (bytes up to the space) at either end, as
// platform::Trim cuts them, without a copy: every text record is looked at.
std::string_view TrimmedView(std::string_view s)
{
    // The casts matter where char is signed: a byte such as 0xC0 would otherwise be negative and
    // be cut as a blank.
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    return s.substr(b, e - b);
}

}  // namespace

TPermissibleCharSet TPermissibleCharSet::Of(std::string_view chars)
{
    TPermissibleCharSet set;
    for (char c : chars) set.Include(static_cast<unsigned char>(c));
    return set;
}

TConversionSettings::TConversionSettings()
{
    SetUp(cpDefault, 100, true, -1, {});
}

void TConversionSettings::SetUp(int32_t colorProperty, int32_t scale, bool createNotes, int32_t textRule,
                                std::string_view chars)
{
    FColorProperty = colorProperty;
    FScale = scale;
    FCreateNotes = createNotes;
    FTextRule = textRule;
    FCharSet = TPermissibleCharSet::Of(chars);
    // Trimming removes blanks only at the ends, so without the space here rule 0 would refuse "A
    // B" even with chars "AB".
    FCharSet.Include(' ');
}

TGColorProperty TConversionSettings::GetColorProperty() const
{
    switch (FColorProperty) {
    case cpGray: return cpGray;
    case cpInvert: return cpInvert;
    case cpInvertGray: return cpInvertGray;
    default: return cpDefault;
    }
}

double TConversionSettings::GetScaleProperty() const
{
    return FScale / 100.0;
}

bool TConversionSettings::ValidateText(std::string_view text) const
{
    const std::string_view trimmed = TrimmedView(text);
    if (trimmed.empty() || !FCreateNotes) return false;
    if (FTextRule == -1) return true;
    if (FTextRule == 0) {
        for (char c : trimmed)
            if (!FCharSet.Contains(static_cast<unsigned char>(c))) return false;
        return true;
    }
    // The size is in bytes after trimming, inner line breaks included: "AB\r\nCD\r\n" counts as 6.
    // A negative rule other than -1 refuses every text.
    return static_cast<long long>(trimmed.size()) <= FTextRule;
}
