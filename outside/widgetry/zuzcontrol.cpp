/*
 * Wraps a TZuzView that fills the whole widget and passes commands and numbered properties on to
 * it. The flags live in the view itself; the control keeps just the file path and the last error.
 * A model reader has to be set before property 2 is given a path, because loading happens inside
 * that call.
 */
#include "outside/widgetry/zuzcontrol.h"

#include "outside/zuzview/zuzview.h"
#include "platform/exceptions.h"

#include <QVBoxLayout>

TZuzControl::TZuzControl(QWidget* owner) : QWidget(owner), view_(new TZuzView(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->installEventFilter(this);
    connect(view_, &TZuzView::ObjectPicked, this, [this](int id) {
        // The handler is looked up at each pick, so it can be set or replaced at any time after
        // construction.
        if (OnObjectPicked) OnObjectPicked(this, id);
    });
}

TZuzControl::~TZuzControl() = default;

int TZuzControl::GetIntProperty(int number) const
{
    switch (number) {
    case 16: return view_->autoCollapse ? 1 : 0;
    case 30: return view_->selectionLock ? 1 : 0;
    case 31: return view_->showEdges ? 1 : 0;
    default: return 0;
    }
}

void TZuzControl::SetIntProperty(int number, int value)
{
    switch (number) {
    case 16: view_->autoCollapse = value != 0; break;
    case 30: view_->selectionLock = value != 0; break;
    case 31:
        view_->showEdges = value != 0;
        // The edges are part of the picture, so the view has to be repainted.
        view_->update();
        break;
    default: break;
    }
}

std::string TZuzControl::GetStrProperty(int number) const { return number == 2 ? file_ : std::string(); }

void TZuzControl::SetStrProperty(int number, const std::string& value)
{
    if (number != 2) return;
    // The same file again keeps what is shown (the selection, hidden objects, the view).
    if (value == file_ && view_->Model()) return;
    file_ = value;
    lastError_.clear();
    // Stays null for an empty path or a failed build, and SetModel below then empties the view;
    // file_ keeps the path even when the load failed.
    std::unique_ptr<TZuzModel> model;
    if (!value.empty()) {
        try {
            if (!reader_) throw platform::Exception("no reader for model files");
            model = TZuzModel::Build(reader_(value));
        } catch (const std::exception& e) {
            lastError_ = e.what();
        }
    }
    view_->SetModel(std::move(model));
}

void TZuzControl::closeSession()
{
    // With the path forgotten, setting the same file later loads it anew.
    file_.clear();
    lastError_.clear();
    view_->SetModel(nullptr);
}

void TZuzControl::Rewind() { view_->Rewind(); }
void TZuzControl::Play() { view_->Play(); }
void TZuzControl::Hide() { view_->HideSelected(); }
void TZuzControl::Show() { view_->ShowSelected(); }
void TZuzControl::ShowOnly() { view_->ShowOnlySelected(); }
void TZuzControl::ShowAll() { view_->ShowAll(); }
void TZuzControl::ZoomAll() { view_->ZoomAll(); }
void TZuzControl::ZoomArea() { view_->BeginZoomArea(); }
void TZuzControl::ZoomObject() { view_->ZoomSelected(); }
void TZuzControl::DeselectAll() { view_->DeselectAll(); }

void TZuzControl::SetBGColor(const std::string& color)
{
    const QColor c(QString::fromLatin1(color.c_str()));
    // QColor also understands names such as "red" and short forms such as "#FFF"; the length and
    // "#" tests leave those out, and the background stays as it was.
    if (color.size() == 7 && color[0] == '#' && c.isValid()) view_->SetBackground(c);
}

void TZuzControl::Select(const std::string& id)
{
    bool ok = false;
    // " 12 " selects object 12; "12a" or an empty text leaves the selection alone.
    const int value = QString::fromLatin1(id.c_str()).trimmed().toInt(&ok);
    if (ok) view_->Select(value);
}

std::vector<std::string> TZuzControl::MissingFiles() const
{
    return view_->Model() ? view_->Model()->missingFiles : std::vector<std::string>{};
}

bool TZuzControl::WndProc(QEvent*) { return false; }

bool TZuzControl::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true stops the event here and the view never receives it, so an override that
    // claims a paint or mouse event must do that work itself.
    if (watched == view_ && WndProc(event)) return true;
    return QWidget::eventFilter(watched, event);
}
