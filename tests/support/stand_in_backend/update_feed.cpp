/*
 * Serves a signed update feed from one shared Feed. A POST replaces that Feed as a whole, and the
 * appcast route turns its current state into XML when asked. The file routes are added once the
 * POST has been answered and look their bytes up in the same Feed, so a later POST also changes
 * what they serve. Signatures are made from the bytes as given; the bit flip and the length
 * difference come in only when a reply is built, so a feed can disagree with its file.
 */
#include "tests/support/stand_in_backend/update_feed.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <memory>

#include "tests/support/stand_in_backend/world_backend.h"

namespace vantery::test {

namespace {

struct FeedItem {
    QString version;
    QString file;
    QByteArray bytes;
    QString os;
    // Acts on the served bytes only; the signature and the declared length still describe the
    // bytes as given.
    bool corrupt = false;
    qint64 lengthDelta = 0;
    QString signature;
};

struct Feed {
    QList<FeedItem> items;
};

// Gives the signature as base64, or an empty string when the key file can't be opened, the PEM
// can't be parsed or signing fails. The POST handler takes an empty result as failure.
QString signWith(const QString &keyPath, const QByteArray &data) {
    QFile f(keyPath);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray pem = f.readAll();
    // The BIO reads from pem's memory without copying it, so pem has to be declared first and
    // outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; it also needs the one-shot
    // EVP_DigestSign below, not update calls.
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return {};
    // An Ed25519 signature is 64 bytes. length goes in as the room available and comes back as the
    // bytes written.
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    if (EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char *>(data.constData()),
                       std::size_t(data.size())) != 1) {
        return {};
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(signature), int(length)).toBase64());
}

QByteArray appcast(const Feed &feed) {
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
        "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><title>Vantery</title>";
    for (const FeedItem &item : feed.items) {
        // A negative delta can't push the length below zero: 10 bytes with a delta of 5 declare
        // 15, with -25 they declare 0.
        const qint64 length = qMax<qint64>(0, item.bytes.size() + item.lengthDelta);
        // The arguments are put in by one arg call, so a "%2" inside a version is not replaced in
        // turn. The signature goes in unescaped, since base64 has no markup characters.
        xml += QStringLiteral(
                   "<item><title>Vantery %1</title><sparkle:version>%1</sparkle:version>"
                   "<sparkle:shortVersionString>%1</sparkle:shortVersionString>"
                   "<enclosure url=\"/updates/files/%2\" length=\"%3\" sparkle:os=\"%4\" "
                   "sparkle:edSignature=\"%5\" type=\"application/octet-stream\"/></item>")
                   .arg(item.version.toHtmlEscaped(), item.file.toHtmlEscaped(), QString::number(length),
                        item.os.toHtmlEscaped(), item.signature)
                   .toUtf8();
    }
    return xml + "</channel></rss>\n";
}

StandInReply bytesReply(const QByteArray &body, const QByteArray &type) { return StandInReply::text(200, body, type); }

}  // namespace

// The handlers keep a plain pointer to the backend, which must outlive them, and a shared hold on
// the feed. Until the first POST the appcast is a channel without items.
void installUpdateFeed(WorldBackend &backend) {
    auto feed = std::make_shared<Feed>();
    WorldBackend *world = &backend;
    backend.transport().on("POST", QStringLiteral("/stand-in/updates"), [world, feed](const StandInRequest &request) {
        if (request.header("apikey") != world->serviceKey().toUtf8()) {
            return StandInReply::json(401,
                                      QJsonObject{{QStringLiteral("message"), QStringLiteral("service key needed")}});
        }
        const QJsonObject o = request.json();
        const QString key = o.value(QLatin1String("signing_key")).toString();
        // Built aside, so that a refused item leaves the previous feed whole.
        Feed next;
        for (const QJsonValue &v : o.value(QLatin1String("items")).toArray()) {
            const QJsonObject i = v.toObject();
            FeedItem item{i.value(QLatin1String("version")).toString(),
                          i.value(QLatin1String("file")).toString(),
                          i.value(QLatin1String("bytes")).toString().toUtf8(),
                          i.value(QLatin1String("os")).toString(QStringLiteral("linux")),
                          i.value(QLatin1String("corrupt")).toBool(),
                          i.value(QLatin1String("length_delta")).toInteger(),
                          {}};
            // The name becomes the last part of a route's path, so it may neither be empty nor add
            // a further level.
            if (item.file.contains(QLatin1Char('/')) || item.file.isEmpty()) {
                return StandInReply::json(400,
                                          QJsonObject{{QStringLiteral("message"), QStringLiteral("bad file name")}});
            }
            item.signature = signWith(key, item.bytes);
            if (item.signature.isEmpty()) {
                return StandInReply::json(400, QJsonObject{{QStringLiteral("message"), QStringLiteral("cannot sign")}});
            }
            next.items << item;
        }
        *feed = next;
        // One route a file (routes match whole paths); added after this request is answered,
        // since the routes are being walked now.
        QStringList names;
        for (const FeedItem &item : std::as_const(feed->items)) names << item.file;
        // With the transport as context, the call is dropped if the transport is destroyed first.
        // A name posted twice gets a second route, but both do the same lookup and answer alike.
        QTimer::singleShot(0, &world->transport(), [world, feed, names] {
            for (const QString &name : names) {
                world->transport().on(
                    "GET", QStringLiteral("/updates/files/") + name, [feed, name](const StandInRequest &) {
                        // The first item of that name wins. A name that a later feed no longer
                        // holds gets the 404 below.
                        for (const FeedItem &i : std::as_const(feed->items)) {
                            if (i.file != name) continue;
                            QByteArray served = i.bytes;
                            // Flips the lowest bit of the first byte, so "A" is served as "@". The
                            // size stays the same, which leaves the signature to show the change.
                            // An empty file has no byte to flip.
                            if (i.corrupt && !served.isEmpty()) served[0] = char(served[0] ^ 0x01);
                            return bytesReply(served, "application/octet-stream");
                        }
                        return StandInReply::json(
                            404, QJsonObject{{QStringLiteral("message"), QStringLiteral("no such file")}});
                    });
            }
        });
        StandInReply done;
        done.status = 204;
        return done;
    });
    backend.transport().on("GET", QStringLiteral("/updates/linux/appcast.xml"), [feed](const StandInRequest &) {
        return bytesReply(appcast(*feed), "application/rss+xml");
    });
}

}  // namespace vantery::test
