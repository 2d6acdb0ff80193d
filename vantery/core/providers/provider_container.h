#pragma once

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace vantery {

namespace detail {
struct ProviderElement;
}

// Stops a listen() when destroyed or closed.
class ProviderSubscription {
public:
    ProviderSubscription() = default;
    ProviderSubscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    ProviderSubscription(const ProviderSubscription &) = delete;
    ProviderSubscription &operator=(const ProviderSubscription &) = delete;
    ProviderSubscription(ProviderSubscription &&o) noexcept : _cancel(std::exchange(o._cancel, nullptr)) {}
    ProviderSubscription &operator=(ProviderSubscription &&o) noexcept {
        if (this != &o) {
            close();
            _cancel = std::exchange(o._cancel, nullptr);
        }
        return *this;
    }
    ~ProviderSubscription() { close(); }
    void close() {
        if (auto c = std::exchange(_cancel, nullptr)) {
            c();
        }
    }

private:
    std::function<void()> _cancel;
};

// The handle a provider's build receives: watch, listen to and read other providers,
// register clean-up, keep itself alive.
class Ref {
public:
    // Reads `provider` and rebuilds this provider whenever it changes.
    template <class T>
    T watch(const Provider<T> &provider);
    // Reads `provider` once, without depending on it.
    template <class T>
    T read(const Provider<T> &provider);
    // Calls `onChange` with each new value of `provider` until this provider is rebuilt or disposed.
    template <class T>
    void listen(const Provider<T> &provider, std::function<void(const T &)> onChange);

    void onDispose(std::function<void()> callback);
    KeepAliveLink keepAlive();
    void invalidateSelf();
    ProviderContainer &container() { return *_container; }

private:
    friend class ProviderContainer;
    Ref(ProviderContainer *c, std::shared_ptr<detail::ProviderElement> e) : _container(c), _element(std::move(e)) {}
    const std::any &watchAny(const ProviderBase &provider);
    const std::any &readAny(const ProviderBase &provider);
    void listenAny(const ProviderBase &provider, std::function<void(const std::any &)> onChange);

    ProviderContainer *_container;
    std::shared_ptr<detail::ProviderElement> _element;
};

// The one container of services. Lives on the UI thread.
class ProviderContainer : public QObject {
    Q_OBJECT
public:
    explicit ProviderContainer(std::vector<ProviderOverride> overrides = {}, QObject *parent = nullptr);
    ~ProviderContainer() override;

    // The current value; builds the provider when needed. Rethrows a failed build's error:
    // a failed provider is never retried until it is invalidated or refreshed.
    template <class T>
    T read(const Provider<T> &provider) {
        return std::any_cast<T>(readAny(provider));
    }

    // Keeps the provider alive and calls `onChange` with each new value.
    template <class T>
    ProviderSubscription listen(const Provider<T> &provider, std::function<void(const T &)> onChange,
                                bool fireImmediately = false) {
        return listenAny(provider,
                         [onChange = std::move(onChange)](const std::any &v) { onChange(std::any_cast<const T &>(v)); },
                         fireImmediately);
    }

    // Drops the state of `provider`; it is rebuilt at once when someone listens, else at the next read.
    void invalidate(const ProviderBase &provider);
    // Invalidates and reads again.
    template <class T>
    T refresh(const Provider<T> &provider) {
        invalidate(provider);
        return read(provider);
    }

    bool exists(const ProviderBase &provider) const;
    // Whether `provider` holds a built value now; reading it then builds nothing.
    bool built(const ProviderBase &provider) const;
    // Whether the container was given an override for `provider` (or for its whole family).
    bool isOverridden(const ProviderBase &provider) const;
    // Runs the pending disposals of providers nobody watches; the event loop also runs them.
    void flushDisposals();

private:
    friend class Ref;
    friend class KeepAliveLink;
    friend class ControllerBase;
    friend struct detail::ProviderElement;

    using ElementPtr = std::shared_ptr<detail::ProviderElement>;
    ElementPtr elementFor(const ProviderBase &provider);
    const std::any &readAny(const ProviderBase &provider);
    ProviderSubscription listenAny(const ProviderBase &provider, std::function<void(const std::any &)> onChange,
                                   bool fireImmediately);
    void ensureBuilt(const ElementPtr &element);
    void build(const ElementPtr &element);
    void tearDown(const ElementPtr &element, bool disposing);
    void collectWatchers(const ElementPtr &element, QSet<detail::ProviderElement *> &seen,
                         std::vector<ElementPtr> &out);
    void dropAndRebuild(const ElementPtr &element, bool dropSelf);
    void notifyListeners(const ElementPtr &element);
    void scheduleDisposeCheck(const ElementPtr &element);
    void disposeIfUnused(const ElementPtr &element);
    void dispose(const ElementPtr &element);

    std::vector<ProviderOverride> _overrides;
    QHash<QString, ElementPtr> _elements;
    std::vector<std::weak_ptr<detail::ProviderElement>> _pendingDisposeChecks;
    bool _disposeScheduled = false;
    bool _closing = false;
    quint64 _nextListenerId = 1;
};

template <class T>
T Ref::watch(const Provider<T> &provider) {
    return std::any_cast<T>(watchAny(provider));
}
template <class T>
T Ref::read(const Provider<T> &provider) {
    return std::any_cast<T>(readAny(provider));
}
template <class T>
void Ref::listen(const Provider<T> &provider, std::function<void(const T &)> onChange) {
    listenAny(provider, [onChange = std::move(onChange)](const std::any &v) { onChange(std::any_cast<const T &>(v)); });
}

}  // namespace vantery
