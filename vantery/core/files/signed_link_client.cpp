/*
 * Sends GETs and PUTs to signed links through Qt's network stack and turns each `QNetworkReply`
 * into the head, readable and finished signals of `SignedLinkReply`. Both calls first check the
 * link against the storage address; a link that does not pass gets a reply that only reports the
 * refusal, so callers handle it on the same path as a failed transfer. The reply wrapper counts
 * the bytes read through it and judges the transfer from that count, Qt's error code and whether a
 * head came. Qt's replies are children of the client's network manager, so the client must outlive
 * every reply it handed out.
 */
#include "vantery/core/files/signed_link_client.h"

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkCookie>
#include <QtNetwork/QNetworkCookieJar>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery {

namespace {

// Keeps no cookie and offers none.
class NoCookies final : public QNetworkCookieJar {
public:
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// Separates a broken transfer from an HTTP answer with an error status, which Qt also reports as
// an error. A refused connection falls in the first range and gives true; a 404 is
// `ContentNotFoundError`, between the two ranges, and gives false, so its status and body can
// still be used.
bool transportFailure(QNetworkReply::NetworkError error) {
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
           (error >= QNetworkReply::ProtocolUnknownError && error < QNetworkReply::InternalServerError) ||
           error == QNetworkReply::UnknownNetworkError || error == QNetworkReply::UnknownProxyError;
}

// Owns the `QNetworkReply`. `head` is emitted at most once, and before `finished` whenever a
// status was received.
class QtSignedLinkReply final : public SignedLinkReply {
public:
    QtSignedLinkReply(QNetworkReply *reply, QString uri) : _reply(reply), _uri(std::move(uri)) {
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            // The metadata signal can come more than once or before there is a status, so both
            // conditions guard the emission.
            if (!_headSeen && _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
                _headSeen = true;
                Q_EMIT head();
            }
        });
        connect(reply, &QIODevice::readyRead, this, [this] { Q_EMIT readable(); });
        connect(reply, &QNetworkReply::finished, this, [this] {
            // Set before either signal goes out, so a slot that asks `isFinished()` gets true.
            _finished = true;
            if (!_headSeen && _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
                _headSeen = true;
                Q_EMIT head();
            }
            Q_EMIT finished();
        });
    }
    ~QtSignedLinkReply() override {
        // Disconnecting comes first because `abort()` makes the reply emit `finished`, which would
        // otherwise run the handler above on an object being destroyed. `deleteLater` is used
        // because this destructor may run inside one of the reply's own signals.
        _reply->disconnect(this);
        if (!_reply->isFinished()) {
            _reply->abort();
        }
        _reply->deleteLater();
    }
    // Gives 0 while no status has arrived, since an invalid variant converts to 0.
    int status() const override { return _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
    std::optional<qint64> length() const override {
        const QVariant v = _reply->header(QNetworkRequest::ContentLengthHeader);
        return v.isValid() ? std::optional<qint64>(v.toLongLong()) : std::nullopt;
    }
    qint64 bytesAvailable() const override { return _reply->bytesAvailable(); }
    QByteArray read(qint64 maxBytes) override {
        QByteArray chunk = _reply->read(maxBytes);
        // Bytes taken out no longer show in `bytesAvailable()`, so they are counted here for the
        // completeness check in `failure()`.
        _read += chunk.size();
        return chunk;
    }
    bool isFinished() const override { return _finished; }
    void abort() override {
        // After the end this does nothing, so a completed transfer cannot turn into an aborted
        // one. The flag is set before the call because `finished` can be emitted during it, and a
        // slot may then ask for `failure()`.
        if (!_finished) {
            _aborted = true;
            _reply->abort();
        }
    }
    // Ask only after `finished`: before the head has come, the second check already reports a
    // failed transfer. An error status alone is no failure here; a complete 404 returns null and
    // the caller judges `status()`.
    std::exception_ptr failure() const override {
        const auto error = _reply->error();
        if (_aborted || error == QNetworkReply::OperationCanceledError) {
            return std::make_exception_ptr(HttpClientException(QStringLiteral("the request was aborted"), _uri));
        }
        if (transportFailure(error) || !_headSeen) {
            // Qt's own error text carries the signed query: only the link without it goes out.
            return std::make_exception_ptr(HttpClientException(QStringLiteral("the transfer failed"), _uri));
        }
        // A cut file is never saved or kept as the whole one.
        if (_finished && answerCutShort(*_reply, _read + _reply->bytesAvailable())) {
            return std::make_exception_ptr(HttpClientException(QStringLiteral("the transfer was cut short"), _uri));
        }
        return nullptr;
    }

private:
    QNetworkReply *_reply;
    QString _uri;
    bool _headSeen = false;
    qint64 _read = 0;
    bool _finished = false;
    bool _aborted = false;
};

// A reply that failed before any request went out.
class RefusedReply final : public SignedLinkReply {
public:
    explicit RefusedReply(QString uri) : _uri(std::move(uri)) {
        // Queued because nobody can be connected while the constructor runs. With `this` as
        // context, the call is dropped if the reply is destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT finished(); }, Qt::QueuedConnection);
    }
    int status() const override { return 0; }
    std::optional<qint64> length() const override { return std::nullopt; }
    qint64 bytesAvailable() const override { return 0; }
    QByteArray read(qint64) override { return {}; }
    // True from the start, so a caller that checks before waiting need not wait for the queued
    // signal.
    bool isFinished() const override { return true; }
    void abort() override {}
    std::exception_ptr failure() const override { return std::make_exception_ptr(SignedLinkRefused(_uri)); }

private:
    QString _uri;
};

// Redirects are left to the caller because following one would lead to a host that
// `signedLinkAllowed` never checked; a 3xx therefore arrives as the final status.
QNetworkRequest signedRequest(const QUrl &url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    return request;
}

}  // namespace

// With storage on http port 8000, an http link to that host and port passes, while an https link
// to the same host fails. A link to another host passes on any port if it is https. Links carrying
// a user name or password are refused.
bool signedLinkAllowed(const QUrl &link, const QUrl &storage) {
    if (!link.isValid() || link.host().isEmpty() || !link.userInfo().isEmpty()) {
        return false;
    }
    const QString scheme = link.scheme().toLower();
    // A match on the host decides the case for good: it never falls through to the https rule
    // below. Without a valid storage address, only that rule applies.
    if (storage.isValid() && link.host().compare(storage.host(), Qt::CaseInsensitive) == 0) {
        return scheme == storage.scheme().toLower() &&
               link.port(scheme == QLatin1String("https") ? 443 : 80) ==
                   storage.port(storage.scheme().toLower() == QLatin1String("https") ? 443 : 80);
    }
    return scheme == QLatin1String("https");
}

HttpHeaders signedLinkHeaders(const QList<QPair<QString, QString>> &ticketHeaders) {
    static const QStringList dropped{QStringLiteral("content-length"),
                                     QStringLiteral("host"),
                                     QStringLiteral("cookie"),
                                     QStringLiteral("authorization"),
                                     QStringLiteral("connection"),
                                     QStringLiteral("keep-alive"),
                                     QStringLiteral("proxy-authenticate"),
                                     QStringLiteral("proxy-authorization"),
                                     QStringLiteral("proxy-connection"),
                                     QStringLiteral("te"),
                                     QStringLiteral("trailer"),
                                     QStringLiteral("transfer-encoding"),
                                     QStringLiteral("upgrade")};
    HttpHeaders out;
    for (const auto &[name, value] : ticketHeaders) {
        // Only the comparison trims and lowercases the name: " Host" is dropped too, while headers
        // that stay keep their spelling, order and repeats.
        if (!dropped.contains(name.trimmed().toLower())) {
            out.append({name.toUtf8(), value.toUtf8()});
        }
    }
    return out;
}

QtSignedLinkClient::QtSignedLinkClient(QUrl storage)
    : _storage(std::move(storage)), _manager(std::make_unique<QNetworkAccessManager>()) {
    // The manager takes ownership of the jar.
    _manager->setCookieJar(new NoCookies);
    _manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

// Defined here because the header only forward-declares `QNetworkAccessManager`, and deleting it
// needs the complete type.
QtSignedLinkClient::~QtSignedLinkClient() = default;

std::unique_ptr<SignedLinkReply> QtSignedLinkClient::put(const QUrl &url, const HttpHeaders &headers, QIODevice *body,
                                                         qint64 length) {
    const QString uri = safeUrlText(url);
    if (!signedLinkAllowed(url, _storage)) {
        return std::make_unique<RefusedReply>(uri);
    }
    QNetworkRequest request = signedRequest(url);
    for (const auto &[k, v] : headers) {
        request.setRawHeader(k, v);
    }
    // Set after the ticket's headers, so the real length replaces any they carried. Qt also
    // requires it for a sequential body sent without buffering.
    request.setHeader(QNetworkRequest::ContentLengthHeader, length);
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    return std::make_unique<QtSignedLinkReply>(_manager->put(request, body), uri);
}

std::unique_ptr<SignedLinkReply> QtSignedLinkClient::get(const QUrl &url) {
    const QString uri = safeUrlText(url);
    if (!signedLinkAllowed(url, _storage)) {
        return std::make_unique<RefusedReply>(uri);
    }
    QNetworkReply *reply = _manager->get(signedRequest(url));
    // Set before control returns to the event loop, so the limit holds before body data is read
    // in.
    reply->setReadBufferSize(kReadBuffer);
    return std::make_unique<QtSignedLinkReply>(reply, uri);
}

const Provider<QUrl> signedLinkStorageProvider(QStringLiteral("signedLinkStorageProvider"), [](Ref &ref) -> QUrl {
    SupabaseClient *client = ref.watch(supabaseClientProvider);
    // Without a client the address is an invalid URL, and then only https links are allowed.
    return client ? client->url() : QUrl();
});

const Provider<std::shared_ptr<SignedLinkClient>> r2HttpClientProvider(
    QStringLiteral("r2HttpClientProvider"), [](Ref &ref) -> std::shared_ptr<SignedLinkClient> {
        return std::make_shared<QtSignedLinkClient>(ref.watch(signedLinkStorageProvider));
    });

}  // namespace vantery
