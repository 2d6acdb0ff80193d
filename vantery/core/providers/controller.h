#pragma once

#include <QtCore/QObject>

#include <memory>

namespace vantery {

namespace detail {
struct ProviderElement;
}

// Keeps a provider alive while held; released on close() or destruction.
class KeepAliveLink {
public:
    KeepAliveLink() = default;
    explicit KeepAliveLink(std::weak_ptr<detail::ProviderElement> element);
    KeepAliveLink(const KeepAliveLink &) = delete;
    KeepAliveLink &operator=(const KeepAliveLink &) = delete;
    KeepAliveLink(KeepAliveLink &&other) noexcept;
    KeepAliveLink &operator=(KeepAliveLink &&other) noexcept;
    ~KeepAliveLink();
    void close();

private:
    std::weak_ptr<detail::ProviderElement> _element;
};

// Base of every notifier class (named ...Controller): holds state, announces each change
// with `changed`, and knows whether its provider still holds it.
class ControllerBase : public QObject {
    Q_OBJECT
public:
    explicit ControllerBase(QObject *parent = nullptr) : QObject(parent) {}

    // True while the provider that built this controller is alive and still holds it.
    bool mounted() const;
    // Keeps this controller's provider alive until the link is released.
    KeepAliveLink keepAlive() const;

Q_SIGNALS:
    void changed();

private:
    friend class ProviderContainer;
    std::weak_ptr<detail::ProviderElement> _element;
};

// A controller holding an immutable state value.
template <class State>
class Controller : public ControllerBase {
public:
    explicit Controller(State initial = {}) : _state(std::move(initial)) {}
    const State &state() const { return _state; }

protected:
    void setState(State next) {
        _state = std::move(next);
        Q_EMIT changed();
    }

private:
    State _state;
};

}  // namespace vantery
