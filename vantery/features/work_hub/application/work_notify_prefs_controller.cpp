/*
 * Publishes the notification switches as one state that goes from loading to switches, a missing
 * connection or an error. The provider builds the controller with its offline and signed-in flags
 * and then starts the read; a generation number drops answers that a reload has overtaken. A
 * change is published before it is saved, and a failed save restores the earlier switches and
 * rethrows.
 */
#include "vantery/features/work_hub/application/work_notify_prefs_controller.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/projects/data/work_notify_remote.h"

namespace vantery::work_hub {

namespace {
work::Json toJson(const QJsonObject &object) {
    return work::Json::parse(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(), nullptr, false);
}
QJsonObject toQJson(const work::Json &json) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(json.dump())).object();
}
}  // namespace

// Offline wins over signed out: with both, the state is needsConnection and holds no prefs. Online
// and signed in leaves the state empty, which loading() reports as still to be read.
WorkNotifyPrefsController::WorkNotifyPrefsController(std::shared_ptr<projects::WorkNotifyRemote> remote, bool signedIn,
                                                     bool offline)
    : _remote(std::move(remote)), _signedIn(signedIn), _offline(offline) {
    WorkNotifyPrefsState s;
    if (offline) s.needsConnection = true;
    else if (!signedIn) s.prefs = WorkNotifyPrefs();
    setState(s);
}

void WorkNotifyPrefsController::start() {
    if (!state().loading()) return;
    // weak_from_this() needs an owning shared_ptr, so the read cannot begin in the constructor.
    auto loading = load(weak_from_this(), _remote, _generation);
    Q_UNUSED(loading);
}

void WorkNotifyPrefsController::reload() {
    if (_offline || !_signedIn) return;
    // A read begun with generation 0 finds 1 when it ends and drops its result. The state must be
    // emptied before start(), which returns at once unless loading() is true.
    ++_generation;
    setState({});
    start();
}

// Static and holding a weak pointer, so a pending read does not keep the controller alive.
QCoro::Task<void> WorkNotifyPrefsController::load(std::weak_ptr<WorkNotifyPrefsController> self,
                                                  std::shared_ptr<projects::WorkNotifyRemote> remote, int generation) {
    WorkNotifyPrefsState next;
    try {
        if (!remote) throw work::WorkNeedsConnection();
        auto fetching = remote->fetchPrefs();
        const QJsonObject stored = co_await std::move(fetching);
        next.prefs = WorkNotifyPrefs::fromJson(toJson(stored));
    } catch (const work::WorkNeedsConnection &) {
        next.needsConnection = true;
    } catch (...) {
        next.error = std::current_exception();
    }
    const auto c = self.lock();
    if (!c || c->_generation != generation) co_return;
    c->setState(next);
}

QCoro::Task<void> WorkNotifyPrefsController::set(WorkNotifyGroup group, WorkNotifyChannel channel, bool on) {
    if (!state().prefs) co_return;
    if (_offline) throw work::WorkNeedsConnection();
    const WorkNotifyPrefs before = *state().prefs;
    const WorkNotifyPrefs after = before.withGroup(group, channel, on);
    WorkNotifyPrefsState next = state();
    next.prefs = after;
    setState(next);
    // The controller may be destroyed while the save is awaited, so the catch block tests this
    // pointer before it touches the state.
    const QPointer<WorkNotifyPrefsController> self(this);
    try {
        const QJsonObject body = toQJson(after.toJson());
        auto saving = _remote->savePrefs(body);
        co_await std::move(saving);
    } catch (...) {
        if (self && self->mounted()) {
            WorkNotifyPrefsState back = self->state();
            back.prefs = before;
            self->setState(back);
        }
        throw;
    }
}

const Provider<std::shared_ptr<WorkNotifyPrefsController>> workNotifyPrefsProvider(
    QStringLiteral("workNotifyPrefsProvider"), [](Ref &ref) {
        // Both flags are fixed for a controller's lifetime, so a change of connection or user
        // needs a new one.
        const bool offline = ref.watch(connectivityProvider) == ConnectivityState::offline;
        const bool signedIn = ref.watch(currentUserIdProvider).has_value();
        auto controller = std::make_shared<WorkNotifyPrefsController>(ref.read(projects::workNotifyRemoteProvider),
                                                                      signedIn, offline);
        controller->start();
        return controller;
    });

}  // namespace vantery::work_hub
