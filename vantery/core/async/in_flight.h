#pragma once

#include <QCoroTask>
#include <QtCore/QHash>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "vantery/core/async/shared_task.h"

namespace vantery {

// One fetch per key at a time: a caller asking for a key whose fetch is running waits for that
// fetch and gets its value or its error. A fetch is forgotten as it ends, before its waiters
// resume, so nothing is remembered: the next call for the key fetches again. Destroying the
// table leaves running fetches running; their waiters still get their answers. UI thread only.
//
// `fetch` should be a plain lambda that calls a named coroutine with its values (a coroutine
// lambda with captures kept in a std::function can return wrong values with g++ 12).
template <class Key, class T>
class InFlight {
    // SharedTask needs a value: a fetch of nothing keeps an empty one (not std::monostate,
    // which QCoro's own result variant already holds).
    struct Nothing {};
    using Slot = std::conditional_t<std::is_void_v<T>, Nothing, T>;
    struct Flight {
        std::shared_ptr<const char> token;
        SharedTask<Slot> task;
    };
    using Table = QHash<Key, Flight>;

public:
    using Fetch = std::function<QCoro::Task<T>()>;

    InFlight() = default;
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;

    // The running fetch of `key`, else a new one started with `fetch`.
    QCoro::Task<T> run(Key key, Fetch fetch) {
        SharedTask<Slot> task;
        if (const auto it = _table->constFind(key); it != _table->constEnd()) {
            task = it->task;
        } else {
            // Listed before it starts: a fetch that ends at once takes itself out again.
            auto token = std::make_shared<const char>();
            _table->insert(key, Flight{token, {}});
            auto running = forgetWhenDone(_table, key, token, std::move(fetch));
            task = SharedTask<Slot>::start(std::move(running));
            if (const auto it = _table->find(key); it != _table->end() && it->token == token) {
                it->task = task;
            }
        }
        auto waiting = task.wait();
        if constexpr (std::is_void_v<T>) {
            co_await waiting;
        } else {
            T value = co_await waiting;
            co_return value;
        }
    }

    bool isRunning(const Key &key) const { return _table->contains(key); }
    qsizetype count() const { return _table->size(); }

private:
    static QCoro::Task<Slot> forgetWhenDone(std::weak_ptr<Table> weak, Key key, std::shared_ptr<const char> token,
                                            Fetch fetch) {
        std::exception_ptr error;
        std::optional<Slot> value;
        try {
            auto fetching = fetch();
            if constexpr (std::is_void_v<T>) {
                co_await std::move(fetching);
                value.emplace();
            } else {
                value.emplace(co_await std::move(fetching));
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (const auto table = weak.lock()) {
            if (const auto it = table->find(key); it != table->end() && it->token == token) {
                table->erase(it);
            }
        }
        if (error) {
            std::rethrow_exception(error);
        }
        Slot result = std::move(*value);
        co_return result;
    }

    std::shared_ptr<Table> _table = std::make_shared<Table>();
};

}  // namespace vantery
