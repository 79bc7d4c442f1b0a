#include "callmarks/illustration/convparamsunit.h"

#include "platform/text.h"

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
    const std::string trimmed = platform::Trim(text);
    if (trimmed.empty() || !FCreateNotes) return false;
    if (FTextRule == -1) return true;
    if (FTextRule == 0) {
        for (char c : trimmed)
            if (!FCharSet.Contains(static_cast<unsigned char>(c))) return false;
        return true;
    }
    return static_cast<long long>(trimmed.size()) <= FTextRule;
}
