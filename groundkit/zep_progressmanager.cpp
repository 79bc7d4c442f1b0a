/*
 * Builds a small progress window and drives it. The window class holds the child widgets, while
 * the manager keeps caption, style, width, progress and action set and pushes each change into
 * those widgets. Changes of style, width or actions all end in SetButtons, which sets the height
 * for the style and places the buttons. A click goes through DoButtonClick to OnAction and may
 * then swap Pause and Resume. Layout also works while the window is hidden, so a manager can be
 * set up completely before Show.
 */
#include "groundkit/zep_progressmanager.h"

#include "platform/numbers.h"
#include "platform/text.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScreen>
#include <QToolButton>
#include <algorithm>

namespace {

// Client heights and the separator line's top, by style.
constexpr int kHeightWithoutButtons[] = {49, 49, 63};
// Must leave room for the buttons below the line. The panel is 4 pixels lower than the window, so
// psProgress has 67 - 4 = 63 rows; with the line at 46 the buttons start at 49 and their 13 rows
// end at 62.
constexpr int kHeightWithButtons[] = {67, 67, 83};
// All three tables are indexed by TZEPProgressStyle, so their order must follow the enum.
constexpr int kLineTop[] = {46, 46, 62};

// The 9 x 9 button glyphs: 'X' is drawn in the glyph's colour.
struct Glyph {
    // GlyphIcon reads nine characters from each row, so a shorter string would be read past its
    // end.
    const char* rows[9];
    // Alpha is the top byte; without the leading FF the pixels would not be opaque.
    QRgb colour;
};

constexpr Glyph kCancelGlyph{{".........", ".XX...XX.", "..XX.XX..", "...XXX...", "....X....", "...XXX...",
                              "..XX.XX..", ".XX...XX.", "........."},
                             0xFFB00000};
constexpr Glyph kPauseGlyph{{".........", "..XX.XX..", "..XX.XX..", "..XX.XX..", "..XX.XX..", "..XX.XX..",
                             "..XX.XX..", "..XX.XX..", "........."},
                            0xFF000080};
constexpr Glyph kResumeGlyph{{"..X......", "..XX.....", "..XXX....", "..XXXX...", "..XXXXX..", "..XXXX...",
                              "..XXX....", "..XX.....", "..X......"},
                             0xFF007000};
constexpr Glyph kHelpGlyph{{"...XXX...", "..XX.XX..", ".....XX..", "....XX...", "...XX....", "...XX....",
                            ".........", "...XX....", "...XX...."},
                           0xFF000080};

QIcon GlyphIcon(const Glyph& glyph)
{
    // The format needs an alpha channel, or the '.' pixels could not stay transparent.
    QImage image(9, 9, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            if (glyph.rows[y][x] == 'X') image.setPixel(x, y, glyph.colour);
    return QIcon(QPixmap::fromImage(image));
}

// The 34 x 34 picture at the left: an hourglass running.
QPixmap Hourglass()
{
    QPixmap pixmap(34, 34);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor wood(0x8B, 0x5A, 0x2B), glass(0x40, 0x40, 0x40), sand(0xE0, 0xB0, 0x40);
    QPainterPath bulbs;
    // The outline runs clockwise from the top left corner and narrows to a neck between x = 16 and
    // x = 18 at y = 17.
    bulbs.moveTo(9, 5);
    bulbs.lineTo(25, 5);
    bulbs.cubicTo(25, 13, 19, 15, 18, 17);
    bulbs.cubicTo(19, 19, 25, 21, 25, 29);
    bulbs.lineTo(9, 29);
    bulbs.cubicTo(9, 21, 15, 19, 16, 17);
    bulbs.cubicTo(15, 15, 9, 13, 9, 5);
    p.fillPath(bulbs, QColor(0xEE, 0xF4, 0xFF));
    QPainterPath top;  // sand left in the upper bulb
    top.moveTo(12, 11);
    top.lineTo(22, 11);
    top.cubicTo(21, 14, 18, 15, 17, 17);
    top.cubicTo(16, 15, 13, 14, 12, 11);
    p.fillPath(top, sand);
    QPainterPath heap;  // and the heap in the lower one
    heap.moveTo(10.5, 28);
    heap.cubicTo(12, 23, 16, 22, 17, 22);
    heap.cubicTo(18, 22, 22, 23, 23.5, 28);
    heap.closeSubpath();
    p.fillPath(heap, sand);
    p.setPen(QPen(sand, 1));
    p.drawLine(QPointF(17, 17), QPointF(17, 22));
    // The glass outline is drawn over the sand, and the wooden caps after it, so that they cover
    // the flat ends of the bulbs.
    p.setPen(QPen(glass, 1.2));
    p.drawPath(bulbs);
    p.setPen(Qt::NoPen);
    p.setBrush(wood);
    p.drawRoundedRect(QRectF(6, 2, 22, 3.5), 1.5, 1.5);
    p.drawRoundedRect(QRectF(6, 28.5, 22, 3.5), 1.5, 1.5);
    return pixmap;
}

// Clamps negative sizes to 0. This happens in the manager's constructor, where FWidth is still 0
// when SetStyle runs: ApplyWidths then asks for a caption width of 0 - 5 = -5 and gets 0 until
// SetWidth follows.
void SetBounds(QWidget* w, int left, int top, int width, int height)
{
    w->setGeometry(left, top, std::max(width, 0), std::max(height, 0));
}

QLabel* MakeLabel(QWidget* parent, const char* name, QRect bounds, const char* designText)
{
    // The parent owns the label, so nothing here has to delete it.
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(bounds);
    label->setText(platform::ToQString(designText));
    return label;
}

// The tag is the button's TZEPProgressAction. DoButtonClick reads it back from the "Tag" property,
// so the property name must be the same in both places.
QToolButton* MakeButton(QWidget* parent, const char* name, QRect bounds, const Glyph& glyph, const char* hint, int tag)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setGeometry(bounds);
    button->setAutoRaise(true);  // flat until the mouse is over it
    // Clicking a button does not take the keyboard focus.
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(GlyphIcon(glyph));
    button->setIconSize(QSize(9, 9));
    button->setToolTip(platform::ToQString(hint));
    button->setProperty("Tag", tag);
    return button;
}

}  // namespace

TZEPShape::TZEPShape(QWidget* parent, QColor pen, QColor brush) : QWidget(parent), pen_(pen), brush_(brush) {}

// Fills everything with the pen colour, then all but a one-pixel rim with the brush. A shape of
// two pixels or less in either direction has no interior and stays in the pen colour, as the
// one-pixel-high HorzLine does.
void TZEPShape::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), pen_);
    if (width() > 2 && height() > 2) p.fillRect(rect().adjusted(1, 1, -1, -1), brush_);
}

TZEPSyncWaitForm::TZEPSyncWaitForm(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("ZEPSyncWaitForm");
    QFont font("Tahoma");
    font.setPixelSize(11);  // 8 points at 96 dots an inch, whatever the screen's scaling
    setFont(font);
    setAutoFillBackground(true);

    // Created before Panel and therefore stacked below it. Panel leaves two pixels free on each
    // side, where the shape's black rim and one white pixel remain visible.
    Shape1 = new TZEPShape(this, Qt::black, Qt::white);
    Shape1->setObjectName("Shape1");
    Panel = new QFrame(this);
    Panel->setObjectName("Panel");
    Panel->setFrameShape(QFrame::NoFrame);
    Panel->setAutoFillBackground(true);

    Image1 = new QLabel(Panel);
    Image1->setObjectName("Image1");
    Image1->setGeometry(6, 6, 34, 34);
    Image1->setPixmap(Hourglass());
    CaptionLbl = MakeLabel(Panel, "CaptionLbl", {47, 6, 316, 13},
                           "\xCF\xF0\xEE\xE8\xE7\xE2\xEE\xE4\xE8\xF2\xF1\xFF \xF1\xE8\xED\xF5\xF0\xEE\xED\xE8\xE7\xE0"
                           "\xF6\xE8\xFF \xE4\xE0\xED\xED\xFB\xF5. \xCF\xEE\xE4\xEE\xE6\xE4\xE8\xF2\xE5 \xEF\xEE"
                           "\xE6\xE0\xEB\xF3\xE9\xF1\xF2\xE0 ...");
    DetailLbl = MakeLabel(Panel, "DetailLbl", {47, 23, 310, 13},
                          "\xCD\xE5\xEA\xEE\xE5 \xE1\xEE\xEB\xE5\xE5 \xE4\xE5\xF2\xE0\xEB\xFC\xED\xEE\xE5 \xEE\xEF"
                          "\xE8\xF1\xE0\xED\xE8\xE5 \xF2\xE5\xEA\xF3\xF9\xE5\xE3\xEE \xFD\xF2\xE0\xEF\xE0");
    ProgressLbl = MakeLabel(Panel, "ProgressLbl", {8, 43, 32, 13}, "");
    ProgressLbl->setAlignment(Qt::AlignCenter);
    ProgressBar = new QProgressBar(Panel);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setGeometry(47, 41, 318, 16);
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);
    HorzLine = new TZEPShape(Panel, palette().color(QPalette::Mid), palette().color(QPalette::Mid));
    HorzLine->setObjectName("HorzLine");
    HorzLine->setGeometry(4, 60, 363, 1);

    // These positions are only a starting point, as SetButtons moves all four. Pause and Resume
    // share one place, and DoButtonClick shows one of them at a time.
    CancelBtn = MakeButton(Panel, "CancelBtn", {296, 64, 70, 13}, kCancelGlyph, "\xCE\xF2\xEC\xE5\xED\xE8\xF2\xFC", paCancel);
    PauseBtn = MakeButton(Panel, "PauseBtn", {224, 64, 70, 13}, kPauseGlyph,
                          "\xCF\xF0\xE8\xEE\xF1\xF2\xE0\xED\xEE\xE2\xE8\xF2\xFC", paPause);
    ResumeBtn = MakeButton(Panel, "ResumeBtn", {224, 64, 70, 13}, kResumeGlyph,
                           "\xC2\xEE\xF1\xF1\xF2\xE0\xED\xEE\xE2\xE8\xF2\xFC", paResume);
    HelpBtn = MakeButton(Panel, "HelpBtn", {4, 64, 70, 13}, kHelpGlyph, "\xCF\xEE\xEC\xEE\xF9\xFC", paGetHelp);

    SetClientSize(374, 83);
}

// Qt delays the resize event of a hidden window until it is shown. The children are therefore
// placed here directly, because SetWidth and SetButtons read Panel->width() right after the call.
void TZEPSyncWaitForm::SetClientSize(int width, int height)
{
    resize(width, height);
    Shape1->setGeometry(0, 0, width, height);
    Panel->setGeometry(2, 2, std::max(width - 4, 0), std::max(height - 4, 0));
}

void TZEPSyncWaitForm::FormCloseQuery(QObject*, bool& canClose) const { canClose = MayClose; }

// Ignoring the event keeps the window open. Only the manager's destructor sets MayClose; Hide does
// not pass through here.
void TZEPSyncWaitForm::closeEvent(QCloseEvent* event)
{
    bool canClose = true;
    FormCloseQuery(this, canClose);
    if (canClose) event->accept();
    else event->ignore();
}

// Must give the same margins as SetClientSize, for size changes that do not come through it.
void TZEPSyncWaitForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Shape1->setGeometry(rect());
    Panel->setGeometry(rect().adjusted(2, 2, -2, -2));
}

TZEPProgressManager::TZEPProgressManager()
    : FForm(new TZEPSyncWaitForm), FAlive(std::make_shared<bool>(true)), FConnections(std::make_unique<QObject>())
{
    // FConnections is the context object of each connection, so deleting it disconnects the
    // lambdas, which hold a raw pointer to the manager.
    for (QToolButton* button : {FForm->CancelBtn, FForm->PauseBtn, FForm->ResumeBtn, FForm->HelpBtn})
        QObject::connect(button, &QToolButton::clicked, FConnections.get(), [this, button] { DoButtonClick(button); });
    FForm->ProgressBar->setRange(0, 100);
    FForm->ProgressBar->setValue(0);
    FForm->ProgressLbl->setText("0%");
    FForm->HorzLine->move(4, FForm->HorzLine->y());

    FProgress = 0;
    FMaxProgress = 100;
    FStyle = psProgress;  // differs, so the simple layout is applied
    SetStyle(psSimple);
    FAvailableActions = TZEPProgressActions{paCancel};  // likewise for the buttons
    SetAvailableActions({});
    // FWidth is still 0 here, so the call is not taken for a repeat. It makes the window 300 + 51
    // = 351 pixels wide and gives the caption its first real width.
    SetWidth(300);
}

TZEPProgressManager::~TZEPProgressManager()
{
    *FAlive = false;  // clicks delivered while hiding reach no handler
    // Must come before Hide, which handles pending events and could otherwise deliver a click to a
    // manager being destroyed.
    FConnections.reset();
    Hide();
    FForm->MayClose = true;
    FForm->deleteLater();  // the window may be inside one of its own events
}

// Centres the window on the first call only, so later calls leave it where it is. FVisible is set
// before events are handled, so a handler calling SetVisible(true) returns at once.
void TZEPProgressManager::Show()
{
    if (!FPlaced) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect desktop = screen->geometry();
            FForm->move(desktop.center() - QPoint(FForm->width() / 2, FForm->height() / 2));
        }
        FPlaced = true;
    }
    FForm->show();
    // Paints at once, because the operation occupies the thread and a normal paint event would
    // have to wait.
    FForm->repaint();
    FVisible = true;
    // Disabled before the pending events run, so a click already waiting for this control has no
    // effect.
    if (FLinkedControl) FLinkedControl->setEnabled(false);
    QCoreApplication::processEvents();
}

// The linked control is a QPointer, which turns null if the control is deleted meanwhile. As in
// Show and SetProgress, events are handled last, so no member is touched after handlers have run.
void TZEPProgressManager::Hide()
{
    if (FLinkedControl) FLinkedControl->setEnabled(true);
    FForm->hide();
    FVisible = false;
    QCoreApplication::processEvents();
}

void TZEPProgressManager::SetVisible(bool visible)
{
    if (visible == FVisible) return;
    if (visible) Show();
    else Hide();
}

void TZEPProgressManager::SetAvailableActions(TZEPProgressActions actions)
{
    // An unchanged set returns early and so leaves a shown Resume button in place; SetButtons
    // would bring Pause back.
    if (actions == FAvailableActions) return;
    FAvailableActions = actions;
    SetButtons();
}

void TZEPProgressManager::SetCaption(const std::string& caption)
{
    FCaption = caption;
    FForm->CaptionLbl->setText(platform::ToQString(caption));
}

void TZEPProgressManager::SetDetail(const std::string& detail)
{
    // Until the first call the label shows the text from the window's constructor, while FDetail
    // is empty.
    FDetail = detail;
    FForm->DetailLbl->setText(platform::ToQString(detail));
}

void TZEPProgressManager::SetMaxProgress(int maximum)
{
    // At least 1, since ShowPercentage divides by this value and SetProgress uses it as the upper
    // bound of its clamp.
    maximum = std::max(maximum, 1);
    if (maximum == FMaxProgress) return;
    FMaxProgress = maximum;
    FForm->ProgressBar->setMaximum(maximum);
    // With progress 80 of 100, a new maximum of 50 lowers the progress to 50 and shows 100%,
    // whereas a maximum of 200 keeps 80 and shows 40%.
    if (FMaxProgress < FProgress) {
        SetProgress(FMaxProgress);
    } else {
        FForm->ProgressBar->setValue(FProgress);
        ShowPercentage();  // the same progress is now another share
    }
}

void TZEPProgressManager::SetProgress(int progress)
{
    progress = std::clamp(progress, 0, FMaxProgress);
    // Repeating the current value, or one clamped to it, handles no events. A loop relying on this
    // call to notice Cancel gets clicks only when the value changes.
    if (progress == FProgress) return;
    FProgress = progress;
    FForm->ProgressBar->setValue(progress);
    ShowPercentage();
    QCoreApplication::processEvents();
}

void TZEPProgressManager::ShowPercentage()
{
    // 64-bit product: progress values past 21 million would overflow 32 bits.
    const double share = double(std::int64_t(FProgress) * 100) / FMaxProgress;
    FForm->ProgressLbl->setText(QString::fromStdString(platform::IntToStr(platform::RoundHalfEven(share)) + "%"));
}

void TZEPProgressManager::SetStyle(TZEPProgressStyle style)
{
    // The constructor and SetButtons rely on FStyle being a valid table index at all times.
    if (style == FStyle) return;
    FStyle = style;
    TZEPSyncWaitForm& f = *FForm;
    f.CaptionLbl->show();
    f.CaptionLbl->move(47, style == psSimple ? 17 : 6);
    f.DetailLbl->setVisible(style == psDetailedProgress);
    f.DetailLbl->move(47, 23);
    f.ProgressLbl->setVisible(style != psSimple);
    f.ProgressBar->setVisible(style != psSimple);
    if (style == psProgress) {
        f.ProgressLbl->move(47, 25);
        f.ProgressBar->move(83, 24);
    } else if (style == psDetailedProgress) {
        f.ProgressLbl->move(8, 43);
        f.ProgressBar->move(47, 41);
    }
    // Both calls depend on the new FStyle: the first picks which widgets to stretch, the second
    // the window height.
    ApplyWidths();
    SetButtons();
}

// Positions are kept and only widths change. For FWidth 300 the panel is 347 wide: the caption
// ends at 47 + 295 = 342, and the psProgress bar, 300 - 32 - 8 = 260 wide from x = 83, ends at
// 343.
void TZEPProgressManager::ApplyWidths()
{
    TZEPSyncWaitForm& f = *FForm;
    SetBounds(f.CaptionLbl, f.CaptionLbl->x(), f.CaptionLbl->y(), FWidth - 5, f.CaptionLbl->height());
    if (FStyle == psDetailedProgress)
        SetBounds(f.DetailLbl, f.DetailLbl->x(), f.DetailLbl->y(), FWidth - 5, f.DetailLbl->height());
    if (FStyle == psProgress)
        SetBounds(f.ProgressBar, f.ProgressBar->x(), f.ProgressBar->y(), FWidth - f.ProgressLbl->width() - 8,
                  f.ProgressBar->height());
    else if (FStyle == psDetailedProgress)
        SetBounds(f.ProgressBar, f.ProgressBar->x(), f.ProgressBar->y(), FWidth - 5, f.ProgressBar->height());
}

void TZEPProgressManager::SetWidth(int width)
{
    // This is the width of the text area, not of the window, which is 51 pixels wider for the
    // picture and margins.
    width = std::clamp(width, 100, 600);
    if (width == FWidth) return;
    FWidth = width;
    FForm->SetClientSize(width + 51, FForm->height());
    ApplyWidths();
    // Needs the panel's new width, so it follows SetClientSize; 8 leaves 4 pixels at either end of
    // the line.
    FForm->HorzLine->resize(FForm->Panel->width() - 8, FForm->HorzLine->height());
    SetButtons();
}

// Works from the current style, width and action set, so it must run after any of them changes.
// Each pass ends with Resume hidden and, if either action is available, Pause shown.
void TZEPProgressManager::SetButtons()
{
    TZEPSyncWaitForm& f = *FForm;
    if (FAvailableActions.Empty()) {
        f.SetClientSize(f.width(), kHeightWithoutButtons[FStyle]);
        f.HorzLine->hide();
    } else {
        f.SetClientSize(f.width(), kHeightWithButtons[FStyle]);
        f.HorzLine->move(f.HorzLine->x(), kLineTop[FStyle]);
        f.HorzLine->show();
    }
    const int top = f.HorzLine->y() + 3;
    // Aligned to the right edge: in a panel 347 wide, Cancel starts at 347 - 70 - 2 = 275 and
    // Pause at 275 - 70 - 1 = 204. Without Cancel, Pause takes its place at 275.
    f.CancelBtn->move(f.Panel->width() - f.CancelBtn->width() - 2, top);
    f.CancelBtn->setVisible(FAvailableActions.Contains(paCancel));
    // Uses isHidden because isVisible is false for every child while the window itself is not
    // shown.
    const int pauseLeft = f.CancelBtn->isHidden() ? f.CancelBtn->x() : f.CancelBtn->x() - f.CancelBtn->width() - 1;
    f.PauseBtn->move(pauseLeft, top);
    f.PauseBtn->setVisible(FAvailableActions.Contains(paPause) || FAvailableActions.Contains(paResume));
    f.ResumeBtn->move(pauseLeft, top);
    f.ResumeBtn->hide();
    f.HelpBtn->move(3, top);
    f.HelpBtn->setVisible(FAvailableActions.Contains(paGetHelp));
}

void TZEPProgressManager::DoButtonClick(QObject* sender)
{
    // Without a handler a click does nothing, not even swap Pause and Resume.
    if (!sender || !OnAction || !*FAlive) return;
    const auto action = static_cast<TZEPProgressAction>(sender->property("Tag").toInt());
    bool handled = false;
    // A copy on the stack keeps the flag readable after the manager and its FAlive member are
    // gone.
    const std::shared_ptr<bool> alive = FAlive;
    const TZEPProgressActionEvent handler = OnAction;  // the handler may replace itself
    handler(action, handled);
    // The flag is tested first, since after destruction FForm must not be read. Cancel and Help
    // need nothing more; only Pause and Resume change the buttons.
    if (!*alive || handled) return;  // the handler may also have freed the manager
    if (action == paPause) {
        FForm->PauseBtn->hide();
        FForm->ResumeBtn->show();
    } else if (action == paResume) {
        FForm->ResumeBtn->hide();
        FForm->PauseBtn->show();
    }
}

std::unique_ptr<TZEPProgressManager> CreateProgressManager(TZEPProgressStyle style, const std::string& caption,
                                                           QWidget* linkedControl, TZEPProgressActions actions)
{
    auto manager = std::make_unique<TZEPProgressManager>();
    manager->SetStyle(style);
    manager->SetAvailableActions(actions);
    manager->SetCaption(caption);
    // Only stored here; the control stays enabled until Show.
    manager->SetLinkedControl(linkedControl);
    return manager;
}
