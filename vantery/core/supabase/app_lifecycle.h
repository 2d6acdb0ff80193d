#pragma once

#include <QtCore/QObject>

#include <functional>
#include <optional>

namespace vantery {

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

// The app's lifecycle notifications. Tests drive a fake; the app uses QtAppLifecycleSource.
class AppLifecycleSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The last state reported, none before the first.
    virtual std::optional<AppLifecycleState> current() const = 0;
    // Registers `onChange` for every later state; returns the function that unregisters it.
    std::function<void()> listen(std::function<void(AppLifecycleState)> onChange);

Q_SIGNALS:
    void stateChanged(vantery::AppLifecycleState state);
};

// Over QGuiApplication::applicationStateChanged (and aboutToQuit for detached).
class QtAppLifecycleSource final : public AppLifecycleSource {
    Q_OBJECT
public:
    explicit QtAppLifecycleSource(QObject *parent = nullptr);
    std::optional<AppLifecycleState> current() const override { return _current; }

private:
    std::optional<AppLifecycleState> _current;
};

// A source driven by hand.
class ManualAppLifecycleSource final : public AppLifecycleSource {
    Q_OBJECT
public:
    using AppLifecycleSource::AppLifecycleSource;
    std::optional<AppLifecycleState> current() const override { return _current; }
    void set(AppLifecycleState state) {
        _current = state;
        Q_EMIT stateChanged(state);
    }

private:
    std::optional<AppLifecycleState> _current;
};

// The process-wide source (a QtAppLifecycleSource unless replaced first).
AppLifecycleSource &appLifecycleSource();
void setAppLifecycleSource(AppLifecycleSource *source);

}  // namespace vantery
