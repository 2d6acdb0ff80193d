#pragma once

// Control of this user's screen on another of the user's devices: the active grants where the
// user presents from a device other than this one, kept current from the user's realtime
// channel and rechecked while there are any, so any device can stop them.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/remote_control/application/remote_control_controller.h"
#include "vantery/features/remote_control/application/remote_control_grants.h"

namespace vantery {
class Timer;
class TimerFactory;
}  // namespace vantery

namespace vantery::remote_control {

// The grants of `grants` that are active, presented by `userId` and not from `installationId`
// (a grant without a presenter device counts as elsewhere), oldest first.
QList<RemoteControlGrant> grantsElsewhere(const QList<RemoteControlGrant> &grants, const QString &userId,
                                          const QString &installationId);

class RemoteControlElsewhere final : public Controller<QList<RemoteControlGrant>> {
    Q_OBJECT
public:
    struct Deps {
        std::optional<QString> userId;
        QString installationId;
        std::shared_ptr<RemoteControlRepository> repository;
        std::shared_ptr<TimerFactory> timers;
        std::chrono::milliseconds recheck{10000};
    };
    explicit RemoteControlElsewhere(Deps deps);
    ~RemoteControlElsewhere() override;

    // Reads the grants again; a call while a read runs asks for one more read after it.
    void refresh();
    // Ends the grant as its presenter; fails when the backend refuses. The row goes at once.
    QCoro::Task<void> stop(QString grantId);
    // Drops what is still to come: reads in flight, the recheck.
    void dispose();
    int epoch() const { return _epoch; }
    bool rechecking() const { return static_cast<bool>(_recheckTimer); }

private:
    QCoro::Task<void> fetchLoop();
    QCoro::Task<void> fetch();
    void scheduleRecheck();

    Deps _d;
    bool _inFlight = false;
    bool _again = false;
    int _epoch = 0;
    std::unique_ptr<Timer> _recheckTimer;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The backend's grants; tests put a fake in.
extern const Provider<std::shared_ptr<RemoteControlRepository>> remoteControlRepositoryProvider;
extern const Provider<RemoteControlTimings> remoteControlTimingsProvider;
// Lives while a strip watches it; built anew when the user, the repository, the installation
// id or the timings change.
extern const Provider<std::shared_ptr<RemoteControlElsewhere>> remoteControlElsewhereProvider;

}  // namespace vantery::remote_control
