/*
 * Sends one HTTP request through Qt's network manager and returns the fully read answer, or throws
 * HttpClientException when there is no usable one. send() checks the abort signal, builds the
 * request, waits for the reply and sorts transport failures from HTTP answers before it reads the
 * body. A 404 or 500 therefore comes back as a normal response, and the caller has to look at its
 * status.
 */
#include "vantery/core/supabase/http_client.h"

#include "vantery/core/connectivity/abort_signal.h"
#include "vantery/core/errors/backend_exceptions.h"

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QCoroNetworkReply>

namespace vantery {

// The first match wins when a name is repeated. A missing header and an empty one both give an
// empty array.
static QByteArray findHeader(const HttpHeaders &headers, const QByteArray &name) {
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            return v;
        }
    }
    return {};
}

QByteArray HttpRequest::header(const QByteArray &name) const { return findHeader(headers, name); }

// Setting "accept" after "Accept" changes the value in place and keeps the first spelling, so no
// second entry appears.
void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value) {
    for (auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            v = value;
            return;
        }
    }
    headers.append({name, value});
}

QByteArray HttpResponse::header(const QByteArray &name) const { return findHeader(headers, name); }

QString safeUrlText(const QUrl &url) {
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// A missing or unreadable length leaves `announced` false and the answer counts as whole. With a
// length of 1000, 400 received bytes are a cut answer and 1000 are not.
bool answerCutShort(const QNetworkReply &reply, qint64 received) {
    bool announced = false;
    const qint64 length = reply.rawHeader("Content-Length").toLongLong(&announced);
    return announced && !reply.hasRawHeader("Content-Encoding") && received < length;
}

QtHttpClient::QtHttpClient() : _manager(std::make_unique<QNetworkAccessManager>()) {}
// Defined here because deleting the manager needs its complete type, which the header only
// forward-declares.
QtHttpClient::~QtHttpClient() = default;

void QtHttpClient::close() { _manager->clearConnectionCache(); }

QCoro::Task<HttpResponse> QtHttpClient::send(HttpRequest request) {
    const QString uri = safeUrlText(request.url);
    if (request.abort && request.abort->isAborted()) {
        throw HttpClientException(QStringLiteral("the request was aborted"), uri);
    }
    QNetworkRequest req(request.url);
    // Redirects are off unless asked for: where a host matters, no hop may move it.
    if (request.followRedirects) {
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        req.setMaximumRedirectsAllowed(request.maxRedirects);
    } else {
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }
    for (const auto &[k, v] : request.headers) {
        req.setRawHeader(k, v);
    }
    // deleteLater lets the coroutine resume from the reply's own signal and still drop it, on a
    // throw as well as on return.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        _manager->sendCustomRequest(req, request.method, request.body.value_or(QByteArray())),
        [](QNetworkReply *r) { r->deleteLater(); });
    QMetaObject::Connection abortConnection;
    if (request.abort) {
        QNetworkReply *raw = reply.get();
        abortConnection = QObject::connect(request.abort.data(), &AbortSignal::aborted, raw, [raw] { raw->abort(); });
        // Catches an abort that came before the connection existed, whose signal would have been
        // missed.
        if (request.abort->isAborted()) {
            raw->abort();
        }
    }
    co_await reply.get();
    // From here a late abort can't disturb the reply while it is read. Without an abort signal the
    // connection is empty and this does nothing.
    QObject::disconnect(abortConnection);

    // Qt reports a 404 as a content error, outside both failure ranges below. It reports a 400 as
    // ProtocolInvalidOperationError, which lies inside the second range and so is excepted by
    // name.
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    // Network, proxy and protocol failures (also a body cut short after the status line)
    // mean no usable answer; content and server errors are HTTP answers.
    const bool transportFailure = (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
                                  (error >= QNetworkReply::ProtocolUnknownError &&
                                   error < QNetworkReply::InternalServerError && error != QNetworkReply::ProtocolInvalidOperationError);
    if (!statusAttr.isValid() || transportFailure) {
        if (error == QNetworkReply::OperationCanceledError) {
            throw HttpClientException(QStringLiteral("the request was aborted"), uri);
        }
        // Qt's error strings carry the full URL: name the failure by its code only.
        throw HttpClientException(QStringLiteral("network error %1").arg(int(error)), uri);
    }
    HttpResponse response;
    response.status = statusAttr.toInt();
    response.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    for (const auto &pair : reply->rawHeaderPairs()) {
        response.headers.append(pair);
    }
    // The size read here is what the length check compares. HEAD is exempt because its length
    // describes a body that is not sent.
    response.body = reply->readAll();
    // A half answer is never handed on as the whole one.
    if (request.method != "HEAD" && answerCutShort(*reply, response.body.size())) {
        throw HttpClientException(QStringLiteral("the answer was cut short"), uri);
    }
    co_return response;
}

}  // namespace vantery
