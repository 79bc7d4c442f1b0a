/*
 * Keeps two kinds of report apart: Changed() tells the owner of column and width changes whatever
 * their cause, UserResized() only of those made with the mouse. Widths set here go through the
 * header's resizeSection, whose sectionResized signal leads back to SectionResized and so to
 * Changed(). The event filter on the header's viewport brackets a drag with pressed_, and
 * resizedWhilePressed_ remembers whether a width moved meanwhile. The calls by heading go through
 * IndexOf, whose -1 the calls by index refuse.
 */
#include "outside/widgetry/ctresizetable.h"

#include "platform/text.h"

#include <QEvent>
#include <QHeaderView>

TCtResizeTable::TCtResizeTable(QWidget* owner) : QTableWidget(owner)
{
    // One empty row under the header shows the columns as a table.
    setRowCount(1);
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    QHeaderView* header = horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionsMovable(false);
    header->setMinimumSectionSize(1);
    header->setStretchLastSection(false);
    // Mouse events of a scroll area such as the header arrive at its viewport, so the filter has
    // to sit there.
    header->viewport()->installEventFilter(this);
    connect(header, &QHeaderView::sectionResized, this, &TCtResizeTable::SectionResized);
    // The second press of a double click arrives as MouseButtonDblClick, which the filter does not
    // count as a press, so the notification is sent from here.
    connect(header, &QHeaderView::sectionHandleDoubleClicked, this, [this](int index) {
        resizeColumnToContents(index);
        UserResized();
    });
}

int TCtResizeTable::AddColumn(const std::string& heading, int width)
{
    const int index = columnCount();
    insertColumn(index);
    setHorizontalHeaderItem(index, new QTableWidgetItem(platform::ToQString(heading)));
    if (width < 0) {
        const QHeaderView* header = horizontalHeader();
        // With a default section size of 100, a heading that needs 140 pixels gets 140 and one
        // that needs 60 gets 100.
        width = std::max(header->sectionSizeHint(index), header->defaultSectionSize());
    }
    // When this alters the width, SectionResized already calls Changed(), so the owner can hear of
    // one new column twice; the heading is in place by then.
    horizontalHeader()->resizeSection(index, width);
    Changed();
    return index;
}

void TCtResizeTable::RemoveColumn(const std::string& heading)
{
    const int index = IndexOf(heading);
    if (index < 0) return;
    removeColumn(index);
    Changed();
}

void TCtResizeTable::SetColumns2(const std::string& oldHeading, const std::string& newHeading)
{
    const int index = IndexOf(oldHeading);
    if (index < 0) return;
    horizontalHeaderItem(index)->setText(platform::ToQString(newHeading));
    Changed();
}

void TCtResizeTable::SetHRSizes(int index, int width)
{
    if (index < 0 || index >= columnCount() || width < 0) return;
    horizontalHeader()->resizeSection(index, width);
}

void TCtResizeTable::SetHRSizes2(const std::string& heading, int width) { SetHRSizes(IndexOf(heading), width); }

int TCtResizeTable::GetHRSizes(int index) const
{
    if (index < 0 || index >= columnCount()) return -1;
    return horizontalHeader()->sectionSize(index);
}

int TCtResizeTable::GetHRSizes2(const std::string& heading) const { return GetHRSizes(IndexOf(heading)); }

int TCtResizeTable::IndexOf(const std::string& heading) const
{
    const QString h = platform::ToQString(heading);
    for (int i = 0; i < columnCount(); ++i) {
        const QTableWidgetItem* item = horizontalHeaderItem(i);
        if (item && item->text() == h) return i;
    }
    return -1;
}

std::string TCtResizeTable::Heading(int index) const
{
    const QTableWidgetItem* item = index >= 0 && index < columnCount() ? horizontalHeaderItem(index) : nullptr;
    return item ? platform::FromQString(item->text()) : std::string();
}

bool TCtResizeTable::eventFilter(QObject* watched, QEvent* event)
{
    // A resize belongs to the user when it happens between press and release.
    if (watched == horizontalHeader()->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            pressed_ = true;
            resizedWhilePressed_ = false;
        } else if (event->type() == QEvent::MouseButtonRelease && pressed_) {
            // Cleared before the notification, so widths the handler sets itself do not count as
            // the user's.
            pressed_ = false;
            if (resizedWhilePressed_) UserResized();
        }
    }
    return QTableWidget::eventFilter(watched, event);
}

void TCtResizeTable::SectionResized(int, int, int)
{
    if (pressed_) resizedWhilePressed_ = true;
    Changed();
}

void TCtResizeTable::Changed()
{
    if (onChange_) onChange_(this);
}

void TCtResizeTable::UserResized()
{
    resizedWhilePressed_ = false;
    if (notify_) notify_();
}
