/*
 * Turns a typed work key into the location it stands for, showing a spinner while the lookup runs
 * and a message with one button when it gives no location. The constructor builds both views and
 * starts resolve(), which runs the lookup as a coroutine and ends either in setStatus() or in the
 * replace callback. The status decides which view shows, what the button does and whether a change
 * of connectivity starts another lookup. Each lookup takes a number from a counter, and an answer
 * whose number is no longer the latest is dropped.
 */
#include "vantery/features/work_hub/presentation/work_key_redirect.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work_hub/application/initiatives.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

namespace {
// The names become part of the panel's object name, so changing one changes what a lookup by name
// finds.
QString statusName(WorkKeyRedirect::Status s) {
    switch (s) {
    case WorkKeyRedirect::Status::resolving: return QStringLiteral("resolving");
    case WorkKeyRedirect::Status::notFound: return QStringLiteral("notFound");
    case WorkKeyRedirect::Status::offline: return QStringLiteral("offline");
    case WorkKeyRedirect::Status::failed: break;
    }
    return QStringLiteral("failed");
}

// With neither field set the lookup ran without an error and found nothing; resolve() shows that
// as notFound.
struct Outcome {
    std::optional<WorkKeyResolution> resolution;
    std::exception_ptr error;
};

// Exceptions are carried back as a value, so the caller has one place to sort errors after its own
// check that the widget still lives. The resolver is a local of the coroutine and so lasts through
// the wait.
QCoro::Task<Outcome> resolveOnce(ProviderContainer *container, QString orgId, QString key) {
    Outcome out;
    try {
        const WorkKeyResolver resolver(*container);
        auto resolving = resolver.resolve(orgId, key);
        out.resolution = co_await std::move(resolving);
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}
}  // namespace

WorkKeyRedirect::WorkKeyRedirect(ProviderContainer &container, QString key, std::function<void(QString)> replace,
                                 std::function<void(QString)> go, QWidget *parent)
    : QWidget(parent), _container(container), _key(std::move(key)), _replace(std::move(replace)), _go(std::move(go)) {
    setObjectName(QStringLiteral("work-key-redirect"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    QLabel *title = titleText(_key, this);
    title->setObjectName(QStringLiteral("work-key-title"));
    // A key reads left to right even where the interface runs right to left.
    title->setLayoutDirection(Qt::LeftToRight);
    column->addWidget(title);
    column->addStretch(1);
    _spinner = new ProgressRing(32, 3, this);
    column->addWidget(_spinner, 0, Qt::AlignHCenter);
    _panel = new QWidget(this);
    auto *panel = new QVBoxLayout(_panel);
    _message = bodyText(QString(), _panel, true);
    _message->setWordWrap(true);
    panel->addWidget(_message);
    _button = new QPushButton(_panel);
    panel->addWidget(_button, 0, Qt::AlignHCenter);
    column->addWidget(_panel);
    column->addStretch(2);
    // One button serves three statuses, so the action is chosen at the click: notFound goes to
    // "/work", offline and failed look the key up again.
    connect(_button, &QPushButton::clicked, this, [this] {
        if (_status == Status::notFound) {
            if (_go) _go(QStringLiteral("/work"));
            return;
        }
        resolve();
    });
    // A lookup restarts here only out of the offline status; after failed or notFound a returning
    // connection changes nothing.
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider,
        [this](const ConnectivityState &s) {
            if (s != ConnectivityState::offline && _status == Status::offline) resolve();
        },
        false));
    // resolve() leaves out setStatus() when the status is already resolving, as it is from the
    // start, so this call is what first hides the panel.
    setStatus(Status::resolving);
    resolve();
}

WorkKeyRedirect::~WorkKeyRedirect() = default;

void WorkKeyRedirect::setStatus(Status status) {
    _status = status;
    const AppLocalizations l = AppLocalizations::of(this);
    _spinner->setVisible(status == Status::resolving);
    _panel->setVisible(status != Status::resolving);
    _panel->setObjectName(QStringLiteral("work-key-") + statusName(status));
    switch (status) {
    case Status::resolving: break;
    case Status::notFound:
        _message->setText(l.workErrorItemNotFound());
        _button->setText(l.workHubNavMyWork());
        _button->setObjectName(QStringLiteral("work-key-my-work"));
        break;
    case Status::offline:
        _message->setText(l.workErrorNeedsConnection());
        _button->setText(l.commonTryAgain());
        _button->setObjectName(QStringLiteral("work-key-retry"));
        break;
    case Status::failed:
        // Reads _failure, which therefore has to be stored before the status is set to failed.
        _message->setText(L10nContext(l, &_container).errorText(_failure));
        _button->setText(l.commonTryAgain());
        _button->setObjectName(QStringLiteral("work-key-retry"));
        break;
    }
}

void WorkKeyRedirect::resolve() {
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    if (!orgId) {
        setStatus(Status::notFound);
        return;
    }
    if (_status != Status::resolving) setStatus(Status::resolving);
    const int run = ++_run;
    std::weak_ptr<bool> alive = _alive;
    // await-safe: `self` is read after the wait only once `alive`, its token, says it lives
    auto task = [](WorkKeyRedirect *self, std::weak_ptr<bool> alive, int run, ProviderContainer *container,
                   QString orgId, QString key) -> QCoro::Task<void> {
        auto resolving = resolveOnce(container, orgId, key);
        const Outcome outcome = co_await std::move(resolving);
        // The token is tested first, because reading _run through a dead `self` would be invalid.
        // If lookup 2 starts while 1 is waiting, answer 1 finds _run at 2 and stops here.
        if (alive.expired() || self->_run != run) co_return;
        if (outcome.error) {
            if (work::isNeedsConnection(outcome.error)) {
                self->setStatus(Status::offline);
            } else {
                self->_failure = outcome.error;
                self->setStatus(Status::failed);
            }
            co_return;
        }
        if (!outcome.resolution) {
            self->setStatus(Status::notFound);
            co_return;
        }
        const WorkKeyResolution r = *outcome.resolution;
        // Case alone is no change: "abc-12" typed for ABC-12 gives no toast, while a current key
        // of NEW-12 does.
        if (r.currentKey && r.currentKey->compare(key, Qt::CaseInsensitive) != 0) {
            showToast(self, AppLocalizations::of(self).workCommonKeyNowIs(key, *r.currentKey), std::nullopt,
                      QStringLiteral("work-key-now-is"));
        }
        // Comes last, since replacing the location may take down this widget, which the toast
        // above still needs.
        if (self->_replace) self->_replace(r.location());
    };
    auto running = task(this, alive, run, &_container, *orgId, _key);
    Q_UNUSED(running);
}

}  // namespace vantery::work_hub
