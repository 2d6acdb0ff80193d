#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/widgets/geometry_follower.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace vantery {

class Timer;
class TimerFactory;
class ToastHost;

struct ToastAction {
    QString label;
    std::function<void()> callback;
    QString key;  // objectName of the action button, when set
};

struct ToastOptions {
    std::optional<ToastAction> action;
    // 4 s without an action, 8 s with one.
    std::optional<std::chrono::milliseconds> duration;
    QString icon;  // a theme icon name, or empty
    QString key;   // objectName of the card, when set
    std::optional<QString> title;
    // Drawn after the title whole, however far the title is elided (a member's marker).
    QString titleKept;
};

// One toast card: message (and title), optional icon and action, and a close button
// "toast-dismiss". Counts down its duration while nobody holds it: the pointer over it,
// focus on one of its buttons, a drag, or no free place to show it pause the count.
class Toast : public QFrame {
    Q_OBJECT
public:
    struct Request;
    Toast(const Request &request, ToastHost *host, QWidget *parent);
    ~Toast() override;

    int requestId() const { return _id; }
    std::chrono::milliseconds remaining() const { return _remaining; }
    bool isTimerRunning() const;
    bool isClosing() const { return _closing; }
    // Laid out off stage while no place is free; the count pauses meanwhile.
    void setWaiting(bool waiting);
    // Stops everything without reporting: the card was replaced.
    void dispose();
    void close();
    // Slide offset of the running drag (for tests and placement).
    QPointF dragOffset() const { return _drag; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum Hold { Hovered = 1, Focused = 2, Dragging = 4, Waiting = 8 };
    void setHeld(Hold hold, bool on);
    void pause();
    void resume();
    bool persists() const;
    void endDrag(QPointF velocity);
    void applyOffset();
    qint64 nowMs() const;

    ToastHost *_host;
    int _id;
    std::chrono::milliseconds _remaining;
    bool _hasAction;
    std::unique_ptr<Timer> _timer;
    qint64 _startedAt = 0;
    int _held = 0;
    bool _closing = false;
    bool _disposed = false;
    QPointF _drag;
    QPointF _pressPos;
    QPointF _lastMovePos;
    qint64 _lastMoveAt = 0;
    QPointF _velocity;
    QPoint _base;
    // Where the pointer rested when the card came: a card that comes under a resting pointer is
    // not held by it until the pointer moves (it would never leave).
    QPoint _pointerAtStart;
    QPushButton *_actionButton = nullptr;
    QToolButton *_closeButton = nullptr;
    friend class ToastHost;
};

struct Toast::Request {
    int id = 0;
    QString message;
    ToastOptions options;
    std::chrono::milliseconds duration{4000};
    QPointer<QWidget> pane;  // the pane the toast came from, or none
    QPointer<QWidget> area;  // the screen body the toast came from, or none
    QString dismissLabel;
};

// The layer that shows at most one toast above a window's content. The root window has
// the app-wide host; any other window gets its own host on first use.
class ToastHost : public QObject {
    Q_OBJECT
public:
    // How far a card's shadow reaches beyond it.
    static constexpr int kShadowMargin = 16;
    ToastHost(QWidget *window, bool appWide);
    ~ToastHost() override;

    // The host of the window `context` is in, made on first use; none without a window.
    static ToastHost *of(QWidget *context);
    // The mounted app-wide host, or none.
    static ToastHost *app();

    // Time source of the cards' timers (tests drive it by hand).
    void setTime(std::shared_ptr<TimerFactory> timers, NowFn now);
    void show(Toast::Request request);
    void hide();
    Toast *current() const { return _card; }
    QWidget *window() const { return _window; }
    int hideSignal() const { return _hideSignal; }
    // Places the card again (window resized, keep-out areas changed).
    void relayout();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void cardClosed(int id);
    void retire(Toast *card);
    QRectF originArea() const;
    QPointer<QWidget> _window;
    bool _appWide;
    QPointer<Toast> _card;
    Toast::Request _request;
    int _hideSignal = 0;
    std::shared_ptr<TimerFactory> _timers;
    NowFn _now;
    friend class Toast;
};

// A caller's handle on the toast layer of its window.
class Toaster {
public:
    // None when the context has no window.
    static std::optional<Toaster> maybeOf(QWidget *context);
    // The app-wide host's toaster, for callers without a screen of their own.
    static std::optional<Toaster> app();

    void show(const QString &message, ToastOptions options = {}) const;
    // The error's user text (AppException::from, then messageIn); nothing without texts.
    void showError(const std::exception_ptr &error, const QString &key = {}) const;
    void hide() const;
    ToastHost *host() const { return _host; }

private:
    Toaster(ToastHost *host, QWidget *context, QWidget *pane, QWidget *area)
        : _host(host), _context(context), _pane(pane), _area(area) {}
    QWidget *textContext() const;
    QPointer<ToastHost> _host;
    QPointer<QWidget> _context;
    QPointer<QWidget> _pane;
    QPointer<QWidget> _area;
};

void showToast(QWidget *context, const QString &message, std::optional<ToastAction> action = {},
               const QString &key = {});
void showErrorToast(QWidget *context, const std::exception_ptr &error);

// A pane of a screen in which its toasts are placed, `top` below its top edge (plus the
// part of the window's top bar that reaches below it).
class ToastPane : public QWidget {
    Q_OBJECT
public:
    explicit ToastPane(QWidget *parent = nullptr, double top = 0) : QWidget(parent), _top(top) {}
    double top() const { return _top; }
    void setTop(double top) { _top = top; }
    // The pane that a toast raised from `context` belongs to: the first pane below it
    // (breadth first, at most 160 steps), else the nearest above it, else none.
    static ToastPane *originOf(QWidget *context);
    // Global rectangle where its toasts go; empty when hidden.
    QRectF toastArea() const;

private:
    double _top;
};

// Marks the exact part of its pane in which the pane's toasts are placed.
class ToastArea : public QWidget {
    Q_OBJECT
public:
    explicit ToastArea(QWidget *parent = nullptr);
    ~ToastArea() override;
    // An area in `content`'s place holding it, for a body below a screen's own bars.
    static ToastArea *around(QWidget *content);
    static ToastArea *registeredFor(const ToastPane *pane);
    // The area a toast raised from `context` belongs to: the first area below it (breadth
    // first, at most 160 steps), else the nearest above it, else none.
    static ToastArea *originOf(QWidget *context);
    // Rows at the area's top that toasts keep clear of (a board's column headers).
    void setTopInset(int inset) { _topInset = inset; }
    // Where its toasts go, in global coordinates; empty when it has no room.
    QRectF toastRect() const;

protected:
    bool event(QEvent *event) override;

private:
    void registerWithPane();
    int _topInset = 0;
};

// Marks a widget that toasts must not cover while active (platform views).
class ToastKeepOut : public GeometryFollower {
    Q_OBJECT
public:
    ToastKeepOut(QWidget *target, bool active = true);
    ~ToastKeepOut() override;
    void setActive(bool active);

protected:
    void measure() override;

private:
    bool _active;
};

// The keep-out rectangles in global coordinates, in insertion order.
class ToastKeepOutAreas : public QObject {
    Q_OBJECT
public:
    static ToastKeepOutAreas &instance();
    QList<QRectF> rects() const;
    void put(const void *owner, const QRectF &rect);
    void remove(const void *owner);

Q_SIGNALS:
    void changed();

private:
    QList<std::pair<const void *, QRectF>> _areas;
};

}  // namespace vantery
