#include "callmarks/schema/gschemaundo.h"

#include "groundkit/xmlunit.h"

#include <memory>
#include <utility>

void RestoreElementFromText(TXMLElement* element, const std::string& text)
{
    std::unique_ptr<TXMLElement> fresh = LoadXMLFromString(text);
    if (!fresh) return;
    element->ClearChildren();
    element->Attributes().Assign(fresh->Attributes());
    element->SetFElementName(fresh->ElementNameView());
    while (fresh->Count() > 0) element->MoveHere(fresh->Items(0));
}

TSnapshotCommand::TSnapshotCommand(const QString& label, TSchemaSnapshot before, TSchemaSnapshot after,
                                   TRestore restore)
    : QUndoCommand(label), FBefore(std::move(before)), FAfter(std::move(after)), FRestore(std::move(restore))
{
}

void TSnapshotCommand::undo() { FRestore(FBefore); }

void TSnapshotCommand::redo()
{
    if (FDone) {
        FDone = false;
        return;
    }
    FRestore(FAfter);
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

TProductRemovalCommand::TProductRemovalCommand(const QString& label, std::vector<int> parentPath, int index,
                                               std::string text, TInsert insert, TRemove remove)
    : QUndoCommand(label),
      FParentPath(std::move(parentPath)),
      FIndex(index),
      FText(std::move(text)),
      FInsert(std::move(insert)),
      FRemove(std::move(remove))
{
}

void TProductRemovalCommand::undo() { FInsert(FParentPath, FIndex, FText); }

void TProductRemovalCommand::redo()
{
    if (FDone) {
        FDone = false;
        return;
    }
    FRemove(FParentPath, FIndex);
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
