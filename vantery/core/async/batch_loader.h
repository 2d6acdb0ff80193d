#pragma once

// Many single-key lookups as few bulk calls: every key asked before the next turn of the
// event loop goes to one bulk call (several of at most `maxBatch` keys, started together);
// a key already being loaded shares the pending answer. Nothing is kept once answered.
// UI thread only.

#include <QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMetaObject>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vantery {

template <class K, class V>
class BatchLoader {
public:
    using Bulk = std::function<QCoro::Task<QHash<K, V>>(QList<K>)>;

    explicit BatchLoader(Bulk bulk, int maxBatch = 100) : _s(std::make_shared<Shared>()) {
        if (maxBatch < 1) {
            throw std::invalid_argument("maxBatch must be at least 1");
        }
        _s->bulk = std::move(bulk);
        _s->maxBatch = maxBatch;
    }

    // The key's value, or none when the bulk answer has none for it.
    QCoro::Task<std::optional<V>> load(K key) {
        std::shared_ptr<Slot> slot = _s->inFlight.value(key);
        if (!slot) {
            slot = std::make_shared<Slot>();
            _s->inFlight.insert(key, slot);
            _s->queue.append({key, slot});
            if (!_s->scheduled) {
                _s->scheduled = true;
                std::weak_ptr<Shared> weak = _s;
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [weak] {
                        if (auto s = weak.lock()) {
                            flush(s);
                        }
                    },
                    Qt::QueuedConnection);
            }
        }
        return wait(slot);
    }

    // Keys queued or in flight (for tests and diagnostics).
    qsizetype pending() const { return _s->inFlight.size(); }

private:
    struct Slot {
        bool done = false;
        std::optional<V> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct Shared {
        Bulk bulk;
        int maxBatch = 100;
        QList<QPair<K, std::shared_ptr<Slot>>> queue;
        QHash<K, std::shared_ptr<Slot>> inFlight;
        bool scheduled = false;
    };
    struct Awaiter {
        std::shared_ptr<Slot> slot;
        bool await_ready() const { return slot->done; }
        void await_suspend(std::coroutine_handle<> h) { slot->waiters.push_back(h); }
        void await_resume() const {}
    };

    static QCoro::Task<std::optional<V>> wait(std::shared_ptr<Slot> slot) {
        Awaiter answered{slot};
        co_await answered;
        if (slot->error) {
            std::rethrow_exception(slot->error);
        }
        std::optional<V> value = slot->value;
        co_return value;
    }

    static void flush(const std::shared_ptr<Shared> &s) {
        s->scheduled = false;
        auto queue = std::exchange(s->queue, {});
        for (qsizetype at = 0; at < queue.size(); at += s->maxBatch) {
            // Each slice runs on by itself; all of them start before any answers.
            run(s, queue.mid(at, s->maxBatch));
        }
    }

    static QCoro::Task<void> run(std::shared_ptr<Shared> s, QList<QPair<K, std::shared_ptr<Slot>>> slice) {
        QList<K> keys;
        keys.reserve(slice.size());
        for (const auto &entry : slice) {
            keys.append(entry.first);
        }
        QHash<K, V> answer;
        std::exception_ptr error;
        try {
            auto loading = s->bulk(keys);
            answer = co_await std::move(loading);
        } catch (...) {
            error = std::current_exception();
        }
        for (const auto &[key, slot] : slice) {
            if (s->inFlight.value(key) == slot) {
                s->inFlight.remove(key);
            }
            slot->done = true;
            slot->error = error;
            if (!error) {
                const auto it = answer.constFind(key);
                if (it != answer.cend()) {
                    slot->value = *it;
                }
            }
        }
        for (const auto &entry : slice) {
            auto waiters = std::exchange(entry.second->waiters, {});
            for (auto h : waiters) {
                h.resume();
            }
        }
    }

    std::shared_ptr<Shared> _s;
};

}  // namespace vantery
