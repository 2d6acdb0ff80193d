#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>
#include <functional>
#include <memory>

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"

namespace vantery::local_db {

// One value read from a watched query: re-read whenever one of the tables changes, equal
// consecutive values dropped. A failure before the first value is the state; after it the
// last value stays.
template <class T>
class QueryValueWatch final : public Controller<AsyncValue<T>> {
public:
    using Map = std::function<T(const SqlResultSet &)>;

    // A value that never changes.
    explicit QueryValueWatch(T constant) : Controller<AsyncValue<T>>(AsyncValue<T>::data(std::move(constant))) {}

    QueryValueWatch(std::shared_ptr<GeneratedDatabase> db, QString sql, SqlArgs args, QSet<QString> tables, Map map)
        : _db(std::move(db)), _map(std::move(map)) {
        _watch = _db->watch(std::move(sql), std::move(args), std::move(tables));
        QObject::connect(_watch.get(), &QueryWatch::resultChanged, this, [this] { onResult(); });
        QObject::connect(_watch.get(), &QueryWatch::failed, this, [this] { onFailed(); });
    }

private:
    void onResult() {
        T next = _map(_watch->result());
        const auto &current = this->state();
        if (current.kind == AsyncValue<T>::Kind::data && current.value == next) {
            return;
        }
        this->setState(AsyncValue<T>::data(std::move(next)));
    }
    void onFailed() {
        if (this->state().kind != AsyncValue<T>::Kind::data) {
            this->setState(AsyncValue<T>::failure(_watch->lastError()));
        }
    }

    std::shared_ptr<GeneratedDatabase> _db;
    Map _map;
    std::unique_ptr<QueryWatch> _watch;
};

}  // namespace vantery::local_db
