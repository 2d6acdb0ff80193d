#pragma once

// Synchronous listener lists for the host's streams, all on the UI thread. A listener may
// cancel itself or others while it runs; cancelled listeners are skipped.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vantery::remote_input {

// Ends a listening when cancelled or destroyed.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    Subscription(Subscription &&o) noexcept : _cancel(std::exchange(o._cancel, {})) {}
    Subscription &operator=(Subscription &&o) noexcept {
        if (this != &o) {
            cancel();
            _cancel = std::exchange(o._cancel, {});
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { cancel(); }
    void cancel() {
        if (auto c = std::exchange(_cancel, {})) c();
    }

private:
    std::function<void()> _cancel;
};

template <class T>
class Listeners {
public:
    using Fn = std::function<void(const T &)>;
    Subscription listen(Fn fn, std::function<void()> onDone = {}) {
        if (_shared->closed) {
            if (onDone) onDone();
            return {};
        }
        auto entry = std::make_shared<Entry>(Entry{std::move(fn), std::move(onDone), true});
        _shared->entries.push_back(entry);
        std::weak_ptr<Entry> weak = entry;
        std::weak_ptr<Shared> list = _shared;
        return Subscription([weak, list] {
            if (auto e = weak.lock()) e->active = false;
            if (auto l = list.lock()) l->prune();
        });
    }
    void emit(const T &value) {
        auto keep = _shared;
        const auto copy = keep->entries;
        for (const auto &e : copy)
            if (e->active) e->fn(value);
    }
    // Ends every listener's stream; later listeners end at once.
    void close() {
        auto keep = _shared;
        if (keep->closed) return;
        keep->closed = true;
        const auto copy = std::exchange(keep->entries, {});
        for (const auto &e : copy)
            if (e->active && e->onDone) e->active = false, e->onDone();
    }
    bool closed() const { return _shared->closed; }
    int count() const {
        int n = 0;
        for (const auto &e : _shared->entries) n += e->active ? 1 : 0;
        return n;
    }

private:
    struct Entry {
        Fn fn;
        std::function<void()> onDone;
        bool active;
    };
    struct Shared {
        std::vector<std::shared_ptr<Entry>> entries;
        bool closed = false;
        void prune() {
            std::erase_if(entries, [](const auto &e) { return !e->active; });
        }
    };
    std::shared_ptr<Shared> _shared = std::make_shared<Shared>();
};

}  // namespace vantery::remote_input
