// TOrbScaleComboBox: an editable combo box of percentages ("500%", "100%",
// ...). The user picks an item or types a whole number (with or without
// "%") and confirms it with Enter or by leaving the box; numbers outside
// the minimum and maximum and texts that are not numbers are refused and
// the box shows the last accepted value again.
#pragma once

#include <QComboBox>
#include <functional>
#include <string>
#include <vector>

class TOrbScaleComboBox : public QComboBox {
    Q_OBJECT
public:
    using NotifyEvent = std::function<void(QObject* sender)>;

    explicit TOrbScaleComboBox(QWidget* owner = nullptr);

    // Items as the callers give them (Windows-1251), replacing the old ones.
    void SetItems(const std::vector<std::string>& items);

    // The edit text (Windows-1251). Setting it takes its number as the
    // value when it is an acceptable one.
    std::string GetText() const;
    void SetText(const std::string& text);

    // The accepted percentage; setting it shows it as "N%" (kept within
    // the minimum and maximum). Choosing an item by index from code sets it
    // as well. None of these fires the change event.
    int GetValue() const { return value_; }
    void SetValue(int value);
    int GetMinValue() const { return min_; }
    int GetMaxValue() const { return max_; }
    void SetMinValue(int value);
    void SetMaxValue(int value);

    // The chosen percentage as an integer.
    int GetScale() const { return value_; }

    // Called after the user picked an item or confirmed a typed value.
    void SetOnChange(NotifyEvent handler) { onChange_ = std::move(handler); }

    // An item that is no percentage (such as "По размеру окна", Windows-1251):
    // picking it calls the handler, which is to set the value it stands for.
    void SetFitItem(const std::string& text, NotifyEvent handler);

    // The percentage in a text such as "150%", " 75 % " or "200"; false
    // when it is no whole number or lies outside [minimum, maximum].
    bool ParseScale(const QString& text, int& value) const;

signals:
    void ScaleChanged(int percent);

private:
    void ItemActivated(int index);
    void EditingFinished();
    void Accept(int value);
    void ShowValue();

    int value_ = 100;
    int min_ = 0;
    int max_ = 1000;
    bool fillingItems_ = false;
    NotifyEvent onChange_;
    QString fitText_;
    NotifyEvent onFit_;
};
