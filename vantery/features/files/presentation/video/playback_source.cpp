#include "vantery/features/files/presentation/video/playback_source.h"

#include <QtCore/QRegularExpression>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/files/upload_ticket.h"
#include "vantery/features/files/data/file_repository.h"

namespace vantery::files {

PlaybackSource PlaybackSource::link(QUrl url, QDateTime signedAt, std::optional<std::chrono::seconds> lifetime) {
    PlaybackSource s;
    s.kind = Kind::url;
    s.url = std::move(url);
    s.signedAt = std::move(signedAt);
    s.lifetime = lifetime;
    return s;
}

PlaybackSource PlaybackSource::file(QString path) {
    PlaybackSource s;
    s.kind = Kind::file;
    s.path = std::move(path);
    return s;
}

std::optional<std::chrono::seconds> PlaybackSource::lifetimeOf(const QDateTime &expiresAt, const QDateTime &now) {
    const qint64 left = now.secsTo(expiresAt);
    if (left > 0 && left <= 3600) return std::chrono::seconds(left);
    return std::nullopt;
}

std::optional<QDateTime> PlaybackSource::staleAt() const {
    if (kind != Kind::url) return std::nullopt;
    const std::chrono::seconds life = lifetime.value_or(kDefaultLifetime);
    return signedAt.addSecs((life - kStaleMargin).count());
}

bool PlaybackSource::isStale(const QDateTime &now) const {
    const std::optional<QDateTime> at = staleAt();
    return at && now >= *at;
}

QString PlaybackSource::text() const {
    if (kind == Kind::file) return QStringLiteral("FilePlaybackSource");
    return QStringLiteral("UrlPlaybackSource(signedAt: ") + signedAt.toString(Qt::ISODateWithMs) + u')';
}

AppVideoSources::AppVideoSources(std::shared_ptr<FileRepository> repository, std::function<bool()> offline, Now now)
    : _repository(std::move(repository)), _offline(std::move(offline)), _now(std::move(now)) {}

QCoro::Task<PlaybackSource> AppVideoSources::open(FileInfo file) {
    auto refreshing = refresh(std::move(file));
    PlaybackSource source = co_await std::move(refreshing);
    co_return source;
}

QCoro::Task<PlaybackSource> AppVideoSources::refresh(FileInfo file) {
    if (_offline && _offline()) throw VideoNeedsConnection();
    std::exception_ptr failure;
    DownloadLink link;
    try {
        auto linking = _repository->downloadLink(file.id, true);
        link = co_await std::move(linking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isNetworkError(failure)) throw VideoNeedsConnection();
        std::rethrow_exception(failure);
    }
    const QDateTime now = _now ? _now() : QDateTime::currentDateTimeUtc();
    PlaybackSource source = PlaybackSource::link(link.url, now, PlaybackSource::lifetimeOf(link.expiresAt, now));
    co_return source;
}

const Provider<std::shared_ptr<VideoSources>> videoSourcesProvider(
    QStringLiteral("videoSourcesProvider"), [](Ref &ref) -> std::shared_ptr<VideoSources> {
        ProviderContainer *container = &ref.container();
        auto offline = [container] { return container->read(connectivityProvider) == ConnectivityState::offline; };
        return std::make_shared<AppVideoSources>(ref.watch(fileRepositoryProvider), offline);
    });

QString safeMediaError(const QString &text) {
    // GStreamer and FFmpeg name the signed URI they failed on.
    static const QRegularExpression links(QStringLiteral("([a-zA-Z][a-zA-Z0-9+.-]*://[^\\s?#\"']*)[?#][^\\s\"']*"));
    QString out = text;
    out.replace(links, QStringLiteral("\\1"));
    return out;
}

}  // namespace vantery::files
