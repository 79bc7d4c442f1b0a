// TCtResizeTable: the header of a table whose columns the user resizes
// with the mouse, addressed by column index or by heading (the first column
// with that heading). Used as a live preview of a printed table's header.
#pragma once

#include <QTableWidget>
#include <functional>
#include <string>

class TCtResizeTable : public QTableWidget {
    Q_OBJECT
public:
    using NotifyEvent = std::function<void()>;
    using ChangeEvent = std::function<void(QObject* sender)>;

    explicit TCtResizeTable(QWidget* owner = nullptr);

    // Appends a column (heading in Windows-1251) and returns its index; a
    // width below 0 gives the heading's own width.
    int AddColumn(const std::string& heading, int width = -1);
    // Removes the first column with the heading; nothing when there is none.
    void RemoveColumn(const std::string& heading);
    // Renames the first column called oldHeading.
    void SetColumns2(const std::string& oldHeading, const std::string& newHeading);

    // Widths in pixels. Setting a column that does not exist, or a width
    // below 0, changes nothing.
    void SetHRSizes(int index, int width);
    void SetHRSizes2(const std::string& heading, int width);
    int GetHRSizes(int index) const;                 // -1 when there is no such column
    int GetHRSizes2(const std::string& heading) const;  // -1 when there is no such column

    int IndexOf(const std::string& heading) const;  // -1 when there is none
    int ColumnCount() const { return columnCount(); }
    std::string Heading(int index) const;

    // Called after the user resized a column with the mouse.
    void SetNotify(NotifyEvent handler) { notify_ = std::move(handler); }
    // Called after any change of the columns or their widths, by the user or
    // by a call; owners that react to the notification alone clear it.
    void SetOnChange(ChangeEvent handler) { onChange_ = std::move(handler); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SectionResized(int index, int oldSize, int newSize);
    void Changed();
    void UserResized();

    NotifyEvent notify_;
    ChangeEvent onChange_;
    bool pressed_ = false;
    bool resizedWhilePressed_ = false;
};
