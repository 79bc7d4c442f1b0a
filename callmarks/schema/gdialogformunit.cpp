/*
 * Turns key presses, focus changes and show events into shared dialog behaviour. A key press in a
 * filtered control goes to PreviewKey, which runs FormKeyDown under Guarded and stops the event
 * once the key is handled; keys reaching the dialog itself take the same path through
 * keyPressEvent. A derived dialog builds its controls with the helpers below, then calls
 * PreviewKeys, and later opens through ShowModal.
 */
#include "callmarks/schema/gdialogformunit.h"

#include "platform/exceptions.h"
#include "platform/modal.h"
#include "platform/text.h"

#include <QLineEdit>
#include <QGuiApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

TGDialogForm::TGDialogForm(QWidget* owner, const char* objectName, const QString& caption, int clientWidth,
                           int clientHeight)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QString::fromLatin1(objectName));
    setWindowTitle(caption);
    setFixedSize(clientWidth, clientHeight);
    setSizeGripEnabled(false);
}

void TGDialogForm::FormKeyDown(QObject*, int& key, Qt::KeyboardModifiers)
{
    if (key == Qt::Key_Escape) {
        key = 0;
        CancelAction();
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Zeroed before OKAction runs: if that throws, the key still counts as handled and does
        // not travel on to the control.
        key = 0;
        OKAction();
    }
}

void TGDialogForm::Guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const platform::Exception& e) {
        platform::MessageDlg(e.Message(), platform::MsgDlgType::Error, platform::mbOK);
    } catch (const std::exception& e) {
        platform::MessageDlg(platform::FromUtf8(e.what()), platform::MsgDlgType::Error, platform::mbOK);
    }
}

void TGDialogForm::CancelAction()
{
    Accepted = false;
    reject();
}

int TGDialogForm::ShowModal()
{
    // Every field opens showing the start of its text.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) edit->setCursorPosition(0);
    return platform::Modal().ShowModal(*this);
}

void TGDialogForm::PreviewKeys()
{
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

bool TGDialogForm::ControlKeyPress(QObject*, QKeyEvent*) { return false; }

bool TGDialogForm::PreviewKey(QObject* sender, QKeyEvent* event)
{
    // FormKeyDown works on a copy: Esc comes back as 0 and the event stops here, while a letter
    // comes back unchanged and goes on.
    int key = event->key();
    Guarded([&] { FormKeyDown(sender, key, event->modifiers()); });
    return key == 0;
}

bool TGDialogForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (PreviewKey(watched, key) || ControlKeyPress(watched, key)) return true;
    }
    if (event->type() == QEvent::FocusIn) {
        // The field handles the event right here, before its selection is adjusted; returning true
        // then prevents a second delivery.
        if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
            // A field entered selects its whole text as usual, but keeps showing its start.
            static_cast<QObject*>(edit)->event(event);
            const int length = int(edit->text().size());
            // A negative length leaves the cursor at the start: for 12 characters,
            // setSelection(12, -12) selects them all with the cursor at 0. A partial selection is
            // left alone.
            if (edit->selectedText().size() == length && length > 0) edit->setSelection(length, -length);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TGDialogForm::keyPressEvent(QKeyEvent* event)
{
    if (!PreviewKey(this, event)) QDialog::keyPressEvent(event);
}

void TGDialogForm::showEvent(QShowEvent* event)
{
    CenterOnDesktop(this);
    QDialog::showEvent(event);
}

void CenterOnDesktop(QWidget* window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    // Half the frame is taken off the centre: in a 1920x1040 area at the origin the centre is
    // (959, 519), so a 324x218 frame goes to (797, 410).
    window->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2) + (window->pos() - frame.topLeft()));
}

QPushButton* MakeButton(QWidget* parent, const char* objectName, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAutoDefault(false);
    return button;
}

QTabWidget* MakeSinglePageControl(QWidget* parent, const QString& pageCaption, QWidget*& page)
{
    auto* control = new QTabWidget(parent);
    control->setObjectName(QStringLiteral("PageControl"));
    page = new QWidget(control);
    page->setObjectName(QStringLiteral("TabSheet"));
    control->addTab(page, pageCaption);
    return control;
}

void LayOutDialog(QDialog* dialog, QTabWidget* pageControl, std::initializer_list<QPushButton*> buttons)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton* button : buttons) row->addWidget(button);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(pageControl, 1);
    layout->addLayout(row);
}

QTabWidget* PageControlOf(QWidget* page)
{
    // QTabWidget keeps its pages in an internal stacked widget, so the direct parent is not the
    // tab control and the search has to climb. A null page gives nullptr.
    for (QWidget* w = page ? page->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(w); tabs && tabs->indexOf(page) >= 0) return tabs;
    return nullptr;
}

std::string MemoText(const QString& raw)
{
    QString text = raw;
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    // Runs last, so breaks that began as paragraph or line separators, by now LF, also become CR
    // LF.
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return platform::FromQString(text);
}

QString MemoPlain(const std::string& stored)
{
    QString text = platform::ToQString(stored);
    // Pairs go before lone CRs; the other way round, one CR LF would become two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}
