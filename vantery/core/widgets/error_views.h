#pragma once

#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace vantery {

class Timer;
class TimerFactory;

// The full-area error state of a screen or panel: icon, the error's user text and, with
// a retry, a "Try again" button ("error-view-retry").
class ErrorView : public QWidget {
    Q_OBJECT
public:
    ErrorView(const std::exception_ptr &error, std::function<void()> retry, QWidget *parent);
};

// Inline notes above a form or list: errors on the error container, information on the
// secondary container.
class ErrorBanner : public QFrame {
    Q_OBJECT
public:
    ErrorBanner(const QString &message, QWidget *parent = nullptr);
};

class InfoBanner : public QFrame {
    Q_OBJECT
public:
    InfoBanner(const QString &message, QWidget *parent = nullptr);
};

// Keeps its child below the window's top inset (no other inset on the desktop).
class BelowTopInset : public QWidget {
    Q_OBJECT
public:
    BelowTopInset(QWidget *child, QWidget *parent = nullptr, int topInset = 0);
};

// The on-screen keyboard swipe of touch systems; here it only holds its child.
class KeyboardSwipeDismiss : public QWidget {
    Q_OBJECT
public:
    KeyboardSwipeDismiss(QWidget *child, QWidget *parent = nullptr);
};

// Reports a measurement once scrolling and layout have been still for 300 ms.
class DebouncedVisibility : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSettleDelay{300};

    // `watchedWindow` (optional): its resizes and screen changes count as metric changes.
    DebouncedVisibility(std::function<double()> measure, std::function<void(double)> settled,
                        std::shared_ptr<TimerFactory> timers, QWidget *watchedWindow = nullptr,
                        std::function<void()> onMetricsChanged = {});
    ~DebouncedVisibility() override;

    void changed();
    void cancel();
    void dispose();
    void metricsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void settle();
    std::function<double()> _measure;
    std::function<void(double)> _settled;
    std::function<void()> _onMetricsChanged;
    std::shared_ptr<TimerFactory> _timers;
    std::unique_ptr<Timer> _timer;
    QWidget *_window;
    bool _disposed = false;
};

// The share of the widget inside its scroll area's viewport (or the window), 0 to 1.
double visibleFractionOf(const QWidget *widget);

}  // namespace vantery
