#pragma once

// A stand-in for the outside GIF service on a loopback port: every endpoint the app asks,
// answered from a small catalogue of generated GIFs whose pictures (animated WebP and still
// JPEG) it serves itself. Media URLs name the media hosts given; the app fetches them from
// url() (its media origin setting).
//
//   StandInGifs gifs;                      // 127.0.0.1, a free port
//   gifs.url(), gifs.key(), gifs.mediaHosts()
//   gifs.fault("gifs/trending", StandInGifs::Fault{.status = 429});   // the next trending asks
//   gifs.requests("gifs/search")           // every search as sent (raw query kept)
// Fault kinds: a status (429, 500, ...), an envelope with result false, a delay, a dropped
// connection, a body cut short. Each fault answers `times` requests of its operation.

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <memory>

#include "tests/support/stand_in_backend/stand_in_backend.h"

namespace vantery::test {

class StandInGifs : public QObject {
    Q_OBJECT
public:
    struct Fault {
        int status = 0;  // 0: the normal status
        bool resultFalse = false;
        int delayMs = 0;
        bool drop = false;
        bool cutBody = false;
        int times = 1;
    };
    struct Gif {
        QString slug;
        QString title;
        int width = 0;
        int height = 0;
        int hue = 0;
    };

    explicit StandInGifs(QString key = {}, QStringList mediaHosts = {});
    ~StandInGifs() override;

    QUrl url() const { return _http.url(); }
    QString key() const { return _key; }
    QStringList mediaHosts() const { return _hosts; }
    QList<Gif> catalogue() const { return _gifs; }

    // `operation`: "gifs/categories", "gifs/search", "gifs/trending", "gifs/items",
    // "autocomplete", "gifs/report" or "media".
    void fault(const QString &operation, Fault fault);
    QList<StandInRequest> requests(const QString &operation) const;
    int requestCount(const QString &operation) const { return int(requests(operation).size()); }
    // Every request as it arrived.
    const QList<StandInRequest> &allRequests() const { return _http.requests(); }

    // The bytes of a generated picture: an animated WebP of a few frames, or its JPEG still.
    static QByteArray animatedWebp(int width, int height, int hue, int frames = 6);
    static QByteArray stillJpeg(int width, int height, int hue);

private:
    StandInReply handle(const StandInRequest &request);
    StandInReply answer(const QString &operation, const QString &rest, const StandInRequest &request);
    QJsonObject itemJson(const Gif &gif) const;
    QString operationOf(const QString &path, QString *rest) const;

    StandInBackend _http;
    QString _key;
    QStringList _hosts;
    QList<Gif> _gifs;
    QHash<QString, Fault> _faults;
    QHash<QString, QByteArray> _media;
};

}  // namespace vantery::test
