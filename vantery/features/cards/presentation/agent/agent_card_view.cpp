/*
 * Runs the life of an agent card widget and the sending of its answers. New inputs, connectivity,
 * the viewer's answer and the close timer all lead to one queued rebuild, which discards the old
 * frame and asks the derived class for new content through build(). Derived constructors must
 * finish with start(), since nothing is built or watched for the message before it. Answers go
 * through respondToAgentCard, which may open a two-factor dialog and then send the same answer
 * once more.
 */
#include "vantery/features/cards/presentation/agent/agent_card_view.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QCoroSignal>
#include <QtCore/QTimer>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/agents/data/agents_errors.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/application/two_factor_status_controller.h"
#include "vantery/features/auth/data/two_factor_repository.h"
#include "vantery/features/auth/presentation/two_factor_widgets.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/features/cards/presentation/agent/agent_card_views.h"
#include "vantery/features/cards/presentation/card_blocks.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

bool AgentCardInputs::operator==(const AgentCardInputs &o) const {
    // Routing makes a new shared pointer for each result, so comparing pointers alone would report
    // a change every time. Equal pointers, including two nulls, settle it cheaply; otherwise the
    // cards are compared by value.
    const bool sameCard = card == o.card || (card && o.card && *card == *o.card);
    return kind == o.kind && messageId == o.messageId && sameCard && state == o.state && app == o.app &&
           sessionLabel == o.sessionLabel && ownerName == o.ownerName && ownerId == o.ownerId && waitingFor == o.waitingFor;
}

AgentCardView::AgentCardView(ProviderContainer &container, AgentCardInputs inputs, QWidget *parent, int width)
    : QWidget(parent), _container(container), _inputs(std::move(inputs)) {
    // rebuild() and sizeHint() read the width from the widget itself, so it has to be set before
    // start(). The height is provisional until content exists.
    resize(width, 100);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _closeTimer = new QTimer(this);
    _closeTimer->setSingleShot(true);
    _closeTimer->setTimerType(Qt::PreciseTimer);
    // Arming again covers a timer that fires before the closing time. Once that time has passed,
    // armClose() leaves the timer stopped and the rebuild shows the card as it now stands.
    connect(_closeTimer, &QTimer::timeout, this, [this] {
        armClose();
        scheduleRebuild();
    });
    auto again = [this](const auto &) { scheduleRebuild(); };
    _subs.push_back(_container.listen<ConnectivityState>(connectivityProvider, again));
    // The answer watch has to be taken out again when the interaction object is replaced, before
    // the rebuild reads the answer through mine().
    _subs.push_back(_container.listen<std::shared_ptr<CardInteraction>>(cardInteractionProvider, [this](const auto &) {
        subscribe();
        scheduleRebuild();
    }));
}

AgentCardView::~AgentCardView() = default;

// Kept out of the base constructor because rebuild() calls build() and accessibleLabel(), which
// are pure virtual and cannot reach the derived class until its part of the object exists.
void AgentCardView::start() {
    armClose();
    subscribe();
    rebuild();
}

void AgentCardView::subscribe() {
    // Assigning destroys the previous watch and its connection with it, so repeated calls never
    // leave two watches asking for rebuilds.
    _mine = watchMyCardAnswer(_container, _inputs.messageId);
    connect(_mine.get(), &MyCardAnswerWatch::changed, this, [this] { scheduleRebuild(); });
}

void AgentCardView::setInputs(AgentCardInputs inputs) {
    // Equal inputs stop here, which keeps the present widgets, and whatever state they hold, when
    // a message is merely delivered again.
    if (inputs == _inputs) return;
    const AgentCardInputs old = std::move(_inputs);
    _inputs = std::move(inputs);
    if (old.messageId != _inputs.messageId) subscribe();
    const auto closes = [](const AgentCardInputs &i) { return i.card ? i.card->responses().closesAt : std::nullopt; };
    // Only a different closing time, or a card that became closed or open again, affects the
    // timer. A change from one closedAt value to another does not, as only its presence matters to
    // armClose().
    if (closes(old) != closes(_inputs) || bool(old.state && old.state->closedAt) != bool(_inputs.state && _inputs.state->closedAt))
        armClose();
    // The hook runs with _inputs already replaced and the old values passed in, so a derived class
    // can compare both and reset its own state before the queued rebuild.
    inputsChanged(old);
    scheduleRebuild();
}

QDateTime AgentCardView::now() const {
    // Time comes from the clock provider, so the timer follows a replaced clock; the system time
    // serves only when no clock function is set.
    const NowFn clock = _container.read(clockProvider);
    return (clock ? clock() : QDateTime::currentDateTimeUtc()).toUTC();
}

bool AgentCardView::offline() const { return _container.read(connectivityProvider) == ConnectivityState::offline; }

QString AgentCardView::agentName() const {
    const AppLocalizations t = AppLocalizations::of(this);
    if (_inputs.app && _inputs.app->name && !_inputs.app->name->isEmpty()) return appLabel(*_inputs.app->name);
    return appLabel(t.agentsDmUnknownAgent());
}

std::optional<MyCardAnswer> AgentCardView::mine() const {
    if (!_mine || !_mine->hasValue()) return std::nullopt;
    return _mine->value();
}

// Gives nothing while the answer loads, when there is none, and when it failed or was rejected, so
// a card can offer its actions again after a failure. An "action" that is not a string counts as
// absent.
std::optional<QString> AgentCardView::chosenAction() const {
    const std::optional<MyCardAnswer> answer = mine();
    if (!answer || answer->status == MyCardAnswerStatus::failed || answer->status == MyCardAnswerStatus::rejected)
        return std::nullopt;
    const QJsonValue action = answer->answer.value(QLatin1String("action"));
    if (!action.isString()) return std::nullopt;
    return action.toString();
}

QLabel *AgentCardView::text(const QString &key, const QString &text, const char *look, QWidget *parent) const {
    auto *label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    // Plain text keeps Qt from detecting markup, so a text such as "<b>x</b>" is shown with its
    // tags instead of being formatted.
    label->setTextFormat(Qt::PlainText);
    if (look) setKitLook(label, look);
    return label;
}

// Several changes in one pass of the event loop become one rebuild: if setInputs() and the answer
// watch both ask, the second call finds the flag set. With this as context, the queued call is
// dropped if the view is destroyed first.
void AgentCardView::scheduleRebuild() {
    if (_rebuildQueued) return;
    _rebuildQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before building, so a change raised during the rebuild queues another one
            // instead of being lost.
            _rebuildQueued = false;
            rebuild();
        },
        Qt::QueuedConnection);
}

void AgentCardView::rebuild() {
    // Without a card the previous content stays as it is, and rebuilt() is not emitted.
    if (!_inputs.card) return;
    const int available = std::min(width() > 0 ? width() : kCardMaxWidth, kCardMaxWidth);
    const bool narrow = cardNarrow(available);
    // Remembered for layoutFor(), which rebuilds only when a new width falls on the other side of
    // the narrow limit.
    _builtNarrow = narrow;
    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("card-") + _inputs.messageId);
    frame->setAttribute(Qt::WA_StyledBackground, true);
    setKitLook(frame, "outlined-card");
    frame->setMaximumWidth(kCardMaxWidth);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(1, 1, 12, 12);
    row->setSpacing(12);
    auto *accent = new QWidget(frame);
    accent->setObjectName(QStringLiteral("card-accent"));
    accent->setAttribute(Qt::WA_StyledBackground, true);
    accent->setFixedWidth(4);
    setColorRole(accent, RolePart::fill, ColorRole::primary);
    row->addWidget(accent);
    auto *column = new QVBoxLayout();
    column->setContentsMargins(0, 12, 0, 0);
    row->addLayout(column, 1);
    QWidget *content = build(frame, narrow, available - 28);
    column->addWidget(content);
    frame->setAccessibleName(accessibleText(accessibleLabel()));
    // Hidden at once so that the old frame takes no room in the layout, but deleted later, because
    // the rebuild may have been started from a signal of one of its own children.
    if (_content) {
        _content->hide();
        _content->deleteLater();
    }
    QWidget *shown = frame;
    if (_inputs.waitingFor) {
        // The chip sits under the frame, inside what the row places.
        auto *holder = new QWidget(this);
        holder->setObjectName(QStringLiteral("card-") + _inputs.messageId + QStringLiteral("-slot"));
        auto *stack = new QVBoxLayout(holder);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        // The frame was created as a child of the view; it moves into the holder so that both
        // disappear together at the next rebuild.
        frame->setParent(holder);
        stack->addWidget(frame);
        auto *chip = new QLabel(AppLocalizations::of(this).workAgentCardWaitingFor(*_inputs.waitingFor), holder);
        chip->setObjectName(QStringLiteral("agent-card-waiting-for"));
        chip->setTextFormat(Qt::PlainText);
        chip->setAttribute(Qt::WA_StyledBackground, true);
        setColorRole(chip, RolePart::fill, ColorRole::surfaceContainerHigh);
        setKitLook(chip, "caption");
        chip->setContentsMargins(10, 3, 10, 3);
        stack->addWidget(chip, 0, Qt::AlignLeading);
        shown = holder;
    }
    _content = shown;
    _layout->addWidget(shown);
    shown->show();
    // The new content may have another height, so the surrounding layout must ask for the size
    // again.
    updateGeometry();
    if (parentWidget() && isVisible()) parentWidget()->update(geometry());
    Q_EMIT rebuilt();
}

// Stops the timer first, so each early return leaves it off: no card, no closing time, or a card
// already closed.
void AgentCardView::armClose() {
    _closeTimer->stop();
    if (!_inputs.card) return;
    const std::optional<QDateTime> closesAt = _inputs.card->responses().closesAt;
    if (!closesAt || (_inputs.state && _inputs.state->closedAt)) return;
    const QDateTime at = now();
    // A closing time in the past needs no timer. With closesAt 10:00:10.000, a call at
    // 10:00:00.000 arms it, while a call at 10:00:10.050 gets -50 and returns, which ends the
    // cycle of firing and arming again.
    if (at.msecsTo(*closesAt) < 0) return;
    _closeTimer->start(cardTimerDelay(at, *closesAt, 50));
}

void AgentCardView::layoutFor(int width) {
    // The resize comes first because rebuild() takes its width from the widget. Before the first
    // build _builtNarrow is empty, so this call sets only the size.
    resize(width, height() > 0 ? height() : 100);
    if (_builtNarrow && *_builtNarrow != cardNarrow(std::min(width, kCardMaxWidth))) rebuild();
}

int AgentCardView::heightForWidth(int width) const {
    // The frame never grows beyond kCardMaxWidth, so a wider slot must not be used to work out how
    // the text wraps.
    const int w = std::min(width, kCardMaxWidth);
    if (!_content) return 0;
    const int h = _content->heightForWidth(w);
    // Qt returns -1 for content whose height does not depend on its width; the size hint stands in
    // then.
    return h > 0 ? h : _content->sizeHint().height();
}

QSize AgentCardView::sizeHint() const {
    const int w = std::min(width() > 0 ? width() : kCardMaxWidth, kCardMaxWidth);
    return QSize(w, heightForWidth(w));
}

// The callback given to retraceWhenMoved runs this function again, and the name test accepts
// object names starting with "agent-" or "card-confirm". Widgets in these dialogs need such a name
// to pass it.
void traceAgentCardDialog(QDialog *dialog) {
    if (!dialog) return;
    retraceWhenMoved(dialog, QStringLiteral("agent-card-dialog"), "VANTERY_AGENTS_TRACE", [dialog] { traceAgentCardDialog(dialog); });
    traceKeys(dialog, QStringLiteral("agent-card-dialog"), "VANTERY_AGENTS_TRACE", [](const QString &name) {
        return name.startsWith(QLatin1String("agent-")) || name.startsWith(QLatin1String("card-confirm"));
    });
}

AgentCardView *makeAgentCardView(ProviderContainer &container, AgentCardInputs inputs, QWidget *parent, int width) {
    // The kind is read before inputs is moved from. There is no default case, so compilers that
    // check enum switches can point out a new kind without a view; null is left for values outside
    // the enum.
    switch (inputs.kind) {
        case AgentCardKind::plan: return makeAgentPlanCardView(container, std::move(inputs), parent, width);
        case AgentCardKind::approval: return makeAgentApprovalCardView(container, std::move(inputs), parent, width);
        case AgentCardKind::handoff: return makeAgentHandoffCardView(container, std::move(inputs), parent, width);
        case AgentCardKind::questions: return makeAgentQuestionsCardView(container, std::move(inputs), parent, width);
    }
    return nullptr;
}

// Rethrowing is the way to get at the type behind an exception_ptr. The pointer must hold an
// exception, since rethrowing a null one is undefined.
std::optional<QString> cardAnswerCode(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const CardAnswerException &e) {
        return e.code;
    } catch (...) {
    }
    return std::nullopt;
}

namespace {

// The code dialog of the step-up: Verify sends the code; a wrong one stays, selected.
class AgentStepUpDialog final : public QDialog {
public:
    AgentStepUpDialog(QWidget *parent, ProviderContainer &container) : QDialog(parent), _container(container) {
        const AppLocalizations l = AppLocalizations::of(parent);
        setObjectName(QStringLiteral("agent-step-up"));
        setWindowTitle(l.appsStepUpTitle());
        setModal(true);
        auto *column = new QVBoxLayout(this);
        auto *heading = new QLabel(l.appsStepUpTitle(), this);
        setKitLook(heading, "section-title");
        column->addWidget(heading);
        auto *body = new QLabel(l.agentsStepUpBody(), this);
        body->setWordWrap(true);
        body->setMaximumWidth(400);
        column->addWidget(body);
        _error = new QLabel(this);
        _error->setObjectName(QStringLiteral("agent-step-up-error"));
        _error->setWordWrap(true);
        _error->hide();
        column->addWidget(_error);
        _code = new TotpCodeField([this] { verify(); }, true, this);
        column->addWidget(_code);
        auto *row = new QHBoxLayout;
        row->addStretch();
        _cancel = new QPushButton(l.commonCancel(), this);
        connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
        _verify = new QPushButton(l.appsVerify(), this);
        _verify->setObjectName(QStringLiteral("agent-step-up-verify"));
        _verify->setDefault(true);
        connect(_verify, &QPushButton::clicked, this, [this] { verify(); });
        row->addWidget(_cancel);
        row->addWidget(_verify);
        column->addLayout(row);
    }

private:
    void verify() {
        // Both the code field and the Verify button lead here, so the busy flag guards against a
        // second request whichever of them fires.
        if (_busy || !_code->validate()) return;
        auto running = run(QPointer<AgentStepUpDialog>(this), _code->edit()->text());
        // A QCoro task starts running at once and goes on after its handle is dropped, so letting
        // the handle go does not cancel the check.
        Q_UNUSED(running);
    }
    // Static, with a guarded pointer and a copy of the code, because the dialog can be destroyed
    // while the request is pending. Everything needed from the container is fetched before the
    // first wait.
    static QCoro::Task<void> run(QPointer<AgentStepUpDialog> self, QString code) {
        self->setBusy(true);
        self->_error->hide();
        std::shared_ptr<TwoFactorRepository> repository = self->_container.read(twoFactorRepositoryProvider);
        std::shared_ptr<TwoFactorStatusController> status = self->_container.read(twoFactorStatusProvider);
        QString digits;
        // Keeps digits only and turns those of other scripts into ASCII: "12 34-56" becomes
        // "123456", and an Arabic-Indic three becomes "3".
        for (const QChar c : code)
            if (c.isDigit()) digits += QChar(u'0' + c.digitValue());
        std::exception_ptr failure;
        try {
            if (!repository) throw std::runtime_error("two-factor: no backend");
            auto verifying = repository->verifyCode(digits);
            co_await std::move(verifying);
            if (status) {
                auto refreshing = status->refresh();
                co_await std::move(refreshing);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // The first use of the dialog after the waits, so this check must stay ahead of the calls
        // below.
        if (!self) co_return;
        self->setBusy(false);
        if (!failure) {
            self->accept();
            co_return;
        }
        const AppLocalizations l = AppLocalizations::of(self.data());
        const std::shared_ptr<const AppException> e = AppException::from(failure);
        self->_error->setText(e ? e->messageIn(l) : l.errorGeneric());
        self->_error->show();
        selectCodeForRetry(self->_code->edit());
    }
    void setBusy(bool busy) {
        _busy = busy;
        _verify->setEnabled(!busy);
        _cancel->setEnabled(!busy);
        _code->setEnabledInput(!busy);
    }
    ProviderContainer &_container;
    TotpCodeField *_code = nullptr;
    QLabel *_error = nullptr;
    QPushButton *_verify = nullptr;
    QPushButton *_cancel = nullptr;
    bool _busy = false;
};

// True after a completed step-up.
QCoro::Task<bool> agentsStepUp(QPointer<QWidget> context, ProviderContainer *container) {
    std::shared_ptr<TwoFactorStatusController> controller;
    try {
        // If reading the provider throws, the controller stays null and the step-up goes on with a
        // default status.
        controller = container->read(twoFactorStatusProvider);
    } catch (...) {
    }
    TwoFactorStatus status;
    if (controller) {
        auto refreshing = controller->refresh();
        co_await std::move(refreshing);
        status = controller->valueOrEmpty();
    }
    // The refresh above can outlast the widget that asked. A vanished one counts as a step-up not
    // completed.
    if (!context) co_return false;
    const AppLocalizations l = AppLocalizations::of(context.data());
    QPointer<QDialog> dialog;
    if (status.hasFactor) {
        dialog = new AgentStepUpDialog(context->window(), *container);
    } else {
        dialog = new QDialog(context->window());
        dialog->setObjectName(QStringLiteral("agent-step-up-set-up"));
        dialog->setWindowTitle(l.appsStepUpSetUpTitle());
        auto *column = new QVBoxLayout(dialog);
        auto *body = new QLabel(l.agentsStepUpSetUpBody(), dialog);
        body->setWordWrap(true);
        body->setMaximumWidth(400);
        column->addWidget(body);
        auto *ok = new QPushButton(l.commonOk(), dialog);
        // OK rejects on purpose: this dialog only tells the viewer to set up a factor, so closing
        // it must not count as a step-up.
        QObject::connect(ok, &QPushButton::clicked, dialog.data(), &QDialog::reject);
        column->addWidget(ok, 0, Qt::AlignRight);
    }
    // open() returns at once, and the coroutine waits for the close instead of running a nested
    // event loop. The guarded pointer covers a parent window that takes the dialog down meanwhile.
    dialog->open();
    traceAgentCardDialog(dialog);
    const int result = co_await dialogClosed(dialog.data());
    if (dialog) dialog->deleteLater();
    co_return result == QDialog::Accepted && status.hasFactor;
}

}  // namespace

QCoro::Task<bool> respondToAgentCard(QPointer<QWidget> context, ProviderContainer *container, QJsonObject answer,
                                     QString messageId, std::optional<int> revision) {
    // At most two attempts: the first may end in a step-up, and the second sends the same answer
    // again. A failure of the second is thrown even if it asks for two factors again, so the
    // viewer is never caught in a loop of dialogs.
    for (int attempt = 0;; ++attempt) {
        std::exception_ptr failure;
        try {
            std::shared_ptr<CardInteraction> interaction = container->read(cardInteractionProvider);
            if (!interaction) throw CardAnswerException(QStringLiteral("unexpected"));
            // The answer is passed without being moved from, because a second attempt needs it
            // unchanged.
            auto responding = interaction->respond(answer, messageId, revision);
            co_await std::move(responding);
            co_return true;
        } catch (...) {
            // C++ does not allow co_await inside a catch handler, so the failure is stored and the
            // step-up is awaited after it.
            failure = std::current_exception();
        }
        const bool stepUp = cardAnswerCode(failure) == QStringLiteral("two_factor_required") ||
                            agents::isAgentsTwoFactorRequired(failure);
        // Also thrown when the asking widget is gone, as there is no window left to show the
        // dialog on. Callers therefore see false only for a step-up that was not completed.
        if (!stepUp || attempt > 0 || !context) std::rethrow_exception(failure);
        auto asking = agentsStepUp(context, container);
        const bool stepped = co_await std::move(asking);
        if (!stepped) co_return false;
    }
}

}  // namespace vantery
