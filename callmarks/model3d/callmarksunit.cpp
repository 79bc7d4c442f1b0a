/*
 * Runs the callout window of a 3D model and keeps a schema of products and notes, the model file
 * and the viewer in step. Opening takes the model's file name from the schema's sheet; loading
 * parses the model, creates products if the schema has none, fills the tree and passes the file to
 * the viewer. Tree and list items carry plain pointers into the caller's schema, which must
 * outlive them. Selections travel between tree, list and viewer, with FReactions and FSelectedID
 * damping the echoes. Changed names also go into the parsed model, which is saved when the window
 * is destroyed.
 */
#include "callmarks/model3d/callmarksunit.h"

#include "callmarks/model3d/idasfwarning.h"
#include "callmarks/model3d/itempropertyunit.h"
#include "callmarks/model3d/noteformunit.h"
#include "callmarks/model3d/publishsettingsformunit.h"
#include "callmarks/schema/gdialogformunit.h"
#include "groundkit/xmlunit.h"
#include "outside/zuzview/zuzview.h"
#include "platform/atomicfile.h"
#include "platform/exceptions.h"
#include "platform/modal.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <cmath>

namespace {

// The schema element holds sheets and top-level products; a product holds its notes and nested
// products.
constexpr const char* kModelSchemaElem = "schema";
constexpr const char* kSheet = "sheet";
constexpr const char* kProduct = "product";
constexpr const char* kNote = "note";

// A null element reads as an empty string, so the result of SelectedProduct can be passed in
// unchecked.
std::string Attr(const TXMLElement* e, const char* name) { return e ? e->Attributes().GetFAttr(name) : std::string(); }
void SetAttr(TXMLElement* e, const char* name, const std::string& value) { e->Attributes().SetFAttr(name, value); }
QString Q(const std::string& s) { return platform::ToQString(s); }
std::string W(const char* utf8) { return platform::FromUtf8(utf8); }

// The pointer is kept as an integer in the item's user data. An item without that data gives null,
// and the item does not own the element.
TXMLElement* ElementOf(const QTreeWidgetItem* item)
{
    return item ? reinterpret_cast<TXMLElement*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

void SetElement(QTreeWidgetItem* item, TXMLElement* element)
{
    item->setData(0, Qt::UserRole, QVariant::fromValue(quintptr(element)));
}

// A file name taken from a document or a model: its name part, or nothing
// when it would not stay in its folder.
std::string SafeName(const std::string& name)
{
    const std::string part = IDASFFileName(name);
    // A std::string may hold a zero byte, but a file call that takes a C string would stop there
    // and reach a different name, so such a name is refused.
    return part.find('\0') == std::string::npos ? part : std::string();
}

std::string FirstValue(const TIDASFElement& e) { return e.values.empty() ? std::string() : IDASFValueText(e.values[0]); }

// These two kinds become products; elements of other kinds only carry data or contain them.
bool IsItem(const TIDASFElement& e) { return e.name == "GROUP" || e.name == "OBJECT"; }

// Copies a file whole, replacing what the target held.
void CopyFile(const std::string& from, const std::string& to)
{
    // The source is opened and read before the target is touched, so a source that cannot be
    // opened leaves the target as it was.
    QFile in(Q(from));
    if (!in.open(QIODevice::ReadOnly))
        throw platform::EStreamError("Unable to read " + from + ": " + platform::FromQString(in.errorString()));
    platform::WriteFileAtomically(to, in.readAll().toStdString());
}

QToolButton* ToolButton(QWidget* parent, const char* name, const char* glyph, const char* hint)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(QString::fromUtf8(glyph));
    b->setToolTip(QString::fromUtf8(hint));
    b->setAutoRaise(true);
    b->setFixedSize(22, 22);
    return b;
}

}  // namespace

// The result has a sheet but no product. OpenCallmarksForm takes that as an empty schema, where
// import is offered and export is not.
std::unique_ptr<TXMLElement> CreateEmptyCallmarks()
{
    auto root = std::make_unique<TXMLElement>();
    root->SetFElementName(kModelSchemaElem);
    SetAttr(root.get(), "id", GetNewXMLID(root.get()));
    TXMLElement* sheet = root->AddItem();
    sheet->SetFElementName(kSheet);
    SetAttr(sheet, "id", GetNewXMLID(root.get()));
    return root;
}

std::vector<TZuzNodeInfo> ReadZuzModel(const std::string& fileName)
{
    TIDASFParser parser;
    parser.LoadFromFile(fileName);
    if (!parser.Root()) throw platform::Exception("No model in " + fileName);
    // Attached files are looked for beside the model, by the name part alone.
    const std::string folder = platform::ExtractFilePath(fileName);
    // Groups and objects at any depth below elements of other kinds, as the
    // window takes its products.
    std::vector<TZuzNodeInfo> top;
    struct Item { const TIDASFElement* element; std::vector<TZuzNodeInfo>* into; };
    // Each entry carries the list its nodes go into. That pointer stays valid because the walk is
    // depth-first: everything below a node is finished before its next sibling is added, and only
    // that addition can move the node in memory.
    std::vector<Item> stack{{parser.Root(), &top}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        std::vector<TZuzNodeInfo>* into = item.into;
        if (IsItem(*item.element)) {
            TZuzNodeInfo info;
            info.group = item.element->name == "GROUP";
            for (const auto& child : item.element->children) {
                if (child->name == "ID") platform::TryStrToInt(FirstValue(*child), info.id);
                else if (child->name == "NAME") info.name = platform::ToUtf8(FirstValue(*child));
                else if (child->name == "FILE" && !SafeName(FirstValue(*child)).empty())
                    info.file = platform::FsPath(folder + SafeName(FirstValue(*child))).string();
            }
            into->push_back(std::move(info));
            // From here on the children belong to the new node. An element of another kind keeps
            // the list it was given, so a group inside it lands at the enclosing level.
            into = &into->back().children;
        }
        // Pushed in reverse so that they are popped in document order: for A, B, C the stack
        // receives C, B, A and A comes off first. Leaves that are not items are left out.
        for (auto it = item.element->children.rbegin(); it != item.element->children.rend(); ++it)
            if (IsItem(**it) || !(*it)->children.empty()) stack.push_back({it->get(), into});
    }
    return top;
}

// ---- the viewer

TORBIPAControl::TORBIPAControl(TCallmarksForm* form, QWidget* owner) : TZuzControl(owner), form_(form)
{
    // The viewer gets its nodes from the same parser as the tree, so an id it reports can be
    // compared with the schema's "idasfid" values.
    SetModelReader(ReadZuzModel);
}

bool TORBIPAControl::WndProc(QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (form_) form_->ViewerDblClick();
        // The double click counts as handled here, so the base control does not see it.
        return true;
    }
    // Qt does not support exceptions that pass through its event handling, so an error in the
    // control ends here and the event counts as handled.
    try {
        return TZuzControl::WndProc(event);
    } catch (...) {
        return true;
    }
}

// ---- the window

TCallmarksForm::TCallmarksForm(QWidget* owner) : QWidget(owner, Qt::Window)
{
    setObjectName(QStringLiteral("CallmarksForm"));
    setWindowTitle(QString::fromUtf8("Выноски 3D-модели"));
    // Closing the window deletes it, and the destructor's FormDestroy then saves the model.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(698, 509);

    TopPanel = new QFrame(this);
    TopPanel->setObjectName(QStringLiteral("TopPanel"));
    SchemaBtn = new QToolButton(TopPanel);
    SchemaBtn->setObjectName(QStringLiteral("SchemaBtn"));
    SchemaBtn->setText(QString::fromUtf8("Схема"));
    SchemaBtn->setAutoRaise(true);
    SchemaPopup = new QMenu(this);
    SchemaPopup->setObjectName(QStringLiteral("SchemaPopup"));
    ImportMenu = SchemaPopup->addAction(QString::fromUtf8("Импорт изделия"));
    ImportMenu->setObjectName(QStringLiteral("ImportMenu"));
    ExportMenu = SchemaPopup->addAction(QString::fromUtf8("Экспорт изделия"));
    ExportMenu->setObjectName(QStringLiteral("ExportMenu"));
    SchemaPopup->addSeparator();
    SetUpPublishMenu = SchemaPopup->addAction(QString::fromUtf8("Настройка печати"));
    SetUpPublishMenu->setObjectName(QStringLiteral("SetUpPublishMenu"));
    auto* top = new QHBoxLayout(TopPanel);
    top->setContentsMargins(2, 2, 2, 2);
    top->addWidget(SchemaBtn);
    top->addStretch();

    auto* left = new QWidget(this);
    left->setMinimumWidth(150);
    TreeLabel = new QLabel(QString::fromUtf8("Структура изделия"), left);
    LeftSplitter = new QSplitter(Qt::Vertical, left);
    TreeView = new QTreeWidget(LeftSplitter);
    TreeView->setObjectName(QStringLiteral("TreeView"));
    TreeView->setHeaderHidden(true);
    TreeView->setMinimumWidth(150);
    TreeView->setMouseTracking(true);  // hot tracking
    TreeView->setStyleSheet(QStringLiteral("QTreeView::item:hover { text-decoration: underline; }"));
    TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView = new QTreeWidget(LeftSplitter);
    ListView->setObjectName(QStringLiteral("ListView"));
    ListView->setRootIsDecorated(false);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setToolTip(QString::fromUtf8("Список выносок на схеме для выбранного изделия"));
    ListView->setHeaderLabels({QString::fromUtf8("№ позиции"), QString::fromUtf8("Место установки")});
    ListView->header()->resizeSection(0, 70);
    ListView->header()->setStretchLastSection(true);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(TreeLabel);
    leftLayout->addWidget(LeftSplitter, 1);

    auto* right = new QWidget(this);
    ZUZControlPanel = new QFrame(right);
    ZUZControlPanel->setObjectName(QStringLiteral("ZUZControlPanel"));
    ZUZControlPanel->setFrameShape(QFrame::StyledPanel);
    ZUZControlCaption = new QLabel(QString::fromUtf8("3D модель не загружена"), ZUZControlPanel);
    ZUZControlCaption->setAlignment(Qt::AlignCenter);
    auto* panelLayout = new QVBoxLayout(ZUZControlPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(ZUZControlCaption);
    ZUZToolBarPanel = new QFrame(right);
    ZUZToolBarPanel->setObjectName(QStringLiteral("ZUZToolBarPanel"));
    BuildToolBar();
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(ZUZControlPanel, 1);
    rightLayout->addWidget(ZUZToolBarPanel);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(left);
    split->addWidget(right);
    split->setSizes({217, 698 - 217});
    split->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(TopPanel);
    layout->addWidget(split, 1);

    connect(SchemaBtn, &QToolButton::clicked, this, [this] { SchemaBtnClick(); });
    // Handlers that work with files or open dialogs run under Guarded, because an exception must
    // not leave a Qt slot.
    connect(ImportMenu, &QAction::triggered, this, [this] { Guarded([this] { ImportMenuClick(); }); });
    connect(ExportMenu, &QAction::triggered, this, [this] { Guarded([this] { ExportMenuClick(); }); });
    connect(SetUpPublishMenu, &QAction::triggered, this, [this] { SetUpPublishMenuClick(); });
    connect(TreeView, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) {
        // TreeViewChange: a node that becomes selected counts as the one pressed.
        if (!node) return;
        // TreeViewClick ignores a node other than this one, so without the assignment a move with
        // the arrow keys would update neither the list nor the viewer.
        FNodeUnderMouse = node;
        TreeViewClick();
    });
    // A click on the node that is already current raises no currentItemChanged; this connection
    // lets such a click bring the list and the viewer back to the product.
    connect(TreeView, &QTreeWidget::itemClicked, this, [this] { TreeViewClick(); });
    connect(TreeView, &QTreeWidget::itemDoubleClicked, this, [this] { Guarded([this] { TreeViewDblClick(); }); });
    connect(ListView, &QTreeWidget::itemClicked, this, [this] { ListViewClick(); });
    connect(ListView, &QTreeWidget::itemDoubleClicked, this, [this] { Guarded([this] { ListViewDblClick(); }); });
    // Mouse events of an item view arrive at its viewport, so the filter has to sit there and not
    // on the view.
    TreeView->viewport()->installEventFilter(this);
    ListView->viewport()->installEventFilter(this);
    FormCreate();
}

TCallmarksForm::~TCallmarksForm() { FormDestroy(); }

void TCallmarksForm::BuildToolBar()
{
    auto* bar = new QHBoxLayout(ZUZToolBarPanel);
    bar->setContentsMargins(2, 2, 2, 2);
    bar->setSpacing(1);
    // The button comes by reference, so the member is set here, before any action can read it. The
    // actions look the member up at click time.
    auto add = [&](QToolButton*& button, const char* name, const char* glyph, const char* hint,
                   std::function<void()> action) {
        button = ToolButton(ZUZToolBarPanel, name, glyph, hint);
        bar->addWidget(button);
        // Before the first model is loaded there is no viewer, and the buttons do nothing.
        connect(button, &QToolButton::clicked, this, [this, action] {
            if (FViewer) action();
        });
    };
    add(PlayBtn, "PlayBtn", "▶", "Запуск", [this] { FViewer->Rewind(); FViewer->Play(); });
    add(HideBtn, "HideBtn", "◌", "Спрятать", [this] { FViewer->Hide(); });
    add(ShowBtn, "ShowBtn", "●", "Показать", [this] { FViewer->Show(); });
    add(ShowOnlyBtn, "ShowOnlyBtn", "◉", "Показать только", [this] { FViewer->ShowOnly(); });
    add(ShowAllBtn, "ShowAllBtn", "❖", "Показать всё", [this] { FViewer->ShowAll(); });
    // A checkable button has already changed its state when clicked() arrives, so isChecked()
    // gives the new state.
    add(AutoHideBtn, "AutoHideBtn", "⊟", "Сворачивать автоматически",
        [this] { FViewer->SetIntProperty(16, AutoHideBtn->isChecked() ? 1 : 0); });
    add(ZoomAllBtn, "ZoomAllBtn", "⤢", "Увеличить всё", [this] { FViewer->ZoomAll(); });
    add(ZoomAreaBtn, "ZoomAreaBtn", "⬚", "Увеличить область", [this] { FViewer->ZoomArea(); });
    add(ZoomObjectBtn, "ZoomObjectBtn", "⊙", "Увеличить объект", [this] { FViewer->ZoomObject(); });
    add(LockBtn, "LockBtn", "⊠", "Блокировать", [this] { FViewer->SetIntProperty(30, LockBtn->isChecked() ? 1 : 0); });
    add(WhiteBgBtn, "WhiteBgBtn", "□", "Белый фон", [this] { FViewer->SetBGColor("#FFFFFF"); });
    add(GrayBgBtn, "GrayBgBtn", "▒", "Серый фон", [this] { FViewer->SetBGColor("#BBBBBB"); });
    add(BlackBgBtn, "BlackBgBtn", "■", "Чёрный фон", [this] { FViewer->SetBGColor("#000000"); });
    // Both start checked to match the value 1 that LoadVEVAZ gives properties 16 and 30 of a new
    // viewer.
    for (QToolButton* toggle : {AutoHideBtn, LockBtn}) {
        toggle->setCheckable(true);
        toggle->setChecked(true);
    }
    bar->addStretch();
}

// The dialogs are made once, as children of the window, and used again for each opening. That is
// why the handlers fill their fields before every showing.
void TCallmarksForm::FormCreate()
{
    WarningForm = new TIDASFWarningForm(this);
    ItemPropertyForm = new TItemPropertyForm(this);
    NoteForm = new TNoteForm(this);
    PublishSettingsForm = new TPublishSettingsForm(this);
    FReactions = true;
    FViewer = nullptr;
    FModel.reset();
    FOpened = false;
}

void TCallmarksForm::FormDestroy()
{
    FOpened = false;
    // Without a parsed model, as after a failed load, or without a file name nothing is written.
    // Otherwise this is where names changed in the property dialog reach the disk.
    if (FModel && FModel->Root() && !FVEVAZFile.empty()) {
        try {
            FModel->SaveToFile(DocPath(FVEVAZFile));
        } catch (const std::exception& e) {
            // A destructor cannot pass it on: the model file keeps its old content.
            std::fprintf(stderr, "%s\n", e.what());
        }
    }
    FModel.reset();
}

void TCallmarksForm::Guarded(const std::function<void()>& handler) { TGDialogForm::Guarded(handler); }

std::string TCallmarksForm::DocPath(const std::string& name) const
{
    return platform::IncludeTrailingPathDelimiter(FDocFolder) + name;
}

// Remembers which item was pressed, before the view itself handles the press, and lets the event
// go on. A press on empty space stores null, so the click handlers that compare with it then do
// nothing.
bool TCallmarksForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (watched == TreeView->viewport()) FNodeUnderMouse = TreeView->itemAt(at);
        else if (watched == ListView->viewport()) FItemUnderMouse = ListView->itemAt(at);
    }
    return QWidget::eventFilter(watched, event);
}

// ---- opening and loading

void TCallmarksForm::OpenCallmarksForm(TXMLElement* root, const std::string& docFolder, bool readOnly,
                                       const std::string&)
{
    FRoot = root;
    ReadOnly = readOnly;
    FDocFolder = docFolder;
    ImportMenu->setEnabled(true);
    ExportMenu->setEnabled(true);
    SchemaBtn->setEnabled(!readOnly);
    TopPanel->setVisible(!readOnly);

    bool haveProduct = false;
    if (root && root->ElementNameView() == kModelSchemaElem) {
        // The scan runs from the end and stops at the first product it meets, so the sheet has to
        // stand after the products. CreateProducts keeps to this by adding top-level products
        // before the last child.
        for (int i = root->Count() - 1; i >= 0 && !haveProduct; --i) {
            TXMLElement* child = root->Items(i);
            if (child->ElementNameView() == kSheet) FVEVAZFile = SafeName(Attr(child, "pic_file"));
            else if (child->ElementNameView() == kProduct) haveProduct = true;
        }
    }
    // Three cases: no product means an empty schema, open to import only; a product with its model
    // file is loaded and import is closed; a product whose file is absent gives a warning and no
    // model.
    if (!haveProduct) {
        ExportMenu->setEnabled(false);
    } else if (!FVEVAZFile.empty() && platform::FileExists(DocPath(FVEVAZFile))) {
        ImportMenu->setEnabled(false);
        LoadVEVAZ(FVEVAZFile);
    } else {
        platform::MessageDlg(W("Модель повреждена! Отсутствет файл \"") + FVEVAZFile + "\"",
                             platform::MsgDlgType::Warning, platform::mbOK);
    }
    // A throw from LoadVEVAZ passes this line by, so the window does not count as opened.
    FOpened = true;
}

void TCallmarksForm::LoadVEVAZ(const std::string& fileName)
{
    // The old model goes first and the new one is stored only once it is parsed. After a failed
    // load FModel is empty, so FormDestroy does not write the old model under a new file's name.
    FModel.reset();
    auto model = std::make_unique<TIDASFParser>();
    try {
        model->LoadFromFile(DocPath(fileName));
    } catch (...) {
        FOpened = false;
        throw;
    }
    FModel = std::move(model);
    // Needs FModel in place, because products for an empty schema are created from it.
    BuildProductTree();
    // The viewer is created with the first model and kept for later ones; the earlier session is
    // closed before the next file is set.
    if (FViewer) {
        FViewer->closeSession();
    } else {
        FViewer = new TORBIPAControl(this, ZUZControlPanel);
        FViewer->setObjectName(QStringLiteral("Viewer"));
        FViewer->SetIntProperty(16, 1);
        FViewer->SetIntProperty(30, 1);
        FViewer->OnObjectPicked = [this](TZuzControl* sender, int id) { SelectVEVAZObject(sender, id); };
    }
    const std::string full = DocPath(fileName);
    FViewer->SetStrProperty(2, full);
    FViewer->SetIntProperty(31, 1);
    FViewer->SetStrProperty(2, full);
    ZUZControlCaption->hide();
    ZUZControlPanel->layout()->addWidget(FViewer);
    FViewer->update();
    FViewer->Rewind();
    FViewer->Play();
    ExportMenu->setEnabled(true);
}

// Gives null, not an empty list, when no model is loaded; callers test the pointer before the
// list.
std::unique_ptr<std::vector<std::string>> TCallmarksForm::GetAttachedFileList() const
{
    if (!FModel || !FModel->Root()) return nullptr;
    return TIDASFParser::GetAttachedFileList(FModel->Root());
}

// ---- the product tree

void TCallmarksForm::BuildProductTree()
{
    TreeView->setUpdatesEnabled(false);
    const bool reactions = FReactions;
    FReactions = false;
    TreeView->clear();
    // clear() has deleted the items, so the remembered pointer would otherwise be compared as a
    // dangling address.
    FNodeUnderMouse = nullptr;
    ListView->clear();
    FItemUnderMouse = nullptr;
    FReactions = reactions;
    if (FRoot && FRoot->ElementNameView() == kModelSchemaElem) {
        // A schema that already has products keeps them with their ids, names and positions; the
        // model fills only one that has none.
        if (!GetChildByName(kProduct, FRoot) && FModel && FModel->Root()) CreateProducts(FRoot, FModel->Root());
        for (int i = FRoot->Count() - 1; i >= 0; --i)
            if (FRoot->Items(i)->ElementNameView() == kSheet) {
                // This is the name OpenCallmarksForm reads back the next time the schema is
                // opened.
                SetAttr(FRoot->Items(i), "pic_file", FVEVAZFile);
                break;
            }
        for (int i = 0; i < FRoot->Count(); ++i)
            if (FRoot->Items(i)->ElementNameView() == kProduct) AddProductNode(nullptr, FRoot->Items(i));
    }
    TreeView->setUpdatesEnabled(true);
}

// Turns a group or object into a product with one note and recurses into nested items. An element
// of another kind makes no product itself and only passes its direct groups and objects on to the
// same parent.
void TCallmarksForm::CreateProducts(TXMLElement* parent, TIDASFElement* element)
{
    if (!IsItem(*element)) {
        for (auto& child : element->children)
            if (IsItem(*child)) CreateProducts(parent, child.get());
        return;
    }
    TXMLElement* product;
    // Top-level products go in before the last child, the sheet in a new schema: with the sheet
    // alone the index is 0, with one product and the sheet it is 1. Nested products are simply
    // appended.
    if (parent == FRoot) product = FRoot->AddItem(FRoot->Count() ? FRoot->Count() - 1 : -1);
    else product = parent->AddItem();
    product->SetFElementName(kProduct);
    SetAttr(product, "id", GetNewXMLID(FRoot));
    for (auto& child : element->children) {
        if (child->name == "FILE") SetAttr(product, "idasffile", FirstValue(*child));
        else if (child->name == "NAME") SetAttr(product, "name", FirstValue(*child));
        else if (child->name == "ID") SetAttr(product, "idasfid", FirstValue(*child));
        else if (IsItem(*child)) CreateProducts(product, child.get());
    }
    // Made after the loop because it copies "idasfid", and the ID child may stand anywhere among
    // the children. Through this value a pick in the viewer finds its product.
    TXMLElement* note = product->AddItem();
    note->SetFElementName(kNote);
    SetAttr(note, "id", GetNewXMLID(FRoot));
    SetAttr(note, "idasfid", Attr(product, "idasfid"));
    SetAttr(note, "sheet_ref", "1");
}

void TCallmarksForm::AddProductNode(QTreeWidgetItem* parent, TXMLElement* product)
{
    // Without recursion: the schema's depth is the document's.
    struct Item { QTreeWidgetItem* parent; TXMLElement* product; };
    std::vector<Item> stack{{parent, product}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        auto* node = item.parent ? new QTreeWidgetItem(item.parent) : new QTreeWidgetItem(TreeView);
        node->setText(0, Q(Attr(item.product, "name")));
        SetElement(node, item.product);
        // Tests for presence, not for a value: a position that the user changed or emptied is
        // kept, and only a product that never had one is numbered from its place in the tree.
        if (!item.product->Attributes().GetFCount() || item.product->Attributes().IndexOfName("position") < 0) {
            const std::string position = NodePrefix(node);
            SetAttr(item.product, "position", position);
            int number = 0;
            for (int i = 0; i < item.product->Count(); ++i) {
                TXMLElement* note = item.product->Items(i);
                if (note->ElementNameView() != kNote) continue;
                // Notes that already have a caption are counted too, so the number is the note's
                // place in the product. At position "1.2" the second note becomes "1.2.(2)".
                ++number;
                if (Attr(note, "caption").empty())
                    SetAttr(note, "caption", position + ".(" + std::to_string(number) + ")");
            }
        }
        // Reverse order again, so siblings enter the tree in schema order; NodePrefix relies on
        // that when it numbers a node that has just been added.
        for (int i = item.product->Count() - 1; i >= 0; --i)
            if (item.product->Items(i)->ElementNameView() == kProduct) stack.push_back({node, item.product->Items(i)});
    }
}

// Climbs from the node to the top and puts each one-based index in front. For the third child of
// the second top-level node the prefix is "3" first and then "2.3".
std::string TCallmarksForm::NodePrefix(const QTreeWidgetItem* node) const
{
    std::string prefix;
    for (const QTreeWidgetItem* n = node; n; n = n->parent()) {
        const int index = n->parent() ? n->parent()->indexOfChild(const_cast<QTreeWidgetItem*>(n))
                                      : TreeView->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(n));
        prefix = std::to_string(index + 1) + (prefix.empty() ? "" : "." + prefix);
    }
    return prefix;
}

// Lists the notes of the current product. The note whose "idasfid" equals id becomes the current
// line, the last one if several match; an empty id marks none.
void TCallmarksForm::UpdateListView(const std::string& id)
{
    const bool reactions = FReactions;
    FReactions = false;
    ListView->setUpdatesEnabled(false);
    ListView->clear();
    FItemUnderMouse = nullptr;
    if (TXMLElement* product = SelectedProduct()) {
        for (int i = 0; i < product->Count(); ++i) {
            TXMLElement* note = product->Items(i);
            if (note->ElementNameView() != kNote) continue;
            auto* item = new QTreeWidgetItem(ListView);
            SetElement(item, note);
            item->setText(0, Q(Attr(note, "caption")));
            if (!id.empty() && Attr(note, "idasfid") == id) ListView->setCurrentItem(item);
            // The dash goes into the schema itself, not just into the list.
            if (Attr(note, "inst_point").empty()) SetAttr(note, "inst_point", "-");
            item->setText(1, Q(Attr(note, "inst_point")));
        }
    }
    ListView->setUpdatesEnabled(true);
    FReactions = reactions;
}

TXMLElement* TCallmarksForm::SelectedProduct() const { return ElementOf(TreeView->currentItem()); }

TXMLElement* TCallmarksForm::SelectedNote() const
{
    QTreeWidgetItem* item = ListView->currentItem();
    // In Qt an item can stay current after it is deselected, so the selection is checked as well.
    return item && item->isSelected() ? ElementOf(item) : nullptr;
}

// ---- selection between the tree, the list and the viewer

void TCallmarksForm::SelectInViewer(const std::string& id)
{
    int32_t value = -1;
    platform::TryStrToInt(id, value);
    // Set before the viewer is told to select, so that a report of the same id coming back is
    // ignored by SelectVEVAZObject.
    FSelectedID = value;
    if (!FViewer) return;
    FReactions = false;
    // Property 30 is held at 0 while the selection changes and then gets its former value back, so
    // it still agrees with LockBtn.
    const int lock = FViewer->GetIntProperty(30);
    if (lock) FViewer->SetIntProperty(30, 0);
    FViewer->DeselectAll();
    FViewer->Select(id);
    FViewer->SetIntProperty(30, lock);
    FReactions = true;
}

void TCallmarksForm::TreeViewClick()
{
    QTreeWidgetItem* node = TreeView->currentItem();
    // Acts only on the node that was pressed or has just become current, which currentItemChanged
    // records as pressed.
    if (!node || node != FNodeUnderMouse) return;
    TXMLElement* product = ElementOf(node);
    if (!product) return;
    const std::string id = Attr(product, "idasfid");
    int32_t value = -1;
    platform::TryStrToInt(id, value);
    FSelectedID = value;
    // No note is marked here, because the viewer is about to show the product's own object.
    UpdateListView("");
    SelectInViewer(id);
}

// Shows the note's own object. The tree keeps its current product, since SelectInViewer holds back
// the viewer's report while it works.
void TCallmarksForm::ListViewClick()
{
    if (!FReactions) return;
    QTreeWidgetItem* item = ListView->currentItem();
    if (!item || item != FItemUnderMouse) return;
    if (TXMLElement* note = ElementOf(item)) SelectInViewer(Attr(note, "idasfid"));
}

void TCallmarksForm::SelectVEVAZObject(QObject*, int id)
{
    if (!FReactions || id == FSelectedID) return;
    // A pick that matches nothing thus leaves no product current, and a match on the product that
    // was current still counts as a change.
    TreeView->setCurrentItem(nullptr);
    const std::string text = std::to_string(id);
    // In tree order; the tree is built whole, so selecting rebuilds nothing.
    for (QTreeWidgetItemIterator it(TreeView); *it; ++it) {
        QTreeWidgetItem* node = *it;
        TXMLElement* product = ElementOf(node);
        bool matches = false;
        // Every child is compared, nested products included, so a group can match through its
        // child. If product 5 contains product 7, a pick of 7 selects 5 first and then 7: the loop
        // runs on, and the last match in tree order stays current.
        for (int i = 0; product && i < product->Count() && !matches; ++i)
            matches = Attr(product->Items(i), "idasfid") == text;
        if (!matches) continue;
        FReactions = false;
        FNodeUnderMouse = node;
        TreeView->setCurrentItem(node);
        FReactions = true;
        // Selecting the node has run TreeViewClick, which filled the list with no note marked;
        // this second pass marks the picked one.
        UpdateListView(text);
    }
    // Set last, because TreeViewClick has meanwhile stored the product's own id. An id without a
    // match is remembered too, so picking it again starts no new search.
    FSelectedID = id;
}

// ---- dialogs and links

void TCallmarksForm::TreeViewDblClick()
{
    // A read-only window follows the product's link on a double click; an editable one opens the
    // properties instead.
    if (ReadOnly) {
        TXMLElement* product = SelectedProduct();
        const std::string ref = Attr(product, "ref");
        if (product && !ref.empty() && OnOpenLink) OnOpenLink(ref);
        return;
    }
    if (TreeView->currentItem() == FNodeUnderMouse) ItemPropertyBtnClick();
}

void TCallmarksForm::ListViewDblClick() { NotePropertyBtnClick(); }

void TCallmarksForm::ViewerDblClick()
{
    // Uses the product that is current in the tree, not the object under the pointer.
    TXMLElement* product = SelectedProduct();
    if (product && OnOpenLink) OnOpenLink(Attr(product, "ref"));
}

void TCallmarksForm::ItemPropertyBtnClick()
{
    TXMLElement* product = SelectedProduct();
    if (ReadOnly || !product) return;
    TItemPropertyForm& form = *ItemPropertyForm;
    form.NameEd->setText(Q(Attr(product, "name")));
    form.CodeEd->setText(Q(Attr(product, "code")));
    form.PosEd->setText(Q(Attr(product, "position")));
    form.OnSelectLink = OnSelectLink;
    form.OnGetLinkText = OnGetLinkText;
    // The dialog carries the link itself in Reference, while RefEd shows only the text obtained
    // for it; after OK it is Reference that is stored.
    form.Reference = Attr(product, "ref");
    std::string linkText;
    if (!form.Reference.empty() && OnGetLinkText) OnGetLinkText(form.Reference, linkText);
    form.RefEd->setText(Q(linkText));
    form.NameEd->setFocus();
    // Nothing in the schema or the model has changed up to this point, so Cancel needs no undoing.
    if (form.ShowModal() != platform::mrOk) return;

    const std::string name = platform::FromQString(form.NameEd->text());
    if (name != Attr(product, "name")) {
        // Products that show one geometry file share their name; a product
        // without a file shares it with nobody.
        const std::string file = Attr(product, "idasffile");
        for (QTreeWidgetItemIterator it(TreeView); *it; ++it) {
            TXMLElement* other = ElementOf(*it);
            // The product is matched by identity, so its own tree text is renewed even when it has
            // no geometry file.
            if (other == product || (!file.empty() && Attr(other, "idasffile") == file)) {
                (*it)->setText(0, Q(name));
                SetAttr(other, "name", name);
            }
        }
    }
    SetAttr(product, "name", name);
    SetAttr(product, "code", platform::FromQString(form.CodeEd->text()));
    SetAttr(product, "position", platform::FromQString(form.PosEd->text()));
    SetAttr(product, "ref", form.Reference);
    // The schema is complete by now; the rest carries the name into the model, through the ids of
    // the product's notes. An id not found in the model is skipped, and so is an element without a
    // NAME child.
    if (!FModel || !FModel->Root()) return;
    for (int i = 0; i < product->Count(); ++i) {
        TXMLElement* note = product->Items(i);
        if (note->ElementNameView() != kNote) continue;
        TIDASFElement* element = TIDASFParser::FindElementByID(FModel->Root(), Attr(note, "idasfid"));
        if (!element) continue;
        for (auto& child : element->children)
            if (child->name == "NAME") {
                if (child->values.empty()) child->values.emplace_back(name);
                else child->values[0] = name;
                break;
            }
    }
}

void TCallmarksForm::NotePropertyBtnClick()
{
    TXMLElement* note = SelectedNote();
    if (ReadOnly || !note) return;
    TXMLElement* product = note->Parent();
    TNoteForm& form = *NoteForm;
    // Name and code belong to the note's product and are only shown here; after OK just the
    // caption and the two memo texts are stored.
    form.NameEd->setText(Q(Attr(product, "name")));
    form.CodeEd->setText(Q(Attr(product, "code")));
    form.CaptionEd->setText(Q(Attr(note, "caption")));
    form.PosMemo->setPlainText(MemoPlain(Attr(note, "inst_point")));
    form.CommentMemo->setPlainText(MemoPlain(Attr(note, "description")));
    form.CaptionEd->setFocus();
    if (form.ShowModal() != platform::mrOk) return;
    SetAttr(note, "caption", platform::FromQString(form.CaptionEd->text()));
    // toRawText() keeps Qt's own separators and no-break spaces, which toPlainText() would replace
    // with ordinary ones.
    SetAttr(note, "inst_point", MemoText(form.PosMemo->document()->toRawText()));
    SetAttr(note, "description", MemoText(form.CommentMemo->document()->toRawText()));
}

// ---- import, export, print settings

void TCallmarksForm::SchemaBtnClick() { SchemaPopup->popup(SchemaBtn->mapToGlobal(SchemaBtn->rect().bottomLeft())); }

void TCallmarksForm::ImportMenuClick()
{
    platform::FileRequest request;
    request.kind = platform::FileRequest::Open;
    request.defaultExt = "vevaz";
    request.filter = W("Файлы 3D-моделей ZUZ (*.vevaz)|*.VEVAZ");
    request.caption = W("Импорт 3D-модели ZUZ");
    request.parent = this;
    std::string chosen;
    if (!platform::Modal().ChooseFile(request, chosen) || !platform::FileExists(chosen)) return;
    // The question comes only when a loaded model would be lost; any answer but Yes leaves
    // everything as it is.
    if (FModel && FModel->Root() &&
        platform::MessageDlg(W("В результате операции импорта 3D модели ZUZ старая модель будет потеряна\nПродолжить?"),
                             platform::MsgDlgType::Warning, platform::mbYes | platform::mbNo,
                             W("Предупреждение")) != platform::mrYes)
        return;
    ImportVEVAZ(chosen);
    // A throw from ImportVEVAZ skips this line, so the user can try another file.
    ImportMenu->setEnabled(false);
}

// Copies the attached files into the document folder under new names, points the model at those
// names, saves it there and then loads it from there, the same way as on opening.
void TCallmarksForm::ImportVEVAZ(const std::string& fileName)
{
    try {
        TIDASFParser source;
        source.LoadFromFile(fileName);
        if (!source.Root()) return;
        const auto files = TIDASFParser::GetAttachedFileList(source.Root());
        // Days since 30 December 1899, times 10000: a new stamp every 8.64 seconds.
        const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
        const double days = double(epoch.msecsTo(QDateTime::currentDateTime())) / 86400000.0;
        // At 45000.5 days the stamp is "450005000", and the second attached file, if it is a .png,
        // is then copied as "450005000_1.png".
        const std::string stamp = std::to_string(static_cast<long long>(std::trunc(days * 10000)));
        const std::string folder = platform::ExtractFilePath(fileName);
        TIDASFParser::CheckFiles(source.Root(), folder);
        std::vector<std::string> newNames, missing;
        for (size_t i = 0; files && i < files->size(); ++i) {
            const std::string& name = (*files)[i];
            // An absent file gets a new name too, which keeps this list parallel to the old names
            // for the renaming below.
            newNames.push_back(stamp + "_" + std::to_string(i) + platform::ExtractFileExt(name));
            if (platform::FileExists(folder + name)) CopyFile(folder + name, DocPath(newNames.back()));
            else missing.push_back(name);
        }
        // Absent files are reported, but the import goes on without them.
        if (!missing.empty()) {
            WarningForm->SetFiles(missing);
            WarningForm->ShowModal();
        }
        // Has to come before the save, so that the stored model refers to the copies.
        if (files) TIDASFParser::UpdateAttachedFileList(source.Root(), *files, newNames);
        // Set before loading, because BuildProductTree writes this name into the sheet.
        FVEVAZFile = SafeName(platform::ExtractFileName(fileName));
        source.SaveToFile(DocPath(FVEVAZFile));
        LoadVEVAZ(FVEVAZFile);
    } catch (...) {
        FOpened = false;
        throw;
    }
}

void TCallmarksForm::ExportMenuClick()
{
    platform::FileRequest request;
    request.kind = platform::FileRequest::Save;
    request.defaultExt = "vevaz";
    request.filter = W("Файлы 3D-моделей ZUZ (*.vevaz)|*.vevaz");
    request.caption = W("Экспорт 3D-модели ZUZ. Выберите каталог:");
    request.parent = this;
    std::string chosen;
    if (!platform::Modal().ChooseFile(request, chosen)) return;
    const std::string folder = platform::ExtractFilePath(chosen);
    const auto files = GetAttachedFileList();
    // A bare file name has no folder part and means the current folder. A model without attached
    // files is not exported.
    if (!platform::DirectoryExists(folder.empty() ? std::string(".") : folder) || !files || files->empty()) return;
    // The model takes the name the user chose, but the attached files keep theirs, because the
    // model refers to them by name.
    CopyFile(DocPath(FVEVAZFile), chosen);
    for (const std::string& name : *files)
        if (platform::FileExists(DocPath(name))) CopyFile(DocPath(name), folder + name);
}

void TCallmarksForm::SetUpPublishMenuClick()
{
    // The one dialog serves every call, so it is filled from the schema before each showing.
    PublishSettingsForm->SetUpForm(FRoot);
    platform::Modal().ShowModal(*PublishSettingsForm);
}
