// The schema editor's computations that need no window: which callouts the
// list shows, how a drop creates a callout, which product moves the tree
// accepts, how the list sorts, where a sheet's picture lies, and the texts
// of the editor's questions.
#pragma once

#include "outside/plotboard/tkdiagram.h"

#include <string>
#include <vector>

class TXMLElement;

// The callout-style buttons of the toolbar, in toolbar order.
enum class TNoteStyleBtn { Square, Round, SquareWithArrow, RoundWithArrow, StraightWithArrow };
// The arrow-end button that is down (all may be up).
enum class TNoteArrowBtn { None, Square, Straight, Pointed };

// What a drop on a diagram creates.
struct TDropNoteStyle {
    bool isArea = true;
    AreaNoteStyle style = ansSquare;  // the area's style or the leader's frame kind
    AreaNoteStyle arrowStyle = ansSquare;
    bool endFlag = true;
};
TDropNoteStyle DropNoteStyle(TNoteStyleBtn style, TNoteArrowBtn arrow);

// Size of a dropped area and the offset of a dropped leader's text from its arrow point.
inline constexpr int kDropAreaSize = 50;
inline constexpr int kDropLeaderOffset = 50;

// The direct "note" children of the product on the sheet with the ID, or
// with no sheet at all, in document order.
std::vector<TXMLElement*> ListedNotes(const TXMLElement* product, const std::string& sheetId);

// May the product become the last sub-product of the target (nil: a
// top-level product of the root)? Not onto itself, its own parent or one of
// its descendants.
bool CanMoveProduct(const TXMLElement* product, const TXMLElement* target, const TXMLElement* root);

// The list's order of two callout captions (Windows-1251): locale-aware and
// case-sensitive, reversed when not ascending. Negative, 0 or positive.
int CompareNoteCaptions(const std::string& a, const std::string& b, bool ascending);

// The full path of a sheet's picture in the source folder, or empty when the
// sheet names none, names one outside that folder, or holds a NUL (the file
// opened would not be the one checked).
std::string SheetPicturePath(const std::string& srcDir, const std::string& picFile);

// The deepest nesting of products that the product tree shows; a schema
// nested deeper is refused with ProductDepthError.
inline constexpr int kMaxProductDepth = 1000;
std::string ProductDepthError(int depth);

// Texts of the editor (Windows-1251).
std::string RemoveProductQuestion();
std::string RemoveNoteQuestion();
std::string RemoveSheetQuestion(const std::string& caption);
std::string DeletionCaption();
