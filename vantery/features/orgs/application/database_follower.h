#pragma once

// Keeps a provider's state following a local read across reopenings of its database: the
// read is followed while the database object it was opened on is open; when that object goes
// (closed, reopened as a new object), following stops and starts again on the new object,
// unless no database is open or the provider is gone.

#include <QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/features/orgs/data/local_query.h"

namespace vantery {

template <class T>
class DatabaseFollower : public std::enable_shared_from_this<DatabaseFollower<T>> {
public:
    static constexpr int kFullDiskRetryMs = 3000;
    struct Deps {
        std::function<LocalQuery<T>()> open;
        std::function<void(const T &)> receive;
        // The database object open now, or null.
        std::function<const void *()> database;
        // The owning provider is alive (not disposed, not rebuilt).
        std::function<bool()> alive;
    };
    explicit DatabaseFollower(Deps deps) : _d(std::move(deps)) {}

    // The value stored now; none when it cannot be read.
    static QCoro::Task<std::optional<T>> first(std::shared_ptr<DatabaseFollower> self) {
        std::optional<T> out;
        try {
            auto run = self->_d.open().once();
            out = co_await std::move(run);
        } catch (...) {
            logSafe(QStringLiteral("orgs: the copy on this device could not be read"), std::current_exception());
        }
        co_return out;
    }

    void start() {
        _started = true;
        _subscription.reset();
        const LocalQuery<T> query = _d.open();
        _openedOn = _d.database();
        std::weak_ptr<DatabaseFollower> weak = this->weak_from_this();
        _subscription = query.follow(
            [weak](const T &value) {
                auto self = weak.lock();
                if (self && self->_d.alive()) {
                    self->_d.receive(value);
                }
            },
            [weak](std::exception_ptr error) {
                logSafe(QStringLiteral("orgs: the copy on this device stopped"), error);
                // A full disk is waited out: the copy is followed again once there may be room.
                if (!local_db::isDiskFull(error)) return;
                QTimer::singleShot(kFullDiskRetryMs, [weak] {
                    auto self = weak.lock();
                    if (self && self->_d.alive()) self->start();
                });
            });
    }

    void resume() {
        if (_started && !_subscription && _d.alive()) {
            start();
        }
    }

    // The database object may have changed: when it is no longer the one followed, the
    // following ends, and on the next turn starts again on another open object.
    void databaseChanged() {
        if (!_subscription || _d.database() == _openedOn) {
            return;
        }
        _subscription.reset();
        std::weak_ptr<DatabaseFollower> weak = this->weak_from_this();
        QTimer::singleShot(0, [weak] {
            auto self = weak.lock();
            if (!self || !self->_d.alive() || self->_subscription) {
                return;
            }
            const void *now = self->_d.database();
            if (now && now != self->_openedOn) {
                self->start();
            }
        });
    }

    bool following() const { return static_cast<bool>(_subscription); }

private:
    Deps _d;
    std::unique_ptr<QObject> _subscription;
    const void *_openedOn = nullptr;
    bool _started = false;
};

}  // namespace vantery
