#pragma once

// The client of the outside GIF service: one request per question, each bounded in time,
// every failure a GifException.

#include <QCoroTask>
#include <QtCore/QUrl>
#include <chrono>
#include <memory>

#include "vantery/features/gifs/domain/gif_records.h"

namespace vantery {
class HttpClient;
}

namespace vantery::gifs {

class GifProvider {
public:
    virtual ~GifProvider() = default;
    virtual QString name() const { return QStringLiteral("klipy"); }
    virtual QCoro::Task<QList<GifCategory>> categories(GifQuery query) = 0;
    virtual QCoro::Task<GifPage> search(GifQuery query, QString text, int page) = 0;
    virtual QCoro::Task<GifPage> trending(GifQuery query, int page) = 0;
    virtual QCoro::Task<QList<GifItem>> items(GifQuery query, QStringList ids) = 0;
    virtual QCoro::Task<QStringList> autocomplete(GifQuery query, QString text) = 0;
    virtual QCoro::Task<void> report(QString id, QString reason) = 0;
};

class KlipyGifProvider final : public GifProvider {
public:
    static constexpr int kPerPage = 24;
    static constexpr int kMaxIds = 50;

    KlipyGifProvider(QString apiBase, QString key, std::shared_ptr<HttpClient> http,
                     std::chrono::milliseconds timeout = std::chrono::seconds(12));

    QCoro::Task<QList<GifCategory>> categories(GifQuery query) override;
    QCoro::Task<GifPage> search(GifQuery query, QString text, int page) override;
    QCoro::Task<GifPage> trending(GifQuery query, int page) override;
    QCoro::Task<QList<GifItem>> items(GifQuery query, QStringList ids) override;
    QCoro::Task<QStringList> autocomplete(GifQuery query, QString text) override;
    QCoro::Task<void> report(QString id, QString reason) override;

    // The request URL of an operation; `path` segments arrive already encoded.
    QUrl uri(const QString &encodedPath, const QList<QPair<QString, QString>> &params) const;

private:
    QCoro::Task<QJsonValue> send(QByteArray method, QUrl url, std::optional<QByteArray> body);

    QString _apiBase;
    QString _key;
    std::shared_ptr<HttpClient> _http;
    std::chrono::milliseconds _timeout;
};

// One path segment, percent-encoded so that no character of it (not "/", "?", "#", "%", nor a
// "." or ".." segment) can reach another path.
QString encodePathSegment(const QString &text);

}  // namespace vantery::gifs
