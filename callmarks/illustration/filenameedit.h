// A file name field of the wizards: not typed into, filled by its chooser
// button or by dropping a file on it.
#pragma once

#include <QWidget>
#include <string>

class QLineEdit;
class QToolButton;

class TFilenameEdit : public QWidget {
public:
    // filter in the platform's form ("Рисунки (*.emf)|*.emf").
    TFilenameEdit(QWidget* parent, const char* objectName, const std::string& filter);

    // Windows-1251.
    std::string FileName() const { return fileName_; }
    void SetFileName(const std::string& fileName);

    QLineEdit* Edit;
    QToolButton* Button;

protected:
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Choose();

    std::string filter_;
    std::string fileName_;
};
