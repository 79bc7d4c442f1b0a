// Undo and redo of the editor window's changes. Each change is recorded as
// what it touched alone (the subtrees it put in or took out, the attributes
// it set, the product it moved, the order of the sheet pages, which the
// document does not hold), so that an undo rebuilds only what those show and
// stays within a frame on a large schema.
#pragma once

#include <QUndoCommand>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TXMLElement;

// Where an element stands: its child indices from the root.
using TElementPath = std::vector<int>;
TElementPath ElementPath(const TXMLElement* element);
// The element at the path, or nullptr when the tree has none there.
TXMLElement* ElementAt(TXMLElement* root, const TElementPath& path);

// An element, its subtree and where it stands. The copy is kept parentless
// and never changed; it is copied again to be put in, so that the stack never
// shares an element with the tree.
struct TSubtree {
    TElementPath path;
    std::shared_ptr<const TXMLElement> element;
    // The same place and the same text.
    bool operator==(const TSubtree& other) const;
};
TSubtree SubtreeOf(const TXMLElement* element);
// Puts copies of the elements in at their places, in document order (the
// order of the paths), so that each path holds when its turn comes; returns
// them in the same order (nullptr where a parent is missing).
std::vector<TXMLElement*> InsertSubtrees(TXMLElement* root, const std::vector<TSubtree>& subtrees);
// The elements at the paths, looked up before any of them is taken out.
std::vector<TXMLElement*> ResolveSubtrees(TXMLElement* root, const std::vector<TSubtree>& subtrees);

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

// A change of the schema's structure: the elements it took out (their paths
// as they stood before it) and put in (their paths after it), the root's
// attributes (its ID counter) and the order of the sheet pages. Subtrees are
// listed in document order and none lies inside another.
struct TStructureChange {
    std::vector<TSubtree> removed;
    std::vector<TSubtree> added;
    TAttributeList rootBefore;
    TAttributeList rootAfter;
    std::vector<std::string> orderBefore;  // sheet ids in page order
    std::vector<std::string> orderAfter;
};

// Undo takes out what the change put in and puts back what it took out; redo
// the other way round.
class TStructureCommand : public QUndoCommand {
public:
    using TApply = std::function<void(const std::vector<TSubtree>& remove, const std::vector<TSubtree>& insert,
                                      const TAttributeList& rootAttributes, const std::vector<std::string>& sheetOrder)>;
    TStructureCommand(const QString& label, TStructureChange change, TApply apply);
    void undo() override;
    void redo() override;

private:
    TStructureChange FChange;
    TApply FApply;
    bool FDone = true;
};

// A product moved to another parent (a drag and drop in the tree). Each
// parent is named by its path in the tree in which it holds the product;
// both paths also hold in the tree without the product, where the new
// parent is to be looked up.
struct TProductMove {
    TElementPath fromParent;
    int fromIndex = 0;
    TElementPath toParent;
    int toIndex = 0;
};

class TProductMoveCommand : public QUndoCommand {
public:
    using TApply = std::function<void(const TElementPath& parent, int index, const TElementPath& newParent, int newIndex)>;
    TProductMoveCommand(const QString& label, TProductMove move, TApply apply);
    void undo() override;
    void redo() override;

private:
    TProductMove FMove;
    TApply FApply;
    bool FDone = true;
};

// Changes the window makes while one is recorded are part of it: the
// window's edit depth, raised for the scope's life.
class TEditScope {
public:
    explicit TEditScope(int& depth) : depth_(depth) { ++depth_; }
    ~TEditScope() { --depth_; }
    TEditScope(const TEditScope&) = delete;
    TEditScope& operator=(const TEditScope&) = delete;

private:
    int& depth_;
};
