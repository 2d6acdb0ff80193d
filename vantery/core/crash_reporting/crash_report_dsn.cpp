#include "vantery/core/crash_reporting/crash_report_dsn.h"

#include <QtCore/QRegularExpression>

#include <stdexcept>

namespace vantery {

CrashReportDsn CrashReportDsn::parse(const QString &dsn) {
    // http is accepted for a local stand-in service; the compiled-in address is https.
    static const QRegularExpression form(
        QStringLiteral("^(https?)://([0-9a-f]{32})@([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(?::([0-9]{1,5}))?/([0-9]+)/?$"));
    const QRegularExpressionMatch m = form.match(dsn.trimmed());
    if (!m.hasMatch()) {
        throw std::invalid_argument("malformed crash-report address");
    }
    CrashReportDsn out;
    out.scheme = m.captured(1);
    out.publicKey = m.captured(2);
    out.host = m.captured(3);
    if (m.hasCaptured(4) && !m.captured(4).isEmpty()) {
        out.port = m.captured(4).toInt();
    }
    out.projectId = m.captured(5);
    return out;
}

QUrl CrashReportDsn::envelopeUrl() const {
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host.startsWith(QLatin1Char('[')) ? host.mid(1, host.size() - 2) : host);
    if (port != -1) {
        url.setPort(port);
    }
    url.setPath(QStringLiteral("/api/") + projectId + QStringLiteral("/envelope/"));
    return url;
}

QByteArray CrashReportDsn::authHeader() const {
    return QByteArrayLiteral("Sentry sentry_version=7, sentry_client=vantery-crash/1.0, sentry_key=") +
           publicKey.toLatin1();
}

}  // namespace vantery
