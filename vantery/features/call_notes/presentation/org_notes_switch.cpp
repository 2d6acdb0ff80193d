/*
 * Shows an organisation's notes setting and carries out its change. A new value of the setting
 * goes to rebuild(), which picks between a progress bar, an error with a retry and the switch row;
 * a connectivity change goes to refresh(), which sets just the checked and enabled state. A click
 * puts the switch back to the set value and starts set(), which confirms an off, runs the change
 * under the step-up, keeps the new value in _pending and rebuilds. Both drawing methods take the
 * value from shown(), where _pending goes before the provider's answer.
 */
#include "vantery/features/call_notes/presentation/org_notes_switch.h"

#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/switch_button.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/presentation/agent_session_views.h"
#include "vantery/features/calls/application/call_captures.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

namespace {

// Runs only with VANTERY_CALL_TRACE set, since each show and refresh() comes through here. The
// filter also lets through the dialog's confirm button and the code field, whose keys lack the
// row's prefixes.
void traceNotesKeys(QWidget *root) {
    if (!root || !qEnvironmentVariableIsSet("VANTERY_CALL_TRACE")) return;
    const auto keep = [](const QString &key) {
        return key.startsWith(QLatin1String("org-notes")) || key.startsWith(QLatin1String("notes-")) ||
               key == QLatin1String("confirm-org-notes-off") || key == QLatin1String("mfa-code");
    };
    traceKeys(root->window(), QStringLiteral("org-notes"), "VANTERY_CALL_TRACE", keep);
    // Again once a dialog opened or the page scrolled to the row has settled.
    QPointer<QWidget> window = root->window();
    QTimer::singleShot(400, window, [window, keep] {
        if (window) traceKeys(window, QStringLiteral("org-notes"), "VANTERY_CALL_TRACE", keep);
    });
}

}  // namespace

OrgNotesSwitch::OrgNotesSwitch(ProviderContainer &container, OrgMembership membership, QWidget *parent)
    : QWidget(parent), _container(container), _membership(std::move(membership)) {
    setObjectName(QStringLiteral("notes-") + _membership.orgId);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    const bool admin = _membership.role == OrgRole::owner || _membership.role == OrgRole::admin;
    setVisible(admin);
    // For other roles the widget stays hidden and empty: no subscription is made, so the setting
    // is not read and rebuild() does not run.
    if (!admin) return;
    QPointer<OrgNotesSwitch> self(this);
    _value = container.listen<std::shared_ptr<OrgNotesEnabledController>>(
        orgNotesEnabledProvider(_membership.orgId), [self](const auto &) {
            if (self) self->rebuild();
        });
    _link = container.listen<ConnectivityState>(connectivityProvider, [self](const ConnectivityState &) {
        if (self) self->refresh();
    });
    rebuild();
}

void OrgNotesSwitch::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    traceNotesKeys(this);
}

// After set(false) has succeeded this answers false even if the provider still says true. None is
// possible only before a first successful change.
std::optional<bool> OrgNotesSwitch::shown() const {
    if (_pending) return _pending;
    return _container.read(orgNotesEnabledProvider(_membership.orgId))->state().value;
}

void OrgNotesSwitch::rebuild() {
    const AppLocalizations t = AppLocalizations::of(this);
    const AsyncValue<bool> &state = _container.read(orgNotesEnabledProvider(_membership.orgId))->state();
    // A value goes before an error: once _pending is set the kind stays 2, and a failed reload
    // does not replace the switch with the error view.
    const std::optional<bool> value = shown();
    // 0 loading, 1 failed, 2 the switch: only a change of kind rebuilds the body.
    const int kind = value ? 2 : state.hasError() ? 1 : 0;
    if (_body && _shownKind == kind) {
        refresh();
        return;
    }
    // Hidden at once so that two bodies are not seen together, but deleted later, because the
    // retry button inside the old body may be what led here and its click handler must return
    // first.
    if (_body) {
        _body->hide();
        _body->deleteLater();
    }
    // Both pointed into the old body. A null _switch is also how refresh() knows that there is no
    // switch to update.
    _switch = nullptr;
    _wrapper = nullptr;
    _shownKind = kind;
    _body = new QWidget(this);
    _column->addWidget(_body);
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    if (kind == 1) {
        const QString orgId = _membership.orgId;
        ProviderContainer *c = &_container;
        column->addWidget(new ErrorView(state.error, [c, orgId] { c->read(orgNotesEnabledProvider(orgId))->reload(); }, _body));
        return;
    }
    if (kind == 0) {
        auto *progress = new QProgressBar(_body);
        progress->setObjectName(QStringLiteral("org-notes-progress"));
        progress->setRange(0, 0);
        progress->setMaximumWidth(120);
        column->setContentsMargins(16, 16, 16, 16);
        column->addWidget(progress, 0, Qt::AlignCenter);
        return;
    }
    auto *row = new QWidget(_body);
    row->setObjectName(QStringLiteral("org-notes-row"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(16, 8, 16, 8);
    line->setSpacing(16);
    auto *icon = new QLabel(row);
    setThemedKitIcon(icon, KitGlyph::article, ColorRole::onSurfaceVariant, 24);
    line->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QLabel(t.callsNotesSettingTitle(), row);
    title->setWordWrap(true);
    texts->addWidget(title);
    auto *subtitle = new QLabel(t.callsNotesSettingSubtitle(), row);
    subtitle->setWordWrap(true);
    subtitle->setObjectName(QStringLiteral("org-notes-subtitle"));
    setColorRole(subtitle, RolePart::text, ColorRole::onSurfaceVariant);
    texts->addWidget(subtitle);
    line->addLayout(texts, 1);
    _switch = new SwitchButton;
    _switch->setObjectName(QStringLiteral("org-notes-switch"));
    _switch->setAccessibleName(t.callsNotesSettingTitle());
    _wrapper = new NeedsConnection(_switch, NeedsConnectionHint::caption, row);
    line->addWidget(_wrapper, 0, Qt::AlignVCenter);
    column->addWidget(row);
    // Listens to clicked and not toggled, so the setChecked() in refresh() does not start another
    // change.
    connect(_switch, &QAbstractButton::clicked, this, [this](bool wanted) {
        // The switch shows what is set, not what was asked for, until the change is done.
        refresh();
        // The task runs on without its handle; set() reports its own failures.
        auto change = set(wanted);
        Q_UNUSED(change);
    });
    refresh();
}

void OrgNotesSwitch::refresh() {
    if (!_switch) return;
    const ConnectivityState link = _container.read(connectivityProvider);
    _wrapper->setConnectivity(link);
    _switch->setChecked(shown().value_or(false));
    _switch->setEnabled(link != ConnectivityState::offline && !_busy);
    traceNotesKeys(this);
}

QCoro::Task<void> OrgNotesSwitch::set(bool value) {
    QPointer<OrgNotesSwitch> self(this);
    if (_busy) co_return;
    if (!value) {
        const AppLocalizations t = AppLocalizations::of(this);
        ConfirmRequest request;
        request.key = QStringLiteral("org-notes-off-dialog");
        request.title = t.callsNotesSettingOffTitle();
        request.body = t.callsNotesSettingOffBody();
        request.confirm = t.mfaSettingsTurnOffConfirm();
        request.confirmKey = QStringLiteral("confirm-org-notes-off");
        request.destructive = true;
        traceNotesKeys(this);
        auto asking = askConfirm(this, request);
        const bool yes = co_await std::move(asking);
        if (!yes) co_return;
    }
    // Checked again after the dialog: the widget may be gone, and as _busy is set only below,
    // another call may have passed the first check and started meanwhile.
    if (!self || self->_busy) co_return;
    const AppLocalizations t = AppLocalizations::of(this);
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    _busy = true;
    refresh();
    ProviderContainer *container = &_container;
    const QString orgId = _membership.orgId;
    std::shared_ptr<CallCapturesRepository> repository = container->read(callCapturesRepositoryProvider);
    std::exception_ptr failure;
    bool ran = false;
    try {
        // Captures copies and not the widget, so the request can finish after the widget is gone.
        std::function<QCoro::Task<void>()> change = [repository, orgId, value]() -> QCoro::Task<void> {
            auto setting = repository->setNotesEnabled(orgId, value);
            co_await std::move(setting);
        };
        auto stepped = agents::withAgentsStepUp(QPointer<QWidget>(this), container, change);
        ran = co_await std::move(stepped);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // With neither a failure nor `ran`, the change was not made: no toast, and the old value
    // stays.
    if (!failure && ran) {
        // Set before the reload, so a rebuild that the reload brings on already shows the new
        // value.
        _pending = value;
        _container.read(orgNotesEnabledProvider(orgId))->reload();
        if (toaster) {
            ToastOptions o;
            o.key = QStringLiteral("org-notes-saved");
            toaster->show(value ? t.callsNotesSettingOn() : t.callsNotesSettingOff(), o);
        }
    } else if (failure && toaster) {
        toaster->showError(failure);
    }
    // Cleared before rebuild(), whose refresh() would otherwise leave the switch disabled.
    _busy = false;
    rebuild();
}

}  // namespace vantery::calls
