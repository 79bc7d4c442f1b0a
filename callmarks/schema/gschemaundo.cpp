/*
 * Turns places in the element tree into child-index paths and back, and replays recorded changes
 * through the callback each command was given. Elements to remove are resolved before the tree
 * changes and inserted ones are fresh copies, so each path is used on the tree it describes. Undo
 * passes the old state to the callback, redo the new one. QUndoStack calls redo as soon as a
 * command is pushed, so each command swallows that first call: the change is already made.
 */
#include "callmarks/schema/gschemaundo.h"

#include "groundkit/xmlunit.h"

#include <algorithm>
#include <memory>
#include <utility>

TElementPath ElementPath(const TXMLElement* element)
{
    // Indices are gathered from the element upwards, then reversed: the second child of the root's
    // first child gives {1, 0}, turned into {0, 1}. The root and a null element both give an empty
    // path.
    TElementPath path;
    for (const TXMLElement* e = element; e && e->Parent(); e = e->Parent()) path.push_back(e->Parent()->IndexOf(e));
    std::reverse(path.begin(), path.end());
    return path;
}

TXMLElement* ElementAt(TXMLElement* root, const TElementPath& path)
{
    TXMLElement* e = root;
    for (int i : path) {
        if (!e || i < 0 || i >= e->Count()) return nullptr;
        e = e->Items(i);
    }
    return e;
}

TSubtree SubtreeOf(const TXMLElement* element)
{
    return {ElementPath(element), std::shared_ptr<const TXMLElement>(element->Clone(false))};
}

bool TSubtree::operator==(const TSubtree& other) const
{
    // Both copies are compared as XML text, which costs time on a large subtree; a differing path
    // skips it.
    return path == other.path && SaveXMLToString(element.get()) == SaveXMLToString(other.element.get());
}

std::vector<TXMLElement*> InsertSubtrees(TXMLElement* root, const std::vector<TSubtree>& subtrees)
{
    std::vector<TXMLElement*> made;
    made.reserve(subtrees.size());
    for (const TSubtree& s : subtrees) {
        TXMLElement* parent = s.path.empty() ? nullptr : ElementAt(root, TElementPath(s.path.begin(), s.path.end() - 1));
        const int index = s.path.empty() ? -1 : s.path.back();
        // An index equal to Count appends. With one child in the root, {2} fits only once {0} has
        // gone in. A place that does not fit yields nullptr, keeping the result parallel to the
        // input.
        if (!parent || !s.element || index < 0 || index > parent->Count()) {
            made.push_back(nullptr);
            continue;
        }
        TXMLElement* copy = s.element->Clone(false).release();
        parent->Insert(copy, index);
        made.push_back(copy);
    }
    return made;
}

std::vector<TXMLElement*> ResolveSubtrees(TXMLElement* root, const std::vector<TSubtree>& subtrees)
{
    std::vector<TXMLElement*> found;
    found.reserve(subtrees.size());
    // An empty path means the root, which ElementAt would return; nullptr here keeps the root out
    // of what is taken out.
    for (const TSubtree& s : subtrees) found.push_back(s.path.empty() ? nullptr : ElementAt(root, s.path));
    return found;
}

TPlacementCommand::TPlacementCommand(const QString& label, std::vector<int> notePath, std::optional<std::string> before,
                                     std::string after, TApply apply)
    : QUndoCommand(label),
      FNotePath(std::move(notePath)),
      FBefore(std::move(before)),
      FAfter(std::move(after)),
      FApply(std::move(apply))
{
}

void TPlacementCommand::undo() { FApply(FNotePath, FBefore); }

void TPlacementCommand::redo()
{
    if (FDone) {
        FDone = false;
        return;
    }
    FApply(FNotePath, FAfter);
}

TAttributeList AttributesOf(const TXMLElement* element)
{
    TAttributeList list;
    const TXMLAttributes& a = element->Attributes();
    for (int i = 0; i < a.Count(); ++i) list.emplace_back(a.NameView(i), a.ValueView(i));
    return list;
}

void SetAttributes(TXMLElement* element, const TAttributeList& attributes)
{
    // Cleared first, so that names missing from the list disappear and the order becomes that of
    // the list.
    element->Attributes().Clear();
    for (const auto& [name, value] : attributes) element->Attributes().SetFAttr(name, value);
}

TAttributesCommand::TAttributesCommand(const QString& label, std::vector<int> path, TAttributeList before,
                                       TAttributeList after, TApply apply)
    : QUndoCommand(label),
      FPath(std::move(path)),
      FBefore(std::move(before)),
      FAfter(std::move(after)),
      FApply(std::move(apply))
{
}

void TAttributesCommand::undo() { FApply(FPath, FBefore); }

void TAttributesCommand::redo()
{
    if (FDone) {
        FDone = false;
        return;
    }
    FApply(FPath, FAfter);
}

TStructureCommand::TStructureCommand(const QString& label, TStructureChange change, TApply apply)
    : QUndoCommand(label), FChange(std::move(change)), FApply(std::move(apply))
{
}

void TStructureCommand::undo() { FApply(FChange.added, FChange.removed, FChange.rootBefore, FChange.orderBefore); }

void TStructureCommand::redo()
{
    if (FDone) {
        FDone = false;
        return;
    }
    FApply(FChange.removed, FChange.added, FChange.rootAfter, FChange.orderAfter);
}

TProductMoveCommand::TProductMoveCommand(const QString& label, TProductMove move, TApply apply)
    : QUndoCommand(label), FMove(std::move(move)), FApply(std::move(apply))
{
}

void TProductMoveCommand::undo() { FApply(FMove.toParent, FMove.toIndex, FMove.fromParent, FMove.fromIndex); }

void TProductMoveCommand::redo()
{
    if (FDone) {
        FDone = false;
        return;
    }
    FApply(FMove.fromParent, FMove.fromIndex, FMove.toParent, FMove.toIndex);
}
