#pragma once

// Joins the realtime topics of the projects the user is looking at ("project:<id>") and turns
// their broadcasts into debounced pulls of the organisation's sync engine; an announced
// deletion of a work item is applied at once, and git reference changes go out as pings.

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider.h"
#include "vantery/core/realtime/realtime_feed.h"

namespace vantery {
class Timer;
class TimerFactory;
}  // namespace vantery
namespace vantery::local_db {
class OrgDatabase;
}

namespace vantery::sync {

// "project:" + id.
QString projectTopic(const QString &projectId);

// Git references of a project changed: for some of its work items, or (none) for all.
struct GitRefsPing {
    QString projectId;
    std::optional<QSet<QString>> itemIds;

    // "item_ids" as a list (elements as texts), else none.
    static GitRefsPing fromPayload(const QString &projectId, const QJsonObject &payload);
    bool concerns(const QString &itemId) const;
};

// The app-wide hub of git reference pings.
class GitRefsPings final : public QObject {
    Q_OBJECT
public:
    void add(const GitRefsPing &ping);
    void close() { _closed = true; }
    bool isClosed() const { return _closed; }
    // After a repository was switched or an installation unlinked: every shown reference reloads.
    void refreshAll() { Q_EMIT everything(); }

Q_SIGNALS:
    void ping(const vantery::sync::GitRefsPing &ping);
    void everything();

private:
    bool _closed = false;
};

// Holders are compared by identity.
using ProjectHolder = const void *;

class ProjectFeed {
public:
    virtual ~ProjectFeed() = default;
    // Keeps the project joined while the holder wants it, among the 8 most recently watched.
    virtual void watch(const QString &projectId, ProjectHolder holder) = 0;
    // Keeps the project joined while the holder has it open, without limit.
    virtual void watchOpen(const QString &projectId, ProjectHolder holder) = 0;
    virtual void release(const QString &projectId, ProjectHolder holder) = 0;
};

class IdleProjectFeed final : public ProjectFeed {
public:
    void watch(const QString &, ProjectHolder) override {}
    void watchOpen(const QString &, ProjectHolder) override {}
    void release(const QString &, ProjectHolder) override {}
};

class RealtimeProjectFeed final : public ProjectFeed {
public:
    static constexpr int kMaxWatched = 8;
    static constexpr std::chrono::milliseconds kPullWindow{2000};
    static constexpr std::chrono::milliseconds kItemWindow{300};

    struct Deps {
        std::shared_ptr<RealtimeFeed> feed;
        std::function<std::shared_ptr<local_db::OrgDatabase>()> database;
        std::function<void(QString reason)> requestPull;
        std::function<void(const GitRefsPing &)> onGitRefs;
        std::shared_ptr<TimerFactory> timers;
        // Milliseconds of a monotonic clock; null uses one started with the feed.
        std::function<qint64()> elapsedMs;
    };

    explicit RealtimeProjectFeed(Deps deps);
    ~RealtimeProjectFeed() override;

    void watch(const QString &projectId, ProjectHolder holder) override;
    void watchOpen(const QString &projectId, ProjectHolder holder) override;
    void release(const QString &projectId, ProjectHolder holder) override;
    void dispose();

    // The joined project ids (tests and diagnostics).
    QSet<QString> joined() const;

    struct State;

private:
    std::shared_ptr<State> _s;
};

extern const Provider<std::shared_ptr<GitRefsPings>> gitRefsPingsProvider;
// Timers and monotonic clock of the project feeds; tests replace them.
extern const Provider<std::shared_ptr<TimerFactory>> projectFeedTimersProvider;
// The organisation's feed; Idle while nobody is signed in. Its pulls go to the sync engine
// only while the organisation is the current one.
extern const ProviderFamily<std::shared_ptr<ProjectFeed>, QString> projectFeedProvider;
// Keeps the current organisation's project feed alive; the root view watches it.
extern const Provider<bool> workLifecycleProvider;

}  // namespace vantery::sync
