#pragma once

// How the stand-in reaches an app's webhook, with the service's rules: https on port 443 only,
// the name resolved and every address checked (private, loopback, link-local and the like are
// refused) at each delivery, the connection pinned to the checked address, 5 s for the whole
// exchange, at most 64 KB of answer, no redirect followed, a URL of at most 2,000 characters.
// Tests start the stand-in with a switch that lets a loopback receiver through, and with the
// certificate authority their receiver's certificate comes from.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>
#include <optional>

namespace vantery::test {

struct WebhookSettings {
    bool allowLoopback = false;         // a test switch of the stand-in, never on by default
    QList<QSslCertificate> extraCas;    // trusted besides the system's authorities
    int timeoutMs = 5000;
    int maxReplyBytes = 64 * 1024;
};

struct WebhookReply {
    std::optional<QString> error;  // a failure code ("guard_port", "timeout", "http_500", ...)
    int status = 0;
    QByteArray body;
};

// The refusal code of a URL before any connection ("guard_scheme", ...), or none.
std::optional<QString> webhookUrlRefusal(const QString &url);

// POSTs `body` with `headers` to `url` under the rules above.
WebhookReply postWebhook(const WebhookSettings &settings, const QString &url, const QByteArray &body,
                         const QList<std::pair<QByteArray, QByteArray>> &headers);

// The signature header value of a body: "t=<seconds>,v1=<hex HMAC-SHA256 of "t.body">", one v1
// per secret (the previous secret signs beside the new one during an overlap).
QByteArray webhookSignature(const QList<QByteArray> &secrets, qint64 unixSecs, const QByteArray &body);

}  // namespace vantery::test
