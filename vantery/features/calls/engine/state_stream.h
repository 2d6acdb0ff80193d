#pragma once

// Engine state as a value plus its changes, and broadcasts of events without a current value.
// All on the Qt thread.

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QString>

#include <functional>
#include <algorithm>
#include <vector>
#include <memory>

#include "vantery/core/errors/common_errors.h"

namespace vantery::calls {

// Ends a listening when reset or destroyed.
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
    ~Subscription() { cancel(); }
    void cancel() {
        if (auto c = std::exchange(_cancel, {})) c();
    }
    // Keeps listening for the life of the source.
    void release() { _cancel = {}; }

private:
    std::function<void()> _cancel;
};

// Listeners called synchronously, in the order they listened; one may cancel itself or
// others while it runs.
template <class T>
class Broadcast {
public:
    Subscription listen(std::function<void(const T &)> fn, std::function<void()> onDone = {}) {
        if (_state->closed) {
            if (onDone) onDone();
            return {};
        }
        auto listener = std::make_shared<Listener>(Listener{std::move(fn), std::move(onDone), true});
        _state->listeners.push_back(listener);
        std::weak_ptr<Listener> weak = listener;
        std::weak_ptr<State> weakState = _state;
        // A cancelled listener leaves the list at once: what its function holds (often the
        // owner of this very broadcast) must not wait for an emit that may never come.
        return Subscription([weak, weakState] {
            const std::shared_ptr<State> state = weakState.lock();
            std::shared_ptr<Listener> gone = weak.lock();
            if (!gone) return;
            gone->active = false;
            if (!state) return;
            auto &l = state->listeners;
            const auto at = std::find(l.begin(), l.end(), gone);
            // Let go of after the list is whole again; an emit running now keeps its own copy.
            if (at != l.end()) l.erase(at);
        });
    }
    void emit(const T &value) {
        // A copy: a listener may listen, cancel or destroy the broadcast's owner meanwhile.
        const std::shared_ptr<State> state = _state;
        const auto listeners = state->listeners;
        for (const auto &l : listeners) {
            if (l->active && l->fn) l->fn(value);
        }
        prune(*state);
    }
    void close() {
        if (_state->closed) return;
        _state->closed = true;
        const auto listeners = std::exchange(_state->listeners, {});
        for (const auto &l : listeners) {
            if (l->active && l->onDone) l->onDone();
            l->active = false;
        }
    }
    bool isClosed() const { return _state->closed; }
    bool hasListeners() const {
        for (const auto &l : _state->listeners)
            if (l->active) return true;
        return false;
    }

private:
    struct Listener {
        std::function<void(const T &)> fn;
        std::function<void()> onDone;
        bool active;
    };
    struct State {
        std::vector<std::shared_ptr<Listener>> listeners;
        bool closed = false;
    };
    static void prune(State &state) {
        auto &l = state.listeners;
        l.erase(std::remove_if(l.begin(), l.end(), [](const auto &x) { return !x->active; }), l.end());
    }
    std::shared_ptr<State> _state = std::make_shared<State>();
};

// The current value and its changes. `listen` gives each listener the current value first
// and then every accepted change, each in a later turn of the event loop and in order;
// `onChange` listeners hear a change during `set`.
template <class T>
class StateStream {
public:
    using Equals = std::function<bool(const T &, const T &)>;

    explicit StateStream(T initial, bool distinct = false, Equals equals = {})
        : _value(std::move(initial)), _equals(std::move(equals)) {
        if (!_equals && distinct) _equals = [](const T &a, const T &b) { return a == b; };
    }

    const T &value() const { return _value; }
    bool isClosed() const { return _changes.isClosed(); }

    void set(T next) {
        if (_changes.isClosed()) {
            throw StateError(QStringLiteral("Cannot set the value of a closed StateStream."));
        }
        if (_equals && _equals(_value, next)) return;
        _value = std::move(next);
        _changes.emit(_value);
    }

    Subscription onChange(std::function<void(const T &)> fn, std::function<void()> onDone = {}) {
        return _changes.listen(std::move(fn), std::move(onDone));
    }

    Subscription listen(std::function<void(const T &)> fn, std::function<void()> onDone = {}) {
        auto listener = std::make_shared<Queued>();
        listener->fn = std::move(fn);
        listener->onDone = std::move(onDone);
        deliver(listener, _value);
        Subscription inner = _changes.listen([listener](const T &v) { deliver(listener, v); },
                                             [listener] { deliverDone(listener); });
        auto shared = std::make_shared<Subscription>(std::move(inner));
        return Subscription([listener, shared] {
            listener->cancelled = true;
            shared->cancel();
        });
    }

    void close() { _changes.close(); }

private:
    struct Queued {
        std::function<void(const T &)> fn;
        std::function<void()> onDone;
        bool cancelled = false;
    };
    static void deliver(const std::shared_ptr<Queued> &l, T value) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [l, value = std::move(value)] {
                if (!l->cancelled && l->fn) l->fn(value);
            },
            Qt::QueuedConnection);
    }
    static void deliverDone(const std::shared_ptr<Queued> &l) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [l] {
                if (!l->cancelled && l->onDone) l->onDone();
            },
            Qt::QueuedConnection);
    }

    T _value;
    Equals _equals;
    Broadcast<T> _changes;
};

}  // namespace vantery::calls
