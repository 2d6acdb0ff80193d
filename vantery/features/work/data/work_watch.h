#pragma once

// Watch queries of the organisation database as values without repeated equal results: rows
// as records, one row as a record or none, and a whole read re-run after any change of a set of
// tables (loads never overlap and come out in order).

#include <QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/local_db/query_executor.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/models/work/work_values.h"

namespace vantery::local_db {
class OrgDatabase;
class QueryWatch;
}  // namespace vantery::local_db

namespace vantery::work {

// The one contract of every work read: a value (each watch's own accessor), whether a first
// value is there (`hasValue`), and the failure of the last read (`error`, announced by
// `failed`, cleared by the next value), so that a view shows an error instead of waiting. The
// null repositories' watches have their constant value at once.
class WorkWatchBase : public QObject {
    Q_OBJECT
public:
    bool hasValue() const { return hasValue_; }
    std::exception_ptr error() const { return error_; }

Q_SIGNALS:
    void changed();
    void failed();

protected:
    void emitChanged() {
        hasValue_ = true;
        error_ = nullptr;
        Q_EMIT changed();
    }
    void emitFailed(std::exception_ptr error) {
        error_ = std::move(error);
        Q_EMIT failed();
    }

private:
    bool hasValue_ = false;
    std::exception_ptr error_;
};

// The signal end of the template watches below.
class WorkWatchRelay : public WorkWatchBase {
    Q_OBJECT
public:
    void emitNow() { emitChanged(); }
    void fail(std::exception_ptr e) { emitFailed(std::move(e)); }
};

// One statement watched; each run's rows as row maps.
class WorkQueryWatch : public WorkWatchBase {
    Q_OBJECT
public:
    WorkQueryWatch(local_db::OrgDatabase &db, QString sql, local_db::SqlArgs args, QSet<QString> tables);
    ~WorkQueryWatch() override;
    const QList<WorkRow> &rows() const { return rows_; }

private:
    std::unique_ptr<local_db::QueryWatch> watch_;
    QList<WorkRow> rows_;
};

void logUnreadableWorkRow(const WorkRow &row, std::exception_ptr error);

// Records of every row; a list equal element by element to the last one is not emitted again.
template <class T>
class WorkRowsWatch {
public:
    using Reader = std::function<T(const WorkRow &)>;
    // A list given at once and never again (the answers while no organisation is current).
    explicit WorkRowsWatch(QList<T> constant)
        : relay_(std::make_unique<WorkWatchRelay>()), value_(std::move(constant)) {
        relay_->emitNow();
    }
    // A row the reader fails on is left out with a log line instead of failing the whole list:
    // rows other members' clients wrote (or an older service stored) are read by everyone, and
    // one of them must hide only itself. The next run reads it again, so a mended row comes back.
    // A run with rows and none readable fails; `strict` (one row watched as a record) fails on
    // the first unreadable row.
    WorkRowsWatch(std::unique_ptr<WorkQueryWatch> query, Reader reader, bool strict = false)
        : query_(std::move(query)), relay_(std::make_unique<WorkWatchRelay>()) {
        QObject::connect(query_.get(), &WorkWatchBase::changed, relay_.get(), [this, reader, strict] {
            QList<T> next;
            int unreadable = 0;
            std::exception_ptr lastUnreadable;
            try {
                for (const WorkRow &row : query_->rows()) {
                    if (strict) {
                        next.push_back(reader(row));
                        continue;
                    }
                    try {
                        next.push_back(reader(row));
                    } catch (...) {
                        ++unreadable;
                        lastUnreadable = std::current_exception();
                        logUnreadableWorkRow(row, lastUnreadable);
                    }
                }
            } catch (...) {
                relay_->fail(std::current_exception());
                return;
            }
            // Nothing readable at all is a failed read, not an empty list.
            if (next.isEmpty() && lastUnreadable) {
                relay_->fail(lastUnreadable);
                return;
            }
            if (relay_->hasValue() && next == value_ && unreadable == unreadable_ && !relay_->error()) {
                return;
            }
            value_ = std::move(next);
            unreadable_ = unreadable;
            relay_->emitNow();
        });
        QObject::connect(query_.get(), &WorkWatchBase::failed, relay_.get(),
                         [this] { relay_->fail(query_->error()); });
    }
    const QList<T> &value() const { return value_; }
    // How many rows of the last run were left out as unreadable.
    int unreadable() const { return unreadable_; }
    bool hasValue() const { return relay_->hasValue(); }
    std::exception_ptr error() const { return relay_->error(); }
    WorkWatchBase *relay() const { return relay_.get(); }

private:
    std::unique_ptr<WorkQueryWatch> query_;
    std::unique_ptr<WorkWatchRelay> relay_;
    QList<T> value_;
    int unreadable_ = 0;
};

// At most one row as a record or none; an equal value is not emitted again.
template <class T>
class WorkRowWatch {
public:
    explicit WorkRowWatch(std::optional<T> constant)
        : rows_(QList<T>{}), relay_(std::make_unique<WorkWatchRelay>()), value_(std::move(constant)) {
        relay_->emitNow();
    }
    WorkRowWatch(std::unique_ptr<WorkQueryWatch> query, std::function<T(const WorkRow &)> reader)
        : rows_(std::move(query), std::move(reader), true), relay_(std::make_unique<WorkWatchRelay>()) {
        QObject::connect(rows_.relay(), &WorkWatchBase::changed, relay_.get(), [this] {
            const QList<T> &list = rows_.value();
            std::optional<T> next = list.isEmpty() ? std::nullopt : std::optional<T>(list.front());
            if (relay_->hasValue() && next == value_ && !relay_->error()) {
                return;
            }
            value_ = std::move(next);
            relay_->emitNow();
        });
        QObject::connect(rows_.relay(), &WorkWatchBase::failed, relay_.get(),
                         [this] { relay_->fail(rows_.relay()->error()); });
    }
    const std::optional<T> &value() const { return value_; }
    bool hasValue() const { return relay_->hasValue(); }
    std::exception_ptr error() const { return relay_->error(); }
    WorkWatchBase *relay() const { return relay_.get(); }

private:
    WorkRowsWatch<T> rows_;
    std::unique_ptr<WorkWatchRelay> relay_;
    std::optional<T> value_;
};

// Fires once at the start and after each change of any of the tables.
class WorkTablesTick : public QObject {
    Q_OBJECT
public:
    WorkTablesTick(local_db::OrgDatabase &db, const QSet<QString> &tables);
    ~WorkTablesTick() override;

Q_SIGNALS:
    void ticked();

private:
    std::unique_ptr<local_db::QueryWatch> watch_;
};

// Re-runs `load` after every tick of the tables, one load at a time; an equal result is not
// emitted again, a failed load is reported and the watch goes on.
template <class T>
class WorkTablesWatch : public WorkWatchBase {
public:
    using Load = std::function<QCoro::Task<T>()>;
    explicit WorkTablesWatch(T constant) : value_(std::move(constant)) { emitChanged(); }
    WorkTablesWatch(local_db::OrgDatabase &db, const QSet<QString> &tables, Load load)
        : tick_(std::make_unique<WorkTablesTick>(db, tables)), load_(std::move(load)) {
        connect(tick_.get(), &WorkTablesTick::ticked, this, &WorkTablesWatch::reload);
    }
    const std::optional<T> &value() const { return value_; }
    // Runs the load again, as a change of the tables does (what it lays over them changed).
    void reload() {
        if (!load_) return;
        ++pending_;
        if (!running_) {
            auto draining = drain(QPointer<WorkTablesWatch>(this));
            Q_UNUSED(draining);
        }
    }

private:
    static QCoro::Task<void> drain(QPointer<WorkTablesWatch> self) {
        self->running_ = true;
        while (self && self->pending_ > 0) {
            self->pending_ = 0;
            std::optional<T> loaded;
            std::exception_ptr error;
            try {
                auto loading = self->load_();
                loaded = co_await std::move(loading);
            } catch (...) {
                error = std::current_exception();
            }
            if (!self) {
                co_return;
            }
            if (error) {
                self->emitFailed(error);
            } else if (!self->hasValue() || self->error() || !(loaded == self->value_)) {
                self->value_ = std::move(loaded);
                self->emitChanged();
            }
        }
        if (self) {
            self->running_ = false;
        }
    }

    std::unique_ptr<WorkTablesTick> tick_;
    Load load_;
    std::optional<T> value_;
    int pending_ = 0;
    bool running_ = false;
};

// Fails with WorkNeedsConnection at once, without starting the operation, while offline.
template <class T>
QCoro::Task<T> workOnline(std::function<bool()> offline, std::function<QCoro::Task<T>()> operation) {
    if (offline && offline()) {
        throw WorkNeedsConnection();
    }
    auto running = operation();
    T result = co_await std::move(running);
    co_return result;
}

}  // namespace vantery::work
