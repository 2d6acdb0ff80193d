#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QSet>

#include "vantery/core/widgets/geometry_follower.h"

class QAbstractScrollArea;
class QWidget;

namespace vantery {

// The app-wide record of what is open above the screens (dialogs, menus, pickers, the
// search panel), of where shielded widgets (toasts) are, and a pulse when the user starts
// working inside a web view. Platform web views may use it to stay out of the way.
class WebViewOverlays : public QObject {
    Q_OBJECT
public:
    static WebViewOverlays &instance();

    // An overlay key opened or closed; a key opened twice counts once until closed twice.
    void routeOpened(const void *key);
    void routeClosed(const void *key);
    // The number of distinct open keys.
    int blockers() const { return int(_routes.size()); }
    QHash<const QWidget *, QRect> shields() const { return _shields; }
    void putShield(const QWidget *widget, const QRect &rect);
    void removeShield(const QWidget *widget);
    void notifyActivated();

Q_SIGNALS:
    void blockersChanged(int blockers);
    void shieldsChanged();
    void activated();

private:
    QHash<const void *, int> _routes;
    QHash<const QWidget *, QRect> _shields;
};

// Feeds the record with the popup routes of one navigator.
class WebViewOverlayObserver {
public:
    ~WebViewOverlayObserver() { closeAll(); }
    void pushed(const void *route, bool popup);
    void replaced(const void *oldRoute, const void *newRoute, bool newIsPopup);
    void popped(const void *route);
    // The router went away: every route still open closes.
    void closeAll();

private:
    QSet<const void *> _open;
};

// Records its widget's rectangle in window coordinates while shown.
class WebViewShield : public GeometryFollower {
    Q_OBJECT
public:
    explicit WebViewShield(QWidget *target);
    ~WebViewShield() override;

protected:
    void measure() override;

private:
    const QWidget *_shielded;  // the entry's key, also while the widget goes
};

// A scrolling page that stops scrolling while the pointer is over a web view inside it.
class WebViewScrollHost : public QObject {
    Q_OBJECT
public:
    explicit WebViewScrollHost(QAbstractScrollArea *area);
    static WebViewScrollHost *maybeOf(QWidget *context);
    int holds() const { return _holds; }
    bool scrollingBlocked() const { return _holds > 0; }
    void hold();
    void release();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QAbstractScrollArea> _area;
    int _holds = 0;
};

// Put on a web view inside a host's page: while the pointer is over it, the page keeps still.
class WebViewScrollGuard : public QObject {
    Q_OBJECT
public:
    explicit WebViewScrollGuard(QWidget *webView);
    ~WebViewScrollGuard() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void releaseHost();
    QPointer<QWidget> _target;
    QPointer<WebViewScrollHost> _host;
};

// The height of the window's own top bar, which pages and overlays stay below.
class TopBarInset : public QObject {
    Q_OBJECT
public:
    // Sets (or changes) the inset provided by `frame` for everything inside it.
    static TopBarInset *provide(QWidget *frame, double height);
    static TopBarInset *find(const QWidget *context);
    // The height, 0 without an inset above.
    static double of(const QWidget *context);
    // The room a page must leave at the top: the smaller of the inset and the top safe
    // area ("safeAreaTop" property of an ancestor, 0 when none); 0 without an inset.
    static double paddingOf(const QWidget *context);

    double height() const { return _height; }
    void setHeight(double height);

Q_SIGNALS:
    void heightChanged(double height);

private:
    TopBarInset(QWidget *frame, double height);
    double _height;
};

}  // namespace vantery
