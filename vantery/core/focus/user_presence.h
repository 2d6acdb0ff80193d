#pragma once

// Whether someone is at the computer: a key, a click, a wheel turn or a pointer move in the
// app, or any input on the computer the system's idle time saw, within the away threshold.
// A window in front is not enough: left on screen, it reads nothing while its user is away.

#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider.h"

namespace vantery {

class UserPresence : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kAwayAfter{120};
    // How often a return seen only by the system's idle time is looked for.
    static constexpr std::chrono::seconds kPoll{5};
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using IdleReader = std::function<std::optional<std::chrono::milliseconds>()>;
    using Listener = std::function<void()>;

    // The app's input is watched from here on; the clock is the steady one when none is given.
    explicit UserPresence(Clock now = {}, QObject *parent = nullptr);
    ~UserPresence() override;

    void setSystemIdle(std::optional<IdleReader> idle);
    // Without the system's idle time and before any input in the app nothing tells: present.
    bool isPresent() const;
    // An input now.
    void input();
    // What the poll does: a return seen only by the system's idle time.
    void poll();

    // Called when the user comes back: the first input, or idle time, after being away.
    int addListener(Listener listener);
    void removeListener(int token);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void notify();
    Clock _now;
    std::optional<IdleReader> _systemIdle;
    std::optional<std::chrono::steady_clock::time_point> _lastInput;
    bool _wasPresent = false;
    QTimer _poll;
    std::map<int, Listener> _listeners;
    int _nextToken = 1;
};

// A view's hold on the presence: whether someone is there, and a call when they come back,
// undone with the view.
class PresenceWatch {
public:
    PresenceWatch() = default;
    PresenceWatch(std::shared_ptr<UserPresence> presence, UserPresence::Listener onReturn);
    ~PresenceWatch();
    PresenceWatch(const PresenceWatch &) = delete;
    PresenceWatch &operator=(const PresenceWatch &) = delete;
    PresenceWatch(PresenceWatch &&other) noexcept;
    PresenceWatch &operator=(PresenceWatch &&other) noexcept;

    bool present() const { return !_presence || _presence->isPresent(); }

private:
    void release();
    std::shared_ptr<UserPresence> _presence;
    int _token = 0;
};

extern const Provider<std::shared_ptr<UserPresence>> userPresenceProvider;

}  // namespace vantery
