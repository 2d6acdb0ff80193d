/*
 * Checks a webhook URL, signs a body and delivers it with one blocking POST whose outcome comes
 * back as a WebhookReply. postWebhook runs webhookUrlRefusal on the text first, judges the
 * resolved addresses with isInternal, and only then opens a TLS socket and writes the request by
 * hand. One clock, started before the name lookup, sets the time left for each socket wait. A
 * caller can pass the result of webhookSignature in as one of the headers.
 */
#include "tests/support/stand_in_backend/app_webhooks.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QMessageAuthenticationCode>
#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QHostInfo>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslSocket>

namespace vantery::test {

namespace {

// Addresses a webhook may never reach: loopback, private ranges, link-local, carrier-grade NAT,
// unspecified, multicast and broadcast, and their IPv6 forms (IPv4-mapped ones included).
bool isInternal(const QHostAddress &raw) {
    // An IPv4-mapped IPv6 address is turned into its plain IPv4 form first, since the ranges below
    // are tested only on IPv4 addresses.
    QHostAddress a = raw;
    bool mapped = false;
    const quint32 v4 = a.toIPv4Address(&mapped);
    if (mapped) a = QHostAddress(v4);
    if (a.isLoopback() || a.isNull() || a.isMulticast() || a.isBroadcast() || a.isLinkLocal() || a.isUniqueLocalUnicast() ||
        a.isSiteLocal())
        return true;
    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 ip = a.toIPv4Address();
        // Compares the leading bits only: for ip 0xAC140101 and net 0xAC100000 with 12 bits, both
        // sides shift down to 0xAC1 and match, while 0xAC200000 gives 0xAC2 and does not.
        const auto in = [ip](quint32 net, int bits) { return (ip >> (32 - bits)) == (net >> (32 - bits)); };
        return in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0x64400000, 10) ||
               in(0x00000000, 8) || in(0xA9FE0000, 16) || in(0xC0000000, 24) || in(0xC6120000, 15) || ip >= 0xF0000000;
    }
    return a == QHostAddress(QHostAddress::AnyIPv6);
}

}  // namespace

// Judges the text alone, without a lookup, and returns the first rule broken. A host written as an
// internal address passes here and is caught in postWebhook.
std::optional<QString> webhookUrlRefusal(const QString &text) {
    if (text.size() > 2000) return QStringLiteral("guard_too_long");
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return QStringLiteral("guard_scheme");
    // port(443) yields 443 when the URL names no port, so leaving it out and writing :443 both
    // pass.
    if (url.port(443) != 443) return QStringLiteral("guard_port");
    if (!url.userInfo().isEmpty()) return QStringLiteral("guard_userinfo");
    return std::nullopt;
}

QByteArray webhookSignature(const QList<QByteArray> &secrets, qint64 unixSecs, const QByteArray &body) {
    // The time is part of the signed bytes, so a changed t no longer matches its v1. For second
    // 100 and the body {} the signed text is 100.{} and with no secrets the value is the t part
    // alone.
    const QByteArray signed_ = QByteArray::number(unixSecs) + '.' + body;
    QByteArray out = "t=" + QByteArray::number(unixSecs);
    for (const QByteArray &secret : secrets)
        out += ",v1=" + QMessageAuthenticationCode::hash(signed_, secret, QCryptographicHash::Sha256).toHex();
    return out;
}

WebhookReply postWebhook(const WebhookSettings &settings, const QString &text, const QByteArray &body,
                         const QList<std::pair<QByteArray, QByteArray>> &headers) {
    WebhookReply reply;
    if (const auto refusal = webhookUrlRefusal(text)) {
        reply.error = refusal;
        return reply;
    }
    const QUrl url(text, QUrl::StrictMode);
    QElapsedTimer clock;
    clock.start();
    // Clamped at 0 because Qt's waits take -1 as no time limit at all.
    const auto left = [&] { return std::max(0, settings.timeoutMs - int(clock.elapsed())); };
    // Resolved and checked now, at each delivery, and the connection goes to the checked address:
    // a name that later resolves elsewhere gains nothing.
    QHostAddress target;
    if (!target.setAddress(url.host())) {
        const QHostInfo info = QHostInfo::fromName(url.host());
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            reply.error = QStringLiteral("dns");
            return reply;
        }
        target = info.addresses().first();
        // One internal address refuses the whole name, even when the first one, the target, is
        // public.
        for (const QHostAddress &a : info.addresses()) {
            if (isInternal(a) && !(settings.allowLoopback && a.isLoopback())) {
                reply.error = QStringLiteral("guard_private");
                return reply;
            }
        }
    }
    if (isInternal(target) && !(settings.allowLoopback && target.isLoopback())) {
        reply.error = QStringLiteral("guard_private");
        return reply;
    }
    QSslSocket socket;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = config.caCertificates();
    cas += settings.extraCas;
    config.setCaCertificates(cas);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket.setSslConfiguration(config);
    // The socket connects to a numeric address, so the certificate has to be matched against the
    // name in the URL.
    socket.setPeerVerifyName(url.host());
    socket.connectToHostEncrypted(target.toString(), 443, url.host());
    if (!socket.waitForConnected(left())) {
        reply.error = clock.elapsed() >= settings.timeoutMs ? QStringLiteral("timeout") : QStringLiteral("connect");
        return reply;
    }
    if (!socket.waitForEncrypted(left())) {
        reply.error = clock.elapsed() >= settings.timeoutMs ? QStringLiteral("timeout") : QStringLiteral("tls");
        return reply;
    }
    QByteArray request = "POST " + url.path(QUrl::FullyEncoded).toUtf8();
    // An empty path leaves nothing after "POST ", and HTTP needs at least a slash: a bare host
    // with ?a=1 becomes POST /?a=1.
    if (request.endsWith("POST ")) request += '/';
    if (url.hasQuery()) request += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    request += " HTTP/1.1\r\nHost: " + url.host().toUtf8() + "\r\nContent-Type: application/json\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\nConnection: close\r\nUser-Agent: vantery-webhooks\r\n";
    for (const auto &[name, value] : headers) request += name + ": " + value + "\r\n";
    request += "\r\n" + body;
    socket.write(request);
    QByteArray answer;
    // The request asks for Connection: close, so the hang-up ends the answer; the bytesAvailable
    // test still collects what was buffered before it.
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(left())) break;
        answer += socket.readAll();
        // The extra 16 KB leaves room for the head, so with the default limit reading stops past
        // 81,920 bytes. The body's own limit is applied below.
        if (answer.size() > settings.maxReplyBytes + 16 * 1024) break;
        if (clock.elapsed() >= settings.timeoutMs) break;
    }
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        reply.error = clock.elapsed() >= settings.timeoutMs ? QStringLiteral("timeout") : QStringLiteral("unreachable");
        return reply;
    }
    const QList<QByteArray> statusLine = answer.left(answer.indexOf("\r\n")).split(' ');
    reply.status = statusLine.size() >= 2 ? statusLine[1].toInt() : 0;
    reply.body = answer.mid(headEnd + 4);
    if (reply.body.size() > settings.maxReplyBytes) {
        reply.error = QStringLiteral("reply_too_large");
        reply.body.clear();
    } else if (reply.status >= 300 && reply.status < 400) {
        reply.error = QStringLiteral("redirects");
    } else if (reply.status < 200 || reply.status >= 300) {
        // Padded to three digits: a status line without a readable number leaves status 0 and
        // gives http_000.
        reply.error = QStringLiteral("http_%1").arg(reply.status, 3, 10, QLatin1Char('0'));
    }
    return reply;
}

}  // namespace vantery::test
