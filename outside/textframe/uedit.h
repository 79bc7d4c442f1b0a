// Editing operations on documents.
#pragma once

#include "outside/textframe/udocument.h"

struct TUEdit {
    // Character attributes (font, size, styles, colour, link; with markup the
    // markup name and the reference as well).
    static void CopyAttrs(TUChars* destination, const TUChars* source, bool markup);
    static void CopyParaAttrs(TUParagraph* destination, const TUParagraph* source);
    static std::shared_ptr<TUEop> CreateDefaultEOP(const std::string& style, double fontSize,
                                                   const std::string& fontName);
    // The fragment after this one in its paragraph, or null.
    static TUObject* GetNextFragment(const TUObject* fragment);
    static bool IsEop(const TUObject* fragment);
};
