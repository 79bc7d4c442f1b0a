// The keys by which the 3D-model window's dialogs are confirmed or cancelled
// from the fields that react to them.
#pragma once

#include <QEvent>
#include <QKeyEvent>

enum class DialogKey { Confirm, Cancel, Other };

// Enter (either key) confirms, Escape cancels; any other event is Other.
inline DialogKey DialogKeyOf(QEvent* event)
{
    if (event->type() != QEvent::KeyPress) return DialogKey::Other;
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return DialogKey::Confirm;
    case Qt::Key_Escape:
        return DialogKey::Cancel;
    default:
        return DialogKey::Other;
    }
}

// Runs the dialog's confirm or cancel for Enter or Escape; true when it did.
template <typename Confirm, typename Cancel>
bool AnswerDialogKey(QEvent* event, Confirm confirm, Cancel cancel)
{
    switch (DialogKeyOf(event)) {
    case DialogKey::Confirm:
        confirm();
        return true;
    case DialogKey::Cancel:
        cancel();
        return true;
    case DialogKey::Other:
        break;
    }
    return false;
}
