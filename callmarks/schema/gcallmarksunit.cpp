/*
 * Runs the schema editor window: a product tree and a callout list beside one tab with a diagram
 * per sheet, all showing one XML tree that the host keeps. Nodes and rows carry element pointers,
 * and elements point back to their page or diagram object through SetData, so both sides must be
 * unlinked together. Commands change the elements, refresh the views and push a step on FUndo;
 * undo and redo find the elements again by path. FEditDepth keeps nested changes from recording
 * steps of their own, and several flags silence the tree's handlers during a rebuild.
 */
#include "callmarks/schema/gcallmarksunit.h"

#include "callmarks/illustration/metafileutils.h"
#include "callmarks/schema/gdialogformunit.h"
#include "callmarks/schema/gnoteformunit.h"
#include "callmarks/schema/gpublishsettingsformunit.h"
#include "callmarks/schema/schemapublisher.h"
#include "callmarks/schema/gsheetmovingformunit.h"
#include "callmarks/schema/gsheetpictureunit.h"
#include "callmarks/schema/gsheetpropertyformunit.h"
#include "callmarks/schema/gschemaundo.h"
#include "callmarks/schema/gtabsheet.h"
#include "groundkit/commonutils.h"
#include "groundkit/xmlunit.h"
#include "outside/plotboard/tkdiagram.h"
#include "outside/widgetry/orbscalecombobox.h"
#include "platform/exceptions.h"
#include "platform/inifile.h"
#include "platform/modal.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QDrag>
#include <QDragMoveEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPainterPath>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoStack>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

// The destructor resets this pointer only if it still names the window being destroyed.
TGCallmarksForm* GCallmarksForm = nullptr;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Tree nodes and list rows keep the address of their element under this role. NodeElement reads it
// back, and an item without it counts as having no element.
constexpr int kDataRole = Qt::UserRole;
// The format merely marks a drag as coming from a product tree. Its data is empty, because the
// product being dragged is found through FPressedNode.
constexpr char kProductMime[] = "application/x-callmarks-product";
// A step holds a copy of what it changed (a removed sheet: its callouts too).
constexpr int kUndoLimit = 200;

// The window's own event handlers run like the application's: an error is
// shown and goes no further.
void Guarded(const std::function<void()>& handler) { TGDialogForm::Guarded(handler); }

// The glyphs of the window's buttons (CallmarksImages).
enum class Glyph { Square, Round, SquareArrow, RoundArrow, StraightArrow, Shelf, ArrowSquare, ArrowPlain,
                   ArrowPointed, Add, Change, Remove, AddTab, RemoveTab, ChangeTab };

// Draws in the pixel coordinates of an 18 by 18 transparent pixmap, so a new glyph has to fit into
// that square. Glyphs that share a picture share a case, such as Add and AddTab.
QIcon MakeIcon(Glyph glyph)
{
    QPixmap pm(18, 18);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 40, 110), 1.4));
    auto leader = [&p](QPointF from, QPointF to) { p.drawLine(from, to); };
    switch (glyph) {
    case Glyph::Square: p.drawRect(QRectF(3, 3, 12, 12)); break;
    case Glyph::Round: p.drawEllipse(QRectF(3, 3, 12, 12)); break;
    case Glyph::SquareArrow: p.drawRect(QRectF(8, 1, 9, 9)); leader({8, 10}, {2, 16}); break;
    case Glyph::RoundArrow: p.drawEllipse(QRectF(8, 1, 9, 9)); leader({9, 9}, {2, 16}); break;
    case Glyph::StraightArrow: p.drawText(QRectF(7, 0, 11, 10), Qt::AlignCenter, "1"); leader({8, 10}, {2, 16}); break;
    case Glyph::Shelf: leader({6, 6}, {17, 6}); leader({6, 6}, {2, 16}); break;
    case Glyph::ArrowSquare: leader({16, 2}, {5, 13}); p.setBrush(p.pen().color()); p.drawRect(QRectF(2, 11, 5, 5)); break;
    case Glyph::ArrowPlain: leader({16, 2}, {2, 16}); break;
    case Glyph::ArrowPointed: {
        leader({16, 2}, {4, 14});
        QPainterPath head;
        head.moveTo(2, 16);
        head.lineTo(3, 9);
        head.lineTo(9, 15);
        head.closeSubpath();
        p.fillPath(head, p.pen().color());
        break;
    }
    case Glyph::Add: case Glyph::AddTab: p.drawLine(9, 3, 9, 15); p.drawLine(3, 9, 15, 9); break;
    case Glyph::Remove: case Glyph::RemoveTab: p.drawLine(3, 9, 15, 9); break;
    case Glyph::Change: case Glyph::ChangeTab: p.drawRect(QRectF(3, 3, 12, 12)); p.drawLine(6, 7, 12, 7); p.drawLine(6, 11, 12, 11); break;
    }
    return QIcon(pm);
}

// The side of 23 pixels fits the 25 pixel top bar and leaves one pixel between buttons that
// BuildTopBar sets 24 apart.
QToolButton* MakeSpeedButton(QWidget* parent, const char* name, const char* hint, Glyph glyph, bool checkable = false)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(U(hint));
    b->setIcon(MakeIcon(glyph));
    b->setAutoRaise(true);
    b->setCheckable(checkable);
    b->setFixedSize(23, 23);
    return b;
}

// Tree and list keep showing their selection when they lose the focus.
void KeepSelectionShown(QWidget* view)
{
    QPalette palette = view->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    view->setPalette(palette);
}

QFrame* MakeSeparator(QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::VLine);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

// Depth-first order of the tree, as the user sees it top to bottom.
template <typename Visit>
QTreeWidgetItem* FindNode(QTreeWidget* tree, Visit match)
{
    // The stack replaces recursion, so deep nesting costs no call depth. Siblings are pushed last
    // to first, which makes the first one come off first: for A with children B and C, followed by
    // D, the order is A, B, C, D.
    std::vector<QTreeWidgetItem*> stack;
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) stack.push_back(tree->topLevelItem(i));
    while (!stack.empty()) {
        QTreeWidgetItem* node = stack.back();
        stack.pop_back();
        if (match(node)) return node;
        for (int i = node->childCount() - 1; i >= 0; --i) stack.push_back(node->child(i));
    }
    return nullptr;
}

// The zero-based indices of the node and its ancestors, top level first.
std::vector<int> NodePath(QTreeWidgetItem* node)
{
    std::vector<int> path;
    for (QTreeWidgetItem* n = node; n; n = n->parent()) {
        QTreeWidgetItem* parent = n->parent();
        // Collected from the node upwards and reversed at the end. The second child of the first
        // top-level node yields 1, then 0, and is returned as {0, 1}.
        path.push_back(parent ? parent->indexOfChild(n) : n->treeWidget()->indexOfTopLevelItem(n));
    }
    std::reverse(path.begin(), path.end());
    return path;
}

// A node of the product tree for the product; a placeholder child stands
// for its sub-products until the node is read.
QTreeWidgetItem* MakeProductNode(TXMLElement* product)
{
    auto* item = new QTreeWidgetItem(QStringList(platform::ToQString(TSchemaDocument::CreateProductCaption(product))));
    item->setToolTip(0, item->text(0));  // the whole caption, however narrow the tree
    item->setData(0, kDataRole, QVariant::fromValue(reinterpret_cast<quintptr>(product)));
    // The "$" child has no element under kDataRole. A first child without an element is therefore
    // the sign of an unread node, which FillAll, InsertProductNode and MoveProductNode test for.
    if (TSchemaDocument::GetProductNumber(product) > 0) item->addChild(new QTreeWidgetItem(QStringList("$")));
    return item;
}

// The product's row among its parent's products.
int ProductRow(const TXMLElement* product)
{
    // The product must have a parent. Callouts and other children are passed over: among a
    // callout, a product, a callout and a product, the last one has index 3 in the document but
    // row 1 in the tree.
    const TXMLElement* parent = product->Parent();
    int row = 0;
    for (int i = 0; i < parent->Count() && parent->Items(i) != product; ++i)
        if (parent->Items(i)->ElementNameView() == kProductElem) ++row;
    return row;
}

// The sheet and every callout on it that has a diagram object (those that
// go with it), in document order.
std::vector<TSubtree> SheetWithCallouts(TXMLElement* root, const TXMLElement* sheet)
{
    const std::string_view sheetId = sheet->Attributes().AttrView(kIdAttr);
    std::vector<TSubtree> found;
    TElementPath path;  // of the element whose children are walked, below the root
    // Each stack entry holds an element and the index of its next child. The path holds one index
    // for every entry above the root, so the two grow and shrink together.
    std::vector<std::pair<TXMLElement*, int>> stack{{root, 0}};
    while (!stack.empty()) {
        // These are references into the vector and go stale when push_back moves it. Hence next is
        // advanced and the child fetched before anything is pushed.
        auto& [parent, next] = stack.back();
        if (next >= parent->Count()) {
            stack.pop_back();
            // The root has no index of its own, so the path is already empty when the root's entry
            // is popped.
            if (!path.empty()) path.pop_back();
            continue;
        }
        const int index = next++;
        TXMLElement* child = parent->Items(index);
        const std::string_view name = child->ElementNameView();
        if (child == sheet ||
            (name == kNoteElem && child->Data() && child->Attributes().AttrView(kSheetRefAttr) == sheetId)) {
            TElementPath at = path;
            at.push_back(index);
            // A copy is taken while the element still exists, since the caller goes on to delete
            // the sheet and its callouts. The path stored with it tells where the copy belongs.
            found.push_back({std::move(at), std::shared_ptr<const TXMLElement>(child->Clone(false))});
        } else if (name == kProductElem) {
            path.push_back(index);
            stack.push_back({child, 0});
        }
    }
    return found;
}

// The print settings: the root's column descriptions where they stand.
std::vector<TSubtree> ColumnsOf(const TXMLElement* root)
{
    std::vector<TSubtree> columns;
    for (int i = 0; i < root->Count(); ++i)
        if (root->Items(i)->ElementNameView() == kColDescriptionElem)
            columns.push_back(SubtreeOf(root->Items(i)));
    return columns;
}

// Callers set FExpandingAll around this call. Without it each setExpanded would make
// TreeViewExpanding read the node again and delete the children this walk is about to visit.
void ExpandSubtree(QTreeWidgetItem* node)
{
    std::vector<QTreeWidgetItem*> stack{node};
    while (!stack.empty()) {
        QTreeWidgetItem* n = stack.back();
        stack.pop_back();
        n->setExpanded(true);
        for (int i = 0; i < n->childCount(); ++i) stack.push_back(n->child(i));
    }
}

// Tells a missing attribute, which gives nullopt, from one that is present but empty, so that the
// former state can be restored exactly.
std::optional<std::string> AttrOf(const TXMLElement* element, const char* name)
{
    if (element->Attributes().IndexOfName(name) < 0) return std::nullopt;
    return element->Attributes().GetFAttr(name);
}

// A cancelled creation gives its "id" back: the document is left as it was.
void GiveBackId(TXMLElement* root, const std::optional<std::string>& maxId)
{
    // A counter that did not exist before the creation is removed again and not left behind as an
    // empty attribute.
    if (maxId) root->Attributes().SetFAttr(kMaxIdAttr, *maxId);
    else root->Attributes().Remove(kMaxIdAttr);
}

std::string IdOf(const TXMLElement* element)
{
    // A null element gives an empty string, which ApplyStructure takes to mean that no row was
    // selected.
    return element ? element->Attributes().GetFAttr(kIdAttr) : std::string();
}

}  // namespace

// The product tree: the window sees its mouse presses and moves first and
// handles drags into it itself.
class TGProductTree : public QTreeWidget {
public:
    // Qt's own item dragging is switched off because TreeViewMouseMove starts the drag itself.
    // Drops stay enabled on the tree and on its viewport.
    TGProductTree(QWidget* parent, TGCallmarksForm* form) : QTreeWidget(parent), form_(form)
    {
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        setDragEnabled(false);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        const QPoint p = e->position().toPoint();
        // The window hears of the press before Qt changes the selection, so FPressedNode is set
        // and a click on empty space has cleared the old selection by the time the base class
        // acts.
        Guarded([&] { form_->TreeViewMouseDown(e->button(), p.x(), p.y()); });
        QTreeWidget::mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        const QPoint p = e->position().toPoint();
        const bool pressed = form_->PressedNode() != nullptr;
        Guarded([&] { form_->TreeViewMouseMove(e->buttons(), p.x(), p.y()); });
        // A move that ran a drag is over: passed on, its stale position and
        // button would select the row that is under it now.
        if (pressed && !form_->PressedNode()) return;
        // While a drag is on, the base class is kept out, so the selection does not follow the
        // mouse.
        if (!form_->Dragging()) QTreeWidget::mouseMoveEvent(e);
    }
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        // The source must be this very tree, because the move relies on the FPressedNode of the
        // window it belongs to. Products from another window's tree are refused.
        if (e->source() == this && e->mimeData()->hasFormat(kProductMime)) e->acceptProposedAction();
        else e->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* e) override
    {
        bool accept = false;
        const QPoint p = e->position().toPoint();
        // Besides giving its answer, the handler sets FDragging to it. An error leaves accept
        // false, as the handler starts by clearing it.
        Guarded([&] { form_->TreeViewDragOver(this, e->source(), p.x(), p.y(), accept); });
        if (accept) e->acceptProposedAction();
        else e->ignore();
        ShowDropTarget(accept, p);
    }
    void dragLeaveEvent(QDragLeaveEvent* e) override
    {
        ShowDropTarget(false, {});
        e->accept();
    }
    void paintEvent(QPaintEvent* e) override
    {
        // The tree paints itself first, so that the drop marker lies on top of the rows.
        QTreeWidget::paintEvent(e);
        if (!dropShown_) return;
        // The product the dragged one would go under, or a line below all for the top level.
        QPainter painter(viewport());
        painter.setPen(QPen(QColor(0, 90, 255), 2));
        if (QTreeWidgetItem* target = itemAt(dropAt_))
            painter.drawRect(visualItemRect(target).adjusted(1, 1, -2, -2));
        else
            painter.drawLine(0, dropAt_.y(), viewport()->width(), dropAt_.y());
    }
    // Only the place of the drop is noted here. StartTreeDrag makes the move after the drag's
    // event loop has ended, so no nodes are moved or freed while that loop is still running.
    void dropEvent(QDropEvent* e) override
    {
        ShowDropTarget(false, {});
        form_->FDropTarget = this;
        form_->FDropX = e->position().toPoint().x();
        form_->FDropY = e->position().toPoint().y();
        e->acceptProposedAction();
    }

public:
    bool DropTargetShown() const { return dropShown_; }

private:
    // The whole viewport is repainted, which wipes out the marker at its old place as well as
    // drawing the new one.
    void ShowDropTarget(bool shown, QPoint at)
    {
        dropShown_ = shown;
        dropAt_ = at;
        viewport()->update();
    }

    TGCallmarksForm* form_;
    bool dropShown_ = false;
    QPoint dropAt_;
};

// The order of the steps matters. The left panel needs LeftSplitter, BuildMenus needs the tab bar
// of SchemaPgCtrl, and BuildEditCommands needs both FUndo and the finished SchemaPopup, into which
// it inserts its commands.
TGCallmarksForm::TGCallmarksForm(QWidget* owner) : QWidget(owner, Qt::Window), FDocument(nullptr, this)
{
    setObjectName(QStringLiteral("GCallmarksForm"));
    // An accepted close also destroys the window, so closeEvent has to finish its saving before it
    // accepts.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(U("Редактор схемы с выносками"));
    resize(890, 548);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("TopPanel"));
    bar->setFixedHeight(25);
    layout->addWidget(bar);
    BuildTopBar(bar);

    LeftSplitter = new QSplitter(Qt::Horizontal, this);
    LeftSplitter->setObjectName(QStringLiteral("LeftSplitter"));
    layout->addWidget(LeftSplitter, 1);
    BuildLeftPanel();
    SchemaPgCtrl = new QTabWidget(LeftSplitter);
    SchemaPgCtrl->setObjectName(QStringLiteral("SchemaPgCtrl"));
    LeftSplitter->addWidget(SchemaPgCtrl);
    // The tree keeps its width when the window grows; the sheet takes the rest.
    LeftSplitter->setStretchFactor(0, 0);
    LeftSplitter->setStretchFactor(1, 1);
    // The left side gets 217 of the initial 890 pixels and the sheets the other 673.
    // RememberPlacement may replace these sizes later.
    LeftSplitter->setSizes({217, 890 - 217});
    connect(SchemaPgCtrl, &QTabWidget::currentChanged, this, [this] { Guarded([this] { SchemaPgCtrlChange(); }); });

    FUndo = new QUndoStack(this);
    FUndo->setUndoLimit(kUndoLimit);
    BuildStatusBar(layout);
    BuildMenus();
    BuildEditCommands();
    FormCreate();
    CenterOnDesktop(this);
}

TGCallmarksForm::~TGCallmarksForm()
{
    // The stack empties itself as it goes: nothing of this window is to hear it.
    FUndo->blockSignals(true);
    // The host keeps the schema: leave no links into this window behind.
    ClearPages(false);
    // Another window may have taken over the global pointer in the meantime; it is then left
    // alone.
    if (GCallmarksForm == this) GCallmarksForm = nullptr;
}

// The bar has no layout: every control stands at a fixed pixel position. A change of one width
// therefore means moving what follows it, and ApplyReadOnly shifts the scale controls by an amount
// that fits these positions.
void TGCallmarksForm::BuildTopBar(QWidget* bar)
{
    SchemaBtn = new QToolButton(bar);
    SchemaBtn->setObjectName(QStringLiteral("SchemaBtn"));
    SchemaBtn->setText(U("Схема"));
    SchemaBtn->setAutoRaise(true);
    SchemaBtn->setGeometry(2, 1, 75, 23);
    connect(SchemaBtn, &QToolButton::clicked, this, [this] { Guarded([this] { SchemaBtnClick(); }); });

    for (QFrame*& s : Separators) s = MakeSeparator(bar);
    Separators[0]->setGeometry(81, 2, 6, 21);

    ScaleLabel = new QLabel(U("Масштаб:"), bar);
    ScaleLabel->setObjectName(QStringLiteral("ScaleLabel"));
    ScaleLabel->setGeometry(88, 1, 62, 23);
    OrbScaleComboBox = new TOrbScaleComboBox(bar);
    OrbScaleComboBox->setObjectName(QStringLiteral("OrbScaleComboBox"));
    OrbScaleComboBox->SetItems({"500%", "200%", "150%", "100%", "75%", "50%", "25%"});
    // The limits are percentages. FitScale uses them as its bounds too, raising the lower one to
    // at least 1.
    OrbScaleComboBox->SetMinValue(0);
    OrbScaleComboBox->SetMaxValue(1000);
    OrbScaleComboBox->SetValue(100);
    OrbScaleComboBox->SetText("100%");
    OrbScaleComboBox->setGeometry(152, 1, 72, 23);
    OrbScaleComboBox->SetOnChange([this](QObject*) { Guarded([this] { OrbScaleComboBoxChanged(); }); });
    OrbScaleComboBox->SetFitItem(platform::FromUtf8("По размеру окна"), [this](QObject*) { Guarded([this] { FitScale(); }); });
    Separators[1]->setGeometry(228, 2, 6, 21);

    int x = 238;
    // Puts a button at x and moves x on by 24. The five style buttons start at 238, 262, 286, 310
    // and 334, which leaves x at 358; the separator then goes to 360, and the arrow buttons begin
    // at 370.
    auto place = [&x](QToolButton* b) {
        b->move(x, 1);
        x += 24;
        return b;
    };
    SquareNoteBtn = place(MakeSpeedButton(bar, "SquareNoteBtn", "Квадратная выноска", Glyph::Square, true));
    RoundNoteBtn = place(MakeSpeedButton(bar, "RoundNoteBtn", "Круглая выноска", Glyph::Round, true));
    SquareNoteWithArrowBtn = place(
        MakeSpeedButton(bar, "SquareNoteWithArrowBtn", "Квадратная выноска со стрелкой", Glyph::SquareArrow, true));
    RoundNoteWithArrowBtn = place(
        MakeSpeedButton(bar, "RoundNoteWithArrowBtn", "Круглая выноска со стрелкой", Glyph::RoundArrow, true));
    StraightNoteWithArrow = place(
        MakeSpeedButton(bar, "StraightNoteWithArrow", "Прямая выноска со стрелкой", Glyph::StraightArrow, true));
    ShelfNoteWithArrowBtn = MakeSpeedButton(bar, "ShelfNoteWithArrowBtn", "Выноска \"полочка\"", Glyph::Shelf, true);
    ShelfNoteWithArrowBtn->hide();
    ShelfNoteWithArrowBtn->setEnabled(false);
    FStyleGroup = new QButtonGroup(this);
    for (QToolButton* b : {SquareNoteBtn, RoundNoteBtn, SquareNoteWithArrowBtn, RoundNoteWithArrowBtn,
                           StraightNoteWithArrow, ShelfNoteWithArrowBtn})
        FStyleGroup->addButton(b);
    // Together with the initial check on SquareNoteBtn this keeps one style button down at all
    // times. The arrow buttons cannot use such a group, since all of them may be up.
    FStyleGroup->setExclusive(true);
    SquareNoteBtn->setChecked(true);
    // The handlers hang on pressed and not on clicked, so the arrow buttons change their state as
    // soon as the mouse goes down.
    for (QToolButton* b : {SquareNoteBtn, RoundNoteBtn})
        connect(b, &QToolButton::pressed, this, [this] { SquareNoteBtnMouseDown(); });
    for (QToolButton* b : {SquareNoteWithArrowBtn, RoundNoteWithArrowBtn, StraightNoteWithArrow, ShelfNoteWithArrowBtn})
        connect(b, &QToolButton::pressed, this, [this] { SquareNoteWithArrowBtnMouseDown(); });

    Separators[2]->setGeometry(x + 2, 2, 6, 21);
    x += 12;
    SquareNoteArrowBtn = place(MakeSpeedButton(bar, "SquareNoteArrowBtn", "Квадратная стрелка", Glyph::ArrowSquare, true));
    StraightNoteArrowBtn =
        place(MakeSpeedButton(bar, "StraightNoteArrowBtn", "Стрелка без оформления", Glyph::ArrowPlain, true));
    NoteArrowBtn = place(MakeSpeedButton(bar, "NoteArrowBtn", "Стрелка заострённая", Glyph::ArrowPointed, true));
    // Checked before the signals are connected, so ArrowBtnToggled does not run for it. Nothing is
    // missed, as the other two buttons are still up.
    StraightNoteArrowBtn->setChecked(true);
    for (QToolButton* b : {SquareNoteArrowBtn, StraightNoteArrowBtn, NoteArrowBtn})
        connect(b, &QToolButton::toggled, this, [this, b](bool on) { ArrowBtnToggled(b, on); });
    // Matches the initial style: a plain square area has no arrow.
    SetArrowBtnsEnabled(false);

    AddTabBtn = place(MakeSpeedButton(bar, "AddTabBtn", "Добавить закладку", Glyph::AddTab));
    RemoveTabBtn = place(MakeSpeedButton(bar, "RemoveTabBtn", "Удалить закладку", Glyph::RemoveTab));
    ChangeTabBtn = place(MakeSpeedButton(bar, "ChangeTabBtn", "Изменить свойства закладки", Glyph::ChangeTab));
    RemoveTabBtn->setEnabled(false);
    for (QToolButton* b : {AddTabBtn, RemoveTabBtn, ChangeTabBtn}) {
        b->hide();
        connect(b, &QToolButton::pressed, this, [this] { SquareNoteBtnMouseDown(); });
    }
    // The tab menu built in BuildMenus calls the same three methods, so their guards cover both
    // ways in.
    connect(AddTabBtn, &QToolButton::clicked, this, [this] { Guarded([this] { AddTabBtnClick(); }); });
    connect(RemoveTabBtn, &QToolButton::clicked, this, [this] { Guarded([this] { RemoveTabBtnClick(); }); });
    connect(ChangeTabBtn, &QToolButton::clicked, this, [this] { Guarded([this] { ChangeTabBtnClick(); }); });
}

void TGCallmarksForm::BuildLeftPanel()
{
    auto* left = new QWidget(LeftSplitter);
    left->setObjectName(QStringLiteral("LeftPanel"));
    LeftSplitter->addWidget(left);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    TreeListSplitter = new QSplitter(Qt::Vertical, left);
    TreeListSplitter->setObjectName(QStringLiteral("TreeListSplitter"));
    leftLayout->addWidget(TreeListSplitter);

    auto* upper = new QWidget(TreeListSplitter);
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(2, 2, 2, 0);
    upperLayout->setSpacing(2);
    upperLayout->addWidget(new QLabel(U("Структура изделия"), upper));
    auto* tree = new TGProductTree(upper, this);
    TreeView = tree;
    TreeView->setObjectName(QStringLiteral("TreeView"));
    TreeView->setHeaderHidden(true);
    TreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A double click opens the product's dialog; without this line it would also fold or unfold
    // the node.
    TreeView->setExpandsOnDoubleClick(false);
    // Lets eventFilter turn Enter in the tree into the change command.
    TreeView->installEventFilter(this);
    KeepSelectionShown(TreeView);
    upperLayout->addWidget(TreeView, 1);
    TreeViewPanel = new QFrame(upper);
    TreeViewPanel->setObjectName(QStringLiteral("TreeViewPanel"));
    auto* treeButtons = new QHBoxLayout(TreeViewPanel);
    treeButtons->setContentsMargins(0, 0, 0, 0);
    AddItemBtn = MakeSpeedButton(TreeViewPanel, "AddItemBtn", "Добавить изделие", Glyph::Add);
    ChangeItemBtn = MakeSpeedButton(TreeViewPanel, "ChangeItemBtn", "Изменить описание изделия", Glyph::Change);
    RemoveItemBtn = MakeSpeedButton(TreeViewPanel, "RemoveItemBtn", "Удалить изделие", Glyph::Remove);
    for (QToolButton* b : {AddItemBtn, ChangeItemBtn, RemoveItemBtn}) treeButtons->addWidget(b);
    treeButtons->addStretch(1);
    upperLayout->addWidget(TreeViewPanel);
    TreeListSplitter->addWidget(upper);

    auto* lower = new QWidget(TreeListSplitter);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(2, 0, 2, 2);
    lowerLayout->setSpacing(2);
    ListView = new QTreeWidget(lower);
    ListView->setObjectName(QStringLiteral("ListView"));
    ListView->setToolTip(U("Список выносок на схеме для выбранного изделия"));
    ListView->setRootIsDecorated(false);
    ListView->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setColumnCount(2);
    ListView->setHeaderLabels({U("№ позиции"), U("Место установки")});
    // The headers fit their captions.
    ListView->header()->resizeSection(0, std::max(70, ListView->header()->sectionSizeHint(0)));
    ListView->header()->setStretchLastSection(true);
    ListView->header()->setSectionsClickable(true);
    KeepSelectionShown(ListView);
    lowerLayout->addWidget(ListView, 1);
    ListViewPanel = new QFrame(lower);
    ListViewPanel->setObjectName(QStringLiteral("ListViewPanel"));
    auto* listButtons = new QHBoxLayout(ListViewPanel);
    listButtons->setContentsMargins(0, 0, 0, 0);
    ChangeNoteBtn = MakeSpeedButton(ListViewPanel, "ChangeNoteBtn", "Изменить описание изделия", Glyph::Change);
    RemoveNoteBtn = MakeSpeedButton(ListViewPanel, "RemoveNoteBtn", "Удалить выноску", Glyph::Remove);
    listButtons->addWidget(ChangeNoteBtn);
    listButtons->addWidget(RemoveNoteBtn);
    listButtons->addStretch(1);
    lowerLayout->addWidget(ListViewPanel);
    TreeListSplitter->addWidget(lower);
    left->resize(217, left->height());

    connect(AddItemBtn, &QToolButton::clicked, this, [this] { Guarded([this] { AddItemBtnClick(); }); });
    connect(ChangeItemBtn, &QToolButton::clicked, this, [this] { Guarded([this] { ChangeItemBtnClick(); }); });
    connect(RemoveItemBtn, &QToolButton::clicked, this, [this] { Guarded([this] { RemoveItemBtnClick(); }); });
    connect(ChangeNoteBtn, &QToolButton::clicked, this, [this] { Guarded([this] { ChangeNoteBtnClick(); }); });
    connect(RemoveNoteBtn, &QToolButton::clicked, this, [this] { Guarded([this] { RemoveNoteBtnClick(); }); });
    // Passes the selected node and not the current one. It is null when the selection was cleared.
    connect(TreeView, &QTreeWidget::itemSelectionChanged, this,
            [this] { Guarded([this] { TreeViewChange(SelectedNode()); }); });
    // An opened node is read from the document each time, which replaces its placeholder and frees
    // the nodes that stood under it before.
    connect(TreeView, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* node) { Guarded([this, node] { TreeViewExpanding(node); }); });
    connect(TreeView, &QTreeWidget::itemDoubleClicked, this, [this] { Guarded([this] { TreeViewDblClick(); }); });
    connect(ListView, &QTreeWidget::itemSelectionChanged, this, [this] {
        Guarded([this] {
            // An empty selection arrives as a null row with selected false, which takes the
            // highlight off the sheets.
            QTreeWidgetItem* row = SelectedRow();
            ListViewSelectItem(row, row != nullptr);
        });
    });
    connect(ListView, &QTreeWidget::itemDoubleClicked, this, [this] { Guarded([this] { ListViewDblClick(); }); });
    connect(ListView->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { Guarded([this, column] { ListViewColumnClick(column); }); });
}

void TGCallmarksForm::BuildMenus()
{
    // The picture commands join the schema menu with the picture import.
    SchemaPopup = new QMenu(this);
    SchemaPopup->setObjectName(QStringLiteral("SchemaPopup"));
    SheetPicture = std::make_unique<TGSheetPicture>(this);
    LoadPictureMI = SchemaPopup->addAction(U("Загрузить изображение"));
    LoadPictureMI->setObjectName(QStringLiteral("N1"));
    connect(LoadPictureMI, &QAction::triggered, this, [this] { Guarded([this] { N1Click(); }); });
    SourceFileMI = SchemaPopup->addAction(U("Исходный файл"));
    SourceFileMI->setObjectName(QStringLiteral("N2"));
    connect(SourceFileMI, &QAction::triggered, this, [this] { Guarded([this] { N2Click(); }); });
    PrintSettingsMI = SchemaPopup->addAction(U("Настройка печати"));
    PrintSettingsMI->setObjectName(QStringLiteral("N7"));
    connect(PrintSettingsMI, &QAction::triggered, this, [this] { Guarded([this] { N7Click(); }); });
    QAction* publishMI = SchemaPopup->addAction(U("Опубликовать…"));
    publishMI->setObjectName(QStringLiteral("PublishMI"));
    connect(publishMI, &QAction::triggered, this, [this] { Guarded([this] { PublishSchemaCommand(*this); }); });

    // The sheet commands are the page control's context menu.
    PageCtrlPopUp = new QMenu(this);
    PageCtrlPopUp->setObjectName(QStringLiteral("PageCtrlPopUp"));
    AddSheetMI = PageCtrlPopUp->addAction(U("&Добавить"));
    RemoveSheetMI = PageCtrlPopUp->addAction(U("&Удалить"));
    SheetPropertiesMI = PageCtrlPopUp->addAction(U("Свойства"));
    MoveSheetMI = PageCtrlPopUp->addAction(U("Переместить"));
    AddSheetMI->setObjectName(QStringLiteral("AddSheetMI"));
    RemoveSheetMI->setObjectName(QStringLiteral("RemoveSheetMI"));
    SheetPropertiesMI->setObjectName(QStringLiteral("SheetPropertiesMI"));
    MoveSheetMI->setObjectName(QStringLiteral("MoveSheetMI"));
    // Stays off until UpdateSheetCommands has counted more than one sheet.
    RemoveSheetMI->setEnabled(false);
    connect(AddSheetMI, &QAction::triggered, this, [this] { Guarded([this] { AddTabBtnClick(); }); });
    connect(RemoveSheetMI, &QAction::triggered, this, [this] { Guarded([this] { RemoveTabBtnClick(); }); });
    connect(SheetPropertiesMI, &QAction::triggered, this, [this] { Guarded([this] { ChangeTabBtnClick(); }); });
    connect(MoveSheetMI, &QAction::triggered, this, [this] { Guarded([this] { MoveSheetMIClick(); }); });
    QTabBar* tabs = SchemaPgCtrl->tabBar();
    // Without this policy Qt does not send customContextMenuRequested, and TabMenuAt would not
    // run.
    tabs->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tabs, &QWidget::customContextMenuRequested, this,
            [this, tabs](const QPoint& p) { Guarded([&] { TabMenuAt(tabs, p); }); });
}

void TGCallmarksForm::TabMenuAt(QTabBar* tabs, const QPoint& p)
{
    // The menu acts on the tab under the mouse: it comes to the front first.
    const int index = tabs->tabAt(p);
    // A click beside the tabs gives index -1; the menu still opens and then acts on the sheet
    // already in front. Changing the index also runs SchemaPgCtrlChange, so list and scale fit the
    // sheet before the menu appears.
    if (index >= 0 && index != SchemaPgCtrl->currentIndex()) SchemaPgCtrl->setCurrentIndex(index);
    PageCtrlPopUp->popup(tabs->mapToGlobal(p));
}

void TGCallmarksForm::FormCreate()
{
    // The dialogs are created once, as children of the window, and used again for each edit. Each
    // therefore still holds the Accepted of its last run until it is opened again.
    SheetPropertyForm = new TGSheetPropertyForm(this);
    SheetMovingForm = new TGSheetMovingForm(this);
    NoteForm = new TGNoteForm(this);
    ItemPropertyForm = new TGItemPropertyForm(this);
    PublishSettingsForm = new TGPublishSettingsForm(this);
    FWorkDir = platform::TempDir();
    FSrcDir.clear();
    FModified = false;
    FSchemaLoaded = false;
}

// ---- folders and root

void TGCallmarksForm::SetRootElement(TXMLElement* root)
{
    // Setting the same root again keeps the undo steps and the modified flag. A different root
    // drops all steps, because their paths would lead to unrelated elements.
    if (root != FRootElement) {
        FModified = true;
        FUndo->clear();  // its steps belong to the schema before
    }
    FRootElement = root;
    // The document object keeps a root of its own, so the two have to be set together.
    FDocument.SetRoot(root);
}

void TGCallmarksForm::SetWorkDir(const std::string& dir)
{
    // One form for every folder the window names: with its closing '/'.
    const std::string value = dir.empty() ? dir : platform::IncludeTrailingPathDelimiter(dir);
    if (value != FWorkDir) FWorkDir = value;
}

// Pictures are looked for in the working folder until a source folder is set. The source folder is
// kept as given; SheetPicturePath adds the closing delimiter.
std::string TGCallmarksForm::GetSrcDir() const { return FSrcDir.empty() ? FWorkDir : FSrcDir; }

void TGCallmarksForm::SetSrcDir(const std::string& dir) { FSrcDir = dir; }

std::string TGCallmarksForm::GetFolder()
{
    platform::FileRequest request;
    request.kind = platform::FileRequest::Folder;
    request.caption = platform::FromUtf8("Выберите папку");
    request.parent = this;
    std::string chosen;
    // A cancelled choice gives an empty string, whatever the dialog left in chosen.
    return platform::Modal().ChooseFile(request, chosen) ? chosen : std::string();
}

void TGCallmarksForm::Changed()
{
    // This only tells the host. FModified is not touched: a recorded step already counts as
    // unsaved, because HasUnsavedChanges also looks at the undo stack.
    if (OnDocumentChanged) OnDocumentChanged();
}

// ---- opening

void TGCallmarksForm::OpenCallmarksForm(TXMLElement* root, const std::string& srcDir, bool readOnly,
                                        const std::string& selectId)
{
    // The read-only flag and the source folder must be set before ImportSchema. AddSheet reads
    // both, to decide on the drag handlers and to find the pictures.
    FReadOnly = readOnly;
    SetSrcDir(srcDir);
    FSchemaLoaded = ImportSchema(root);
    if (FReadOnly) ApplyReadOnly();
    else UpdateBtns();
    UpdateSheetCommands();
    FillTreeExpanded();
    if (FRootElement) {
        TXMLElement* found = FindFirstXMLAttr(kIdAttr, selectId, FRootElement);
        if (found && found->ElementNameView() == kProductElem) {
            // The sheet comes to the front before the node is selected, since selecting fills the
            // list with the callouts of the active sheet.
            ShowSheetOfProduct(found);
            if (QTreeWidgetItem* node = FindNodeByProduct(found)) TreeView->setCurrentItem(node);
        } else if (found && found->ElementNameView() == kNoteElem) {
            if (QTreeWidgetItem* row = FindLIByNote(found)) ListView->setCurrentItem(row);
        }
    }
    // ImportSchema marks the window as modified when it sets a new root, so the flag is cleared
    // after loading. The stack is emptied too, and the title then shows an unchanged document.
    FModified = false;
    FUndo->clear();
    UpdateTitle();
}

void TGCallmarksForm::FillTreeExpanded()
{
    // Every node filled first, then all shown expanded in one go: filling a
    // node of an expanded tree costs in proportion to the nodes already open.
    TreeView->setUpdatesEnabled(false);
    for (int i = 0; i < TreeView->topLevelItemCount(); ++i) FillAll(TreeView->topLevelItem(i));
    // Silences TreeViewExpanding during expandAll; otherwise each node would be read again as it
    // opens and the nodes just filled would be deleted.
    FExpandingAll = true;
    TreeView->expandAll();
    FExpandingAll = false;
    TreeView->setUpdatesEnabled(true);
}

void TGCallmarksForm::ShowSheetOfProduct(const TXMLElement* product)
{
    // The user is to see what was selected: when none of the product's
    // callouts lies on the active sheet, the sheet of its first one comes
    // to the front.
    const TXMLElement* sheet = ActiveSheet();
    // A callout without a sheet reference counts as lying on the active sheet, so such a product
    // causes no change of sheet. With no sheet at all the ID is empty.
    if (!ListedNotes(product, sheet ? sheet->Attributes().GetFAttr(kIdAttr) : std::string()).empty()) return;
    for (int i = 0; i < product->Count(); ++i) {
        const TXMLElement* child = product->Items(i);
        if (child->ElementNameView() != kNoteElem) continue;
        // A callout whose reference fits no page is passed over, and the search goes on with the
        // next one.
        if (TGTabSheet* page = GetSheetByID(child->Attributes().GetFAttr(kSheetRefAttr))) {
            SchemaPgCtrl->setCurrentWidget(page);
            return;
        }
    }
}

// Hides the controls for editing and closes the gap they leave. The command methods do not rely on
// this and test FReadOnly themselves, as menus and keys can still reach them.
void TGCallmarksForm::ApplyReadOnly()
{
    for (QWidget* w : std::initializer_list<QWidget*>{
             TreeViewPanel, ListViewPanel, SchemaBtn, Separators[0], Separators[1], Separators[2], SquareNoteBtn,
             RoundNoteBtn, SquareNoteWithArrowBtn, RoundNoteWithArrowBtn, StraightNoteWithArrow,
             ShelfNoteWithArrowBtn, SquareNoteArrowBtn, StraightNoteArrowBtn, NoteArrowBtn})
        w->hide();
    // Moves the scale controls into the place of the hidden schema button: the label goes from 88
    // to 8 and the box from 152 to 72.
    ScaleLabel->move(ScaleLabel->x() - 80, ScaleLabel->y());
    OrbScaleComboBox->move(OrbScaleComboBox->x() - 80, OrbScaleComboBox->y());
}

void TGCallmarksForm::FillAll(QTreeWidgetItem* node)
{
    std::vector<QTreeWidgetItem*> stack{node};
    while (!stack.empty()) {
        QTreeWidgetItem* n = stack.back();
        stack.pop_back();
        // Reads a node only if it still has its placeholder. The real children that replace it are
        // pushed below, so the walk goes on into them until the whole subtree is filled.
        if (NodeElement(n) && n->childCount() && !NodeElement(n->child(0))) ReadProduct(n);
        for (int i = n->childCount() - 1; i >= 0; --i) stack.push_back(n->child(i));
    }
}

bool TGCallmarksForm::ImportSchema(TXMLElement* root)
{
    // No root means nothing to load, which counts as success and leaves the window as it is.
    if (!root) return true;
    FLoadError.clear();
    // Refused before anything changes: the tree cannot show such a schema.
    if (const int depth = TSchemaDocument::ProductDepth(root); depth > kMaxProductDepth) {
        FLoadError = ProductDepthError(depth);
        return false;
    }
    try {
        // Pages go without touching the callouts: the previous root (or this
        // same one, rebuilt) stays the host's, whole.
        ClearPages(false);
        FPictureErrors.clear();
        SetRootElement(root);
        // Clearing the tree changes the selection. The flag keeps TreeViewChange from acting on
        // nodes that are on their way out.
        FTreeViewIsNotValid = true;
        TreeView->clear();
        FTreeViewIsNotValid = false;
        // The cast picks the overload that fills the list for a node. Null empties the list; the
        // overload for an element creates diagram objects instead.
        ReadNote(static_cast<QTreeWidgetItem*>(nullptr));
        // Sheets come before callouts, because CreateNoteObject has to find the page that a
        // callout refers to.
        ReadSheet(root);
        ReadProduct(nullptr);
        // The diagram commands work on the active page, so a schema without any sheet is refused
        // here.
        if (!GetTkDiagram()) throw platform::Exception("The schema has no sheet.");
        // Every page is batched, not only the active one: each object added
        // outside a batch would re-measure its whole diagram.
        std::vector<TTkDiagram*> diagrams;
        for (int i = 0; i < SchemaPgCtrl->count(); ++i)
            diagrams.push_back(static_cast<TGTabSheet*>(SchemaPgCtrl->widget(i))->TkDiagram);
        for (TTkDiagram* d : diagrams) d->BeginUpdate();
        try {
            ReadNote(root);
        } catch (...) {
            // Each BeginUpdate needs its EndUpdate on this path too, or the diagrams would stay
            // frozen after a failed load.
            for (TTkDiagram* d : diagrams) d->EndUpdate();
            throw;
        }
        for (TTkDiagram* d : diagrams) d->EndUpdate();
        UpdateSheetCommands();
        return true;
    } catch (const platform::Exception& e) {
        // Message() is stored as it stands, while the text of a standard exception is converted
        // from UTF-8 first. In each case the caller gets false and finds the reason in FLoadError.
        FLoadError = e.Message();
    } catch (const std::exception& e) {
        FLoadError = platform::FromUtf8(e.what());
    } catch (...) {
        FLoadError = platform::FromUtf8("неизвестная ошибка");
    }
    UpdateSheetCommands();
    return false;
}

// ---- product tree

TXMLElement* TGCallmarksForm::NodeElement(const QTreeWidgetItem* node)
{
    // Gives null for a null node and also for the placeholder, whose missing data reads as zero.
    // Callers can therefore pass on whatever itemAt or SelectedNode returned.
    return node ? reinterpret_cast<TXMLElement*>(node->data(0, kDataRole).value<quintptr>()) : nullptr;
}

QTreeWidgetItem* TGCallmarksForm::SelectedNode() const
{
    // Asks for the selection and not for the current item, because Qt can keep a current item
    // after the selection has been cleared.
    const QList<QTreeWidgetItem*> selected = TreeView->selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

QTreeWidgetItem* TGCallmarksForm::SelectedRow() const
{
    const QList<QTreeWidgetItem*> selected = ListView->selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

void TGCallmarksForm::SetTreeViewIsNotValid(bool value)
{
    FTreeViewIsNotValid = value;
    // Selection changes were ignored while the flag was up, so lowering it through this method
    // runs the handler once for the present selection. Code that assigns the field directly skips
    // that.
    if (!value) TreeViewChange(SelectedNode());
}

// Builds the direct children of a node, or the top level when node is null, afresh from the
// document. Every node that stood there is deleted, so a caller must not keep pointers to nodes
// below the one it passes.
void TGCallmarksForm::ReadProduct(QTreeWidgetItem* node)
{
    TXMLElement* product = nullptr;
    TreeView->setUpdatesEnabled(false);
    if (node) {
        product = NodeElement(node);
        // The pressed node would be deleted with the others, so it is forgotten first. The node
        // being read survives, which is why IsChildOf leaves it out.
        if (FPressedNode && IsChildOf(FPressedNode, node)) FPressedNode = nullptr;
        const QList<QTreeWidgetItem*> old = node->takeChildren();
        qDeleteAll(old);
    } else {
        product = FRootElement;
        FPressedNode = nullptr;
        FTreeViewIsNotValid = true;
        TreeView->clear();
        // Lowered through the setter, so the buttons are brought in line with the now empty
        // selection.
        SetTreeViewIsNotValid(false);
    }
    if (product) {
        QList<QTreeWidgetItem*> made;
        for (int i = 0; i < product->Count(); ++i) {
            TXMLElement* child = product->Items(i);
            // The nodes are collected first and added in one go, which spares the view an update
            // for each.
            if (child->ElementNameView() == kProductElem) made.push_back(MakeProductNode(child));
        }
        if (node) node->addChildren(made);
        else TreeView->addTopLevelItems(made);
    }
    TreeView->setUpdatesEnabled(true);
}

void TGCallmarksForm::TreeViewExpanding(QTreeWidgetItem* node)
{
    // Reading during a drag could delete FPressedNode, the node being dragged. During a
    // programmatic expansion the nodes are already filled.
    if (!FDragging && !FExpandingAll) ReadProduct(node);
}

QTreeWidgetItem* TGCallmarksForm::FindNodeByProduct(const TXMLElement* product) const
{
    if (!product) return nullptr;
    // Finds only nodes that exist: a product under a node that has not been read gives null.
    // RevealProduct opens the way to such a product.
    return FindNode(TreeView, [product](QTreeWidgetItem* n) { return NodeElement(n) == product; });
}

QTreeWidgetItem* TGCallmarksForm::RevealProduct(const TXMLElement* product)
{
    // The root has no node of its own, so it is answered with null like a missing product.
    if (!product || product == FRootElement) return nullptr;
    std::vector<const TXMLElement*> chain;  // the ancestors, nearest first
    // For a product C inside B inside A the chain is {B, A}. Walking it backwards opens A first,
    // which creates the node of B, and then B, which creates the node of C.
    for (const TXMLElement* p = product->Parent(); p && p != FRootElement; p = p->Parent()) chain.push_back(p);
    // Expanding a node refills it and frees the nodes under it, so each
    // level is looked up afresh after the one above was expanded.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        QTreeWidgetItem* n = FindNodeByProduct(*it);
        // An ancestor without a node ends the search, as nothing below it can be shown.
        if (!n) return nullptr;
        if (!n->isExpanded()) n->setExpanded(true);
    }
    return FindNodeByProduct(product);
}

bool TGCallmarksForm::IsChildOf(const QTreeWidgetItem* node, const QTreeWidgetItem* ancestor)
{
    // The relation is strict: a node is not its own child. Code that is about to delete a node
    // therefore compares FPressedNode with the node itself as well.
    if (!node || !ancestor) return false;
    for (const QTreeWidgetItem* p = node->parent(); p; p = p->parent())
        if (p == ancestor) return true;
    return false;
}

void TGCallmarksForm::TreeViewChange(QTreeWidgetItem* node)
{
    if (FTreeViewIsNotValid) return;
    // Losing the selection does not empty the list here. TreeViewMouseDown does that itself when
    // the user clicks beside the nodes.
    if (node && node->isSelected()) ReadNote(node);
    UpdateBtns();
}

void TGCallmarksForm::UpdateBtns()
{
    const bool node = SelectedNode() != nullptr;
    const bool row = SelectedRow() != nullptr;
    ChangeItemBtn->setEnabled(node);
    // With a callout selected the product cannot be removed, so at most one of the two remove
    // buttons is enabled.
    RemoveItemBtn->setEnabled(node && !row);
    ChangeNoteBtn->setEnabled(row);
    RemoveNoteBtn->setEnabled(row);
    AddItemBtn->setEnabled(true);
}

// ---- callout list

void TGCallmarksForm::FillList(const std::vector<TXMLElement*>& notes)
{
    QList<QTreeWidgetItem*> rows;
    rows.reserve(int(notes.size()));
    for (TXMLElement* note : notes) {
        const TXMLAttributes& a = note->Attributes();
        auto* row = new QTreeWidgetItem(
            QStringList{platform::ToQString(a.AttrView(kCaptionAttr)), platform::ToQString(a.AttrView(kInstPointAttr))});
        // The row points to the callout without owning it, so the row has to go before the callout
        // is deleted.
        row->setData(0, kDataRole, QVariant::fromValue(reinterpret_cast<quintptr>(note)));
        rows.push_back(row);
    }
    ListView->addTopLevelItems(rows);
}

// Fills the list with the callouts of the node's product on the active sheet; a null node or a
// placeholder leaves it empty. The rows are made anew, so a caller that wants to keep a selection
// looks it up again with FindLIByNote.
void TGCallmarksForm::ReadNote(QTreeWidgetItem* node)
{
    ListView->setUpdatesEnabled(false);
    ListView->clear();
    if (TXMLElement* product = NodeElement(node)) {
        const TXMLElement* sheet = ActiveSheet();
        FillList(ListedNotes(product, sheet ? sheet->Attributes().GetFAttr(kIdAttr) : std::string()));
    }
    ListView->setUpdatesEnabled(true);
    UpdateBtns();
}

QTreeWidgetItem* TGCallmarksForm::FindLIByNote(const TXMLElement* note) const
{
    if (!note) return nullptr;
    for (int i = 0; i < ListView->topLevelItemCount(); ++i)
        if (NodeElement(ListView->topLevelItem(i)) == note) return ListView->topLevelItem(i);
    return nullptr;
}

void TGCallmarksForm::ListViewSelectItem(QTreeWidgetItem* row, bool selected)
{
    UpdateBtns();
    // One selection: the row's callout is the one highlighted on the sheets.
    HighlightNote(selected ? NodeElement(row) : nullptr);
    if (FSelectingFromDiagram) {
        // Set by code that selects a row for a callout already in view, this flag suppresses the
        // scrolling once. Those callers lower it themselves as well, because selecting a row that
        // is already selected does not lead here.
        FSelectingFromDiagram = false;
        return;
    }
    // A lost selection ends here, after the highlight has been removed above.
    if (!selected || !row) return;
    if (TXMLElement* note = NodeElement(row))
        if (auto* object = static_cast<TTkBase*>(note->Data())) object->Diagram()->ScrollToObject(object);
}

void TGCallmarksForm::SelectNewNote(TXMLElement* note)
{
    // The new callout's product in the tree, its row in the list, the callout on the sheet.
    const TXMLElement* product = note->Parent();
    if (QTreeWidgetItem* node = RevealProduct(product)) {
        // Selecting another node fills the list through TreeViewChange. If the node is already
        // selected there is no signal, so the list, which does not show the new callout yet, is
        // read directly.
        if (node != SelectedNode()) TreeView->setCurrentItem(node);
        else ReadNote(node);
    }
    if (QTreeWidgetItem* row = FindLIByNote(note)) {
        FSelectingFromDiagram = true;
        ListView->setCurrentItem(row);
        FSelectingFromDiagram = false;
    }
    // Called directly as well, so that the callout is highlighted even when it has no row in the
    // list.
    HighlightNote(note);
}

void TGCallmarksForm::HighlightNote(const TXMLElement* note)
{
    auto* object = note ? static_cast<TTkBase*>(note->Data()) : nullptr;
    for (int i = 0; i < SchemaPgCtrl->count(); ++i) {
        TTkDiagram* diagram = static_cast<TGTabSheet*>(SchemaPgCtrl->widget(i))->TkDiagram;
        if (!diagram) continue;
        // At most one diagram holds the object; the others get null, which removes an older
        // selection there. A diagram that already shows the right state is not touched.
        TTkBase* shown = object && object->Diagram() == diagram ? object : nullptr;
        if (diagram->GetSelected() != shown) diagram->SetSelected(shown);
    }
}

int TGCallmarksForm::ListViewCompare(const QTreeWidgetItem* a, const QTreeWidgetItem* b) const
{
    return CompareNoteCaptions(platform::FromQString(a->text(0)), platform::FromQString(b->text(0)),
                               FFirstColumnAscending);
}

void TGCallmarksForm::ListViewColumnClick(int column)
{
    // Sorting is offered on the caption column alone.
    if (column != 0) return;
    // The pointer stays valid through the sorting, because takeTopLevelItem removes the rows from
    // the view without deleting them.
    QTreeWidgetItem* selected = SelectedRow();
    QList<QTreeWidgetItem*> rows;
    while (ListView->topLevelItemCount()) rows.push_back(ListView->takeTopLevelItem(0));
    // A stable sort keeps callouts with equal captions in their previous order.
    std::stable_sort(rows.begin(), rows.end(),
                     [this](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return ListViewCompare(a, b) < 0; });
    ListView->addTopLevelItems(rows);
    if (selected) {
        // The row stays selected; the diagram stays where it is.
        FSelectingFromDiagram = true;
        ListView->setCurrentItem(selected);
        FSelectingFromDiagram = false;
    }
    // Turned after the sort, so a click sorts in the direction held so far and the next one in the
    // opposite direction.
    FFirstColumnAscending = !FFirstColumnAscending;
}

// ---- product and callout commands

void TGCallmarksForm::AddItemBtnClick()
{
    if (FReadOnly || !FRootElement) return;
    // Asked before the scope is opened, since Recording() requires an edit depth of zero. The
    // root's attributes are copied this early because creating the product may change the ID
    // counter there.
    const bool record = Recording();
    const TAttributeList rootBefore = AttributesOf(FRootElement);
    TXMLElement* added = nullptr;
    TEditScope scope(FEditDepth);
    // The work sits in a lambda so that it can be left early, while the step is still pushed in
    // one place below and only if added was set.
    [&] {
        TreeView->setUpdatesEnabled(false);
        // Keeps TreeViewChange quiet while the tree holds a node without a product and the dialog
        // is open.
        FTreeViewIsNotValid = true;
        QTreeWidgetItem* parentNode = SelectedNode();
        TXMLElement* parent = parentNode ? NodeElement(parentNode) : FRootElement;
        auto* node = new QTreeWidgetItem;
        // The node comes first because AddProductElem is given its path, and the path needs the
        // node in its place.
        if (parentNode) parentNode->addChild(node);
        else TreeView->addTopLevelItem(node);
        TXMLElement* product = nullptr;
        const std::optional<std::string> maxId = AttrOf(FRootElement, kMaxIdAttr);
        try {
            product = FDocument.AddProductElem(parent, NodePath(node));
        } catch (...) {
            // The half-made node goes and the flag and updates are restored before the error
            // travels on, so the tree stays usable.
            delete node;
            FTreeViewIsNotValid = false;
            TreeView->setUpdatesEnabled(true);
            throw;
        }
        node->setData(0, kDataRole, QVariant::fromValue(reinterpret_cast<quintptr>(product)));
        TreeView->setUpdatesEnabled(true);
        ItemPropertyForm->OnGetLinkText = OnGetLinkText;
        ItemPropertyForm->OnSelectLink = OnSelectLink;
        ItemPropertyForm->OpenWithXMLElement(product, false);
        // The dialog ran the event loop, which may have refilled the tree.
        node = FindNodeByProduct(product);
        if (ItemPropertyForm->Accepted) {
            if (node) node->setText(0, platform::ToQString(TSchemaDocument::CreateProductCaption(product)));
            FModified = true;
        } else {
            // Cancelling undoes the creation in full: the element, the ID it took and the node all
            // go. The node may be null by now, which delete accepts.
            delete product;
            GiveBackId(FRootElement, maxId);
            if (node && FPressedNode == node) FPressedNode = nullptr;
            delete node;
        }
        SetTreeViewIsNotValid(false);
        // A cancelled dialog leaves the tree without a selection; an accepted one selects the new
        // product just below.
        TreeView->clearSelection();
        if (!ItemPropertyForm->Accepted) return;
        if (QTreeWidgetItem* shown = FindNodeByProduct(product)) TreeView->setCurrentItem(shown);
        added = product;
    }();
    if (record && added)
        PushStructure("добавление изделия", {{}, {SubtreeOf(added)}, rootBefore, AttributesOf(FRootElement), {}, {}});
}

void TGCallmarksForm::ChangeItemBtnClick()
{
    // EditAttributes compares the product's attributes before and after, so a cancelled dialog
    // records no step. In read-only mode it runs the change without recording.
    EditAttributes("изменение изделия", NodeElement(SelectedNode()), [&] {
        QTreeWidgetItem* node = SelectedNode();
        TXMLElement* product = NodeElement(node);
        if (!product) return;
        if (FReadOnly) {
            // In a read-only window this command opens the product's reference through the host
            // and shows no dialog.
            if (OnOpenLink) OnOpenLink(product->Attributes().GetFAttr(kRefAttr));
            return;
        }
        ItemPropertyForm->OnGetLinkText = OnGetLinkText;
        ItemPropertyForm->OnSelectLink = OnSelectLink;
        ItemPropertyForm->OpenWithXMLElement(product, false);
        if (ItemPropertyForm->Accepted) {
            FModified = true;
            if (QTreeWidgetItem* shown = FindNodeByProduct(product))
                shown->setText(0, platform::ToQString(TSchemaDocument::CreateProductCaption(product)));
        }
    });
}

void TGCallmarksForm::TreeViewKeyPress(char& key)
{
    if (key != '\r') return;
    // A zero key tells eventFilter that Enter was used. It is set before the command runs, so the
    // key also counts as handled when the command fails.
    key = 0;
    ChangeItemBtnClick();
}

void TGCallmarksForm::TreeViewDblClick()
{
    // In a read-only window a double click does nothing, whereas Enter still reaches
    // ChangeItemBtnClick and opens the reference.
    if (!FReadOnly) ChangeItemBtnClick();
}

void TGCallmarksForm::ListViewDblClick()
{
    if (!FReadOnly) ChangeNoteBtnClick();
}

void TGCallmarksForm::RemoveItemBtnClick()
{
    QTreeWidgetItem* node = SelectedNode();
    TXMLElement* product = NodeElement(node);
    if (FReadOnly || !product) return;
    if (platform::MessageDlg(RemoveProductQuestion(), platform::MsgDlgType::Confirmation,
                             platform::mbYes | platform::mbNo, DeletionCaption(), platform::mbNo) != platform::mrYes)
        return;
    // Inside another edit the removal belongs to that edit's step, and an element without a parent
    // has no place to record. Both are carried out without a step of their own.
    if (FEditDepth > 0 || !product->Parent()) {
        RemoveProductAt(product);
        return;
    }
    // Recorded as the product alone: undoing rebuilds its subtree only.
    TSubtree removed = SubtreeOf(product);
    // The copy had to be made first, since this call disposes of the product with all that lies
    // under it.
    RemoveProductAt(product);
    const TAttributeList root = AttributesOf(FRootElement);
    // The removal does not change the root's attributes, so the same list serves as the state
    // before and after. The empty page orders leave the tabs as they are.
    PushStructure("удаление изделия", {{std::move(removed)}, {}, root, root, {}, {}});
}

// Removes a product without asking or recording. The command above uses it, and so does TakeOut
// when a step is undone or repeated.
void TGCallmarksForm::RemoveProductAt(TXMLElement* product)
{
    QTreeWidgetItem* node = FindNodeByProduct(product);  // the question ran the event loop
    FModified = true;
    TTkDiagram* diagram = GetTkDiagram();
    ListView->setUpdatesEnabled(false);
    if (diagram) diagram->BeginUpdate();
    try {
        // The rows point to callouts that are about to go, so the list is emptied before the
        // document deletes them.
        ListView->clear();
        FDocument.RemoveProduct(product);
        // Checked while the node still exists, because IsChildOf walks up through its parents.
        if (FPressedNode && (FPressedNode == node || IsChildOf(FPressedNode, node))) FPressedNode = nullptr;
        delete node;
        ReadNote(SelectedNode());
    } catch (...) {
        if (diagram) diagram->EndUpdate();
        ListView->setUpdatesEnabled(true);
        throw;
    }
    if (diagram) diagram->EndUpdate();
    ListView->setUpdatesEnabled(true);
}

// Shows a product that was put back into the document. The element must already stand under its
// parent, as the row of the node is counted from there.
void TGCallmarksForm::InsertProductNode(TXMLElement* product)
{
    TXMLElement* parent = product->Parent();
    // RevealProduct opens collapsed ancestors and so may have just made the parent's node,
    // complete with a placeholder. That case is caught below, where a second node would double the
    // product.
    QTreeWidgetItem* parentNode = parent == FRootElement ? nullptr : RevealProduct(parent);
    if (parent != FRootElement && !parentNode) return;
    // A node not read yet reads the product with the others when it opens.
    if (parentNode && parentNode->childCount() > 0 && !NodeElement(parentNode->child(0))) return;
    QTreeWidgetItem* node = MakeProductNode(product);
    if (parentNode) parentNode->insertChild(ProductRow(product), node);
    else TreeView->insertTopLevelItem(ProductRow(product), node);
    // The subtree is filled before it is expanded, since FExpandingAll keeps the expansion from
    // reading anything.
    FillAll(node);
    FExpandingAll = true;
    ExpandSubtree(node);
    if (parentNode) parentNode->setExpanded(true);
    FExpandingAll = false;
}

// Brings the tree in line with a move already made in the document. The node is the product's old
// one, or null if it had none; on return it has been placed or deleted.
void TGCallmarksForm::MoveProductNode(TXMLElement* product, QTreeWidgetItem* node)
{
    // The node goes with its subtree, as open as it was: nothing under it is read again.
    std::vector<QTreeWidgetItem*> open;
    if (node) {
        std::vector<QTreeWidgetItem*> stack{node};
        while (!stack.empty()) {
            QTreeWidgetItem* n = stack.back();
            stack.pop_back();
            // Notes the open nodes, because Qt forgets the expanded state of an item that leaves
            // the view.
            if (n->isExpanded()) open.push_back(n);
            for (int i = 0; i < n->childCount(); ++i) stack.push_back(n->child(i));
        }
        // Both ways detach the node without deleting it, so from here until it is inserted again
        // this method owns it.
        if (QTreeWidgetItem* oldParent = node->parent()) oldParent->removeChild(node);
        else TreeView->takeTopLevelItem(TreeView->indexOfTopLevelItem(node));
    }
    TXMLElement* parent = product->Parent();
    // Looks for the parent's node without opening anything: RevealProduct would expand nodes and
    // so have them read again.
    QTreeWidgetItem* parentNode = parent == FRootElement ? nullptr : FindNodeByProduct(parent);
    const bool unread = parentNode && parentNode->childCount() > 0 && !NodeElement(parentNode->child(0));
    if ((parent != FRootElement && !parentNode) || unread) {
        // Not shown, or read with the others when its parent opens.
        if (node && (FPressedNode == node || IsChildOf(FPressedNode, node))) FPressedNode = nullptr;
        delete node;
        return;
    }
    // The old place may not have been shown. The product then gets a fresh node, with a
    // placeholder if it has sub-products.
    if (!node) node = MakeProductNode(product);
    if (parentNode) parentNode->insertChild(ProductRow(product), node);
    else TreeView->insertTopLevelItem(ProductRow(product), node);
    FExpandingAll = true;
    for (QTreeWidgetItem* n : open) n->setExpanded(true);
    FExpandingAll = false;
}

TXMLElement* TGCallmarksForm::AddNote(QTreeWidgetItem* node, bool isArea)
{
    TXMLElement* product = NodeElement(node);
    if (!product) return nullptr;
    // The counter is saved before AddNoteElem can raise it, so that a cancelled dialog can give
    // the ID back.
    const std::optional<std::string> maxId = AttrOf(FRootElement, kMaxIdAttr);
    // The element is created before the dialog because the dialog edits it in place. The diagram
    // object is the caller's task, and null tells the caller that there is no callout.
    TXMLElement* note = FDocument.AddNoteElem(product, isArea);
    NoteForm->OpenWithXMLElement(note, FReadOnly);
    if (!NoteForm->Accepted) {
        delete note;
        GiveBackId(FRootElement, maxId);
        return nullptr;
    }
    FModified = true;
    ReadNote(FindNodeByProduct(product));  // the dialog ran the event loop
    return note;
}

void TGCallmarksForm::ChangeNoteBtnClick()
{
    // Both texts may change, so the row, the diagram and the list are refreshed inside the
    // recorded edit. In read-only mode the same dialog is opened for viewing.
    EditAttributes("изменение выноски", NodeElement(SelectedRow()), [&] {
        QTreeWidgetItem* row = SelectedRow();
        TXMLElement* note = NodeElement(row);
        if (!note) return;
        NoteForm->OpenWithXMLElement(note, FReadOnly);
        row = FindLIByNote(note);  // the dialog ran the event loop
        if (NoteForm->Accepted) {
            FModified = true;
            if (row) {
                row->setText(0, platform::ToQString(note->Attributes().GetFAttr(kCaptionAttr)));
                row->setText(1, platform::ToQString(note->Attributes().GetFAttr(kInstPointAttr)));
            }
            // An area shows no text on the sheet; only a leader has to be given the new one. A
            // callout without a diagram object yields null in the cast and is left out.
            if (note->Attributes().GetFAttr(kIsAreaAttr) == kFalseValue)
                if (auto* expl = dynamic_cast<TTkExpl*>(static_cast<TTkBase*>(note->Data())))
                    expl->SetText(TSchemaDocument::GetNoteText(note));
        }
        // The list is built again, which loses the selected row. It is found once more and
        // selected with the flag up, so the sheet does not scroll.
        ReadNote(SelectedNode());
        if (QTreeWidgetItem* kept = FindLIByNote(note)) {
            FSelectingFromDiagram = true;
            ListView->setCurrentItem(kept);
            FSelectingFromDiagram = false;
        }
    });
}

void TGCallmarksForm::RemoveNoteBtnClick()
{
    QTreeWidgetItem* row = SelectedRow();
    TXMLElement* note = NodeElement(row);
    if (FReadOnly || !note) return;
    if (platform::MessageDlg(RemoveNoteQuestion(), platform::MsgDlgType::Confirmation, platform::mbYes | platform::mbNo,
                             DeletionCaption(), platform::mbNo) != platform::mrYes)
        return;
    const bool record = Recording();
    // Copied before the callout is deleted; without recording the copy is spared.
    TSubtree removed = record ? SubtreeOf(note) : TSubtree{};
    TEditScope scope(FEditDepth);
    // Set even when no step is recorded, so that the removal counts as a change in that case too.
    FModified = true;
    delete FindLIByNote(note);  // the question ran the event loop
    // A callout that never got its object (its creation failed) goes too.
    if (note->Data()) FDocument.RemoveNote(note);
    else delete note;
    if (!record) return;
    const TAttributeList root = AttributesOf(FRootElement);
    PushStructure("удаление выноски", {{std::move(removed)}, {}, root, root, {}, {}});
}

// ---- moving products in the tree

void TGCallmarksForm::TreeViewMouseDown(Qt::MouseButton button, int x, int y)
{
    // Other buttons leave FPressedNode alone, so they cannot prepare a drag.
    if (button != Qt::LeftButton) return;
    FPressedNode = TreeView->itemAt(x, y);
    if (!FPressedNode) {
        TreeView->clearSelection();
        // Drops the current item as well; NoUpdate keeps this from changing the selection again.
        TreeView->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
        // TreeViewChange leaves the list alone when nothing is selected, so it is emptied here.
        ReadNote(static_cast<QTreeWidgetItem*>(nullptr));
    }
    FMouseDownX = x;
    FMouseDownY = y;
}

void TGCallmarksForm::TreeViewMouseMove(Qt::MouseButtons buttons, int x, int y)
{
    if (FReadOnly || FDragging || !FPressedNode || !(buttons & Qt::LeftButton)) return;
    // A drag begins when the mouse is more than 5 pixels away in one direction: an offset of (5,
    // 5) is still a click, (6, 0) starts dragging.
    if (std::abs(x - FMouseDownX) <= 5 && std::abs(y - FMouseDownY) <= 5) return;
    FDragging = true;
    StartTreeDrag();
}

void TGCallmarksForm::StartTreeDrag()
{
    // Neither object is deleted here: the drag takes over the mime data, and Qt disposes of the
    // drag itself.
    auto* drag = new QDrag(TreeView);
    auto* mime = new QMimeData;
    mime->setData(kProductMime, QByteArray());
    mime->setText(FPressedNode->text(0));
    drag->setMimeData(mime);
    // Reset so that a target left from an earlier drag cannot be taken for a new one. dropEvent
    // sets it only for a drop on the tree.
    FDropTarget = nullptr;
    // Blocks until the mouse is released. A drop on a sheet is handled inside this call by
    // OnTkDiagramDragDrop, which still needs FPressedNode.
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
    // Runs after every drag, whether or not it ended on the tree, because it also clears
    // FPressedNode and FDragging. With a null target it does no more than that.
    Guarded([this] { TreeViewEndDrag(FDropTarget, FDropX, FDropY); });
    FDropTarget = nullptr;
}

void TGCallmarksForm::TreeViewDragOver(QObject* sender, QObject* source, int x, int y, bool& accept)
{
    accept = false;
    auto* tree = qobject_cast<QTreeWidget*>(sender);
    // Without a pressed node there is no product to place, so accept stays false.
    if (tree && qobject_cast<QTreeWidget*>(source) && FPressedNode) {
        QTreeWidgetItem* target = tree->itemAt(x, y);
        TXMLElement* targetProduct = NodeElement(target);
        // A node without a product (the placeholder) is no place to drop on.
        if (!target || targetProduct)
            accept = CanMoveProduct(NodeElement(FPressedNode), targetProduct, FRootElement);
    }
    FDragging = accept;
}

void TGCallmarksForm::TreeViewEndDrag(QObject* target, int x, int y)
{
    auto* tree = qobject_cast<QTreeWidget*>(target);
    // Kept in a local, since the field is cleared before the first return to end the drag in all
    // cases.
    QTreeWidgetItem* pressed = FPressedNode;
    TXMLElement* product = NodeElement(pressed);
    FPressedNode = nullptr;
    FDragging = false;
    if (!tree || !product) return;
    QTreeWidgetItem* targetNode = tree->itemAt(x, y);
    // Empty space below the nodes stands for the root. A placeholder has no element and is refused
    // by the next test.
    TXMLElement* newParent = targetNode ? NodeElement(targetNode) : FRootElement;
    if (!newParent || !CanMoveProduct(product, targetNode ? newParent : nullptr, FRootElement)) return;
    const bool record = Recording();
    TEditScope scope(FEditDepth);
    // The old parent's path and the product's index must be read before SetFParent changes them.
    TProductMove move{ElementPath(product->Parent()), product->Parent()->IndexOf(product), {}, 0};
    product->SetFParent(newParent);
    // Read after the move, when the product no longer counts at its old place. Moving the first of
    // three root children into the third makes the third one the second, so its path is {1} and
    // not {2}. ApplyProductMove resolves the path under the same condition.
    move.toParent = ElementPath(newParent);
    move.toIndex = newParent->IndexOf(product);
    MoveProductNode(product, pressed);
    // The moved product stays the selected one.
    if (QTreeWidgetItem* moved = RevealProduct(product)) TreeView->setCurrentItem(moved);
    Changed();
    if (record)
        FUndo->push(new TProductMoveCommand(U("перемещение изделия"), std::move(move),
                                            [this](const TElementPath& from, int at, const TElementPath& to, int toAt) {
                                                ApplyProductMove(from, at, to, toAt);
                                            }));
}

void TGCallmarksForm::ApplyProductMove(const TElementPath& parentPath, int index, const TElementPath& newParentPath,
                                       int newIndex)
{
    // The document may not match the step, so path, index and element kind are checked before
    // anything is changed.
    TXMLElement* parent = ElementAt(FRootElement, parentPath);
    if (!parent || index < 0 || index >= parent->Count()) return;
    TXMLElement* product = parent->Items(index);
    if (product->ElementNameView() != kProductElem) return;
    // Both parents' paths hold in the tree without the product: the new
    // parent is looked up once it is out (it may have stood after it).
    parent->Remove(product);
    TXMLElement* newParent = ElementAt(FRootElement, newParentPath);
    // If the new parent cannot be found, the product goes back to its old index and the document
    // is as it was.
    if (!newParent) {
        parent->Insert(product, index);
        return;
    }
    newParent->Insert(product, newIndex);
    TEditScope scope(FEditDepth);
    // The selection is remembered as a product and not as a node, because the node may be replaced
    // during the move.
    TXMLElement* selected = NodeElement(SelectedNode());
    QTreeWidgetItem* node = FindNodeByProduct(product);
    MoveProductNode(product, node);
    // Taking the node out let go of a selection in it.
    if (selected && NodeElement(SelectedNode()) != selected)
        if (QTreeWidgetItem* shown = RevealProduct(selected)) TreeView->setCurrentItem(shown);
    // Covers a step that leads away from the saved state. When the stack comes back to that state,
    // the cleanChanged handler clears the flag again.
    FModified = FModified || !FUndo->isClean();
    Changed();
}

// ---- toolbar

TNoteStyleBtn TGCallmarksForm::NoteStyle() const
{
    if (RoundNoteBtn->isChecked()) return TNoteStyleBtn::Round;
    if (SquareNoteWithArrowBtn->isChecked()) return TNoteStyleBtn::SquareWithArrow;
    if (RoundNoteWithArrowBtn->isChecked()) return TNoteStyleBtn::RoundWithArrow;
    if (StraightNoteWithArrow->isChecked()) return TNoteStyleBtn::StraightWithArrow;
    // Square is the answer when none of the four buttons tested above is down.
    return TNoteStyleBtn::Square;
}

TNoteArrowBtn TGCallmarksForm::NoteArrow() const
{
    if (SquareNoteArrowBtn->isChecked()) return TNoteArrowBtn::Square;
    if (StraightNoteArrowBtn->isChecked()) return TNoteArrowBtn::Straight;
    if (NoteArrowBtn->isChecked()) return TNoteArrowBtn::Pointed;
    // All three arrow buttons may be up; DropNoteStyle then chooses the square arrow with endFlag
    // set.
    return TNoteArrowBtn::None;
}

void TGCallmarksForm::SetArrowBtnsEnabled(bool enabled)
{
    for (QToolButton* b : {SquareNoteArrowBtn, StraightNoteArrowBtn, NoteArrowBtn}) b->setEnabled(enabled);
}

void TGCallmarksForm::ArrowBtnToggled(QToolButton* button, bool checked)
{
    // One group in which all may be up.
    if (!checked) return;
    // Releasing a button sends toggled again, this time with false, which returns at once above;
    // the calls therefore do not chase each other.
    for (QToolButton* b : {SquareNoteArrowBtn, StraightNoteArrowBtn, NoteArrowBtn})
        if (b != button) b->setChecked(false);
}

// An area has no arrow, and DropNoteStyle ignores the arrow for these styles, so the arrow buttons
// are switched off.
void TGCallmarksForm::SquareNoteBtnMouseDown() { SetArrowBtnsEnabled(false); }

void TGCallmarksForm::SquareNoteWithArrowBtnMouseDown() { SetArrowBtnsEnabled(true); }

void TGCallmarksForm::OrbScaleComboBoxChanged()
{
    // The box works in percent and the diagram in factors: 150 becomes 1.5.
    if (TTkDiagram* diagram = GetTkDiagram()) diagram->SetScale(OrbScaleComboBox->GetScale() / 100.0);
}

void TGCallmarksForm::SchemaBtnClick() { SchemaPopup->popup(SchemaBtn->mapToGlobal(QPoint(0, SchemaBtn->height()))); }

void TGCallmarksForm::SchemaPgCtrlChange()
{
    // The list shows callouts of the active sheet, so the same product needs a new list when
    // another sheet comes to the front.
    ReadNote(SelectedNode());
    ShowScale();
}

void TGCallmarksForm::ShowScale()
{
    // Goes the other way from OrbScaleComboBoxChanged: the box follows the diagram, with the
    // factor rounded to whole percent. A factor of 0.333 is shown as 33.
    if (TTkDiagram* diagram = GetTkDiagram()) OrbScaleComboBox->SetValue(int(std::lround(diagram->GetScale() * 100)));
    UpdateStatus();
}

void TGCallmarksForm::FitScale()
{
    TTkDiagram* diagram = GetTkDiagram();
    if (!diagram) return;
    const QSize picture = diagram->BackGroundSize();
    const QSize view = diagram->viewport()->size();
    double scale = 1.0;
    // Without a picture, or before the view has a size, the scale stays at 100 percent and no
    // division by zero can occur.
    if (!picture.isEmpty() && !view.isEmpty())
        scale = std::min(double(view.width()) / picture.width(), double(view.height()) / picture.height());
    // Rounded down so that the picture does not outgrow the view. A picture of 1600 by 800 in a
    // view of 600 by 400 gives the ratios 0.375 and 0.5; the smaller one makes 37.5, hence 37
    // percent. The result is at least 1, as a scale of zero would show nothing.
    const int percent = std::clamp(int(std::floor(scale * 100)), std::max(1, OrbScaleComboBox->GetMinValue()),
                                   OrbScaleComboBox->GetMaxValue());
    diagram->SetScale(percent / 100.0);
    ShowScale();
}

void TGCallmarksForm::N1Click() { SheetPicture->N1Click(); }

void TGCallmarksForm::N2Click() { SheetPicture->N2Click(); }

void TGCallmarksForm::N7Click()
{
    if (!FRootElement) return;
    const bool record = Recording();
    // Columns and root attributes are copied before the dialog, which works on the root itself.
    TStructureChange change{ColumnsOf(FRootElement), {}, AttributesOf(FRootElement), {}, {}, {}};
    {
        TEditScope scope(FEditDepth);
        PublishSettingsForm->SetUpForm(FRootElement);
        PublishSettingsForm->ShowModal();
    }
    change.added = ColumnsOf(FRootElement);
    change.rootAfter = AttributesOf(FRootElement);
    // The comparison and not the dialog's result decides whether anything happened. Settings
    // confirmed without a change thus make no step and no notice to the host.
    if (change.added == change.removed && change.rootAfter == change.rootBefore) return;
    Changed();
    if (record) PushStructure("изменение настройки печати", std::move(change));
}

// ---- window events

void TGCallmarksForm::closeEvent(QCloseEvent* event)
{
    bool close = true;
    if (OnCloseQuery) Guarded([&] { close = OnCloseQuery(); });
    if (close) {
        // Saved before the close is accepted, as the window deletes itself afterwards. The guard
        // shows a failed write and lets the window close all the same.
        Guarded([this] { SavePlacement(); });
        event->accept();
    } else {
        event->ignore();
    }
}

bool TGCallmarksForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == TreeView && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            char c = '\r';
            Guarded([&] { TreeViewKeyPress(c); });
            // The key is kept from the tree only if the handler used it, which it shows by setting
            // c to zero.
            return c == 0;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- sheets

void TGCallmarksForm::ReadSheet(TXMLElement* root)
{
    if (!root) return;
    // Only direct children of the root count as sheets, and their order in the document becomes
    // the order of the tabs.
    for (int i = 0; i < root->Count(); ++i)
        if (root->Items(i)->ElementNameView() == kSheetElem) AddSheet(root->Items(i));
}

TGTabSheet* TGCallmarksForm::AddSheet(TXMLElement* sheet)
{
    auto* page = new TGTabSheet(SchemaPgCtrl);
    page->setObjectName(QStringLiteral("TGTabSheet"));
    // The first tab added becomes the current one at once and fires SchemaPgCtrlChange. List and
    // status are then refreshed for a page that has no element yet.
    SchemaPgCtrl->addTab(page, platform::ToQString(sheet->Attributes().GetFAttr(kCaptionAttr)));
    UpdateSheetCommands();
    page->SheetElement = sheet;
    // Stored as a QWidget pointer in an untyped field, so a reader must cast back to QWidget first
    // and to TGTabSheet after that, as TakeOut does. Skipping a step could give a wrong address.
    sheet->SetData(static_cast<QWidget*>(page));
    auto* diagram = new TTkDiagram(page);
    diagram->setObjectName(QStringLiteral("TkDiagram"));
    page->SetTkDiagram(diagram);
    diagram->SetReadOnly(FReadOnly);
    // Without these two handlers a read-only diagram accepts no products from the tree.
    if (!FReadOnly) {
        diagram->SetOnTTkDragOver([this](QObject* sender, QObject* source, int x, int y, TDragState, bool& accept) {
            OnTkDiagramDragOver(sender, source, x, y, accept);
        });
        diagram->SetOnTTkDragDrop([this](QObject* sender, QObject* source, int x, int y) {
            Guarded([&] { OnTkDiagramDragDrop(sender, source, x, y); });
        });
    }
    diagram->SetOnSelect([this](QObject* sender, TTkBase* object) { Guarded([&] { OnTkSelect(sender, object); }); });
    diagram->SetOnActivate([this](QObject* sender, TTkBase* object) { Guarded([&] { OnTkActivate(sender, object); }); });
    diagram->SetOnChange([this](QObject* sender) { Guarded([&] { OnTkChange(sender); }); });
    diagram->SetOnScaleChange([this, diagram](QObject*) {
        // The scale box belongs to the sheet in front, so changes on other diagrams leave it
        // alone.
        if (diagram == GetTkDiagram()) ShowScale();
    });
    // An empty path means that the sheet names no usable picture. It is not treated as an error.
    const std::string picture = SheetPicturePath(GetSrcDir(), sheet->Attributes().GetFAttr(kPicFileAttr));
    if (!picture.empty()) {
        // A sheet whose picture is missing or unreadable still opens, without it.
        try {
            diagram->LoadBackGround(picture);
        } catch (const std::exception&) {
            FPictureErrors.push_back(picture);
            // Told where the user looks, not only on standard error.
            page->ShowNote(U("Рисунок листа не открыт: ") + platform::ToQString(picture));
        }
    }
    return page;
}

TXMLElement* TGCallmarksForm::GetElemBySheet(TGTabSheet* page) const { return page ? page->SheetElement : nullptr; }

TGTabSheet* TGCallmarksForm::GetSheetByID(const std::string& id) const
{
    for (int i = 0; i < SchemaPgCtrl->count(); ++i) {
        auto* page = static_cast<TGTabSheet*>(SchemaPgCtrl->widget(i));
        // Pages whose element has been taken away are passed over, which happens while a sheet is
        // being removed.
        if (page->SheetElement && page->SheetElement->Attributes().AttrView(kIdAttr) == id) return page;
    }
    return nullptr;
}

TGTabSheet* TGCallmarksForm::ActivePage() const { return static_cast<TGTabSheet*>(SchemaPgCtrl->currentWidget()); }

TTkDiagram* TGCallmarksForm::GetTkDiagram() const
{
    TGTabSheet* page = ActivePage();
    // Gives null when there are no tabs, so callers test the result before using it.
    return page ? page->TkDiagram : nullptr;
}

TXMLElement* TGCallmarksForm::ActiveSheet() const { return GetElemBySheet(ActivePage()); }

void TGCallmarksForm::ClearPages(bool removeNotes)
{
    // The pages take their diagram objects with them. When the callouts stay in the document,
    // their pointers to those objects, and the sheets' pointers to the pages, have to be cleared
    // first.
    if (!removeNotes && FRootElement) {
        for (TXMLElement* e : FRootElement->Children(true, false))
            if (e->ElementNameView() == kNoteElem || e->ElementNameView() == kSheetElem) e->SetData(nullptr);
    }
    // The rows refer to callouts that may be deleted below.
    ListView->clear();
    const int count = SchemaPgCtrl->count();
    for (int i = 0; i < count; ++i) {
        // Index 0 is right in every round, because removing a tab moves the next one into its
        // place.
        auto* page = static_cast<TGTabSheet*>(SchemaPgCtrl->widget(0));
        if (removeNotes && FRootElement && page->SheetElement) FDocument.RemoveNoteBySheet(FRootElement, page->SheetElement);
        if (page->SheetElement) page->SheetElement->SetData(nullptr);
        SchemaPgCtrl->removeTab(0);
        // removeTab only takes the page out of the control; the widget still exists and has to be
        // deleted.
        delete page;
    }
    UpdateSheetCommands();
}

void TGCallmarksForm::RemoveAllSheet() { ClearPages(true); }

void TGCallmarksForm::UpdateSheetCommands()
{
    // The last sheet cannot be removed: ImportSchema would refuse to open a schema without one.
    const bool canRemove = !FReadOnly && SchemaPgCtrl->count() > 1;
    RemoveTabBtn->setEnabled(canRemove);
    RemoveSheetMI->setEnabled(canRemove);
    AddSheetMI->setEnabled(!FReadOnly);
    AddTabBtn->setEnabled(!FReadOnly);
    MoveSheetMI->setEnabled(!FReadOnly);
    SheetPropertiesMI->setEnabled(SchemaPgCtrl->count() > 0);
}

void TGCallmarksForm::ReadNote(TXMLElement* element)
{
    if (!element) return;
    // Document order, each product's callouts and sub-products where they
    // stand; the walk keeps its own stack of (element, next child).
    std::vector<std::pair<TXMLElement*, int>> stack{{element, 0}};
    while (!stack.empty()) {
        // References into the vector, which a push_back may move. The child is therefore fetched
        // and next advanced before a product is pushed.
        auto& [parent, next] = stack.back();
        if (next >= parent->Count()) {
            stack.pop_back();
            continue;
        }
        TXMLElement* child = parent->Items(next++);
        if (child->ElementNameView() == kProductElem) {
            stack.push_back({child, 0});
            continue;
        }
        // Children that are neither products nor callouts, such as sheets and column descriptions,
        // are passed over without looking inside.
        if (child->ElementNameView() == kNoteElem) CreateNoteObject(child);
    }
}

void TGCallmarksForm::CreateNoteObject(TXMLElement* note)
{
    // A callout that already has its object is left alone, so walking the same subtree twice
    // creates nothing twice.
    if (note->Data()) return;
    // Has to come before the lookup, because the page is found by the sheet reference.
    FDocument.NormaliseSheetRef(note);
    TGTabSheet* page = GetSheetByID(note->Attributes().GetFAttr(kSheetRefAttr));
    // Without a matching page the callout stays in the document but gets no object.
    // RemoveNoteBtnClick has its own branch for that case.
    if (!page || !page->TkDiagram) return;
    platform::COLORREF color = 0;
    UpdateColor(color, ImageSettings.GetColorProperty());
    TTkBase* object = nullptr;
    if (note->Attributes().AttrView(kIsAreaAttr) == kFalseValue)
        object = page->TkDiagram->AddExpl(0, 0, 0, 0, ansSquare, ansSquare, false, color,
                                          TSchemaDocument::GetNoteText(note));
    else
        object = page->TkDiagram->AddAreaNote(0, 0, 0, 0, color, ansSquare);
    object->SetPlacement(note->Attributes().GetFAttr(kPositionAttr));
    // The link goes both ways: the list reaches the object through the callout, and diagram events
    // reach the callout through the object. Whoever removes one side must clear the other.
    note->SetData(object);
    object->SetData(note);
}

// Takes away the row and the diagram object but leaves the element in the document. TakeOut
// deletes that afterwards.
void TGCallmarksForm::RemoveNoteObject(TXMLElement* note)
{
    auto* object = note ? static_cast<TTkBase*>(note->Data()) : nullptr;
    if (!object) return;
    if (QTreeWidgetItem* row = FindLIByNote(note)) delete row;
    object->Diagram()->RemoveObject(object);
    note->SetData(nullptr);
}

// ---- diagram events

void TGCallmarksForm::OnTkDiagramDragOver(QObject* sender, QObject* source, int, int, bool& accept)
{
    // Only this window's product tree carries a product to drop.
    accept = qobject_cast<TTkDiagram*>(sender) && source == TreeView;
}

void TGCallmarksForm::OnTkDiagramDragDrop(QObject* sender, QObject*, int x, int y)
{
    if (!FRootElement) return;
    const bool record = Recording();
    // Copied before AddNote, which may raise the ID counter on the root.
    const TAttributeList rootBefore = AttributesOf(FRootElement);
    TXMLElement* added = nullptr;
    TEditScope scope(FEditDepth);
    [&] {
        const TNoteStyleBtn styleBtn = NoteStyle();
        const TDropNoteStyle style = DropNoteStyle(styleBtn, NoteArrow());
        // Runs the callout's dialog. FPressedNode is still set at this point, because
        // TreeViewEndDrag runs after the drop has been handled.
        TXMLElement* note = AddNote(FPressedNode, style.isArea);
        if (!note) return;
        auto* diagram = qobject_cast<TTkDiagram*>(sender);
        if (!diagram) diagram = GetTkDiagram();
        if (!diagram) return;
        diagram->BeginUpdate();
        try {
            TTkBase* object = nullptr;
            if (style.isArea)
                object = diagram->AddAreaNote(x, y, kDropAreaSize, kDropAreaSize, 0, style.style);
            else
                object = diagram->AddExpl(x + kDropLeaderOffset, y - kDropLeaderOffset, x, y, style.style, style.arrowStyle,
                                          style.endFlag, 0, TSchemaDocument::GetNoteText(note));
            note->SetData(object);
            object->SetData(note);
            // The placement is read back from the new object, so the document holds it in the form
            // that SetPlacement takes.
            note->Attributes().SetFAttr(kPositionAttr, object->GetPlacement());
        } catch (...) {
            diagram->EndUpdate();
            FDragging = false;
            throw;
        }
        diagram->EndUpdate();
        // Cleared before SelectNewNote, which may open collapsed nodes: TreeViewExpanding does not
        // read a node while FDragging is set, and the product would not be found.
        FDragging = false;
        SelectNewNote(note);
        added = note;
    }();
    if (record && added)
        PushStructure("добавление выноски", {{}, {SubtreeOf(added)}, rootBefore, AttributesOf(FRootElement), {}, {}});
}

void TGCallmarksForm::OnTkSelect(QObject*, TTkBase* object)
{
    auto* note = object ? static_cast<TXMLElement*>(object->GetData()) : nullptr;
    // An empty selection, or an object without a callout, leaves tree and list as they are.
    if (!note) return;
    TXMLElement* product = note->Parent();
    QTreeWidgetItem* node = RevealProduct(product);
    if (node) {
        TreeView->setCurrentItem(node);
        // Selecting runs the tree's handlers: hold no node across it.
        node = FindNodeByProduct(product);
    }
    // Read in any case: if the node was selected already, setCurrentItem sent no signal and the
    // list may belong to an older state.
    ReadNote(node);
    if (QTreeWidgetItem* row = FindLIByNote(note)) {
        FSelectingFromDiagram = true;
        ListView->setCurrentItem(row);
        FSelectingFromDiagram = false;
    }
    HighlightNote(note);
}

void TGCallmarksForm::OnTkActivate(QObject*, TTkBase*)
{
    if (!FReadOnly) {
        // Changes the callout of the selected row. The diagram's selection has put that row in
        // place through OnTkSelect.
        ChangeNoteBtnClick();
        return;
    }
    TXMLElement* note = NodeElement(SelectedRow());
    // The row may be missing if nothing is selected; the reference is taken from the product above
    // the callout.
    if (!note || note->ElementNameView() != kNoteElem || !note->Parent()) return;
    const std::string ref = note->Parent()->Attributes().GetFAttr(kRefAttr);
    if (!ref.empty() && OnOpenLink) OnOpenLink(ref);
}

void TGCallmarksForm::OnTkChange(QObject* sender)
{
    auto* diagram = qobject_cast<TTkDiagram*>(sender);
    if (!diagram) diagram = GetTkDiagram();
    // The event names the diagram and not the object, so the selected object is taken to be the
    // one that changed.
    TTkBase* selected = diagram ? diagram->GetSelected() : nullptr;
    if (!selected || (!dynamic_cast<TTkArea*>(selected) && !dynamic_cast<TTkExpl*>(selected))) return;
    auto* note = static_cast<TXMLElement*>(selected->GetData());
    if (!note) return;
    // Stays empty if the callout had no position yet, so that undoing removes the attribute and
    // does not write an empty one.
    std::optional<std::string> before;
    if (note->Attributes().IndexOfName(kPositionAttr) >= 0) before = note->Attributes().GetFAttr(kPositionAttr);
    const std::string after = selected->GetPlacement();
    note->Attributes().SetFAttr(kPositionAttr, after);
    // The position is stored in every case, but a step is recorded only for a change the user made
    // directly. Inside another edit it belongs to that edit's step.
    if (!FReadOnly && FEditDepth == 0 && before != after)
        FUndo->push(new TPlacementCommand(U("изменение положения выноски"), ElementPath(note), before, after,
                                          [this](const std::vector<int>& path, const std::optional<std::string>& p) {
                                              ApplyPlacement(path, p);
                                          }));
    Changed();
}

// ---- sheet commands

void TGCallmarksForm::AddTabBtnClick()
{
    if (FReadOnly || !FRootElement) return;
    const bool record = Recording();
    const TAttributeList rootBefore = AttributesOf(FRootElement);
    // The order of the tabs is part of the step, as undoing and repeating a sheet must bring it
    // back to its old position.
    const std::vector<std::string> orderBefore = PageOrder();
    TXMLElement* sheet = nullptr;
    {
        TEditScope scope(FEditDepth);
        const std::optional<std::string> maxId = AttrOf(FRootElement, kMaxIdAttr);
        // The sheet element exists before the dialog, which edits it in place. Cancelling deletes
        // it and gives its ID back before any tab is made.
        sheet = AddSheetElem(FRootElement);
        SheetPropertyForm->OpenWithXMLElement(sheet, false);
        if (!SheetPropertyForm->Accepted) {
            delete sheet;
            GiveBackId(FRootElement, maxId);
            return;
        }
        FModified = true;
        AddSheet(sheet);
    }
    if (record)
        PushStructure("добавление листа",
                      {{}, {SubtreeOf(sheet)}, rootBefore, AttributesOf(FRootElement), orderBefore, PageOrder()});
}

void TGCallmarksForm::RemoveTabBtnClick()
{
    TGTabSheet* page = ActivePage();
    const std::string caption = GetElemBySheet(page) ? page->SheetElement->Attributes().GetFAttr(kCaptionAttr) : "";
    // One sheet has to remain, whatever the state of the menu command. The question comes last, so
    // it is not asked when the removal is impossible.
    if (!FReadOnly && page && SchemaPgCtrl->count() > 1 &&
        platform::MessageDlg(RemoveSheetQuestion(caption), platform::MsgDlgType::Warning,
                             platform::mbOK | platform::mbCancel, platform::ApplicationTitle(),
                             platform::mbCancel) == platform::mrOk) {
        const bool record = Recording() && page->SheetElement;
        TStructureChange change;
        if (record) {
            // Copies the sheet and the callouts that will go with it while they still exist.
            // Undoing needs both, at their places in the document.
            change.removed = SheetWithCallouts(FRootElement, page->SheetElement);
            change.rootBefore = change.rootAfter = AttributesOf(FRootElement);
            change.orderBefore = PageOrder();
        }
        TEditScope scope(FEditDepth);
        FModified = true;
        TXMLElement* sheet = page->SheetElement;
        TTkDiagram* diagram = page->TkDiagram;
        ListView->setUpdatesEnabled(false);
        if (diagram) diagram->BeginUpdate();
        // The rows are removed before the callouts they point to.
        ListView->clear();
        if (sheet) FDocument.RemoveNoteBySheet(FRootElement, sheet);
        if (diagram) diagram->EndUpdate();
        ListView->setUpdatesEnabled(true);
        // Cut off before the element is deleted: removing the tab fires the page change, whose
        // handlers ask pages for their element.
        page->SheetElement = nullptr;
        delete sheet;
        SchemaPgCtrl->removeTab(SchemaPgCtrl->indexOf(page));
        delete page;
        ReadNote(SelectedNode());
        if (record) {
            // Read after the tab is gone, so that repeating the step leads to this order.
            change.orderAfter = PageOrder();
            PushStructure("удаление листа", std::move(change));
        }
    }
    UpdateSheetCommands();
}

void TGCallmarksForm::ChangeTabBtnClick()
{
    // In read-only mode the dialog opens for viewing, and EditAttributes passes the call through
    // without recording.
    EditAttributes("изменение свойств листа", ActiveSheet(), [&] {
        TXMLElement* sheet = ActiveSheet();
        if (!sheet) return;
        SheetPropertyForm->OpenWithXMLElement(sheet, FReadOnly);
        if (SheetPropertyForm->Accepted) FModified = true;
    });
}

void TGCallmarksForm::MoveSheetMIClick()
{
    if (FReadOnly || !ActivePage()) return;
    const bool record = Recording();
    const std::vector<std::string> before = PageOrder();
    {
        TEditScope scope(FEditDepth);
        SheetMovingForm->MoveSheet(ActivePage());
    }
    if (!SheetMovingForm->Accepted) return;
    Changed();
    std::vector<std::string> after = PageOrder();
    // A move that ends where it began is not recorded. The step holds no elements, just the two
    // lists of sheet IDs that OrderPages can restore.
    if (!record || after == before) return;
    const TAttributeList root = AttributesOf(FRootElement);
    PushStructure("перемещение листа", {{}, {}, root, root, before, std::move(after)});
}

// ---- undo, redo and saving

void TGCallmarksForm::BuildEditCommands()
{
    UndoMI = new QAction(U("Отменить"), this);
    RedoMI = new QAction(U("Повторить"), this);
    SaveMI = new QAction(U("Сохранить"), this);
    UndoMI->setObjectName(QStringLiteral("UndoMI"));
    RedoMI->setObjectName(QStringLiteral("RedoMI"));
    SaveMI->setObjectName(QStringLiteral("SaveMI"));
    UndoMI->setShortcut(QKeySequence::Undo);
    RedoMI->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    SaveMI->setShortcut(QKeySequence::Save);
    for (QAction* a : {UndoMI, RedoMI, SaveMI}) {
        // Adding the actions to the window makes their shortcuts work while the menu is closed;
        // the window context limits them to this window.
        a->setShortcutContext(Qt::WindowShortcut);
        a->setEnabled(false);
        addAction(a);
    }
    // The commands are put in front of the entry that was first until now. The menu begins with
    // undo, redo, a separator, save and another separator.
    QAction* first = SchemaPopup->actions().value(0);
    SchemaPopup->insertActions(first, {UndoMI, RedoMI});
    SchemaPopup->insertSeparator(first);
    SchemaPopup->insertAction(first, SaveMI);
    SchemaPopup->insertSeparator(first);
    HelpMI = new QAction(U("Справка"), this);
    HelpMI->setObjectName(QStringLiteral("HelpMI"));
    HelpMI->setShortcut(QKeySequence::HelpContents);
    HelpMI->setShortcutContext(Qt::WindowShortcut);
    addAction(HelpMI);
    SchemaPopup->addSeparator();
    SchemaPopup->addAction(HelpMI);
    connect(HelpMI, &QAction::triggered, this, [this] { Guarded([this] { ShowHelp(); }); });
    connect(UndoMI, &QAction::triggered, this, [this] { Guarded([this] { FUndo->undo(); }); });
    connect(RedoMI, &QAction::triggered, this, [this] { Guarded([this] { FUndo->redo(); }); });
    connect(SaveMI, &QAction::triggered, this, [this] {
        Guarded([this] {
            // The command may be triggered without a handler, in which case nothing happens.
            if (OnSave && !FReadOnly) OnSave();
        });
    });
    // The stack knows nothing of the read-only mode, so it is added to each of its signals here.
    connect(FUndo, &QUndoStack::canUndoChanged, UndoMI, [this](bool on) { UndoMI->setEnabled(on && !FReadOnly); });
    connect(FUndo, &QUndoStack::canRedoChanged, RedoMI, [this](bool on) { RedoMI->setEnabled(on && !FReadOnly); });
    connect(FUndo, &QUndoStack::undoTextChanged, UndoMI,
            [this](const QString& text) { UndoMI->setText(text.isEmpty() ? U("Отменить") : U("Отменить ") + text); });
    connect(FUndo, &QUndoStack::redoTextChanged, RedoMI,
            [this](const QString& text) { RedoMI->setText(text.isEmpty() ? U("Повторить") : U("Повторить ") + text); });
    connect(FUndo, &QUndoStack::cleanChanged, this, [this](bool clean) {
        // Back where it was saved: the document is as saved, whatever was done between.
        if (clean) FModified = false;
        UpdateTitle();
    });
    connect(FUndo, &QUndoStack::indexChanged, this, [this] { UpdateTitle(); });
}

void TGCallmarksForm::SetModified(bool modified)
{
    FModified = modified;
    // Marks the present step as the saved one. Undoing back to it later makes the document count
    // as saved again, through cleanChanged.
    if (!modified) FUndo->setClean();
    // Called here too, because a stack that was clean already sends no signal.
    UpdateTitle();
}

// Two sources are joined: FModified covers changes made without a step, and the stack covers the
// recorded ones. A read-only window has nothing to save.
bool TGCallmarksForm::HasUnsavedChanges() const { return !FReadOnly && (FModified || !FUndo->isClean()); }

void TGCallmarksForm::SetFileName(const std::string& fileName)
{
    FFileName = fileName;
    UpdateTitle();
}

void TGCallmarksForm::UpdateTitle()
{
    // Status and save command are brought up to date even without a file name; only the caption
    // then stays as it is.
    UpdateStatus();
    SaveMI->setEnabled(OnSave != nullptr && !FReadOnly);
    if (FFileName.empty()) return;
    QString title = platform::ToQString(platform::ExtractFileName(FFileName));
    // A changed file a.xml is shown as "a.xml*", followed by the name of the editor.
    if (HasUnsavedChanges()) title += QLatin1Char('*');
    title += U(" - Редактор схемы с выносками");
    if (FReadOnly) title += U(" (только просмотр)");
    setWindowTitle(title);
}

// False inside a running edit, so commands must ask before they open their own scope.
bool TGCallmarksForm::Recording() const { return FEditDepth == 0 && !FReadOnly && FRootElement; }

void TGCallmarksForm::PushStructure(const char* label, TStructureChange change)
{
    // The step calls back into this window and is owned by FUndo, which belongs to the window too;
    // the captured pointer therefore stays valid as long as the step can run.
    FUndo->push(new TStructureCommand(U(label), std::move(change),
                                      [this](const std::vector<TSubtree>& remove, const std::vector<TSubtree>& insert,
                                             const TAttributeList& rootAttributes,
                                             const std::vector<std::string>& sheetOrder) {
                                          ApplyStructure(remove, insert, rootAttributes, sheetOrder);
                                      }));
}

std::vector<TTkDiagram*> TGCallmarksForm::Diagrams() const
{
    std::vector<TTkDiagram*> diagrams;
    for (int i = 0; i < SchemaPgCtrl->count(); ++i)
        if (TTkDiagram* d = static_cast<TGTabSheet*>(SchemaPgCtrl->widget(i))->TkDiagram) diagrams.push_back(d);
    return diagrams;
}

void TGCallmarksForm::ApplyStructure(const std::vector<TSubtree>& remove, const std::vector<TSubtree>& insert,
                                     const TAttributeList& rootAttributes, const std::vector<std::string>& sheetOrder)
{
    if (!FRootElement) return;
    // Changes on the diagrams during this work must not be recorded as new steps while a step is
    // being applied.
    TEditScope scope(FEditDepth);
    // The selected callout is remembered by ID, since its element may be deleted and created again
    // below.
    const std::string rowId = IdOf(NodeElement(SelectedRow()));
    // The list shows the selected product's callouts again at the end.
    ListView->setUpdatesEnabled(false);
    ListView->clear();
    // All paths are resolved into elements before the first one is removed, because each removal
    // shifts the indices behind it.
    TakeOut(ResolveSubtrees(FRootElement, remove));
    ListView->clear();  // a product taken out refills it
    PutIn(InsertSubtrees(FRootElement, insert));
    // Restores the ID counter along with the other root attributes, so an undone creation gives
    // its ID back.
    SetAttributes(FRootElement, rootAttributes);
    // Needs the pages that PutIn has just created, so it cannot come earlier.
    OrderPages(sheetOrder);
    ReadNote(SelectedNode());
    for (int i = 0; !rowId.empty() && i < ListView->topLevelItemCount(); ++i)
        if (IdOf(NodeElement(ListView->topLevelItem(i))) == rowId) {
            FSelectingFromDiagram = true;
            ListView->setCurrentItem(ListView->topLevelItem(i));
            FSelectingFromDiagram = false;
        }
    UpdateSheetCommands();
    UpdateBtns();
    FModified = FModified || !FUndo->isClean();
    Changed();
}

void TGCallmarksForm::TakeOut(const std::vector<TXMLElement*>& elements)
{
    // Sheets are set aside and deleted last, because their pages hold the diagrams from which
    // callouts are still being removed.
    std::vector<TXMLElement*> sheets;
    std::vector<std::string> sheetsGoing;
    for (TXMLElement* e : elements)
        if (e && e->ElementNameView() == kSheetElem) {
            sheets.push_back(e);
            sheetsGoing.push_back(IdOf(e));
        }
    auto onGoingSheet = [&sheetsGoing](const TXMLElement* note) {
        return std::find(sheetsGoing.begin(), sheetsGoing.end(), note->Attributes().AttrView(kSheetRefAttr)) !=
               sheetsGoing.end();
    };
    // Every diagram is batched, and each batch is closed before the first page is deleted below;
    // the list would otherwise lead to a diagram that is gone.
    const std::vector<TTkDiagram*> diagrams = Diagrams();
    for (TTkDiagram* d : diagrams) d->BeginUpdate();
    for (TXMLElement* e : elements) {
        if (!e) continue;
        const std::string_view name = e->ElementNameView();
        if (name == kSheetElem) continue;
        if (name == kProductElem) {
            // Also disposes of the element, its callouts and its node, so the deletion further
            // down must be skipped.
            RemoveProductAt(e);
            continue;
        }
        // A callout on a sheet that goes with it goes with that sheet's diagram.
        if (name == kNoteElem && !onGoingSheet(e)) RemoveNoteObject(e);
        e->SetData(nullptr);
        delete e;
    }
    for (TTkDiagram* d : diagrams) d->EndUpdate();
    for (TXMLElement* e : sheets) {
        auto* page = static_cast<TGTabSheet*>(static_cast<QWidget*>(e->Data()));
        // A sheet without a page has just its element to delete.
        if (page) {
            page->SheetElement = nullptr;
            SchemaPgCtrl->removeTab(SchemaPgCtrl->indexOf(page));
            delete page;
        }
        delete e;
    }
}

void TGCallmarksForm::PutIn(const std::vector<TXMLElement*>& elements)
{
    // Sheets go first, as CreateNoteObject looks for the page of each callout.
    for (TXMLElement* e : elements)
        if (e && e->ElementNameView() == kSheetElem) AddSheet(e);
    // Collected after the sheets were added, so that the new diagrams are batched along with the
    // old ones.
    const std::vector<TTkDiagram*> diagrams = Diagrams();
    for (TTkDiagram* d : diagrams) d->BeginUpdate();
    try {
        for (TXMLElement* e : elements)
            if (e && e->ElementNameView() == kNoteElem) CreateNoteObject(e);
            else if (e && e->ElementNameView() == kProductElem) ReadNote(e);
    } catch (...) {
        for (TTkDiagram* d : diagrams) d->EndUpdate();
        throw;
    }
    for (TTkDiagram* d : diagrams) d->EndUpdate();
    for (TXMLElement* e : elements)
        if (e && e->ElementNameView() == kProductElem) InsertProductNode(e);
}

std::vector<std::string> TGCallmarksForm::PageOrder() const
{
    std::vector<std::string> ids;
    // The order is that of the tabs, which the user can change. A page without an element gives an
    // empty ID.
    for (int i = 0; i < SchemaPgCtrl->count(); ++i)
        ids.push_back(IdOf(static_cast<TGTabSheet*>(SchemaPgCtrl->widget(i))->SheetElement));
    return ids;
}

void TGCallmarksForm::EditAttributes(const char* label, TXMLElement* element, const std::function<void()>& change)
{
    // Runs the change plainly when it cannot or must not make a step of its own: inside another
    // edit, in a read-only window, or with nothing selected.
    if (FEditDepth > 0 || FReadOnly || !FRootElement || !element) {
        change();
        return;
    }
    // The path and not the pointer goes into the step, because undoing other steps can replace the
    // element by a new one at the same place.
    std::vector<int> path = ElementPath(element);
    TAttributeList before = AttributesOf(element);
    ++FEditDepth;
    try {
        change();
    } catch (...) {
        // The depth is restored before the error travels on; left raised, it would stop all later
        // recording.
        --FEditDepth;
        throw;
    }
    --FEditDepth;
    // Looked up again: the dialog ran the event loop.
    TXMLElement* changed = ElementAt(FRootElement, path);
    if (!changed) return;
    TAttributeList after = AttributesOf(changed);
    // Equal attributes mean that the dialog was cancelled or confirmed without a change, and no
    // step is made.
    if (after == before) return;
    FUndo->push(new TAttributesCommand(U(label), std::move(path), std::move(before), std::move(after),
                                       [this](const std::vector<int>& at, const TAttributeList& attributes) {
                                           ApplyAttributes(at, attributes);
                                       }));
}

void TGCallmarksForm::ApplyAttributes(const std::vector<int>& path, const TAttributeList& attributes)
{
    TXMLElement* element = ElementAt(FRootElement, path);
    if (!element) return;
    // The document changes first; the branches below then read the new values to refresh whichever
    // view shows the element.
    SetAttributes(element, attributes);
    if (element->ElementNameView() == kProductElem) {
        if (QTreeWidgetItem* node = FindNodeByProduct(element))
            node->setText(0, platform::ToQString(TSchemaDocument::CreateProductCaption(element)));
    } else if (element->ElementNameView() == kNoteElem) {
        // The row exists only while the callout's product is selected and its sheet is in front,
        // so it may be missing.
        if (QTreeWidgetItem* row = FindLIByNote(element)) {
            row->setText(0, platform::ToQString(element->Attributes().GetFAttr(kCaptionAttr)));
            row->setText(1, platform::ToQString(element->Attributes().GetFAttr(kInstPointAttr)));
        }
        // For an area, or a callout without an object, the cast gives null and no text is set.
        if (auto* expl = dynamic_cast<TTkExpl*>(static_cast<TTkBase*>(element->Data())))
            expl->SetText(TSchemaDocument::GetNoteText(element));
    } else if (element->ElementNameView() == kSheetElem) {
        if (auto* page = static_cast<QWidget*>(element->Data()))
            SchemaPgCtrl->setTabText(SchemaPgCtrl->indexOf(page),
                                     platform::ToQString(element->Attributes().GetFAttr(kCaptionAttr)));
        UpdateStatus();
    }
    FModified = FModified || !FUndo->isClean();
    Changed();
}

void TGCallmarksForm::OrderPages(const std::vector<std::string>& sheetIds)
{
    QTabBar* tabs = SchemaPgCtrl->tabBar();
    int to = 0;
    // The variable to is the next position to be filled. With tabs A, B, C and the list C, A, the
    // tab C moves to 0, A then already stands at 1, and B is left behind them. An ID without a
    // page takes no position.
    for (const std::string& id : sheetIds) {
        TGTabSheet* page = GetSheetByID(id);
        if (!page) continue;
        const int from = SchemaPgCtrl->indexOf(page);
        // Moving the tab in the tab bar takes its page along in the tab widget.
        if (from != to) tabs->moveTab(from, to);
        ++to;
    }
}

void TGCallmarksForm::ApplyPlacement(const std::vector<int>& notePath, const std::optional<std::string>& placement)
{
    TXMLElement* note = ElementAt(FRootElement, notePath);
    if (!note || note->ElementNameView() != kNoteElem) return;
    // A callout that had no position before the change loses the attribute again, while its object
    // is placed with an empty string.
    if (placement) note->Attributes().SetFAttr(kPositionAttr, *placement);
    else note->Attributes().Remove(kPositionAttr);
    if (auto* object = static_cast<TTkBase*>(note->Data())) object->SetPlacement(placement.value_or(std::string()));
    Changed();
}

// ---- status bar, help and placement

void TGCallmarksForm::BuildStatusBar(QVBoxLayout* layout)
{
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    StatusSheet = new QLabel(StatusBar);
    StatusCounts = new QLabel(StatusBar);
    StatusState = new QLabel(StatusBar);
    StatusSheet->setObjectName(QStringLiteral("StatusSheet"));
    StatusCounts->setObjectName(QStringLiteral("StatusCounts"));
    StatusState->setObjectName(QStringLiteral("StatusState"));
    // The stretch gives the sheet's text all free width; counts and state keep to the right.
    StatusBar->addWidget(StatusSheet, 1);
    StatusBar->addPermanentWidget(StatusCounts);
    StatusBar->addPermanentWidget(StatusState);
    layout->addWidget(StatusBar);
}

void TGCallmarksForm::UpdateStatus()
{
    // Does nothing while there is no status bar, so it can be called during construction.
    if (!StatusBar) return;
    QString sheet;
    if (const TXMLElement* active = ActiveSheet()) {
        sheet = U("Лист: ") + platform::ToQString(active->Attributes().GetFAttr(kCaptionAttr));
        if (TTkDiagram* diagram = GetTkDiagram())
            sheet += U(", масштаб ") + QString::number(std::lround(diagram->GetScale() * 100)) + QLatin1Char('%');
        if (const TGTabSheet* page = ActivePage(); page && page->Note) sheet += QStringLiteral("; ") + page->Note->text();
    }
    StatusSheet->setText(sheet);
    int products = 0, notes = 0;
    // Counted on a walk of its own: a list of every element would cost an
    // undo step more than the step itself.
    std::vector<std::pair<const TXMLElement*, int>> stack;
    if (FRootElement) stack.push_back({FRootElement, 0});
    while (!stack.empty()) {
        auto& [parent, next] = stack.back();
        if (next >= parent->Count()) {
            stack.pop_back();
            continue;
        }
        // Fetched and counted before anything is pushed, because parent and next refer into the
        // vector.
        const TXMLElement* e = parent->Items(next++);
        if (e->ElementNameView() == kProductElem) ++products;
        else if (e->ElementNameView() == kNoteElem) ++notes;
        // Goes into every element that has children, whatever its name; leaves are spared the
        // push.
        if (e->Count() > 0) stack.push_back({e, 0});
    }
    StatusCounts->setText(U("Изделий: ") + QString::number(products) + U(", выносок: ") + QString::number(notes));
    // Read-only comes first, since such a window has no unsaved changes and would otherwise be
    // shown as saved.
    StatusState->setText(FReadOnly ? U("Только просмотр") : HasUnsavedChanges() ? U("Изменена") : U("Сохранена"));
}

void TGCallmarksForm::ShowHelp()
{
    const std::string guide = GuideFileName();
    // A missing guide and a guide that cannot be opened lead to the same message; the file is not
    // passed on when its name is empty.
    if (guide.empty() || !platform::Modal().OpenAssociated(guide))
        platform::MessageDlg(platform::FromUtf8("Не удалось открыть руководство пользователя ") + guide,
                             platform::MsgDlgType::Error, platform::mbOK, platform::FromUtf8("Справка"));
}

void TGCallmarksForm::RememberPlacement(const std::string& iniFileName)
{
    // Kept for SavePlacement, which writes to the same file. An empty name switches off both
    // reading and saving.
    FPlacementIni = iniFileName;
    if (iniFileName.empty()) return;
    LoadFormPlacement(this, iniFileName, kPlacementSection);
    const platform::TIniFile ini(iniFileName);
    auto sizes = [&](const char* key, QSplitter* splitter) {
        const QStringList parts = platform::ToQString(ini.ReadString(kPlacementSection, key, {})).split(QLatin1Char(','));
        QList<int> list;
        for (const QString& part : parts) {
            bool ok = false;
            const int v = part.toInt(&ok);
            // One unreadable or negative part leaves the splitter as it is. That includes a
            // missing key, whose empty text does not convert to a number.
            if (!ok || v < 0) return;
            list << v;
        }
        // The number of sizes must match the number of panes: "217,673" fits the two panes of
        // LeftSplitter, while a single number is ignored.
        if (list.size() == splitter->count()) splitter->setSizes(list);
    };
    sizes("LeftSplitter", LeftSplitter);
    sizes("TreeListSplitter", TreeListSplitter);
}

void TGCallmarksForm::SavePlacement() const
{
    if (FPlacementIni.empty()) return;
    SaveFormPlacement(this, FPlacementIni, kPlacementSection);
    platform::TIniFile ini(FPlacementIni);
    auto sizes = [&](const char* key, const QSplitter* splitter) {
        QStringList parts;
        // The sizes are joined by commas, the form RememberPlacement splits again.
        for (int v : splitter->sizes()) parts << QString::number(v);
        ini.WriteString(kPlacementSection, key, platform::FromQString(parts.join(QLatin1Char(','))));
    };
    sizes("LeftSplitter", LeftSplitter);
    sizes("TreeListSplitter", TreeListSplitter);
}

std::string TGCallmarksForm::GuideFileName()
{
    const QString bin = QCoreApplication::applicationDirPath();
    // The places are tried in this order, relative to the program's folder, and the first existing
    // file wins. With the program in /app/bin the first candidate becomes /app/docs/guide.md once
    // cleanPath has resolved the dots.
    for (const char* relative : {"/../docs/guide.md", "/../../docs/guide.md", "/../share/doc/workbench/guide.md"}) {
        const QFileInfo guide(bin + QLatin1String(relative));
        if (guide.isFile()) return platform::FromQString(QDir::cleanPath(guide.absoluteFilePath()));
    }
    return {};
}
