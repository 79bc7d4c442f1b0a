// The version dialog of the catalogue tree: a small tool window without
// border icons that shows the component's version; Escape closes it.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

class QLabel;

namespace Ui {
class TCatalogueDebugForm;
}

class TCatalogueDebugForm : public QDialog {
public:
    explicit TCatalogueDebugForm(QWidget* owner = nullptr);
    ~TCatalogueDebugForm() override;

    // The label becomes "Catalogue version: " + version.
    void SetVersion(const std::string& version);
    // Modally through the modal seam.
    int ShowModal();
    // Escape: cancel; no other key does anything. A handled key is set to 0.
    void FormKeyDown(int& key);

    QLabel* Label1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TCatalogueDebugForm> ui_;
};
