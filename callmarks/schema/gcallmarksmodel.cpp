/*
 * Decides questions of the schema editor from elements and strings alone, so that the answers do
 * not depend on a window. Each function works on its arguments and keeps no state between calls.
 * Refusals come back as plain values: an empty list, false or an empty path.
 */
#include "callmarks/schema/gcallmarksmodel.h"

#include "callmarks/schema/schemadocument.h"
#include "groundkit/xmlunit.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QString>

TDropNoteStyle DropNoteStyle(TNoteStyleBtn style, TNoteArrowBtn arrow)
{
    TDropNoteStyle r;
    switch (style) {
    // The two area styles return at once with isArea still true, so the arrow button has no
    // influence on them.
    case TNoteStyleBtn::Square: r.style = ansSquare; return r;
    case TNoteStyleBtn::Round: r.style = ansRound; return r;
    case TNoteStyleBtn::SquareWithArrow: r.style = ansSquare; break;
    case TNoteStyleBtn::RoundWithArrow: r.style = ansRound; break;
    case TNoteStyleBtn::StraightWithArrow: r.style = ansPlain; break;
    }
    r.isArea = false;
    // Straight and Pointed share the plain arrow style and differ in endFlag: Straight gives
    // ansPlain with true, Pointed ansPlain with false. Square and None both give ansSquare with
    // true.
    r.arrowStyle = (arrow == TNoteArrowBtn::Straight || arrow == TNoteArrowBtn::Pointed) ? ansPlain : ansSquare;
    r.endFlag = arrow != TNoteArrowBtn::Pointed;
    return r;
}

std::vector<TXMLElement*> ListedNotes(const TXMLElement* product, const std::string& sheetId)
{
    std::vector<TXMLElement*> notes;
    if (!product) return notes;
    for (int i = 0; i < product->Count(); ++i) {
        TXMLElement* child = product->Items(i);
        if (child->ElementNameView() != kNoteElem) continue;
        const std::string_view ref = child->Attributes().AttrView(kSheetRefAttr);
        if (ref.empty() || ref == sheetId) notes.push_back(child);
    }
    return notes;
}

bool CanMoveProduct(const TXMLElement* product, const TXMLElement* target, const TXMLElement* root)
{
    if (!product) return false;
    if (target == product) return false;
    const TXMLElement* newParent = target ? target : root;
    // A null target stands for the root, so a top-level product dropped on empty space already has
    // that parent and is refused.
    if (newParent == product->Parent()) return false;
    return !(target && XMLIsChildOf(product, target));
}

int CompareNoteCaptions(const std::string& a, const std::string& b, bool ascending)
{
    const int c = QString::localeAwareCompare(platform::ToQString(a), platform::ToQString(b));
    // Equal captions give 0 in both directions, which lets a stable sort keep their order.
    return ascending ? c : -c;
}

std::string SheetPicturePath(const std::string& srcDir, const std::string& picFile)
{
    // The name comes from the document: it must name a file inside the folder.
    if (picFile.empty() || picFile.find('\0') != std::string::npos) return {};
    const std::string name = platform::ExtractFileName(picFile);
    // A folder part makes the extracted name differ from the whole: "pics/a.bmp" yields "a.bmp"
    // and is refused. The two dot names pass that comparison and need their own test.
    if (name != picFile || name == "." || name == ".." || picFile.find('\\') != std::string::npos) return {};
    return platform::IncludeTrailingPathDelimiter(srcDir) + name;
}

std::string ProductDepthError(int depth)
{
    return platform::FromUtf8("Изделия схемы вложены на ") + std::to_string(depth) +
           platform::FromUtf8(" уровней, окно показывает не больше ") + std::to_string(kMaxProductDepth) + ".";
}

std::string RemoveProductQuestion()
{
    return platform::FromUtf8("Вы действительно желаете удалить указанный узел?");
}

std::string RemoveNoteQuestion()
{
    return platform::FromUtf8("Вы действительно желаете удалить указанную выноску?");
}

std::string RemoveSheetQuestion(const std::string& caption)
{
    // The sheet is named, so that the user sees which one goes; the removal
    // can be undone now, so the question no longer says otherwise.
    const std::string lineBreak = "\n\r";
    // The texts are converted from UTF-8 piece by piece, while the bullet is written directly as
    // its Windows-1251 byte.
    return platform::FromUtf8("Удалить лист \"") + caption + platform::FromUtf8("\" вместе с его выносками?") +
           lineBreak + lineBreak + "\x95" + platform::FromUtf8(" Чтобы удалить лист, нажмите кнопку \"ОК\".") +
           lineBreak + "\x95" + platform::FromUtf8(" Чтобы отменить удаление, нажмите кнопку \"Отмена\".");
}

std::string DeletionCaption() { return platform::FromUtf8("Удаление"); }
