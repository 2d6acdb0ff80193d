/*
 * Drives the host's updater over a method channel and turns the events it sends back into one
 * DesktopUpdateStatus. start and checkNow both go through startOnce, which registers the event
 * handler and sends the setup calls at most once per updater. Findings do not come with the
 * replies: the host calls the event channel, and onEvent works out the next status from the
 * current one and publishes it. Coroutines and the handler hold weak pointers to _alive, to notice
 * an updater destroyed while they waited. desktopUpdateFeedUrl stands apart and picks the feed
 * address, or none when no acceptable one is set.
 */
#include "vantery/features/desktop/application/desktop_updater.h"

#include <QCoroSignal>
#include <QtCore/QRegularExpression>
#include <QtCore/QVariantMap>

#include "vantery/core/channels/method_channel.h"
#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/desktop/domain/desktop_update_error.h"

#ifndef VANTERY_UPDATE_FEED_BASE
#define VANTERY_UPDATE_FEED_BASE ""
#endif
#ifndef VANTERY_UPDATER_LOCAL_FEEDS
#define VANTERY_UPDATER_LOCAL_FEEDS 0
#endif

namespace vantery {

// A configured address decides alone: if it is refused the result is nullopt, with no fallback to
// the build's base address.
std::optional<QUrl> desktopUpdateFeedUrl() {
    const QString configured = qEnvironmentVariable("VANTERY_UPDATE_FEED_URL").trimmed();
    if (!configured.isEmpty()) {
        const QUrl url(configured, QUrl::StrictMode);
        // Matters only when VANTERY_UPDATER_LOCAL_FEEDS is on; a local file or loopback host then
        // passes without https.
        const bool local =
            url.isLocalFile() || url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("localhost");
        if (url.isValid() && (url.scheme() == QLatin1String("https") || (VANTERY_UPDATER_LOCAL_FEEDS && local))) {
            return url;
        }
        return std::nullopt;
    }
    QString base = QStringLiteral(VANTERY_UPDATE_FEED_BASE).trimmed();
    // Strips all trailing slashes so that the join below adds exactly one: a base ending in
    // "/app//" gives "/app/linux/appcast.xml".
    base.remove(QRegularExpression(QStringLiteral("/+$")));
    const QUrl url(base, QUrl::StrictMode);
    if (base.isEmpty() || !url.isValid() || url.scheme() != QLatin1String("https")) return std::nullopt;
    return QUrl(base + QStringLiteral("/linux/appcast.xml"));
}

ChannelDesktopUpdater::ChannelDesktopUpdater(QUrl feed, std::chrono::seconds interval)
    : _feed(std::move(feed)), _interval(interval) {}

ChannelDesktopUpdater::~ChannelDesktopUpdater() {
    *_alive = false;
    // The handler set in startOnce captures a raw this, so an empty one takes its place here.
    PlatformChannels::instance().setHandler(QString::fromLatin1(kEventChannel), {});
}

// A finished download is sticky: a later check, a "not available" or an error leaves the phase,
// version and file path as they are, and publish then sees an equal status and does nothing. An
// update-available does replace it, going back to downloading with an empty path. Unknown types
// return before publishing.
void ChannelDesktopUpdater::onEvent(const QVariant &event) {
    const QVariantMap map = event.toMap();
    const QString type = map.value(QStringLiteral("type")).toString();
    const QVariant rawData = map.value(QStringLiteral("data"));
    const QVariantMap data = rawData.toMap();
    const QVariantMap item = data.value(QStringLiteral("appcastItem")).toMap();
    DesktopUpdateStatus s = state();
    if (type == QLatin1String("checking-for-update")) {
        if (s.phase != DesktopUpdateStatus::Phase::downloaded) s.phase = DesktopUpdateStatus::Phase::checking;
    } else if (type == QLatin1String("update-not-available")) {
        if (s.phase != DesktopUpdateStatus::Phase::downloaded) s = {DesktopUpdateStatus::Phase::upToDate, {}, {}, {}};
    } else if (type == QLatin1String("update-available")) {
        s = {DesktopUpdateStatus::Phase::downloading,
             item.value(QStringLiteral("versionString")).toString(),
             {},
             item.value(QStringLiteral("releaseNotesURL")).toString()};
    } else if (type == QLatin1String("update-downloaded")) {
        s = {DesktopUpdateStatus::Phase::downloaded, item.value(QStringLiteral("versionString")).toString(),
             data.value(QStringLiteral("filePath")).toString(),
             item.value(QStringLiteral("releaseNotesURL")).toString()};
    } else if (type == QLatin1String("error")) {
        // The message comes either in a map under "error" or as the bare value. It goes to the log
        // alone; the status carries just the failed phase.
        const QString message = rawData.typeId() == QMetaType::QVariantMap
                                    ? data.value(QStringLiteral("error")).toString()
                                    : rawData.toString();
        logSafe(QStringLiteral("desktop update"), std::make_exception_ptr(DesktopUpdateError(message)));
        if (s.phase != DesktopUpdateStatus::Phase::downloaded) s = {DesktopUpdateStatus::Phase::failed, {}, {}, {}};
    } else {
        return;
    }
    publish(s);
}

// The first caller does the setup, callers arriving meanwhile wait for it, and later ones get the
// stored result. A failure is stored too, so after one every call gives false without asking the
// channel again.
QCoro::Task<bool> ChannelDesktopUpdater::startOnce() {
    // The updater may go while the channel answers (replies come through the loop): it is looked
    // at after each wait, and one let go asks the channel nothing more.
    std::weak_ptr<bool> alive = _alive;
    if (_started) co_return *_started;
    if (_starting) {
        do {
            // Being woken does not prove that the setup ended, so _started is tested again each
            // time.
            co_await qCoro(this, &ControllerBase::changed);
            if (!alive.lock()) co_return false;
        } while (!_started);
        co_return *_started;
    }
    _starting = true;
    const QString feedUrl = _feed.toString();
    // The channel takes whole seconds: an interval of one day goes out as 86400.
    const qint64 intervalSeconds = qint64(_interval.count());
    bool ok = false;
    try {
        // The handler is in place before "listen" is sent, so events that follow at once already
        // have a receiver. It replies even when it ignores the call, so the host gets an answer.
        PlatformChannels::instance().setHandler(
            QString::fromLatin1(kEventChannel),
            [this, alive](const QString &method, const QVariant &arguments, ChannelResultCallback reply) {
                if (alive.lock() && method == QLatin1String("event")) onEvent(arguments);
                reply(ChannelReply::success());
            });
        const MethodChannel channel(QString::fromLatin1(kChannel));
        auto listen = channel.invokeMethod(QStringLiteral("listen"));
        co_await std::move(listen);
        if (!alive.lock()) co_return false;
        auto feed =
            channel.invokeMethod(QStringLiteral("setFeedURL"), QVariantMap{{QStringLiteral("feedURL"), feedUrl}});
        co_await std::move(feed);
        if (!alive.lock()) co_return false;
        auto interval = channel.invokeMethod(QStringLiteral("setScheduledCheckInterval"),
                                             QVariantMap{{QStringLiteral("interval"), intervalSeconds}});
        co_await std::move(interval);
        ok = true;
    } catch (...) {
        logSafe(QStringLiteral("desktop update: not started"), std::current_exception());
    }
    if (!alive.lock()) co_return false;
    // Stored before changed is emitted, because the waiting callers leave their loop only once
    // _started has a value.
    _started = ok;
    _starting = false;
    Q_EMIT changed();
    co_return ok;
}

QCoro::Task<void> ChannelDesktopUpdater::start() {
    auto run = startOnce();
    co_await std::move(run);
}

QCoro::Task<void> ChannelDesktopUpdater::checkNow() {
    std::weak_ptr<bool> alive = _alive;
    auto run = startOnce();
    const bool ok = co_await std::move(run);
    // startOnce also gives false when the updater went away during the wait, so this one test
    // guards the use of members below.
    if (!ok) co_return;
    try {
        const MethodChannel channel(QString::fromLatin1(kChannel));
        auto check = channel.invokeMethod(QStringLiteral("checkForUpdates"),
                                          QVariantMap{{QStringLiteral("inBackground"), false}});
        co_await std::move(check);
        if (!alive.lock()) co_return;
        if (state().phase != DesktopUpdateStatus::Phase::downloaded) {
            publish({DesktopUpdateStatus::Phase::checking, {}, {}, {}});
        }
    } catch (...) {
        logSafe(QStringLiteral("desktop update: check"), std::current_exception());
    }
}

const Provider<std::shared_ptr<DesktopUpdater>> desktopUpdaterProvider(
    QStringLiteral("desktopUpdaterProvider"),
    [](Ref &) -> std::shared_ptr<DesktopUpdater> { return std::make_shared<NoopDesktopUpdater>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
