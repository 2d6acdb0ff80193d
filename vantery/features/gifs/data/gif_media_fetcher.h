#pragma once

// Downloads one service GIF into memory, refusing anything above 25 MiB while it streams.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QUrl>
#include <memory>

class QNetworkAccessManager;

namespace vantery::gifs {

class GifMediaFetcher {
public:
    virtual ~GifMediaFetcher() = default;
    virtual QCoro::Task<QByteArray> fetch(QString url) = 0;
};

class HttpGifMediaFetcher final : public GifMediaFetcher {
public:
    static constexpr qint64 kMaxBytes = qint64(25) * 1024 * 1024;
    // `mediaOrigin`: where the service's media is fetched from instead (a local stand-in).
    explicit HttpGifMediaFetcher(QString mediaOrigin = {}, qint64 maxBytes = kMaxBytes);
    ~HttpGifMediaFetcher() override;
    // AppException "gif_unavailable" (not a safe .webp media URL), "download_failed" (status,
    // detail "HTTP <n>"), "too_large", "offline".
    QCoro::Task<QByteArray> fetch(QString url) override;

private:
    QString _mediaOrigin;
    qint64 _maxBytes;
    std::unique_ptr<QNetworkAccessManager> _manager;
};

}  // namespace vantery::gifs
