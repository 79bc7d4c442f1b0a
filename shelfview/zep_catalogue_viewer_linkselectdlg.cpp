/*
 * Lets the user pick one link in a frameless window and hands back the element behind it. Each row
 * carries a plain pointer to an element the caller owns, which must stay alive until
 * SelectedObject has been read after ShowModal. Keys reach FormKeyDown by two ways, the event
 * filter on the child widgets and the form's own handler, and a key it sets to 0 goes no further.
 */
#include "shelfview/zep_catalogue_viewer_linkselectdlg.h"

#include "platform/modal.h"
#include "platform/text.h"
#include "ui_catalogueviewerlinkselectform.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

namespace {

// The cancel button's 9 x 9 cross.
QIcon Cross()
{
    QPixmap cross(9, 9);
    cross.fill(Qt::transparent);
    QPainter painter(&cross);
    painter.setPen(QPen(Qt::black, 1.5));
    painter.drawLine(QPointF(1, 1), QPointF(8, 8));
    painter.drawLine(QPointF(8, 1), QPointF(1, 8));
    return QIcon(cross);
}

void CentreOnScreen(QWidget* window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // Uses the free area of the primary screen, not of the owner's. For an area of 1920 x 1040 at
    // 0, 0 the centre is 959, 519, and a window of 372 x 206 goes to 773, 416.
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

}  // namespace

TCatalogueViewerLinkSelectForm::TCatalogueViewerLinkSelectForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), ui_(std::make_unique<Ui::TCatalogueViewerLinkSelectForm>())
{
    // Creates the widgets, so the pointers below can be taken only afterwards.
    ui_->setupUi(this);
    Shape1 = ui_->Shape1;
    Label1 = ui_->Label1;
    SpeedButton1 = ui_->SpeedButton1;
    LinksLB = ui_->LinksLB;
    QFont face = font();
    face.setPixelSize(11);
    setFont(face);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFixedSize(372, 206);
    Label1->setAttribute(Qt::WA_TranslucentBackground);
    SpeedButton1->setIcon(Cross());
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(LinksLB, &QListWidget::itemDoubleClicked, this, [this] { LinksLBDblClick(); });
    // The list has the focus and would get the keys first; the filter lets the form see Escape and
    // Enter before it. Widgets added after this loop would not be covered.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    Shape1->lower();
    LinksLB->setFocus();
}

// Defined here, where the Ui class is complete, as unique_ptr needs that to delete it.
TCatalogueViewerLinkSelectForm::~TCatalogueViewerLinkSelectForm() = default;

void TCatalogueViewerLinkSelectForm::AddLink(const std::string& text, TXMLElement* value)
{
    // Constructing the item with the list as parent adds it, and the list then owns it.
    auto* entry = new QListWidgetItem(platform::ToQString(text), LinksLB);
    entry->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(value)));
}

// A list can have a current item that is not selected, so both are tested.
bool TCatalogueViewerLinkSelectForm::Selected() const { return LinksLB->currentItem() && LinksLB->currentItem()->isSelected(); }

TXMLElement* TCatalogueViewerLinkSelectForm::SelectedObject() const
{
    return Selected() ? static_cast<TXMLElement*>(LinksLB->currentItem()->data(Qt::UserRole).value<void*>()) : nullptr;
}

int TCatalogueViewerLinkSelectForm::ShowModal() { return platform::Modal().ShowModal(*this); }

void TCatalogueViewerLinkSelectForm::FormKeyDown(int& key)
{
    if (key == Qt::Key_Escape) {
        key = 0;
        reject();
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        key = 0;
        // Enter with nothing selected is still swallowed, and the dialog stays open.
        if (Selected()) accept();
    }
}

void TCatalogueViewerLinkSelectForm::SpeedButton1Click() { reject(); }

void TCatalogueViewerLinkSelectForm::LinksLBDblClick()
{
    if (Selected()) accept();
}

bool TCatalogueViewerLinkSelectForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        FormKeyDown(key);
        if (key == 0) return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TCatalogueViewerLinkSelectForm::keyPressEvent(QKeyEvent* event)
{
    int key = event->key();
    FormKeyDown(key);
    if (key != 0) QDialog::keyPressEvent(event);
}

void TCatalogueViewerLinkSelectForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The frame fills the window; the button keeps to the top right, the list to all four sides.
    Shape1->setGeometry(rect());
    // At 372 x 206 the button goes to 354, 2 and the list gets 364 x 182 from 4, 19, leaving 4 at
    // the sides and 5 below.
    SpeedButton1->move(width() - 18, 2);
    LinksLB->setGeometry(4, 19, width() - 8, height() - 24);
}

void TCatalogueViewerLinkSelectForm::showEvent(QShowEvent* event)
{
    CentreOnScreen(this);
    QDialog::showEvent(event);
    LinksLB->setFocus();
}
