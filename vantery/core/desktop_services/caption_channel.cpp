/*
 * Passes a title-bar double-click to the host and toggles maximise locally only when the host
 * lacks the method. The answer is remembered in the one shared channel object, so it holds for
 * every window.
 */
#include "vantery/core/desktop_services/caption_channel.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantMap>
#include <QtWidgets/QWidget>

#include "vantery/core/channels/method_channel.h"
#include "vantery/core/channels/window_view_id.h"
#include "vantery/core/logging/log_safe.h"

namespace vantery {

CaptionChannel &CaptionChannel::instance() {
    static CaptionChannel channel;
    return channel;
}

// await-safe: the process's one channel (a function's static), gone only after the event loop
QCoro::Task<bool> CaptionChannel::doubleClick(std::optional<qint64> viewId) {
    if (!_doubleClick) co_return false;
    const MethodChannel channel(QString::fromLatin1(kChannel));
    // Without an id the arguments stay an invalid QVariant rather than an empty map.
    const QVariant arguments = viewId ? QVariant(QVariantMap{{QStringLiteral("viewId"), *viewId}}) : QVariant();
    try {
        QCoro::Task<QVariant> call = channel.invokeMethod(QStringLiteral("doubleClick"), arguments);
        co_await std::move(call);
    } catch (const MissingPluginException &) {
        // Later calls return false at the check above without reaching the host, until reset().
        _doubleClick = false;
        co_return false;
    } catch (...) {
        // The host has the method: no local toggle on top of whatever it did.
        logSafe(QStringLiteral("desktop: caption: double-click"), std::current_exception());
    }
    co_return true;
}

QCoro::Task<void> doubleClickTitleBar(QWidget *target) {
    // The window may be destroyed while the host is being asked; the QPointer then turns null and
    // the check after the wait stops the toggle.
    QPointer<QWidget> window = target ? target->window() : nullptr;
    if (!window) co_return;
    std::optional<qint64> viewId;
    if (const QVariant id = window->property(kWindowViewIdProperty); id.isValid()) viewId = id.toLongLong();
    QCoro::Task<bool> asking = CaptionChannel::instance().doubleClick(viewId);
    const bool handled = co_await std::move(asking);
    if (handled || !window) co_return;
    if (window->isMaximized()) {
        window->showNormal();
    } else {
        window->showMaximized();
    }
}

}  // namespace vantery
