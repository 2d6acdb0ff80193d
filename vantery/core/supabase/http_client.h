#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QCoroTask>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace vantery {

// Whether `reply`'s connection closed before the body's announced length, with `received` bytes
// of it read or waiting: under load Qt can finish such a reply without an error. A coded body's
// length is its coded one, so it is not compared.
bool answerCutShort(const QNetworkReply &reply, qint64 received);

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

class AbortSignal;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    // None: a streamed body that a client must not read twice.
    std::optional<QByteArray> body;
    bool followRedirects = false;
    int maxRedirects = 5;
    QPointer<AbortSignal> abort;

    QByteArray header(const QByteArray &name) const;
    void setHeader(const QByteArray &name, const QByteArray &value);
};

// A fully read answer.
struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray reasonPhrase;
    QByteArray body;

    QByteArray header(const QByteArray &name) const;
    bool ok() const { return status >= 200 && status < 300; }
};

// The HTTP client the backend client sends through. A request that gets no answer
// (refused, reset, cut, aborted) raises HttpClientException; any answer is returned.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
    virtual void close() {}
};

// The platform client over QNetworkAccessManager.
class QtHttpClient final : public HttpClient {
public:
    QtHttpClient();
    ~QtHttpClient() override;
    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    void close() override;

private:
    std::unique_ptr<QNetworkAccessManager> _manager;
};

// The URL without query, fragment or user info: the only form that may reach logs and errors.
QString safeUrlText(const QUrl &url);

}  // namespace vantery
