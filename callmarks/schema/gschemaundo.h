// Undo and redo of the editor window's changes. A change is recorded as the
// schema before and after it (the element tree's text and the order of the
// sheet pages, which the document does not hold); a callout moved or resized
// on a diagram is recorded as its placement alone, so that undoing the
// commonest change does not rebuild the window.
#pragma once

#include <QUndoCommand>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TXMLElement;

struct TSchemaSnapshot {
    std::string text;                     // SaveXMLToString of the root
    std::vector<std::string> sheetOrder;  // sheet ids in page order
    bool operator==(const TSchemaSnapshot&) const = default;
};

// Replaces the element's attributes and children with those of the element
// written in the text, keeping the element itself (its owner and parent stay).
// Raises the element tree's errors for text that does not parse; the element
// is then unchanged.
void RestoreElementFromText(TXMLElement* element, const std::string& text);

// A change that rebuilds the window: undo restores the snapshot before it,
// redo the snapshot after it. The first redo (from QUndoStack::push) does
// nothing, the change having been made already.
class TSnapshotCommand : public QUndoCommand {
public:
    using TRestore = std::function<void(const TSchemaSnapshot&)>;
    TSnapshotCommand(const QString& label, TSchemaSnapshot before, TSchemaSnapshot after, TRestore restore);
    void undo() override;
    void redo() override;

private:
    TSchemaSnapshot FBefore;
    TSchemaSnapshot FAfter;
    TRestore FRestore;
    bool FDone = true;
};

// A callout's "position" attribute set from one value to another; nullopt
// stands for an attribute that was not there. The callout is named by its
// place in the tree, which the changes around it on the stack restore.
class TPlacementCommand : public QUndoCommand {
public:
    using TApply = std::function<void(const std::vector<int>& notePath, const std::optional<std::string>& placement)>;
    TPlacementCommand(const QString& label, std::vector<int> notePath, std::optional<std::string> before, std::string after,
                      TApply apply);
    void undo() override;
    void redo() override;

private:
    std::vector<int> FNotePath;  // child indices from the root
    std::optional<std::string> FBefore;
    std::string FAfter;
    TApply FApply;
    bool FDone = true;
};

// A product taken out of its parent: undo puts its text back at its index,
// redo takes it out again. Only that subtree is rebuilt in the window, so
// that removing one product from a large schema undoes at once.
class TProductRemovalCommand : public QUndoCommand {
public:
    using TInsert = std::function<void(const std::vector<int>& parentPath, int index, const std::string& text)>;
    using TRemove = std::function<void(const std::vector<int>& parentPath, int index)>;
    TProductRemovalCommand(const QString& label, std::vector<int> parentPath, int index, std::string text,
                           TInsert insert, TRemove remove);
    void undo() override;
    void redo() override;

private:
    std::vector<int> FParentPath;
    int FIndex;
    std::string FText;  // SaveXMLToString of the product
    TInsert FInsert;
    TRemove FRemove;
    bool FDone = true;
};

// One element's attributes, in order.
using TAttributeList = std::vector<std::pair<std::string, std::string>>;
TAttributeList AttributesOf(const TXMLElement* element);
void SetAttributes(TXMLElement* element, const TAttributeList& attributes);

// A dialog's change of one element's attributes (a product, a callout):
// undo and redo set them and refresh that element's texts alone.
class TAttributesCommand : public QUndoCommand {
public:
    using TApply = std::function<void(const std::vector<int>& path, const TAttributeList& attributes)>;
    TAttributesCommand(const QString& label, std::vector<int> path, TAttributeList before, TAttributeList after,
                       TApply apply);
    void undo() override;
    void redo() override;

private:
    std::vector<int> FPath;
    TAttributeList FBefore;
    TAttributeList FAfter;
    TApply FApply;
    bool FDone = true;
};
