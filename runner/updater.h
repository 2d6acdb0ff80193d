#pragma once

// The updater's native side: reads an appcast feed, offers only a strictly newer Linux item,
// downloads it and checks its length and Ed25519 signature before it reports it. Nothing is
// installed or run: the package manager owns the binary; the app offers the downloaded file.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>
#include <optional>

#include "vantery/core/channels/platform_channels.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace vantery {

struct AppcastItem {
    QString versionString;
    QString displayVersionString;
    QString fileUrl;
    quint64 contentLength = 0;
    QString title;
    QString dateString;
    QString releaseNotesUrl;
    QString minimumSystemVersion;
    QString channel;
    QString os;
    QString edSignature;
    // The nine keys the app reads.
    QVariantMap describe() const;
};

QList<AppcastItem> parseAppcast(const QByteArray &xml);
// <0, 0, >0 as `a` is older, the same, newer than `b` (dotted numbers; missing parts are 0).
int compareVersions(const QString &a, const QString &b);
// The newest item for this system that is strictly newer than `current`, if any.
std::optional<AppcastItem> newestUpdate(const QList<AppcastItem> &items, const QString &current);
// Ed25519 over the whole file; `publicKey` is the raw 32-byte key in base64.
bool verifyUpdateSignature(const QByteArray &data, const QString &signatureBase64, const QString &publicKeyBase64);
// https always; a file or loopback feed only when `allowLocal` (test builds).
bool updateFeedAccepted(const QUrl &url, bool allowLocal);

class LinuxUpdater final : public QObject {
    Q_OBJECT
public:
    static constexpr auto kChannel = "vantery/updater";
    static constexpr auto kEventChannel = "vantery/updater_event";

    // `publicKey`: base64 of the raw Ed25519 key; `downloadDir`: where verified files go.
    LinuxUpdater(QString currentVersion, QString publicKey, QString downloadDir, bool allowLocalFeeds,
                 QObject *parent = nullptr);
    ~LinuxUpdater() override;

    void registerChannel();
    void handle(const QString &method, const QVariant &arguments, ChannelResultCallback reply);
    bool started() const { return _started; }
    bool automatic() const;

private:
    void emitEvent(const QString &type, const QVariantMap &data);
    void check();
    void onFeed(QNetworkReply *reply);
    void download(const AppcastItem &item);
    void schedule();

    QString _current;
    QString _publicKey;
    QString _downloadDir;
    bool _allowLocal;
    bool _listening = false;
    bool _started = false;
    bool _checking = false;
    QUrl _feed;
    qint64 _interval = 0;
    QNetworkAccessManager *_net;
    QTimer *_timer;
};

}  // namespace vantery
