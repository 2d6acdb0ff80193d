#pragma once

// A read of one local database that can be run once or followed: it runs again after every
// committed write to the tables it reads. Without a database it gives one empty value.

#include <QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/local_db/access/generated_database.h"

namespace vantery {

template <class T>
class LocalQuery {
public:
    using Map = std::function<T(const local_db::SqlResultSet &)>;

    LocalQuery(std::shared_ptr<local_db::GeneratedDatabase> db, QString sql, local_db::SqlArgs args,
               QSet<QString> tables, Map map, bool distinct)
        : _db(std::move(db)),
          _sql(std::move(sql)),
          _args(std::move(args)),
          _tables(std::move(tables)),
          _map(std::move(map)),
          _distinct(distinct) {}

    // The database object read, or null.
    const void *database() const { return _db.get(); }

    QCoro::Task<T> once() const {
        if (!_db) {
            co_return T{};
        }
        auto db = _db;
        auto map = _map;
        auto run = db->customSelect(_sql, _args);
        const local_db::SqlResultSet rs = co_await std::move(run);
        co_return map(rs);
    }

    // Calls `onValue` with each result (equal consecutive results are dropped when the query
    // is distinct) and `onError` with each failed run, until the returned object is destroyed.
    std::unique_ptr<QObject> follow(std::function<void(const T &)> onValue,
                                    std::function<void(std::exception_ptr)> onError) const {
        auto holder = std::make_unique<QObject>();
        if (!_db) {
            QTimer::singleShot(0, holder.get(), [onValue] { onValue(T{}); });
            return holder;
        }
        auto *watch = new local_db::QueryWatch(*_db, _sql, _args, _tables);
        watch->setParent(holder.get());
        auto last = std::make_shared<std::optional<T>>();
        QObject::connect(watch, &local_db::QueryWatch::resultChanged, holder.get(),
                         [watch, last, onValue, map = _map, distinct = _distinct, db = _db] {
                             T value = map(watch->result());
                             if constexpr (std::equality_comparable<T>) {
                                 if (distinct && *last && **last == value) {
                                     return;
                                 }
                                 *last = value;
                             }
                             onValue(value);
                         });
        QObject::connect(watch, &local_db::QueryWatch::failed, holder.get(),
                         [watch, onError] { onError(watch->lastError()); });
        return holder;
    }

private:
    std::shared_ptr<local_db::GeneratedDatabase> _db;
    QString _sql;
    local_db::SqlArgs _args;
    QSet<QString> _tables;
    Map _map;
    bool _distinct = false;
};

}  // namespace vantery
