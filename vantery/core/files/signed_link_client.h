#pragma once

// The HTTP client of signed links (object-store uploads and downloads). Its own network
// manager: no cookies, no credentials, no redirects, HTTP/1.1, uploads streamed from the body
// device without buffering, downloads pushed back through a small read buffer. A link is
// taken only on the configured storage's scheme and host, or https elsewhere.

#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <exception>
#include <memory>
#include <optional>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/supabase/http_client.h"

class QIODevice;
class QNetworkAccessManager;

namespace vantery {

// One request on a signed link. Signals arrive on the UI thread.
class SignedLinkReply : public QObject {
    Q_OBJECT
public:
    // After `head`: the status and the declared body length.
    virtual int status() const = 0;
    virtual std::optional<qint64> length() const = 0;
    virtual qint64 bytesAvailable() const = 0;
    virtual QByteArray read(qint64 maxBytes) = 0;
    // After `finished`: whether the transfer failed, and how (never holding the link's query).
    virtual std::exception_ptr failure() const = 0;
    virtual bool isFinished() const = 0;
    virtual void abort() = 0;

Q_SIGNALS:
    void head();
    void readable();
    void finished();
};

class SignedLinkClient {
public:
    virtual ~SignedLinkClient() = default;
    // PUT `length` bytes read from `body` (sequential, kept alive by the caller).
    virtual std::unique_ptr<SignedLinkReply> put(const QUrl &url, const HttpHeaders &headers, QIODevice *body,
                                                 qint64 length) = 0;
    virtual std::unique_ptr<SignedLinkReply> get(const QUrl &url) = 0;
};

// Refused before any request: a link on another scheme or host than allowed.
class SignedLinkRefused : public HttpClientException {
public:
    explicit SignedLinkRefused(QString uri_)
        : HttpClientException(QStringLiteral("the signed link points elsewhere"), std::move(uri_)) {}
};

// Whether `link` may be used: the storage's own scheme and host (and port), or https on any
// other host.
bool signedLinkAllowed(const QUrl &link, const QUrl &storage);

// The ticket headers that go with a signed PUT: all but Content-Length (the client sets it),
// Host, Cookie, Authorization and the hop-by-hop ones.
HttpHeaders signedLinkHeaders(const QList<QPair<QString, QString>> &ticketHeaders);

class QtSignedLinkClient final : public SignedLinkClient {
public:
    explicit QtSignedLinkClient(QUrl storage);
    ~QtSignedLinkClient() override;
    std::unique_ptr<SignedLinkReply> put(const QUrl &url, const HttpHeaders &headers, QIODevice *body,
                                         qint64 length) override;
    std::unique_ptr<SignedLinkReply> get(const QUrl &url) override;

    // The read buffer of a download: the network stops reading while it is full.
    static constexpr qint64 kReadBuffer = 256 * 1024;

private:
    QUrl _storage;
    std::unique_ptr<QNetworkAccessManager> _manager;
};

// The storage origin signed links must match: the backend address of the app's configuration.
extern const Provider<QUrl> signedLinkStorageProvider;
// The signed-link client every signed PUT and GET goes through (avatars, emoji, files).
extern const Provider<std::shared_ptr<SignedLinkClient>> r2HttpClientProvider;

}  // namespace vantery
