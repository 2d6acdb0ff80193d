/*
 * Checks an update feed, picks the newest Linux build above the running version, downloads it,
 * verifies its Ed25519 signature and saves it; nothing is installed or run. Requests come in
 * through handle() on one platform channel, and progress goes out as events on another while a
 * listener is registered. setFeedURL has to succeed before a check or an interval is accepted. A
 * check runs from check() through onFeed() to download(), driven by network signals, and _checking
 * stays set for that whole path so that two checks never overlap. Each way out of the path clears
 * _checking, emits an event and calls schedule() to arm the next check.
 */
#include "runner/updater.h"

#include <openssl/evp.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtCore/QXmlStreamReader>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <cstdio>
#include <memory>

namespace vantery {

namespace {
// Feed names are matched by this namespace URI, not by prefix, so a feed may bind any prefix to
// it.
const QString kSparkle = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");
// A feed is small; a download may not outgrow what the feed declared.
constexpr qint64 kMaxFeedBytes = 4 * 1024 * 1024;
const QString kLastCheck = QStringLiteral("updater/lastCheckAt");

// An absent attribute gives an empty string, which parseAppcast() takes as "not given".
QString sparkleAttr(const QXmlStreamAttributes &attrs, const char *name) {
    return attrs.value(kSparkle, QLatin1String(name)).toString();
}
}  // namespace

// The map sent with events. The signature and the os are left out, and fileURL is the text from
// the feed, not yet resolved against the feed's address.
QVariantMap AppcastItem::describe() const {
    return {{QStringLiteral("versionString"), versionString},
            {QStringLiteral("displayVersionString"), displayVersionString},
            {QStringLiteral("fileURL"), fileUrl},
            {QStringLiteral("contentLength"), QVariant::fromValue<quint64>(contentLength)},
            {QStringLiteral("title"), title},
            {QStringLiteral("dateString"), dateString},
            {QStringLiteral("releaseNotesURL"), releaseNotesUrl},
            {QStringLiteral("minimumSystemVersion"), minimumSystemVersion},
            {QStringLiteral("channel"), channel}};
}

// Reads the feed as a stream, filling one item at a time. `item` is set only between an item's
// start and end tags, so the channel's own title and the like are ignored.
QList<AppcastItem> parseAppcast(const QByteArray &xml) {
    QList<AppcastItem> items;
    QXmlStreamReader reader(xml);
    std::optional<AppcastItem> item;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringView name = reader.name();
            const bool sparkle = reader.namespaceUri() == kSparkle;
            if (name == QLatin1String("item") && !sparkle) {
                item = AppcastItem{};
            } else if (item && name == QLatin1String("enclosure")) {
                const QXmlStreamAttributes a = reader.attributes();
                item->fileUrl = a.value(QLatin1String("url")).toString();
                item->contentLength = a.value(QLatin1String("length")).toULongLong();
                item->edSignature = sparkleAttr(a, "edSignature");
                item->os = sparkleAttr(a, "os");
                // The version may stand on the enclosure or in an element of its own. An absent
                // attribute must not wipe out a version that an earlier element gave.
                if (const QString v = sparkleAttr(a, "version"); !v.isEmpty()) item->versionString = v;
                if (const QString v = sparkleAttr(a, "shortVersionString"); !v.isEmpty())
                    item->displayVersionString = v;
            } else if (item) {
                // This reads on to the element's own end tag and skips its children, so an
                // enclosure nested in another element of the item cannot replace the item's own.
                // It also means the end tag seen by the loop below is the item's.
                const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                if (!sparkle && name == QLatin1String("title")) item->title = text;
                if (!sparkle && name == QLatin1String("pubDate")) item->dateString = text;
                if (sparkle && name == QLatin1String("version")) item->versionString = text;
                if (sparkle && name == QLatin1String("shortVersionString")) item->displayVersionString = text;
                if (sparkle && name == QLatin1String("releaseNotesLink")) item->releaseNotesUrl = text;
                if (sparkle && name == QLatin1String("minimumSystemVersion")) item->minimumSystemVersion = text;
                if (sparkle && name == QLatin1String("channel")) item->channel = text;
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item") && item) {
            items << *item;
            item.reset();
        }
    }
    // After an XML error even the complete items are dropped, so a feed cut off midway offers
    // nothing.
    if (reader.hasError()) return {};
    return items;
}

// Compares part by part as numbers, with missing parts as 0: "1.10" is above "1.9", and "1.2"
// equals "1.2.0". A part that is not a whole number also counts as 0. The result is -1, 0 or 1.
int compareVersions(const QString &a, const QString &b) {
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < qMax(pa.size(), pb.size()); ++i) {
        const qint64 x = i < pa.size() ? pa.at(i).toLongLong() : 0;
        const qint64 y = i < pb.size() ? pb.at(i).toLongLong() : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// With "1.4" running and Linux items "1.3", "1.5" and "1.10", the result is "1.10" whatever their
// order. Of two items with equal versions the first is kept.
std::optional<AppcastItem> newestUpdate(const QList<AppcastItem> &items, const QString &current) {
    std::optional<AppcastItem> best;
    for (const AppcastItem &item : items) {
        // Only a Linux build, never another system's package.
        if (item.os != QLatin1String("linux") || item.fileUrl.isEmpty()) continue;
        if (compareVersions(item.versionString, current) <= 0) continue;
        if (!best || compareVersions(item.versionString, best->versionString) > 0) best = item;
    }
    return best;
}

bool verifyUpdateSignature(const QByteArray &data, const QString &signatureBase64, const QString &publicKeyBase64) {
    const QByteArray key = QByteArray::fromBase64(publicKeyBase64.trimmed().toLatin1());
    const QByteArray signature = QByteArray::fromBase64(signatureBase64.trimmed().toLatin1());
    // A raw Ed25519 public key is 32 bytes and a signature 64, so an empty or badly encoded value
    // ends here as "not valid".
    if (key.size() != 32 || signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                                    std::size_t(key.size())),
        &EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
    // digest named here.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Ed25519 verifies in one step over the whole message.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            std::size_t(signature.size()), reinterpret_cast<const unsigned char *>(data.constData()),
                            std::size_t(data.size())) == 1;
}

// The rule for both the feed's address and the download's: https with a host, or, with allowLocal,
// also a local file or this machine by name or loopback address.
bool updateFeedAccepted(const QUrl &url, bool allowLocal) {
    if (!url.isValid()) return false;
    if (url.scheme() == QLatin1String("https") && !url.host().isEmpty()) return true;
    if (!allowLocal) return false;
    if (url.isLocalFile()) return true;
    const QString host = url.host();
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1");
}

LinuxUpdater::LinuxUpdater(QString currentVersion, QString publicKey, QString downloadDir, bool allowLocalFeeds,
                           QObject *parent)
    : QObject(parent),
      _current(std::move(currentVersion)),
      _publicKey(std::move(publicKey)),
      _downloadDir(std::move(downloadDir)),
      _allowLocal(allowLocalFeeds),
      _net(new QNetworkAccessManager(this)),
      _timer(new QTimer(this)) {
    // Single shot, because schedule() works out the delay anew after each check.
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, [this] { check(); });
}

LinuxUpdater::~LinuxUpdater() { PlatformChannels::instance().setHandler(QString::fromLatin1(kChannel), {}); }

void LinuxUpdater::registerChannel() {
    // The handler may be called after this object is gone; the guarded pointer is null by then and
    // the call is answered as not implemented.
    QPointer<LinuxUpdater> self(this);
    PlatformChannels::instance().setHandler(
        QString::fromLatin1(kChannel),
        [self](const QString &method, const QVariant &arguments, ChannelResultCallback reply) {
            if (!self) {
                reply(ChannelReply::notImplemented());
                return;
            }
            self->handle(method, arguments, std::move(reply));
        });
}

bool LinuxUpdater::automatic() const { return _started && _interval > 0; }

// Each branch answers `reply` exactly once. Arguments that are not a map count as an empty one, so
// the values looked up below are then invalid and get refused or read as 0.
void LinuxUpdater::handle(const QString &method, const QVariant &arguments, ChannelResultCallback reply) {
    const QVariantMap args = arguments.typeId() == QMetaType::QVariantMap ? arguments.toMap() : QVariantMap();
    const auto notStarted = [&] {
        reply(ChannelReply::error(QStringLiteral("not-started"), QStringLiteral("Call setFeedURL first.")));
    };
    if (method == QLatin1String("listen")) {
        _listening = true;
        reply(ChannelReply::success(true));
    } else if (method == QLatin1String("cancel")) {
        _listening = false;
        reply(ChannelReply::success(true));
    } else if (method == QLatin1String("setFeedURL")) {
        const QVariant value = args.value(QStringLiteral("feedURL"));
        // A value that is not a string becomes an empty URL, which updateFeedAccepted() refuses as
        // invalid.
        const QUrl url = value.typeId() == QMetaType::QString ? QUrl(value.toString(), QUrl::StrictMode) : QUrl();
        if (!updateFeedAccepted(url, _allowLocal)) {
            reply(ChannelReply::error(QStringLiteral("bad-feed-url"), QStringLiteral("The feed URL must be https.")));
            return;
        }
        // Without a key no download could pass the signature check, so the feed is refused up
        // front. A refused call leaves an earlier accepted feed in use.
        if (_publicKey.trimmed().isEmpty()) {
            reply(
                ChannelReply::error(QStringLiteral("no-public-key"), QStringLiteral("This build has no update key.")));
            return;
        }
        _feed = url;
        _started = true;
        reply(ChannelReply::success(true));
    } else if (method == QLatin1String("checkForUpdates")) {
        if (!_started) return notStarted();
        // Answers that the request was accepted, not how it went; the outcome comes as events.
        // While a check is running, check() returns at once and the running one goes on.
        reply(ChannelReply::success(true));
        check();
    } else if (method == QLatin1String("setScheduledCheckInterval")) {
        if (!_started) return notStarted();
        const QVariant value = args.value(QStringLiteral("interval"));
        bool ok = false;
        const qint64 n = value.typeId() == QMetaType::QString ? 0 : value.toLongLong(&ok);
        // The interval is in seconds. Zero, a negative number, a string or anything not
        // convertible becomes 0, which turns scheduled checks off.
        _interval = ok && n > 0 ? n : 0;
        schedule();
        reply(ChannelReply::success(true));
    } else {
        reply(ChannelReply::notImplemented());
    }
}

void LinuxUpdater::schedule() {
    _timer->stop();
    if (_interval <= 0) return;
    const qint64 last = QSettings().value(kLastCheck).toLongLong();
    // Counts from the start of the last check, which is kept in the settings and so survives a
    // restart. With an interval of 3600 and a last check 20 minutes ago, 2,400,000 ms remain; if
    // it is overdue or there was none, the timer fires at once.
    const qint64 dueInMs = qMax<qint64>(0, last + _interval * 1000 - QDateTime::currentMSecsSinceEpoch());
    _timer->start(std::chrono::milliseconds(qMin<qint64>(dueInMs, std::numeric_limits<int>::max())));
}

void LinuxUpdater::emitEvent(const QString &type, const QVariantMap &data) {
    // Events while nobody listens are dropped, not queued.
    if (!_listening) return;
    PlatformChannels::instance().invoke(QString::fromLatin1(kEventChannel), QStringLiteral("event"),
                                        QVariantMap{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}},
                                        [](ChannelReply) {});
}

void LinuxUpdater::check() {
    if (_checking) return;
    _checking = true;
    // Stored at the start, so a failed check also waits a full interval before the next scheduled
    // one.
    QSettings().setValue(kLastCheck, QDateTime::currentMSecsSinceEpoch());
    QNetworkRequest request(_feed);
    // Never leave https (or the test feed's origin) on a redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply *reply = _net->get(request);
    // abort() makes the reply finish with an error, so an oversized feed ends in onFeed()'s
    // failure path.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxFeedBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFeed(reply); });
}

void LinuxUpdater::onFeed(QNetworkReply *reply) {
    // Deleted later, not now, because this runs inside the reply's own signal.
    reply->deleteLater();
    const auto fail = [this](const QString &message) {
        // Cleared before the event goes out, so a check requested in answer to it is not turned
        // away.
        _checking = false;
        emitEvent(QStringLiteral("error"), {{QStringLiteral("error"), message}});
        schedule();
    };
    if (reply->error() != QNetworkReply::NoError) return fail(QStringLiteral("The update feed could not be read."));
    const QList<AppcastItem> items = parseAppcast(reply->readAll());
    QVariantList described;
    for (const AppcastItem &item : items) described << item.describe();
    // Sent once the feed has been read, since it carries the items, including those for other
    // systems.
    emitEvent(QStringLiteral("checking-for-update"),
              {{QStringLiteral("appcast"), QVariantMap{{QStringLiteral("items"), described}}}});
    const std::optional<AppcastItem> update = newestUpdate(items, _current);
    if (!update) {
        _checking = false;
        emitEvent(QStringLiteral("update-not-available"),
                  {{QStringLiteral("error"), QStringLiteral("You're up to date.")}});
        schedule();
        return;
    }
    emitEvent(QStringLiteral("update-available"), {{QStringLiteral("appcastItem"), update->describe()}});
    // _checking stays set here; download() clears it on each of its endings.
    download(*update);
}

void LinuxUpdater::download(const AppcastItem &item) {
    // The feed may give a relative address: "app.tar.gz" in a feed at "/updates/feed.xml" becomes
    // "/updates/app.tar.gz" on the same host.
    const QUrl url = QUrl(_feed).resolved(QUrl(item.fileUrl));
    const auto fail = [this](const QString &message) {
        _checking = false;
        emitEvent(QStringLiteral("error"), {{QStringLiteral("error"), message}});
        schedule();
    };
    // The feed's text chooses this address, so it has to pass the same rule as the feed itself.
    if (!updateFeedAccepted(url, _allowLocal)) return fail(QStringLiteral("The update's address is not allowed."));
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply *reply = _net->get(request);
    const qint64 declared = qint64(item.contentLength);
    // Shared, because both handlers below run after this function has returned.
    auto overflow = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, declared, overflow](qint64 received, qint64) {
        if (received > declared) {
            *overflow = true;
            // The flag is set before the abort because the finished handler reads it to tell this
            // stop from a network error.
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, item, fail, overflow] {
        reply->deleteLater();
        const QByteArray data = reply->readAll();
        if (reply->error() != QNetworkReply::NoError && !*overflow) {
            return fail(QStringLiteral("The update could not be downloaded."));
        }
        // Catches a body shorter than declared as well. An item without a length counts as 0, so
        // any data at all fails here.
        if (*overflow || quint64(data.size()) != item.contentLength) {
            return fail(QStringLiteral("The update's size does not match the feed."));
        }
        // The check covers the whole body held in memory, the same bytes that are written below.
        if (!verifyUpdateSignature(data, item.edSignature, _publicKey)) {
            return fail(QStringLiteral("The update's signature is not valid."));
        }
        // Only a verified file is written where the user is offered it.
        const QString name = QFileInfo(QUrl(item.fileUrl).path()).fileName();
        // The name is the last part of the address's path, so it cannot lead out of the folder.
        // "/dl/" has no last part and "/dl/.profile" would be hidden, or special in the case of
        // "..", so these get the fixed name.
        const QString safeName =
            name.isEmpty() || name.startsWith(QLatin1Char('.')) ? QStringLiteral("vantery-update") : name;
        QDir().mkpath(_downloadDir);
        const QString path = QDir(_downloadDir).filePath(safeName);
        // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
        // leaves no partial file under the final name and keeps an earlier one as it was.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
            return fail(QStringLiteral("The update could not be saved."));
        }
        // Never executable: nothing here runs what was downloaded.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        _checking = false;
        emitEvent(QStringLiteral("update-downloaded"),
                  {{QStringLiteral("appcastItem"), item.describe()}, {QStringLiteral("filePath"), path}});
        schedule();
    });
}

}  // namespace vantery
