#pragma once

// While the user works in the app, the server hears so at most once a minute, and holds the
// phone's pushes back meanwhile. Working means: the window has focus and the computer (or the
// app) saw input within the last two minutes.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vantery {

class PhoneHoldActivity {
public:
    static constexpr std::chrono::seconds kReportEvery{60};
    static constexpr std::chrono::seconds kIdleLimit{120};
    static constexpr std::chrono::seconds kTick{15};
    using IdleReader = std::function<std::optional<std::chrono::milliseconds>()>;
    struct Deps {
        std::function<QCoro::Task<void>()> report;
        std::function<QDateTime()> now;
        std::function<bool()> focused;
        std::optional<IdleReader> systemIdle;
    };
    explicit PhoneHoldActivity(Deps deps) : _d(std::move(deps)) {}
    ~PhoneHoldActivity() { *_alive = false; }

    // A pointer or key input in the app.
    void input();
    // The 15 s timer, a focus change or an input.
    void tick();
    bool isActive() const;
    bool disabled() const { return _disabled; }

private:
    QCoro::Task<void> send();
    Deps _d;
    std::optional<QDateTime> _lastInput;
    std::optional<QDateTime> _lastSent;
    bool _disabled = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery
