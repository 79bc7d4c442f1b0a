/*
 * Holds one accepted percentage in value_ and keeps the edit text in step with it. A picked item
 * arrives in ItemActivated and a typed number in EditingFinished; both check it with ParseScale
 * and end in Accept, which calls the handler and then emits the signal. Changes from code set
 * value_ without passing Accept.
 */
#include "outside/widgetry/orbscalecombobox.h"

#include "platform/text.h"

#include <QLineEdit>
#include <algorithm>

TOrbScaleComboBox::TOrbScaleComboBox(QWidget* owner) : QComboBox(owner)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // Completion would turn a typed "15" into "150%".
    setCompleter(nullptr);
    setEditText(QStringLiteral("100%"));
    connect(this, &QComboBox::activated, this, &TOrbScaleComboBox::ItemActivated);
    // An item chosen from code (by index) is the value too, without the event.
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        int v = 0;
        // Qt makes the first item added to an empty box current, so without fillingItems_ filling
        // the list would overwrite value_.
        if (!fillingItems_ && index >= 0 && ParseScale(itemText(index), v)) value_ = v;
    });
    connect(lineEdit(), &QLineEdit::editingFinished, this, &TOrbScaleComboBox::EditingFinished);
}

void TOrbScaleComboBox::SetItems(const std::vector<std::string>& items)
{
    const QString text = currentText();
    fillingItems_ = true;
    // This drops the fit item as well, so SetFitItem has to be called after SetItems.
    clear();
    for (const std::string& item : items) addItem(platform::ToQString(item));
    fillingItems_ = false;
    setEditText(text);
}

std::string TOrbScaleComboBox::GetText() const { return platform::FromQString(currentText()); }

void TOrbScaleComboBox::SetText(const std::string& text)
{
    const QString t = platform::ToQString(text);
    int v = 0;
    if (ParseScale(t, v)) value_ = v;
    setEditText(t);
}

void TOrbScaleComboBox::SetValue(int value)
{
    // std::clamp needs a lower bound no greater than the upper one; with a minimum of 200 and a
    // maximum of 100 the value becomes 200.
    value_ = std::clamp(value, min_, std::max(min_, max_));
    ShowValue();
}

void TOrbScaleComboBox::SetMinValue(int value) { min_ = value; }
void TOrbScaleComboBox::SetMaxValue(int value) { max_ = value; }

bool TOrbScaleComboBox::ParseScale(const QString& text, int& value) const
{
    QString t = text.trimmed();
    // One percent sign is taken off: "75 %" gives "75", while "75%%" keeps a sign and is refused
    // below.
    if (t.endsWith(QLatin1Char('%'))) t = t.chopped(1).trimmed();
    if (t.isEmpty()) return false;
    for (int i = 0; i < t.size(); ++i)
        if (!(t[i].isDigit() && t[i].unicode() < 128) && !(i == 0 && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+'))))
            return false;
    bool ok = false;
    // A lone sign, or a number too large for int, passes the loop and fails here; value is written
    // only on success.
    const int v = t.toInt(&ok);
    if (!ok || v < min_ || v > max_) return false;
    value = v;
    return true;
}

void TOrbScaleComboBox::ShowValue()
{
    setEditText(QString::number(value_) + QLatin1Char('%'));
}

void TOrbScaleComboBox::Accept(int value)
{
    value_ = value;
    // An unmodified line makes EditingFinished return early, so Enter followed by leaving the box
    // reports one choice.
    lineEdit()->setModified(false);
    if (onChange_) onChange_(this);
    emit ScaleChanged(value_);
}

void TOrbScaleComboBox::SetFitItem(const std::string& text, NotifyEvent handler)
{
    fitText_ = platform::ToQString(text);
    onFit_ = std::move(handler);
    fillingItems_ = true;
    if (findText(fitText_) < 0) addItem(fitText_);
    fillingItems_ = false;
    ShowValue();
}

void TOrbScaleComboBox::ItemActivated(int index)
{
    if (!fitText_.isEmpty() && itemText(index) == fitText_) {
        // Picking the item put its text in the edit line; the percentage is back before the
        // handler runs, and Accept is not called.
        ShowValue();
        if (onFit_) onFit_(this);
        return;
    }
    int v = 0;
    if (!ParseScale(itemText(index), v)) {
        ShowValue();
        return;
    }
    setEditText(itemText(index));
    Accept(v);
}

void TOrbScaleComboBox::EditingFinished()
{
    // Leaving the box without typing is no choice.
    if (!lineEdit()->isModified()) return;
    int v = 0;
    if (!ParseScale(lineEdit()->text(), v)) {
        ShowValue();
        lineEdit()->setModified(false);
        return;
    }
    value_ = v;
    ShowValue();
    Accept(v);
}
