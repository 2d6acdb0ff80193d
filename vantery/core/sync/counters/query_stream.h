#pragma once

// A watch query mapped to a value: the latest value (none before the first run) and a
// `changed` signal after every run, that is after every commit touching the tables it reads.
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/providers/controller.h"

namespace vantery::sync {

template <class T>
class QueryStream final : public Controller<std::optional<T>> {
public:
    using Mapper = std::function<T(const local_db::SqlResultSet &)>;

    QueryStream(std::shared_ptr<local_db::GeneratedDatabase> database, QString sql, local_db::SqlArgs args,
                QSet<QString> readsTables, Mapper map)
        : database_(std::move(database)), map_(std::move(map)) {
        watch_ = database_->watch(std::move(sql), std::move(args), std::move(readsTables));
        QObject::connect(watch_.get(), &local_db::QueryWatch::resultChanged, this,
                         [this] { this->setState(map_(watch_->result())); });
    }

private:
    std::shared_ptr<local_db::GeneratedDatabase> database_;
    Mapper map_;
    std::unique_ptr<local_db::QueryWatch> watch_;
};

}  // namespace vantery::sync
