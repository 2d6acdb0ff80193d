#pragma once

// The app-wide cache of users' statuses (read in batches, re-read when they are expected
// to change, on "status" broadcasts and when a channel is ready), the user's own settings,
// and the actions that change the user's own status.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/core/models/status/user_status.h"

namespace vantery {

class Timer;
class TimerFactory;
class UserStatusRepository;

using StatusMap = QHash<QString, UserStatus>;

class UserStatusesController : public Controller<StatusMap> {
    Q_OBJECT
public:
    struct Deps {
        std::function<std::shared_ptr<UserStatusRepository>()> repository;
        std::shared_ptr<TimerFactory> timers;
        NowFn now;
    };
    explicit UserStatusesController(Deps deps);
    ~UserStatusesController() override;

    // Declares interest in users; new non-empty ids are read. Nothing while signed out.
    void want(const QStringList &ids);
    // Reads these ids in the next batch.
    void request(const QStringList &ids);
    // Re-runs the build for this user and organisation (the provider calls it on changes).
    void rebuild(ProviderContainer &container, std::optional<QString> userId, std::optional<QString> orgId);

    const std::optional<QString> &userId() const { return _userId; }
    QSet<QString> wanted() const { return _wanted; }
    // The delay of the refresh timer, when one is set (tests).
    std::optional<std::chrono::milliseconds> refreshDelay() const { return _refreshDelay; }

private:
    void onEvent(const FeedEvent &event);
    static QCoro::Task<void> flush(QPointer<UserStatusesController> self);
    void schedule();
    void publish(StatusMap map);

    Deps _d;
    std::optional<QString> _userId;
    QSet<QString> _wanted;
    QSet<QString> _pending;
    int _generation = 0;
    bool _scheduled = false;
    std::unique_ptr<Timer> _refresh;
    std::optional<std::chrono::milliseconds> _refreshDelay;
    std::vector<ProviderSubscription> _subscriptions;
};

// One user's entry of the cache; changes only when the entry changes by value.
class UserStatusEntry : public Controller<std::optional<UserStatus>> {
    Q_OBJECT
public:
    void set(std::optional<UserStatus> s) {
        if (s != state()) {
            setState(std::move(s));
        }
    }
};

class MyStatusSettingsController : public Controller<AsyncValue<MyStatusSettings>> {
    Q_OBJECT
public:
    explicit MyStatusSettingsController(std::shared_ptr<UserStatusRepository> repo) : _repo(std::move(repo)) {}
    QCoro::Task<void> reload();
    void setValue(MyStatusSettings s) { setState(AsyncValue<MyStatusSettings>::data(std::move(s))); }

private:
    friend struct StatusAccess;
    std::shared_ptr<UserStatusRepository> _repo;
    ProviderSubscription _events;
};

class StatusActions {
public:
    explicit StatusActions(ProviderContainer *container) : _container(container) {}
    QCoro::Task<void> setStatus(std::optional<ManualAvailability> availability, std::optional<QString> text,
                                std::optional<QString> emoji, std::optional<QDateTime> clearsAt);
    QCoro::Task<void> clearStatus();
    QCoro::Task<void> pause(std::optional<QDateTime> until);
    QCoro::Task<void> resume();
    QCoro::Task<void> setFollowHours(bool value);
    QCoro::Task<void> markPromptShown(std::optional<bool> followHours);

private:
    void changed();
    ProviderContainer *_container;
};

class PausedCalleesController : public Controller<AsyncValue<QStringList>> {
    Q_OBJECT
public:
    void set(AsyncValue<QStringList> v) { setState(std::move(v)); }
};

extern const Provider<std::shared_ptr<UserStatusesController>> userStatusesProvider;
extern const ProviderFamily<std::shared_ptr<UserStatusEntry>, QString> userStatusProvider;
extern const Provider<std::optional<UserStatus>> myStatusProvider;
extern const Provider<std::shared_ptr<MyStatusSettingsController>> myStatusSettingsProvider;
extern const Provider<std::shared_ptr<StatusActions>> statusActionsProvider;
extern const Provider<std::function<bool()>> myDndActiveProvider;
extern const ProviderFamily<std::shared_ptr<PausedCalleesController>, QString> pausedCalleesProvider;

}  // namespace vantery
