/*
 * Dresses dialogs as they are shown and hidden, closes those of an account session that ends, and
 * lets coroutines ask a question and wait for the answer. An event filter on the application gives
 * a shown dialog window its border and keeps one counted dim layer on its parent's window. The
 * question functions build a modal dialog, open it without blocking and suspend in dialogClosed
 * until it finishes or is destroyed. Answers are kept in shared state outside the dialog, so they
 * can be read after it is gone. Dynamic properties on the dialog carry its session and its kind.
 */
#include "vantery/core/widgets/dialog_kit.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <coroutine>
#include <memory>

#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

// Names to find the layers by: neither class declares Q_OBJECT, so findChild can tell them from
// other widgets only by name.
const char *const kDimName = "dialog-dim-layer";
const char *const kEdgeName = "dialog-edge";

// The scrim over the window behind an open dialog; it follows the window's size. It only draws
// (no covering view): the dialog is a window of its own, whose modality holds the mouse and keys
// and, through readerMayAct, a reader's actions behind it.
class DimLayer final : public QWidget {
public:
    explicit DimLayer(QWidget *window) : QWidget(window) {
        setObjectName(QLatin1String(kDimName));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(window->rect());
        window->installEventFilter(this);
        raise();
        show();
    }
    // Shown dialogs counted against this layer. DialogChrome adds one on show and takes one off on
    // hide: with two open, closing one leaves 1 and the layer stays.
    int dialogs = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        return false;
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        QColor scrim = AppTheme::resolve(this)->color(ColorRole::scrim);
        scrim.setAlphaF(0.32);
        p.fillRect(rect(), scrim);
    }
};

// The dialog's border, drawn above its content.
class DialogEdge final : public QWidget {
public:
    explicit DialogEdge(QDialog *dialog) : QWidget(dialog) {
        setObjectName(QLatin1String(kEdgeName));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(dialog->rect());
        dialog->installEventFilter(this);
        raise();
        show();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == parent()) {
            if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
            // A child added later is stacked on top and would paint over the border.
            if (event->type() == QEvent::ChildAdded) raise();
        }
        return false;
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(QPen(AppTheme::resolve(this)->color(ColorRole::outline), 1));
        // A one-pixel outline reaches one pixel past the rectangle's width and height: for a 400
        // by 300 dialog, 399 by 299 puts the last lines on column 399 and row 299, inside the
        // widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

constexpr const char *kSessionProperty = "vanteryAccountSession";
constexpr const char *kClosedByAccountChange = "vanteryClosedByAccountChange";

// Counts the account sessions: a dialog is of the one in which it was first shown.
int &accountSession() {
    static int session = 0;
    return session;
}

class DialogChrome final : public QObject {
protected:
    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide) return false;
        auto *dialog = qobject_cast<QDialog *>(watched);
        if (!dialog || !dialog->isWindow()) return false;
        if (event->type() == QEvent::Show) {
            // Stamped at the first show only. A dialog of session 0 shown again in session 1 keeps
            // its 0, and is still closed when session 1 ends, since older numbers count too.
            if (!dialog->property(kSessionProperty).isValid()) dialog->setProperty(kSessionProperty, accountSession());
            dialog->setAutoFillBackground(true);
            if (!dialog->findChild<DialogEdge *>(QLatin1String(kEdgeName), Qt::FindDirectChildrenOnly)) {
                new DialogEdge(dialog);
            }
            if (QWidget *behind = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr) {
                auto *dim = static_cast<DimLayer *>(dialogDimLayerOf(behind));
                if (!dim) dim = new DimLayer(behind);
                dim->raise();
                ++dim->dialogs;
                _dimmed.insert(dialog, dim);
            }
        } else if (const QPointer<DimLayer> dim = _dimmed.take(dialog); dim) {
            if (--dim->dialogs <= 0) dim->deleteLater();
        }
        return false;
    }

private:
    // The key serves for lookup and is never dereferenced. The layer is held by a guarded pointer
    // because it is a child of the window behind and dies with it.
    QHash<QDialog *, QPointer<DimLayer>> _dimmed;
};

}  // namespace

// The static initialiser runs once, so later calls add no second filter. The application must
// exist by the first call, since the filter is installed only then.
void installDialogChrome() {
    static DialogChrome *chrome = [] {
        auto *created = new DialogChrome;
        if (auto *app = QCoreApplication::instance()) {
            created->setParent(app);
            app->installEventFilter(created);
        }
        return created;
    }();
    Q_UNUSED(chrome);
}

void endAccountSessionDialogs() {
    // Advances the counter before anything closes: when session 0 ends, `ended` is 0 and the
    // counter 1, so a dialog first shown by a slot that runs during the closing belongs to the new
    // session.
    const int ended = accountSession()++;
    QList<QPointer<QDialog>> open;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(window);
        const QVariant session = dialog ? dialog->property(kSessionProperty) : QVariant();
        if (dialog && dialog->isVisible() && session.isValid() && session.toInt() <= ended) open.append(dialog);
    }
    // done() and not reject(): a dialog that ignores Escape still closes; its caller goes on
    // with the answer of a closed dialog, as if it had been dismissed.
    for (const QPointer<QDialog> &dialog : open) {
        if (!dialog) continue;
        // Set before done(), whose signals can run slots that ask closedByAccountChange().
        dialog->setProperty(kClosedByAccountChange, true);
        dialog->done(QDialog::Rejected);
    }
    // Menus and other pop-ups of the session go too: their entries would act for an account
    // that is gone, over the sign-in screen or in the next account's session.
    QList<QPointer<QWidget>> popups;
    // Listed afresh once the dialogs have closed, and closed in a second pass through guarded
    // pointers, as closing one pop-up can delete another.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && (window->windowType() == Qt::Popup || qobject_cast<QMenu *>(window))) {
            popups.append(window);
        }
    }
    for (const QPointer<QWidget> &popup : popups) {
        if (popup) popup->close();
    }
}

bool closedByAccountChange(const QDialog *dialog) {
    return dialog && dialog->property(kClosedByAccountChange).toBool();
}

QWidget *dialogDimLayerOf(const QWidget *window) {
    return window ? window->findChild<DimLayer *>(QLatin1String(kDimName), Qt::FindDirectChildrenOnly) : nullptr;
}

namespace {
constexpr const char *kQuestionProperty = "vanteryQuestion";
}  // namespace

bool isAppQuestion(const QDialog *dialog) { return dialog && dialog->property(kQuestionProperty).toBool(); }

constexpr const char *kPickerProperty = "vanteryPicker";

void markAsPicker(QDialog *dialog) {
    if (dialog) dialog->setProperty(kPickerProperty, true);
}

bool quitMayCancel(const QDialog *dialog) {
    if (!dialog) return false;
    if (isAppQuestion(dialog) || dialog->property(kPickerProperty).toBool()) return true;
    // Matched by class name along the meta-object chain, so subclasses count too and the toolkit's
    // headers are not needed.
    for (const char *toolkit : {"QFileDialog", "QColorDialog", "QFontDialog", "QMessageBox"})
        if (dialog->inherits(toolkit)) return true;
    return false;
}

// A click on an option is itself the answer; there is no confirm button. The result is empty when
// the dialog is cancelled, closed or destroyed.
QCoro::Task<std::optional<QString>> askRadioChoice(QPointer<QWidget> context, QString dialogKey, QString title,
                                                   QString current, std::vector<RadioOption> options,
                                                   QString cancelKey) {
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(dialogKey);
    dialog->setWindowTitle(windowTitleText(title));
    dialog->setModal(true);
    dialog->setProperty(kQuestionProperty, true);
    const AppLocalizations t = AppLocalizations::of(dialog);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(8);
    auto *heading = new QLabel(title, dialog);
    QFont f = heading->font();
    f.setPixelSize(18);
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    heading->setWordWrap(true);
    column->addWidget(heading);
    // Long lists scroll inside the card.
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget(scroll);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    // Shared by the click handlers and this coroutine, so the choice survives the dialog, which
    // can be destroyed with its parent during the wait.
    auto answer = std::make_shared<std::optional<QString>>();
    for (const RadioOption &option : options) {
        auto *radio = new QRadioButton(
            option.subtitle.isEmpty() ? option.title : option.title + QLatin1Char('\n') + option.subtitle, list);
        radio->setObjectName(option.key);
        // Preselecting emits no clicked(), so it answers nothing; a click on the option already
        // checked does emit it and answers with the current value.
        radio->setChecked(option.value == current);
        const QString value = option.value;
        QObject::connect(radio, &QRadioButton::clicked, dialog, [dialog, answer, value] {
            *answer = value;
            if (dialog) dialog->accept();
        });
        rows->addWidget(radio);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    auto *cancel = new QPushButton(t.commonCancel(), dialog);
    cancel->setObjectName(cancelKey);
    cancel->setProperty("variant", QStringLiteral("text"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    column->addWidget(cancel, 0, Qt::AlignRight);
    dialog->open();
    co_await dialogClosed(dialog);
    if (dialog) dialog->deleteLater();
    const std::optional<QString> chosen = *answer;
    co_return chosen;
}

// `context` is used only before the first suspension, while the caller's own call is still
// running, so it need not live until the answer.
QCoro::Task<bool> askConfirm(QWidget *context, ConfirmRequest request) {
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(request.key);
    dialog->setWindowTitle(windowTitleText(request.title));
    dialog->setModal(true);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    column->addWidget(titleText(request.title, dialog, 18));
    if (!request.body.isEmpty()) column->addWidget(bodyText(request.body, dialog));
    auto *buttons = new QHBoxLayout;
    if (!request.extra.isEmpty() && request.onExtra) {
        auto *extra = textButton(request.extra, dialog, request.extraKey);
        QObject::connect(extra, &QPushButton::clicked, dialog, request.onExtra);
        buttons->addWidget(extra);
    }
    buttons->addStretch();
    const AppLocalizations t = AppLocalizations::of(context);
    auto *cancel = textButton(t.commonCancel(), dialog, request.cancelKey);
    auto *confirm = filledButton(request.confirm, dialog, request.confirmKey);
    if (request.destructive) setKitLook(confirm, "danger-filled");
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    auto running = runConfirmDialog(dialog, confirm, cancel);
    const bool answer = co_await std::move(running);
    co_return answer;
}

// Takes over a dialog already built: `dialog` must not be null, and it is deleted once answered,
// so the caller must not use it or its buttons afterwards.
QCoro::Task<bool> runConfirmDialog(QPointer<QDialog> dialog, QPushButton *confirm, QPushButton *cancel) {
    // Only the confirm button answers true; Escape and the window's close reject.
    auto confirmed = std::make_shared<bool>(false);
    dialog->setProperty(kQuestionProperty, true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, [confirmed, dialog] {
        *confirmed = true;
        if (dialog) dialog->accept();
    });
    dialog->open();
    // Deleted only after the answer: a dialog deleting itself on close would drop it.
    co_await dialogClosed(dialog);
    if (dialog) dialog->deleteLater();
    // Read from the flag and not from the dialog's result code: the dialog may be gone, and
    // accepting it by a way other than the confirm button still gives false.
    const bool answer = *confirmed;
    co_return answer;
}

namespace {

// One answer for the two ways a dialog can end; the first delivered wins.
struct DialogWait {
    std::coroutine_handle<> waiter;
    QMetaObject::Connection finished;
    QMetaObject::Connection destroyed;
    bool answered = false;
    int result = QDialog::Rejected;
};

struct DialogClosedAwaiter {
    QPointer<QDialog> dialog;
    std::shared_ptr<DialogWait> state = std::make_shared<DialogWait>();

    // A null pointer skips the suspension, and await_resume then returns the initial Rejected.
    bool await_ready() const noexcept { return dialog.isNull(); }
    void await_suspend(std::coroutine_handle<> waiter) {
        state->waiter = waiter;
        auto answer = [state = state](int result) {
            if (state->answered) return;
            // Marked and disconnected before resume(), which can run the caller to its end. An
            // accepted dialog deleted on close queues two answers, 1 from finished and 0 from
            // destroyed: the first is kept and the second returns above.
            state->answered = true;
            QObject::disconnect(state->finished);
            QObject::disconnect(state->destroyed);
            state->result = result;
            state->waiter.resume();
        };
        // Delivered through the application, not the dialog: a dialog deleted on close must
        // not take the wake-up with it.
        QObject *context = QCoreApplication::instance();
        // Queued, so the caller resumes from the event loop and not inside done() or the
        // destructor, while the dialog is still busy closing.
        state->finished = QObject::connect(dialog.data(), &QDialog::finished, context, answer, Qt::QueuedConnection);
        state->destroyed = QObject::connect(
            dialog.data(), &QObject::destroyed, context, [answer] { answer(QDialog::Rejected); }, Qt::QueuedConnection);
    }
    int await_resume() const noexcept { return state->result; }
};

}  // namespace

// Gives the code the dialog finished with, or Rejected when it is destroyed unfinished or already
// gone. The wait must begin before the dialog closes: a finished() emitted earlier is not seen.
// The dialog is not deleted here; that stays with the caller.
QCoro::Task<int> dialogClosed(QPointer<QDialog> dialog) {
    // A named awaiter: g++ 12 mishandles a temporary aggregate's lifetime in co_await.
    DialogClosedAwaiter awaiter{dialog};
    const int result = co_await awaiter;
    co_return result;
}

}  // namespace vantery
