#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

namespace vantery {

// A crash-report address: "https://" public key "@" host "/" numeric project id.
struct CrashReportDsn {
    QString scheme;
    QString publicKey;  // 32 lower-case hex digits
    QString host;
    int port = -1;
    QString projectId;

    // Throws std::invalid_argument (without echoing the address) when malformed.
    static CrashReportDsn parse(const QString &dsn);

    // "<scheme>://<host>[:port]/api/<project>/envelope/"
    QUrl envelopeUrl() const;
    // The X-Sentry-Auth header value.
    QByteArray authHeader() const;
};

}  // namespace vantery
