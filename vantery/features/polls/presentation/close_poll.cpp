/*
 * Asks the member to confirm, closes a poll through pollActionsProvider and reports the outcome as
 * a toast. A click on ClosePollButton starts confirmClosePoll, which first waits for the dialog
 * and then for the backend action, so widgets may have gone after either wait. The button decides
 * for itself whether it is visible and enabled: refresh reads the clock, the user and the
 * connection anew, and runs on provider changes, on a new message and on a timer.
 */
#include "vantery/features/polls/presentation/close_poll.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/polls/application/poll_providers.h"
#include "vantery/features/polls/domain/poll_rules.h"
#include "vantery/features/polls/application/poll_footer_actions.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::polls {

namespace {

// Gives true only for the confirm button. Cancelling, dismissing the dialog or losing it along
// with its parent all give false.
QCoro::Task<bool> askToClose(QWidget *context) {
    const AppLocalizations t = AppLocalizations::of(context);
    auto *dialog = new QDialog(context);  // await-safe: read after the wait only once `guard` says it lives
    dialog->setObjectName(QStringLiteral("poll-close-dialog"));
    dialog->setWindowTitle(t.pollsCloseTitle());
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(titleText(t.pollsCloseTitle(), dialog));
    column->addWidget(bodyText(t.pollsCloseBody(), dialog));
    auto *row = new QHBoxLayout();
    row->addStretch();
    QPushButton *cancel = textButton(t.commonCancel(), dialog, QStringLiteral("poll-close-cancel"));
    QPushButton *confirm = filledButton(t.pollsActionClose(), dialog, QStringLiteral("poll-close-confirm"));
    row->addWidget(cancel);
    row->addWidget(confirm);
    column->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    // The dialog is a child of `context` and can be deleted with it during the wait. The guard
    // turns null then, so the result is not read from a dead object.
    QPointer<QDialog> guard(dialog);
    dialog->open();
    co_await dialogClosed(dialog);
    if (!guard) {
        co_return false;
    }
    // The result is read before the dialog is handed to deleteLater.
    const bool yes = dialog->result() == QDialog::Accepted;
    dialog->deleteLater();
    co_return yes;
}

}  // namespace

// await-safe: `container` is read after the wait only once `guard`, a widget within it, says it lives
QCoro::Task<bool> confirmClosePoll(QWidget *context, ProviderContainer *container, Message message) {
    // The click that led here does not keep the widget alive, so the guard is tested after the
    // dialog before `container` or the widget is touched.
    QPointer<QWidget> guard(context);
    auto asking = askToClose(context);
    const bool yes = co_await std::move(asking);
    if (!yes || !guard) {
        co_return false;
    }
    // Toaster, texts and actions are all fetched before the second wait. What follows it uses only
    // these locals, so the row may vanish while the poll is closing.
    const std::optional<Toaster> toaster = Toaster::maybeOf(guard);
    const AppLocalizations t = AppLocalizations::of(guard);
    std::shared_ptr<PollActions> actions = container->read(pollActionsProvider);
    try {
        auto closing = actions->close(message.id);
        co_await std::move(closing);
    } catch (...) {
        if (toaster) {
            toaster->showError(std::current_exception());
        }
        co_return false;
    }
    if (toaster) {
        ToastOptions options;
        options.icon = QStringLiteral("check");
        toaster->show(t.pollsClosedToast(), options);
    }
    co_return true;
}

ClosePollButton::ClosePollButton(ProviderContainer &container, Message message, QWidget *parent)
    : QWidget(parent), _container(container), _message(std::move(message)) {
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _button = textButton(t.pollsActionClose(), this, QStringLiteral("poll-close-") + _message.id);
    setThemedKitIcon(_button, KitGlyph::lock, ColorRole::primary, 18);
    layout->addWidget(_button);
    // The coroutine runs on after its task object is dropped. It takes the message by value, so a
    // later setMessage does not change which poll an open dialog closes.
    connect(_button, &QPushButton::clicked, this, [this] {
        auto running = confirmClosePoll(this, &_container, _message);
        Q_UNUSED(running);
    });
    _closing = new QTimer(this);
    _closing->setSingleShot(true);
    connect(_closing, &QTimer::timeout, this, &ClosePollButton::refresh);
    _user = _container.listen(currentUserIdProvider,
                              std::function<void(const std::optional<QString> &)>(
                                  [this](const std::optional<QString> &) { refresh(); }));
    _connection = _container.listen(connectivityProvider, std::function<void(const ConnectivityState &)>(
                                                              [this](const ConnectivityState &) { refresh(); }));
    // Comes last because refresh uses both the button and the timer.
    refresh();
}

void ClosePollButton::setMessage(Message message) {
    _message = std::move(message);
    _button->setObjectName(QStringLiteral("poll-close-") + _message.id);
    // The old poll's timer must be stopped here: refresh arms it only for a poll that may be
    // closed and has a closing time, and otherwise would leave it running.
    _closing->stop();
    refresh();
}

// Can be called at any time and in any order, since it keeps no result of an earlier run.
void ClosePollButton::refresh() {
    const NowFn now = _container.read(clockProvider);
    const QDateTime at = now ? now() : QDateTime::currentDateTimeUtc();
    const bool may = canClosePoll(_message, _container.read(currentUserIdProvider), at);
    setVisible(may);
    _button->setVisible(may);
    if (!may) {
        return;
    }
    if (const InteractiveCard *card = _message.card.card(); card && card->responses().closesAt) {
        // The extra millisecond makes the check run just past the closing time: 90 seconds ahead
        // gives 90001 ms. The cap of a day, 86400000 ms, fits an int; a poll closing in three days
        // wakes the timer daily and is armed again with what remains.
        _closing->start(int(std::clamp<qint64>(at.msecsTo(*card->responses().closesAt) + 1, 0, 24 * 3600 * 1000)));
    }
    // Offline the button stays in view but disabled, with the reason as a tooltip; back online the
    // empty text removes it.
    const bool offline = _container.read(connectivityProvider) == ConnectivityState::offline;
    _button->setEnabled(!offline);
    setToolTip(offline ? AppLocalizations::of(this).pollsCloseNeedsConnection() : QString());
}

}  // namespace vantery::polls

namespace vantery::polls {

QWidget *makeClosePollButton(ProviderContainer &container, const Message &message, QWidget *parent) {
    return new ClosePollButton(container, message, parent);
}

}  // namespace vantery::polls
