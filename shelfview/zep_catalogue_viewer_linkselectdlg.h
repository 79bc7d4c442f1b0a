// The link dialog of the catalogue tree: a borderless window listing the
// targets of a cell with several links; the user picks one (Enter or a
// double click) or cancels (Escape or the cross button).
#pragma once

#include <QDialog>
#include <memory>
#include <string>

class QFrame;
class QLabel;
class QListWidget;
class QToolButton;
class TXMLElement;

namespace Ui {
class TCatalogueViewerLinkSelectForm;
}

class TCatalogueViewerLinkSelectForm : public QDialog {
public:
    explicit TCatalogueViewerLinkSelectForm(QWidget* owner = nullptr);
    ~TCatalogueViewerLinkSelectForm() override;

    // One entry: its display text (Windows-1251) and the "value" element behind it.
    void AddLink(const std::string& text, TXMLElement* value);
    // The selected entry's element, or nil.
    TXMLElement* SelectedObject() const;
    // Modally through the modal seam; QDialog::Accepted for OK.
    int ShowModal();

    // Escape: cancel; Enter: OK when an entry is selected. A handled key is set to 0.
    void FormKeyDown(int& key);
    void SpeedButton1Click();
    void LinksLBDblClick();

    QFrame* Shape1;
    QLabel* Label1;
    QToolButton* SpeedButton1;
    QListWidget* LinksLB;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool Selected() const;
    std::unique_ptr<Ui::TCatalogueViewerLinkSelectForm> ui_;
};
