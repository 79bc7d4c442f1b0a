/*
 * Turns a catalogue section into a tree of rows and cells. Open reads the definition, then Load
 * gathers the structure and the item files under one root element, SetHeader makes the columns and
 * FillVirtualTree the rows. TreeInitNode pairs structure entries with items by id through the
 * index and links each paired entry back to its node, which is how SelectItem finds a row. Nodes
 * and columns hold plain pointers into the root and the definition, so they have to be cleared
 * before those are freed.
 */
#include "shelfview/zep_catalogue_viewer.h"

#include "groundkit/xmlunit.h"
#include "groundkit/zep_progressmanager.h"
#include "platform/exceptions.h"
#include "platform/modal.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shelfview/zep_catalogue_debugdlg.h"
#include "shelfview/zep_catalogue_tree.h"
#include "shelfview/zep_catalogue_utils.h"
#include "shelfview/zep_catalogue_viewer_linkselectdlg.h"

#include <QHeaderView>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace {

// A null element reads as an empty string, so callers can pass the result of a search without a
// check.
std::string Attr(const TXMLElement* element, std::string_view name)
{
    return element ? element->Attributes().GetFAttr(name) : std::string();
}

// The file a file value names inside its item's folder, or empty when the
// name would lead out of it (an absolute name, a drive, or a ".." part).
std::string ItemFile(const std::string& dir, std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!name.empty() && name.front() == '/') return {};
    // Refuses C:/x and also C:x, which is relative to a drive's current folder.
    if (name.size() >= 2 && name[1] == ':') return {};
    size_t start = 0;
    // Compares whole parts. For a/../b the first pass looks at "a" (0 to 1), the second at ".." (2
    // to 4) and refuses the name, while a..b is one part and passes. The last part ends at the
    // name's size, which puts start past it and ends the loop.
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0) return {};
        start = end + 1;
    }
    return platform::IncludeTrailingPathDelimiter(dir) + name;
}

}  // namespace

TZEPCatalogueViewer::TZEPCatalogueViewer(QWidget* owner) : QWidget(owner), FTree(new TCatalogueTree(this))
{
    FTree->setObjectName("MainTree");
    FTree->setGeometry(0, 0, 300, 200);
    FTree->SetIncrementalSearchTimeout(2500);
    FTree->setRootIsDecorated(true);
    FFont = FTree->font();
    // Nodes store no cell text. It is made on request from the column's definition element and the
    // node's item, so both have to live as long as the tree can ask.
    FTree->Model()->CellText = [this](const TCatalogueNode* node, int column) {
        return DoGetText(ColumnDefinition(column), node->item, nullptr);
    };
    FTree->OnBeforeCellPaint = [this](QPainter* p, TCatalogueNode* n, int c, const QRect& r) { TreeBeforeCellPaint(p, n, c, r); };
    FTree->OnCompareNodes = [this](TCatalogueNode* a, TCatalogueNode* b, int c) { return TreeCompareNodes(a, b, c); };
    // The texts TreeCompareNodes compares, each made once per sort.
    FTree->OnSortKey = [this](TCatalogueNode* node, int column) { return CompareText(node, column); };
    FTree->OnDrawNode = [this](QPainter* p, TCatalogueNode* n, int c, const QRect& r) { TreeDrawNode(p, n, c, r); };
    FTree->OnFocusChanged = [this](TCatalogueNode* n, int c) { TreeFocusChanged(n, c); };
    FTree->OnHeaderClick = [this](int c) { TreeHeaderClick(c); };
    FTree->OnIncrementalSearch = [this](TCatalogueNode* n, const QString& t) { return TreeIncrementalSearch(n, t); };
    FTree->OnInitChildren = [this](TCatalogueNode* n, int& count) { TreeInitChildren(n, count); };
    FTree->OnInitNode = [this](TCatalogueNode* p, TCatalogueNode* n, unsigned& s) { TreeInitNode(p, n, s); };
    FTree->OnKeyDown = [this](int& key, Qt::KeyboardModifiers shift) { TreeKeyDown(key, shift); };
    FTree->OnMouseDown = [this] { TreeMouseDown(); };
    FTree->OnDblClick = [this] { TreeDblClick(); };
    // Focus given to the viewer goes to the tree, where the key handling is attached.
    setFocusProxy(FTree);
    setGeometry(0, 0, 300, 200);
}

TZEPCatalogueViewer::~TZEPCatalogueViewer()
{
    Close();
    // The hook lives outside the class and holds one owner at a time. Another viewer opened since
    // has put itself there, and its hook must stay.
    if (OnGetLinkText.object == this) OnGetLinkText = {};
}

// ---------------------------------------------------------------------------
// Opening and closing

bool TZEPCatalogueViewer::Open(const IPDatabaseRef& database, const std::shared_ptr<IPSection>& section,
                               const std::string& folder, TXMLElement* codification, const IPNodeRef& document,
                               bool showProgress)
{
    // Comes before the checks, so a call that fails still leaves the earlier catalogue closed.
    Close();
    FDocument = document;
    if (!database || !section || !platform::DirectoryExists(folder)) return false;
    FSection = section;
    std::unique_ptr<TXMLElement> definition;
    try {
        definition = LoadXMLFromFile(platform::IncludeTrailingPathDelimiter(folder) + "catalog.xml");
    } catch (const platform::Exception&) {
        definition.reset();  // damaged: as unreadable
    }
    // One test for four cases: no file, a damaged file, another root element, and a definition
    // without any attributes.
    if (!definition || definition->ElementNameView() != "definition" || definition->Count() == 0) {
        platform::MessageDlg(platform::FromUtf8("Для данного каталога не определен или определен не полностью шаблон. "
                                                "Просмотр невозможен"),
                             platform::MsgDlgType::Error, platform::mbOK, platform::FromUtf8("Ошибка"));
        return false;
    }
    FDefinition = std::move(definition);
    FCodification = codification;
    Codification = codification;
    // The owner is stored beside the function so that the destructor can tell whether the hook is
    // still this viewer's.
    OnGetLinkText = {this, [this](std::string link, std::string& text) { DoGetLinkText(link, text); }};
    try {
        Load(section, showProgress);
        ClearTree();
        SetHeader();
        FillVirtualTree();
        FTree->setVisible(true);
    } catch (...) {
        // Not opened: nothing of the catalogue stays shown or held.
        ClearTree();
        FTree->ClearColumns();
        FIndex.Clear();
        FRoot.reset();
        FDefinition.reset();
        FIllustrations.clear();
        FCodification = nullptr;
        Codification = nullptr;
        throw;
    }
    // Set only after every step has succeeded. Close returns at once while this is false, which is
    // why the handler above does its own clearing.
    FOpened = true;
    return true;
}

// Child 0 of the section is looked at only for illustrations; item documents are sought from child
// 1 on. Items that can't be used are passed over without a message, so the root may hold fewer
// items than the section has documents.
void TZEPCatalogueViewer::Load(const std::shared_ptr<IPSection>& section, bool showProgress)
{
    const int count = section->GetChildCount();
    std::unique_ptr<TZEPProgressManager> progress;
    if (showProgress) {
        progress = CreateProgressManager(psProgress, platform::FromUtf8("Подождите. Идет загрузка каталога ..."), nullptr, {});
        // The highest index the item loop reaches: with 5 children it runs from 1 to 4.
        progress->SetMaxProgress(count - 1);
        progress->Show();
    }
    FIllustrations.clear();
    if (count > 0) {
        const IPNodeRef data = section->GetChild(0);
        // Both the interface and the name must fit; otherwise the list of illustrations stays
        // empty.
        if (IIs(data, IID_IPSection) && data->GetName() == "#CatalogueData") {
            const IPNodeRef pictures = GetIPNodeChildByName(data, "#CatalogueIllustrations", IID_IPSection);
            for (int i = 0, n = pictures ? pictures->GetChildCount() : 0; i < n; ++i) {
                const IPNodeRef child = pictures->GetChild(i);
                // The document interface is needed only to test the kind; the list keeps the
                // store's node itself.
                if (const auto picture = AsDocument(child); picture && picture->GetKind() == 2) FIllustrations.push_back(child);
            }
        }
    }

    FRoot = std::make_unique<TXMLElement>();
    FRoot->SetFElementName("catalogue");
    TXMLElement* given = section->GetStructure();
    // A copy, because the element is renamed, given an attribute and later linked to tree nodes,
    // none of which may touch the store's own. A section without a structure gets an empty
    // element, so StructureOfRoot still finds one.
    std::unique_ptr<TXMLElement> structure = given ? given->Clone(false) : std::make_unique<TXMLElement>();
    structure->SetFElementName("structure");
    structure->Attributes().SetFAttr("catalogue_id", section->GetID());
    // The root takes over ownership, here and for each item below.
    FRoot->MoveHere(structure.release());

    for (int i = 1; i < count; ++i) {
        const auto document = AsDocument(section->GetChild(i));
        if (!document || document->GetKind() != 1) continue;
        const std::string dir = document->GetDocFolder();
        const std::string file = platform::IncludeTrailingPathDelimiter(dir) + "CatalogueItemMain.xml";
        // A missing file loads as nil: no separate look whether it exists.
        std::unique_ptr<TXMLElement> item;
        try {
            item = LoadXMLFromFile(file);
        } catch (const platform::Exception&) {
            continue;  // a damaged item file is skipped like a missing one
        }
        if (!item || item->ElementNameView() != "catalogue_item") continue;
        // Both values come from the store, not from the item file. The id is what structure
        // entries refer to by idref, and dir is where TreeDblClick looks for the item's files.
        item->Attributes().SetFAttr("item_id", document->GetID());
        item->Attributes().SetFAttr("dir", dir);
        FRoot->MoveHere(item.release());
        // Not reached for skipped children; the bar catches up at the next item that loads, since
        // it is given the index and not a step.
        if (progress) progress->SetProgress(i);
    }
    // Built after the last item has been moved in, because TreeInitNode and SelectItem find items
    // and entries only through it.
    FIndex.Build(FRoot.get());
}

void TZEPCatalogueViewer::Close()
{
    if (!FOpened) return;
    // The order matters: ClearTree still reads the structure entry of each node, so the root must
    // be alive here, and the column tags point into the definition, so the columns go before it.
    ClearTree();
    FTree->ClearColumns();
    FTree->setVisible(false);
    FSection.reset();
    FIndex.Clear();
    FDefinition.reset();
    FRoot.reset();
    FIllustrations.clear();
    FCodification = nullptr;
    FLastNode = nullptr;
    FCurrentColumn = -1;
    Codification = nullptr;
    FOpened = false;
}

void TZEPCatalogueViewer::ClearTree()
{
    // The structure's links to nodes die with the nodes.
    FTree->ForEachNode([](TCatalogueNode* node) {
        // A node unlinks an entry only if the entry still points to it; a link taken over by
        // another node is left to that node. Once unlinked, SelectItem finds no node and does
        // nothing instead of following a dead pointer.
        if (node->structure && node->structure->Data() == node) node->structure->SetData(nullptr);
    });
    FTree->ClearNodes();
    // Pointed to one of the nodes just freed, and TreeFocusChanged compares against it.
    FLastNode = nullptr;
}

TXMLElement* TZEPCatalogueViewer::StructureOfRoot() const
{
    return FRoot ? GetChildByName("structure", FRoot.get()) : nullptr;
}

// Gives null for a column out of range, including -1 for no focused column. ValueAssigned takes a
// null definition as no value, and TreeDblClick stops on it.
TXMLElement* TZEPCatalogueViewer::ColumnDefinition(int column) const
{
    const auto& columns = FTree->Model()->Columns();
    return column >= 0 && column < int(columns.size()) ? columns[size_t(column)].tag : nullptr;
}

// ---------------------------------------------------------------------------
// Rows and columns

void TZEPCatalogueViewer::SetHeader()
{
    if (!FDefinition) return;
    FTree->ClearColumns();
    std::vector<TCatalogueTreeModel::TColumn> columns;
    for (int i = 0; i < FDefinition->Count(); ++i) {
        TXMLElement* attribute = FDefinition->Items(i);
        // Column numbers are not positions in the definition. Of three attributes where the first
        // has tbused 1 and type 4, the second tbused 0 and the third tbused 1 and type 0, only the
        // first becomes a column. Go through ColumnDefinition to get from a column to its
        // attribute.
        if (attribute->ElementNameView() != "defattribute" || Attr(attribute, "tbused") != "1") continue;
        if (platform::StrToInt(Attr(attribute, "type")) == 0) continue;
        columns.push_back({attribute, platform::ToQString(Attr(attribute, "namer"))});
    }
    FTree->Model()->SetColumns(std::move(columns));
    for (int i = 0; i < FTree->Model()->columnCount(); ++i) FTree->setColumnWidth(i, 150);
}

void TZEPCatalogueViewer::FillVirtualTree()
{
    if (!FRoot) return;
    if (FShowStructure) {
        // Nested: the top nodes get their structure entry only, and TreeInitNode adds the item.
        if (TXMLElement* structure = StructureOfRoot())
            for (int i = 0; i < structure->Count(); ++i)
                if (structure->Items(i)->ElementNameView() == "item") FTree->AddTopNode(structure->Items(i), nullptr);
    } else {
        // Flat: the top nodes get their item only, and TreeInitNode looks for the structure entry.
        // The name test also leaves out the structure element, which is a child of the same root.
        for (int i = 0; i < FRoot->Count(); ++i)
            if (FRoot->Items(i)->ElementNameView() == "catalogue_item") FTree->AddTopNode(nullptr, FRoot->Items(i));
    }
    FTree->InitializeAll();
    FLastNode = nullptr;
    FCurrentColumn = -1;
    UpdatePopup();
}

// A top node arrives with either its entry or its item set, a deeper node with neither. The deeper
// one first takes the entry at its own index below the parent's entry; then whichever half is
// missing is looked up by id.
void TZEPCatalogueViewer::TreeInitNode(TCatalogueNode* parent, TCatalogueNode* node, unsigned& initialStates)
{
    initialStates = nsExpanded;
    if (!node->structure && !node->item) {
        TXMLElement* above = parent ? parent->structure : nullptr;
        // Without a parent entry, or with an index past its last child, the node stays empty and
        // gets only the expanded state.
        if (!above || node->index >= above->Count()) return;
        node->structure = above->Items(node->index);
    }
    // An entry with idref 7 gets the item whose item_id is 7; in the flat view the same match is
    // made from the item's side.
    if (node->structure && !node->item)
        node->item = FIndex.ByItemId(Attr(node->structure, "idref"));
    else if (node->item && !node->structure)
        node->structure = FIndex.ByIdref(Attr(node->item, "item_id"));
    // Only a complete pair is linked back and marked as having children. An entry whose item did
    // not load keeps a row without an item, and its sub-entries are not announced to the tree.
    if (node->structure && node->item) {
        node->structure->SetData(node);
        if (node->structure->Count() > 0) initialStates |= nsHasChildren;
    }
}

void TZEPCatalogueViewer::TreeInitChildren(TCatalogueNode* node, int& childCount)
{
    // Counts all sub-entries whatever their name, which has to agree with TreeInitNode taking them
    // by index. In the flat view the count stays as the tree passed it in, even where TreeInitNode
    // found an entry with children.
    if (FShowStructure && node->structure) childCount = node->structure->Count();
}

void TZEPCatalogueViewer::SetShowStructure(bool value)
{
    // Setting the same value again must not rebuild the tree, which would lose the focused row.
    if (value == FShowStructure) return;
    FShowStructure = value;
    FTree->setRootIsDecorated(value);
    ClearTree();
    // Without an open catalogue there is no root and this adds nothing; the flag then takes effect
    // at the next Open.
    FillVirtualTree();
    // The new rows come in the order of the elements, so the sorting has to be applied again.
    FTree->SortTree();
}

bool TZEPCatalogueViewer::ValueAssigned(TXMLElement* definition, TXMLElement* item)
{
    if (!definition || !item || item->ElementNameView() != "catalogue_item") return false;
    // Only the one element found for the id is tested. It must also carry the definition's type
    // and have a value child, so an attribute stored under another type counts as not assigned.
    TXMLElement* attribute = FindFirstXMLAttr("attr_id", Attr(definition, "id"), item);
    return attribute && attribute->ElementNameView() == "attribute" &&
           Attr(attribute, "attr_type") == Attr(definition, "type") && GetChildByName("value", attribute);
}

// ---------------------------------------------------------------------------
// Painting, sorting, searching

void TZEPCatalogueViewer::TreeBeforeCellPaint(QPainter* canvas, TCatalogueNode* node, int column, const QRect& cell)
{
    // Cells without a value get a grey ground. A column below 0 is taken as the first one, as in
    // CompareText.
    if (!ValueAssigned(ColumnDefinition(std::max(column, 0)), node ? node->item : nullptr))
        canvas->fillRect(cell, QColor(230, 230, 230));
}

void TZEPCatalogueViewer::TreeDrawNode(QPainter* canvas, TCatalogueNode* node, int column, const QRect& content)
{
    // The second flag is true for one cell of a selected row, the one in the focused column, and
    // not for the whole row.
    DoDrawNode(canvas, content, column == FTree->MainColumn(), FTree->IsSelected(node) && column == FTree->FocusedColumn(),
               FShowStructure, {}, ColumnDefinition(column), node ? node->item : nullptr, node ? node->structure : nullptr);
}

// Used both for the sort keys and by TreeCompareNodes, so the two can't disagree about a cell's
// text.
std::string TZEPCatalogueViewer::CompareText(TCatalogueNode* node, int column) const
{
    return platform::FromQString(DoGetText(ColumnDefinition(std::max(column, 0)), node ? node->item : nullptr, nullptr));
}

int TZEPCatalogueViewer::TreeCompareNodes(TCatalogueNode* node1, TCatalogueNode* node2, int column)
{
    // Numbers sort as text: "10" comes before "9", because '1' (49) is less than '9' (57).
    // Capitals likewise come before small Latin letters.
    const int order = CompareText(node1, column).compare(CompareText(node2, column));  // byte by byte, unsigned
    // The sort direction plays no part here; the tree holds it and has to apply it.
    return order < 0 ? -1 : order == 0 ? 0 : 1;
}

void TZEPCatalogueViewer::TreeHeaderClick(int column)
{
    // A click on the column already sorted by turns the direction round; a click on another one
    // makes that the sort column.
    if (column == FTree->SortColumn())
        FTree->SetSortDirection(FTree->SortDirection() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
    else
        FTree->SetSortColumn(column);
    FTree->SortTree();
}

int TZEPCatalogueViewer::TreeIncrementalSearch(TCatalogueNode* node, const QString& searchText)
{
    // With no focused column the search falls back to the sort column and leaves it focused for
    // the keys that follow.
    if (FTree->FocusedColumn() < 0) FTree->SetFocusedColumn(FTree->SortColumn());
    TXMLElement* definition = ColumnDefinition(FTree->FocusedColumn());
    const std::string text = platform::AnsiUpperCase(platform::FromQString(DoGetText(definition, node ? node->item : nullptr, nullptr)));
    const std::string wanted = platform::AnsiUpperCase(platform::FromQString(searchText));
    // Returns 0 for a match, as a comparison does. It tests the start of the text without regard
    // to case: "ab" finds "Abc", since the first two characters of "ABC" equal "AB". A text
    // shorter than the search text doesn't match, and an empty search text matches every row.
    return text.compare(0, wanted.size(), wanted) == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Focus, keys and activation

void TZEPCatalogueViewer::TreeFocusChanged(TCatalogueNode* node, int column)
{
    UpdatePopup();
    if (!node || column < 0) {
        // Losing the focus is reported once: after that FLastNode is null, and further calls stay
        // silent.
        if (OnItemChange && FLastNode) OnItemChange(this, nullptr);
        FLastNode = nullptr;
        FCurrentColumn = -1;
        return;
    }
    // Bring the cell into view horizontally: its right edge when it fits, else its left.
    const int left = FTree->columnViewportPosition(column);
    const int right = left + FTree->columnWidth(column);
    const int width = FTree->viewport()->width();
    // The offset is the scroll position negated, and the limit of 0 below keeps the position from
    // going negative. In a view 300 wide scrolled to 40, a cell from 250 to 350 gives -40 - 50 =
    // -90, so the position becomes 90 and the cell ends at the right edge. A cell starting at -30
    // gives -40 + 30 = -10, position 10.
    int offset = -FTree->horizontalScrollBar()->value();
    if (left < 0)
        offset = std::min(0, offset - left);
    else if (width < right)
        offset = width > right - left ? std::min(0, offset - (right - width)) : std::min(0, offset - left);
    FTree->horizontalScrollBar()->setValue(-offset);

    FCurrentColumn = column;
    // Moving between columns of one row reports nothing. The node is remembered only when a
    // handler is set, so a handler attached later hears of the current row at the next focus
    // change.
    if (OnItemChange && node != FLastNode) {
        FLastNode = node;
        OnItemChange(this, node->item);
    }
}

// Also run by Enter. The viewer opens nothing itself: type 4 passes a file name and type 5 a link
// to the owner's events, and other types do nothing.
void TZEPCatalogueViewer::TreeDblClick()
{
    const QModelIndexList rows = FTree->selectionModel()->selectedRows();
    if (rows.isEmpty() || FTree->FocusedColumn() < 0) return;
    TXMLElement* definition = ColumnDefinition(FTree->FocusedColumn());
    if (!definition) return;
    const int type = platform::StrToInt(Attr(definition, "type"));
    TCatalogueNode* node = FTree->Model()->NodeOf(rows.first());
    TXMLElement* attribute = nullptr;
    TXMLElement* value = nullptr;
    // Fills in the attribute and its value through the last two arguments; a cell without a value
    // ends here.
    if (!node || !GetCurrentItemValue(definition, node->item, nullptr, attribute, value)) return;

    if (type == 4) {
        if (!OnOpenFile) return;
        // The name in the catalogue is relative to the item's own folder. ItemFile gives an empty
        // string for one that leads out of it, and then no event is raised.
        const std::string file = ItemFile(Attr(node->item, "dir"), Attr(value, "val"));
        if (!file.empty()) OnOpenFile(this, file);
    } else if (type == 5 && OnGoToLink) {
        // A single link is followed without asking; an empty one is ignored.
        if (attribute->Count() == 1) {
            if (const std::string link = Attr(value, "val"); !link.empty()) OnGoToLink(this, link);
            return;
        }
        if (attribute->Count() < 2) return;
        TCatalogueViewerLinkSelectForm dialog(window());
        for (int i = 0; i < attribute->Count(); ++i) {
            TXMLElement* entry = attribute->Items(i);
            if (entry->ElementNameView() != "value") continue;
            const std::string link = Attr(entry, "val");
            // The link itself is the text shown unless the owner's handler supplies another.
            std::string text = link;
            if (OnRequestLinkName) OnRequestLinkName(this, link, text);
            dialog.AddLink(text, entry);
        }
        // The count above includes children that are not values, so the list can still be empty;
        // no dialog is shown then.
        if (dialog.LinksLB->count() == 0) return;
        if (dialog.ShowModal() == QDialog::Accepted)
            if (TXMLElement* chosen = dialog.SelectedObject()) OnGoToLink(this, Attr(chosen, "val"));
    }
}

void TZEPCatalogueViewer::TreeKeyDown(int& key, Qt::KeyboardModifiers shift)
{
    if (FVersionArmed) {
        // Disarmed by whatever key comes next, so the V must follow directly. Any other key goes
        // on to its normal handling below. The modifiers of this second V are not tested.
        FVersionArmed = false;
        if (key == Qt::Key_V) {
            TCatalogueDebugForm form(window());
            form.SetVersion(Version);
            form.ShowModal();
            key = 0;
            return;
        }
    }
    if (key == Qt::Key_V && shift == (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)) {
        FVersionArmed = true;
        // Zero marks a key as handled, here and in the other branches.
        key = 0;
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        TreeDblClick();
        key = 0;
    } else if (key == Qt::Key_F5) {
        FTree->SortTree();
        key = 0;
    }
}

void TZEPCatalogueViewer::SelectItem(const IPNodeRef& document)
{
    if (!document) {
        FTree->FocusNode(nullptr);
        return;
    }
    TXMLElement* entry = FIndex.ByIdref(document->GetID());
    // The document may have no entry, or its entry no node, as when its item did not load. The
    // focus then stays where it is.
    if (!entry || !entry->Data()) return;
    // The cast is exact because TreeInitNode stores a TCatalogueNode pointer there.
    auto* node = static_cast<TCatalogueNode*>(entry->Data());
    FTree->FocusNode(node);
    // Called directly so that the cell is scrolled into view even if the row already had the
    // focus. A second call for the same row raises no second OnItemChange.
    TreeFocusChanged(node, FTree->FocusedColumn());
}

// ---------------------------------------------------------------------------
// Small things

IPNodeRef TZEPCatalogueViewer::GetIPNodeChildByName(const IPNodeRef& node, const std::string& name, const TGUID& iid)
{
    int found = 0;
    return GetIPNodeChildByName(node, name, iid, found, 0);
}

// A negative start counts as 0. foundIndex is written only on a hit and otherwise keeps the
// caller's value. To look for the next match, start from foundIndex + 1: after a hit at 2, from 3.
IPNodeRef TZEPCatalogueViewer::GetIPNodeChildByName(const IPNodeRef& node, const std::string& name, const TGUID& iid,
                                                    int& foundIndex, int startIndex)
{
    if (!node) return nullptr;
    for (int i = std::max(startIndex, 0), n = node->GetChildCount(); i < n; ++i) {
        IPNodeRef child = node->GetChild(i);
        if (IIs(child, iid) && (name.empty() || child->GetName() == name)) {
            foundIndex = i;
            return child;
        }
    }
    return nullptr;
}

void TZEPCatalogueViewer::DoGetLinkText(const std::string& link, std::string& text)
{
    // Without a handler the text stays as the caller set it.
    if (OnRequestLinkName) OnRequestLinkName(this, link, text);
}

QFont TZEPCatalogueViewer::GetFont() const { return FTree ? FTree->font() : FFont; }

void TZEPCatalogueViewer::SetFont(const QFont& font)
{
    if (FTree)
        FTree->setFont(font);
    else
        FFont = font;
}

void TZEPCatalogueViewer::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    FTree->setFocus();
}

void TZEPCatalogueViewer::focusOutEvent(QFocusEvent* event) { QWidget::focusOutEvent(event); }

void TZEPCatalogueViewer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout manages the tree, so it has to be resized by hand to fill the control.
    FTree->setGeometry(0, 0, width(), height());
}
