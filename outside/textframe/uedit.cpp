/*
 * Copies formatting between fragments and between paragraphs, and answers small questions about a
 * fragment, without state of its own. The copying methods leave the content, that is the text and
 * the fragment lists, as it is, and do nothing when either side is null.
 */
#include "outside/textframe/uedit.h"

void TUEdit::CopyAttrs(TUChars* destination, const TUChars* source, bool markup)
{
    if (!destination || !source) return;
    destination->fontName = source->fontName;
    destination->fontSize = source->fontSize;
    destination->bold = source->bold;
    destination->italic = source->italic;
    destination->underline = source->underline;
    destination->color = source->color;
    destination->linkTarget = source->linkTarget;
    // These two tell which template fragment it is rather than how it looks, so they are copied on
    // request.
    if (markup) {
        destination->markupName = source->markupName;
        destination->reference = source->reference;
    }
}

void TUEdit::CopyParaAttrs(TUParagraph* destination, const TUParagraph* source)
{
    if (!destination || !source) return;
    destination->margin = source->margin;
    destination->align = source->align;
    destination->spaceBefore = source->spaceBefore;
    destination->spaceAfter = source->spaceAfter;
}

std::shared_ptr<TUEop> TUEdit::CreateDefaultEOP(const std::string& style, double fontSize, const std::string& fontName)
{
    auto eop = std::make_shared<TUEop>();
    eop->style = style;
    eop->fontSize = fontSize;
    eop->fontName = fontName;
    return eop;
}

TUObject* TUEdit::GetNextFragment(const TUObject* fragment)
{
    TUObjectList* list = fragment ? fragment->List() : nullptr;
    if (!list) return nullptr;
    // For the last fragment next equals Count, which gives null.
    const int next = list->IndexOf(fragment) + 1;
    return next < list->Count() ? list->Item(next) : nullptr;
}

bool TUEdit::IsEop(const TUObject* fragment) { return fragment && fragment->Kind() == TUKind::Eop; }
