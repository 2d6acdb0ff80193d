/*
 * Raises a session to the second authentication level around a call that needs it. withStepUp runs
 * the call, and a refusal its predicate accepts leads to showStepUp, which refreshes the status
 * and opens either the code dialog or the set-up offer; a yes from there runs the call again. The
 * dialog sends the digits to the repository and refreshes the status controller before it accepts.
 * Widgets are held through QPointer and tested again after a wait, because the window can close
 * while an answer is under way.
 */
#include "vantery/features/auth/presentation/step_up.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/application/two_factor_status_controller.h"
#include "vantery/features/auth/data/two_factor_repository.h"
#include "vantery/features/auth/domain/code_rules.h"
#include "vantery/features/auth/presentation/two_factor_widgets.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

// Empty until it is bound, so offerSetUp tests the function before calling it; unbound, a yes to
// the offer leads nowhere.
const Provider<std::function<void(QString)>> stepUpGoProvider(QStringLiteral("stepUpGoProvider"),
                                                               [](Ref &) -> std::function<void(QString)> { return {}; });

namespace {

// Turns a read that throws into null, so callers handle a missing status with a plain test:
// ensureAal2 goes on to showStepUp, and the dialog skips its refresh.
std::shared_ptr<TwoFactorStatusController> statusOf(ProviderContainer *container) {
    try {
        return container->read(twoFactorStatusProvider);
    } catch (...) {
        return nullptr;
    }
}

// Compares only what stands before the first colon, trimmed: "aal2_required: enter a code" gives
// "aal2_required" and matches, while "error: aal2_required" gives "error" and does not.
bool isStepUpCode(const QString &text) {
    const QString code = text.section(QLatin1Char(':'), 0, 0).trimmed();
    return code == QLatin1String("aal2_required") || code == QLatin1String("two_factor_required");
}

// Answers false whichever button was pressed: the authenticator is set up on another screen, so
// the session is not raised here and the caller must not repeat its call yet.
QCoro::Task<bool> offerSetUp(QPointer<QWidget> context, ProviderContainer *container, QString body,
                             std::function<void(QDialog *)> opened) {
    const AppLocalizations l = AppLocalizations::of(context);
    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("apps-set-up-two-factor"));
    dialog->setWindowTitle(l.appsStepUpSetUpTitle());
    dialog->setModal(true);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(12);
    auto *mark = new QLabel(dialog);
    setThemedKitIcon(mark, KitGlyph::verified, ColorRole::primary, 28);
    column->addWidget(mark, 0, Qt::AlignHCenter);
    column->addWidget(titleText(l.appsStepUpSetUpTitle(), dialog, 18));
    auto *text = bodyText(body.isEmpty() ? l.appsStepUpSetUpBody() : body, dialog);
    text->setMaximumWidth(400);
    column->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = textButton(l.commonCancel(), dialog, QStringLiteral("apps-set-up-two-factor-cancel"));
    auto *go = filledButton(l.appsStepUpSetUp(), dialog, QStringLiteral("apps-set-up-two-factor-go"));
    buttons->addWidget(cancel);
    buttons->addWidget(go);
    column->addLayout(buttons);
    auto running = runConfirmDialog(dialog, go, cancel);
    // The hook runs between starting the dialog and awaiting its answer; after the wait it would
    // come too late to see the dialog open.
    if (opened && dialog) opened(dialog);
    const bool setUp = co_await std::move(running);
    if (setUp && context) {
        if (const std::function<void(QString)> open = container->read(stepUpGoProvider))
            open(QStringLiteral("/settings/account/two-factor"));
    }
    co_return false;
}

}  // namespace

// An exception_ptr does not reveal its type, so the error is rethrown and sorted by catch: a
// PostgrestException carries the demand in its message, an AppException in its optional code. Null
// and other types answer false.
bool isAal2Required(const std::exception_ptr &error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const PostgrestException &e) {
        return isStepUpCode(e.message);
    } catch (const AppException &e) {
        return e.code() && isStepUpCode(*e.code());
    } catch (...) {
    }
    return false;
}

StepUpDialog::StepUpDialog(ProviderContainer &container, const QString &body, QWidget *parent)
    : QDialog(parent), _container(container) {
    const AppLocalizations l = AppLocalizations::of(parent);
    setObjectName(QStringLiteral("apps-step-up"));
    setWindowTitle(l.appsStepUpTitle());
    setModal(true);
    setMinimumWidth(400);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(12);
    auto *mark = new QLabel(this);
    setThemedKitIcon(mark, KitGlyph::lock, ColorRole::onSurfaceVariant, 28);
    column->addWidget(mark, 0, Qt::AlignHCenter);
    column->addWidget(titleText(l.appsStepUpTitle(), this, 18));
    auto *text = bodyText(body.isEmpty() ? l.appsStepUpBody() : body, this);
    text->setMaximumWidth(400);
    column->addWidget(text);
    _error = new QWidget(this);
    _error->setObjectName(QStringLiteral("apps-step-up-error"));
    _error->setMaximumWidth(400);
    formColumn(_error);
    _error->hide();
    column->addWidget(_error);
    _code = new TotpCodeField([this] { verify(); }, true, this);
    _code->setMaximumWidth(400);
    column->addWidget(_code);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    _cancel = textButton(l.commonCancel(), this, QStringLiteral("apps-step-up-cancel"));
    _verify = filledButton(l.appsVerify(), this, QStringLiteral("apps-step-up-verify"));
    _verify->setDefault(true);
    connect(_cancel, &QPushButton::clicked, this, &StepUpDialog::reject);
    connect(_verify, &QPushButton::clicked, this, [this] { verify(); });
    buttons->addWidget(_cancel);
    buttons->addWidget(_verify);
    column->addLayout(buttons);
}

void StepUpDialog::verify() {
    if (_busy || !_code->validate()) return;
    // The task is not awaited: a QCoro coroutine starts at once and runs on after its Task is
    // dropped, which is why run() is static and takes a QPointer instead of relying on `this`.
    auto running = run(QPointer<StepUpDialog>(this), _code->edit()->text());
    Q_UNUSED(running);
}

QCoro::Task<void> StepUpDialog::run(QPointer<StepUpDialog> self, QString code) {
    self->setBusy(true);
    self->_error->hide();
    // The check goes on when the dialog went meanwhile; the container may go too (a quit).
    QPointer<ProviderContainer> container(&self->_container);
    std::exception_ptr failure;
    try {
        const std::shared_ptr<TwoFactorRepository> repository = container->read(twoFactorRepositoryProvider);
        if (!repository) throw AppException(ErrorTextKey::SignInRequired, std::nullopt);
        auto verifying = repository->verifyCode(digitsOf(code));
        co_await std::move(verifying);
        // The container is tested again because it may have gone during the check. The status is
        // refreshed before accept(), so whoever resumes after the dialog can read the new level.
        if (const std::shared_ptr<TwoFactorStatusController> status = container ? statusOf(container) : nullptr) {
            auto refreshing = status->refresh();
            co_await std::move(refreshing);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Comes before selectCodeForRetry() below, since a disabled field cannot take the focus for
    // another try.
    self->setBusy(false);
    if (!failure) {
        self->accept();
        co_return;
    }
    // takeAt() hands over the layout item but not its widget, so both are disposed of; without
    // this loop a second wrong code would add a second banner under the first.
    while (QLayoutItem *item = self->_error->layout()->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    self->_error->layout()->addWidget(
        new ErrorBanner(AppException::from(failure)->messageIn(AppLocalizations::of(self.data())), self->_error));
    self->_error->show();
    selectCodeForRetry(self->_code->edit());
}

// Disabling Cancel is not enough to keep the dialog open during a check: Escape reaches reject()
// directly and is stopped there by the flag.
void StepUpDialog::setBusy(bool busy) {
    _busy = busy;
    _verify->setEnabled(!busy);
    _cancel->setEnabled(!busy);
    _code->setEnabledInput(!busy);
}

QCoro::Task<bool> showStepUp(QPointer<QWidget> context, ProviderContainer *container, StepUpTexts texts) {
    if (!context || !container) co_return false;
    TwoFactorStatus status;
    if (const std::shared_ptr<TwoFactorStatusController> controller = statusOf(container)) {
        auto refreshing = controller->refresh();
        co_await std::move(refreshing);
        status = controller->valueOrEmpty();
    }
    if (!context) co_return false;
    if (status.aal2) co_return true;
    if (!status.hasFactor) {
        auto offering = offerSetUp(context, container, texts.setUpBody, texts.opened);
        const bool raised = co_await std::move(offering);
        co_return raised;
    }
    // The window is the parent and may be destroyed during the wait, taking the dialog with it;
    // the QPointer then turns null and the answer is false.
    QPointer<QDialog> dialog = new StepUpDialog(*container, texts.body, context->window());
    dialog->open();
    if (texts.opened) texts.opened(dialog);
    co_await dialogClosed(dialog.data());
    const bool verified = dialog && dialog->result() == QDialog::Accepted;
    if (dialog) dialog->deleteLater();
    co_return verified;
}

QCoro::Task<bool> ensureAal2(QPointer<QWidget> context, ProviderContainer *container) {
    if (const std::shared_ptr<TwoFactorStatusController> controller = container ? statusOf(container) : nullptr) {
        if (controller->valueOrEmpty().aal2) co_return true;
    }
    auto asking = showStepUp(context, container);
    const bool raised = co_await std::move(asking);
    co_return raised;
}

QCoro::Task<bool> withStepUp(QPointer<QWidget> context, ProviderContainer *container, std::function<QCoro::Task<void>()> call,
                             std::function<bool(const std::exception_ptr &)> needsStepUp, StepUpTexts texts) {
    // The failure is kept here and handled after the try block, because C++ does not allow
    // co_await inside a catch handler and the step-up has to be awaited.
    std::exception_ptr failure;
    try {
        auto first = call();
        co_await std::move(first);
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!needsStepUp(failure) || !context) std::rethrow_exception(failure);
    auto asking = showStepUp(context, container, texts);
    const bool raised = co_await std::move(asking);
    if (!raised) co_return false;
    // Runs outside the try, so a second failure goes to the caller even if it is the same demand:
    // `call` is attempted at most twice and cannot loop through the dialog. It must therefore be
    // something that can be started twice.
    auto second = call();
    co_await std::move(second);
    co_return true;
}

}  // namespace vantery
