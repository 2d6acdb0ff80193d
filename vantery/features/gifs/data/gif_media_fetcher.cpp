/*
 * Streams the body of one HTTP reply through a size-limited Collector and turns the outcome into
 * bytes or an AppException. fetch() checks the URL, starts the request, lets the Collector gather
 * data on the reply's signals, and waits for the reply to end. It then judges the result in a
 * fixed order: size, missing status, wrong status, network error. That order decides which error
 * code the caller sees.
 */
#include "vantery/features/gifs/data/gif_media_fetcher.h"

#include <QtCore/QPointer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/features/gifs/domain/gif_records.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::gifs {

namespace {

struct CauseType : std::runtime_error {
    explicit CauseType(const char *type) : std::runtime_error(type) {}
};

// The text is a function of AppLocalizations, so no language is fixed when the error is made.
std::exception_ptr failure(const char *code, LocalizedText text, std::exception_ptr cause = nullptr) {
    return std::make_exception_ptr(AppException(std::nullopt, std::move(text), false, QString::fromLatin1(code), cause));
}

LocalizedText downloadFailedText() {
    return [](const AppLocalizations &t) { return t.gifsDownloadFailed(); };
}

// Collects a reply's body until it ends, fails or grows beyond `limit`.
class Collector : public QObject {
public:
    // These connections are made before fetch() starts waiting, so the limit is enforced while
    // data arrives and not after the whole body is in memory.
    Collector(QNetworkReply *reply, qint64 limit) : _reply(reply), _limit(limit) {
        connect(reply, &QNetworkReply::readyRead, this, &Collector::read);
        connect(reply, &QNetworkReply::finished, this, [this] { finish(); });
    }
    void read() {
        if (_done || !_reply) return;
        const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Status 0 means the attribute is not set. Error bodies are drained and dropped, since
        // fetch() reports such replies by status alone.
        if (status != 0 && status != 200) {
            _reply->readAll();  // discarded
            return;
        }
        // A missing Content-Length reads as 0 and passes, so the size is checked again on the
        // bytes received. With the default limit of 26214400, a body of exactly that size is kept
        // and one byte more aborts.
        const qint64 declared = _reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (declared > _limit) {
            _tooLarge = true;
            _reply->abort();
            return;
        }
        _bytes.append(_reply->readAll());
        if (_bytes.size() > _limit) {
            _tooLarge = true;
            _bytes.clear();
            _reply->abort();
        }
    }
    // Takes in what is still buffered before closing. fetch() calls it again after the wait, and
    // `_done` makes that second call do nothing.
    void finish() {
        if (_done) return;
        read();
        _done = true;
    }
    bool done() const { return _done; }
    bool tooLarge() const { return _tooLarge; }
    QByteArray takeBytes() { return std::move(_bytes); }

private:
    QPointer<QNetworkReply> _reply;
    qint64 _limit;
    QByteArray _bytes;
    bool _tooLarge = false;
    bool _done = false;
};

}  // namespace

HttpGifMediaFetcher::HttpGifMediaFetcher(QString mediaOrigin, qint64 maxBytes)
    : _mediaOrigin(std::move(mediaOrigin)), _maxBytes(maxBytes), _manager(std::make_unique<QNetworkAccessManager>()) {}

HttpGifMediaFetcher::~HttpGifMediaFetcher() = default;

QCoro::Task<QByteArray> HttpGifMediaFetcher::fetch(QString url) {
    if (!isKlipyMediaUrl(url, QStringLiteral("webp"))) {
        std::rethrow_exception(failure("gif_unavailable", [](const AppLocalizations &t) { return t.gifsUnavailable(); }));
    }
    // The check above ran on the service URL. The swap below changes scheme, host and port but
    // keeps path and query; an origin without a port yields -1, which clears the port.
    QUrl target(url);
    if (!_mediaOrigin.isEmpty()) {
        const QUrl origin(_mediaOrigin);
        target.setScheme(origin.scheme());
        target.setHost(origin.host());
        target.setPort(origin.port());
    }
    QNetworkRequest request(target);
    // Redirects are not followed, so the checked URL cannot lead to another host; a 302 ends below
    // as "HTTP 302".
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The coroutine may resume from inside the reply's own finished signal, where deleting the
    // reply directly is not allowed, hence deleteLater.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(_manager->get(request),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    auto collector = std::make_shared<Collector>(reply.get(), _maxBytes);
    // A reply that has already finished will not emit the signal again, and waiting for it would
    // hang.
    if (!reply->isFinished()) {
        co_await nextSignal(reply.get(), &QNetworkReply::finished);
    }
    collector->finish();
    // Tested first because abort() leaves the reply with an error, which would otherwise be
    // reported as "offline".
    if (collector->tooLarge()) {
        std::rethrow_exception(failure("too_large", downloadFailedText()));
    }
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttr.isValid()) {
        std::rethrow_exception(
            failure("offline", [](const AppLocalizations &t) { return t.localDataNeedsConnection(); },
                    std::make_exception_ptr(CauseType("QNetworkReply"))));
    }
    const int status = statusAttr.toInt();
    // Tested before reply->error(), because Qt also sets an error for statuses such as 404, and
    // those must come out as "download_failed".
    if (status != 200) {
        const QString detail = QStringLiteral("HTTP ") + QString::number(status);
        std::rethrow_exception(std::make_exception_ptr(AppException(
            detail, downloadFailedText(), false, QStringLiteral("download_failed"), nullptr)));
    }
    // A 200 whose connection broke midway ends here, so a partial body is not returned.
    if (reply->error() != QNetworkReply::NoError) {
        std::rethrow_exception(
            failure("offline", [](const AppLocalizations &t) { return t.localDataNeedsConnection(); },
                    std::make_exception_ptr(CauseType("QNetworkReply"))));
    }
    QByteArray bytes = collector->takeBytes();
    co_return bytes;
}

}  // namespace vantery::gifs
