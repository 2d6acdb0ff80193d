/*
 * Keeps one app-wide record of open overlays and shielded rectangles, and signals its changes.
 * Observers and shields write to that shared record under pointer keys, and each takes its own
 * entries out when it is destroyed. Apart from it, a scroll guard on a web view finds the nearest
 * host above it and holds that page still between Enter and Leave. The top bar inset is likewise
 * found by walking up the parents.
 */
#include "vantery/core/widgets/web_view_overlays.h"

#include <QtCore/QEvent>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QWidget>

namespace vantery {
namespace {

// Both names are lookup keys: the constructors set them as object names and the searches up the
// parents match on them.
const char *const kInsetName = "vantery-top-bar-inset";
const char *const kScrollHostName = "vantery-web-view-scroll-host";

}  // namespace

WebViewOverlays &WebViewOverlays::instance() {
    // Never destroyed: widgets that outlive main (the ones statics hold) step out of it as
    // they go, after a function's static would have been destroyed.
    static auto *overlays = new WebViewOverlays;
    return *overlays;
}

void WebViewOverlays::routeOpened(const void *key) {
    // A new key starts from 0. The signal goes out for a repeated opening too, with an unchanged
    // number.
    ++_routes[key];
    Q_EMIT blockersChanged(blockers());
}

void WebViewOverlays::routeClosed(const void *key) {
    const auto it = _routes.find(key);
    if (it == _routes.end()) return;
    // The last closing erases the entry instead of leaving a 0, since blockers() counts entries. A
    // key opened twice goes 2, 1, gone, and counts as one blocker until then.
    if (*it > 1) {
        --*it;
    } else {
        _routes.erase(it);
    }
    Q_EMIT blockersChanged(blockers());
}

void WebViewOverlays::putShield(const QWidget *widget, const QRect &rect) {
    const auto it = _shields.constFind(widget);
    // Measuring a widget that has not moved stays silent.
    if (it != _shields.constEnd() && *it == rect) return;
    _shields.insert(widget, rect);
    Q_EMIT shieldsChanged();
}

void WebViewOverlays::removeShield(const QWidget *widget) {
    // Silent when there is no entry, as when a hidden widget's shield is destroyed. The pointer
    // serves only as a key here.
    if (_shields.remove(widget)) Q_EMIT shieldsChanged();
}

void WebViewOverlays::notifyActivated() { Q_EMIT activated(); }

void WebViewOverlayObserver::pushed(const void *route, bool popup) {
    // A route pushed twice is passed on once, so one popped() is enough to close it.
    if (!popup || _open.contains(route)) return;
    _open.insert(route);
    WebViewOverlays::instance().routeOpened(route);
}

void WebViewOverlayObserver::replaced(const void *oldRoute, const void *newRoute, bool newIsPopup) {
    // The old route closes first, so swapping one popup for another signals twice: 2 open, then 1,
    // then 2.
    popped(oldRoute);
    pushed(newRoute, newIsPopup);
}

void WebViewOverlayObserver::popped(const void *route) {
    if (!_open.remove(route)) return;
    WebViewOverlays::instance().routeClosed(route);
}

void WebViewOverlayObserver::closeAll() {
    // Copied and cleared before the signals go out: a slot that calls back into this observer
    // finds nothing left to close, and the loop's set does not change under it.
    const QSet<const void *> open = _open;
    _open.clear();
    for (const void *route : open) WebViewOverlays::instance().routeClosed(route);
}

// Measured here because a virtual call from the base's constructor would not reach this override.
WebViewShield::WebViewShield(QWidget *target) : GeometryFollower(target), _shielded(target) { measure(); }

WebViewShield::~WebViewShield() { WebViewOverlays::instance().removeShield(_shielded); }

void WebViewShield::measure() {
    const QWidget *w = target();
    if (!w) return;
    if (!w->isVisible()) {
        WebViewOverlays::instance().removeShield(w);
        return;
    }
    // A widget at (10, 20) in a panel at (50, 0) of the window is recorded at (60, 20).
    WebViewOverlays::instance().putShield(w, QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()));
}

WebViewScrollHost::WebViewScrollHost(QAbstractScrollArea *area) : QObject(area), _area(area) {
    setObjectName(QLatin1String(kScrollHostName));
    // The viewport is watched as well, since wheel events over the page's content arrive there.
    area->viewport()->installEventFilter(this);
    area->installEventFilter(this);
}

WebViewScrollHost *WebViewScrollHost::maybeOf(QWidget *context) {
    // Starts at the parent, so a host on `context` itself is passed over and the nearest one above
    // wins.
    for (QWidget *w = context ? context->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *host =
                w->findChild<WebViewScrollHost *>(QLatin1String(kScrollHostName), Qt::FindDirectChildrenOnly)) {
            return host;
        }
    }
    return nullptr;
}

void WebViewScrollHost::hold() { ++_holds; }

void WebViewScrollHost::release() {
    // An extra release must not go below 0, or the next hold would block nothing.
    if (_holds > 0) --_holds;
}

bool WebViewScrollHost::eventFilter(QObject *watched, QEvent *event) {
    // Held: wheel events over the page are left to the web view and never scroll the page.
    if (event->type() == QEvent::Wheel && _holds > 0 && _area && (watched == _area || watched == _area->viewport())) {
        // Both are needed: Qt offers a wheel event to the parent widget unless it was handled and
        // accepted.
        event->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

WebViewScrollGuard::WebViewScrollGuard(QWidget *webView) : QObject(webView), _target(webView) {
    webView->installEventFilter(this);
}

// A web view deleted under the pointer may get no Leave, and its hold would keep the page still.
WebViewScrollGuard::~WebViewScrollGuard() { releaseHost(); }

void WebViewScrollGuard::releaseHost() {
    if (_host) _host->release();
    _host = nullptr;
}

bool WebViewScrollGuard::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _target) {
        // One hold for each guard: a second Enter without a Leave adds none.
        if (event->type() == QEvent::Enter && !_host) {
            _host = WebViewScrollHost::maybeOf(_target);
            if (_host) _host->hold();
        } else if (event->type() == QEvent::Leave) {
            releaseHost();
        } else if (event->type() == QEvent::Wheel) {
            // The web view scrolls on its own; nothing around it takes the wheel.
            event->accept();
        }
    }
    return QObject::eventFilter(watched, event);
}

TopBarInset::TopBarInset(QWidget *frame, double height) : QObject(frame), _height(height) {
    setObjectName(QLatin1String(kInsetName));
}

TopBarInset *TopBarInset::provide(QWidget *frame, double height) {
    // An inset already there is kept, so pointers and connections to it stay good.
    auto *inset = frame->findChild<TopBarInset *>(QLatin1String(kInsetName), Qt::FindDirectChildrenOnly);
    if (!inset) return new TopBarInset(frame, height);
    inset->setHeight(height);
    return inset;
}

TopBarInset *TopBarInset::find(const QWidget *context) {
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        if (auto *inset = w->findChild<TopBarInset *>(QLatin1String(kInsetName), Qt::FindDirectChildrenOnly)) {
            return inset;
        }
    }
    return nullptr;
}

double TopBarInset::of(const QWidget *context) {
    const TopBarInset *inset = find(context);
    return inset ? inset->height() : 0.0;
}

double TopBarInset::paddingOf(const QWidget *context) {
    const double h = of(context);
    if (h <= 0) return 0;
    double safeTop = 0;
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        // The nearest widget with the property decides, even if its value is 0. An inset of 56
        // with a safe area of 28 gives 28.
        const QVariant v = w->property("safeAreaTop");
        if (v.isValid()) {
            safeTop = v.toDouble();
            break;
        }
    }
    return std::min(h, safeTop);
}

void TopBarInset::setHeight(double height) {
    if (height == _height) return;
    _height = height;
    Q_EMIT heightChanged(height);
}

}  // namespace vantery
