#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <functional>
#include <optional>
#include <vector>

class QWidget;
class QDialog;
class QPushButton;

namespace vantery {

// Every dialog of the app gets an opaque card with a border, and the window behind it a
// dimming layer painted in that window itself while the dialog is open: without a
// compositing manager a dialog window has no frame and no shadow, and its edge would cut
// through the page. The app's root view installs this once.
void installDialogChrome();

// The signed-in account changed (a sign-out, an ended session, another account's sign-in):
// every dialog first shown before it is closed, answering as if dismissed, and every menu or
// other pop-up open then closes with nothing chosen, so that no question or entry of one
// account stands over the sign-in screen or acts in the next account's session.
// The root view calls it; dialogs need installDialogChrome to be counted.
void endAccountSessionDialogs();

// Whether `dialog` was closed by endAccountSessionDialogs rather than by its user: what it kept
// for the account is theirs to find again, not let go of.
bool closedByAccountChange(const QDialog *dialog);

// The dimming layer over `window` while a dialog of it is open, for checks.
QWidget *dialogDimLayerOf(const QWidget *window);

// One option of a radio choice dialog.
struct RadioOption {
    QString value;
    QString title;
    QString subtitle;  // a second, quieter line; empty for none
    QString key;       // the radio button's object name
};

// A dialog titled `title` with one radio group: choosing an option closes it with that
// option's value at once; its Cancel (key `cancelKey`) and Escape close it with none. The
// option whose value is `current` starts selected. Opens with open(), never a nested loop.
QCoro::Task<std::optional<QString>> askRadioChoice(QPointer<QWidget> context, QString dialogKey, QString title,
                                                   QString current, std::vector<RadioOption> options,
                                                   QString cancelKey);

// A question in a dialog: true only for the confirm button; closing it otherwise (Escape,
// the window's close) answers false.
struct ConfirmRequest {
    QString key;
    QString title;
    QString body;
    QString confirm;
    QString confirmKey;
    QString cancelKey;
    bool destructive = false;
    // An action beside the answers that leaves the dialog open (e.g. copying what would be lost).
    QString extra;
    QString extraKey;
    std::function<void()> onExtra;
};
QCoro::Task<bool> askConfirm(QWidget *context, ConfirmRequest request);
// Opens a dialog built by the caller and waits: true only when `confirm` was pressed; `cancel`,
// Escape and the window's close answer false. The dialog is deleted after the answer.
QCoro::Task<bool> runConfirmDialog(QPointer<QDialog> dialog, QPushButton *confirm, QPushButton *cancel);

// Whether `dialog` is one of the app's questions (askConfirm, runConfirmDialog, askRadioChoice):
// only answers, nothing typed, so that closing it as Cancel drops nothing.
bool isAppQuestion(const QDialog *dialog);

// A picker of the app (the emoji picker): what it holds typed is a search, and closing it as
// Cancel drops nothing of the user's.
void markAsPicker(QDialog *dialog);
// Whether the quit may close `dialog` as Cancel does: one of the app's questions, its pickers, or
// the toolkit's own choice of a file, a colour or a font and its message box. A dialog of the
// user's typing stays.
bool quitMayCancel(const QDialog *dialog);

// Waits until `dialog` closes, whichever way it does: its result code once it finishes, or
// QDialog::Rejected when it is destroyed first (deleted on close, or with a parent torn down),
// so that the caller always goes on, exactly once and on a later turn of the event loop. A
// dialog already gone answers Rejected at once.
QCoro::Task<int> dialogClosed(QPointer<QDialog> dialog);

}  // namespace vantery
