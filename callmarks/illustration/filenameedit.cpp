/*
 * Keeps one file name and shows it in a read-only line beside a chooser button; a chosen file and
 * a dropped one both go through SetFileName, which keeps the stored name and the shown text in
 * step.
 */
#include "callmarks/illustration/filenameedit.h"

#include "platform/modal.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QToolButton>
#include <QUrl>

namespace {

// The first local file of a drag, or an empty string.
QString DroppedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls()) return {};
    // Web links are skipped, and of several dragged files only the first local one counts.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
}

}  // namespace

TFilenameEdit::TFilenameEdit(QWidget* parent, const char* objectName, const std::string& filter)
    : QWidget(parent), filter_(filter)
{
    setObjectName(QString::fromLatin1(objectName));
    Edit = new QLineEdit(this);
    Edit->setReadOnly(true);
    Edit->setAcceptDrops(false);  // the field as a whole takes drops
    Button = new QToolButton(this);
    Button->setText(QStringLiteral("..."));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(Edit, 1);
    row->addWidget(Button);
    setAcceptDrops(true);
    connect(Button, &QToolButton::clicked, this, [this] { Choose(); });
}

void TFilenameEdit::SetFileName(const std::string& fileName)
{
    fileName_ = fileName;
    Edit->setText(platform::ToQString(fileName));
}

void TFilenameEdit::changeEvent(QEvent* event)
{
    // The event arrives after the state has changed, also when a parent widget is enabled or
    // disabled, so isEnabled() already gives the new state.
    if (event->type() == QEvent::EnabledChange) setAcceptDrops(isEnabled());
    QWidget::changeEvent(event);
}

void TFilenameEdit::dragEnterEvent(QDragEnterEvent* event)
{
    if (isEnabled() && !DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TFilenameEdit::dropEvent(QDropEvent* event)
{
    const QString file = DroppedFile(event->mimeData());
    // Leaving here keeps the present name and does not accept the drop.
    if (!isEnabled() || file.isEmpty()) return;
    SetFileName(platform::FromQString(file));
    event->acceptProposedAction();
}

void TFilenameEdit::Choose()
{
    platform::FileRequest request;
    request.kind = platform::FileRequest::Open;
    request.filter = filter_;
    request.fileName = fileName_;
    // The chooser starts in the folder of the present name; with no name yet, no folder is given.
    request.initialDir = fileName_.empty() ? std::string() : platform::ExtractFilePath(fileName_);
    request.parent = this;
    std::string chosen;
    // The answer goes into a separate string, so the present name stays when ChooseFile returns
    // false.
    if (platform::Modal().ChooseFile(request, chosen)) SetFileName(chosen);
}
