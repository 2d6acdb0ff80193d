/*
 * Carries files between the app and the backend: upload tickets, transfers over signed links,
 * completion, download links, thumbnails and file rows. An upload runs in order: requestUpload
 * yields a ticket, put or putStream sends the bytes with it, and complete reports the file id.
 * Backend functions are called through invoke, which sets request limits around sendFunction;
 * fetchInfo puts its table query under the same kind of limits. Most methods hold a failure as an
 * exception_ptr and throw it in mapped form after the try block, while put and putStream let
 * transfer errors through as they are. Only thumbnailLinks reports its outcome to the connectivity
 * signals.
 */
#include "vantery/features/files/data/file_repository.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <stdexcept>

#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/connectivity/connectivity_signals.h"
#include "vantery/core/connectivity/request_limits.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/function_error.h"
#include "vantery/core/files/file_errors.h"
#include "vantery/core/files/signed_link_client.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/answer_texts.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery {

namespace {

// 24 hours in milliseconds (24 × 60 × 60 × 1000). Durations outside 1 to this value are left out
// of the completion request.
constexpr qint64 kMaxDurationMs = 86400000;
constexpr qsizetype kMaxThumbnailIds = 100;

// One JSON value as text (QJsonDocument writes only objects and arrays).
QByteArray jsonValueText(const QJsonValue &v) {
    const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    // Cuts off the brackets of the one-element array: the text a becomes ["a"] and then "a", with
    // quotes and escapes already in place.
    return wrapped.mid(1, wrapped.size() - 2);
}

// A JSON object whose keys keep the order they were added in.
class OrderedJson {
public:
    OrderedJson &add(const char *key, const QJsonValue &value) { return addRaw(key, jsonValueText(value)); }
    // The value must already be valid JSON, as it is appended unchecked; this is how a nested
    // object such as the thumbnail gets in. The first call opens the object with a brace, later
    // ones put a comma before the key.
    OrderedJson &addRaw(const char *key, const QByteArray &json) {
        _text += (_text.isEmpty() ? "{" : ",") + jsonValueText(QString::fromLatin1(key)) + ":" + json;
        return *this;
    }
    // The closing brace goes on the returned copy only, so _text stays open and further keys could
    // still be added.
    QByteArray text() const { return _text.isEmpty() ? QByteArray("{}") : _text + "}"; }

private:
    // The object so far, without its closing brace; empty until the first key.
    QByteArray _text;
};

// The field a 400 refusal names: error.details.field, or error.field when details is no object.
QString refusedField(const std::exception_ptr &error) {
    try {
        // An exception_ptr can only be looked into by throwing it again, hence the try block
        // around a plain query. Errors other than a FunctionException end in the empty string
        // below.
        std::rethrow_exception(error);
    } catch (const FunctionException &e) {
        // The empty string matches no field name the callers test for, so they pass such an error
        // on instead of retrying.
        if (e.status != 400 || !e.details.isObject()) {
            return {};
        }
        const QJsonObject inner = e.details.toObject().value(QLatin1String("error")).toObject();
        const QJsonValue details = inner.value(QLatin1String("details"));
        if (details.isObject()) {
            // For {"error":{"details":{"field":"thumbnail.width"}}} this gives "thumbnail.width".
            // Once details is an object, error.field is not consulted, even if details names no
            // field.
            return details.toObject().value(QLatin1String("field")).toString();
        }
        return inner.value(QLatin1String("field")).toString();
    } catch (...) {
    }
    return {};
}

bool isConnectionLoss(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const ConnectionLostException &) {
        return true;
    } catch (const AppException &e) {
        // Follows the chain of causes, so a lost connection is found however many AppExceptions
        // wrap it; one without a cause ends the search with false.
        return e.cause() && isConnectionLoss(e.cause());
    } catch (...) {
    }
    return false;
}

std::exception_ptr networkErrorOf(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const FunctionFetchException &e) {
        // Gives the connectivity signals the transport error itself rather than the wrapper
        // sendFunction put around it; an empty inner or another error type comes back unchanged.
        return e.inner ? e.inner : error;
    } catch (...) {
    }
    return error;
}

// Sends one POST to a backend function and keeps three outcomes apart: FunctionFetchException when
// sending failed, FunctionException when the backend answered with a refusal, and
// std::invalid_argument when a successful answer is not a JSON object. The retries in
// requestUpload and complete rest on this, since they react to refusals only.
QCoro::Task<QJsonValue> sendFunction(SupabaseClient *client, QString name, QByteArray body,
                                     std::shared_ptr<AbortSignal> abort) {
    if (!client) {
        throw std::logic_error("files: no backend client");
    }
    HttpRequest request;
    request.method = "POST";
    request.url = client->url();
    // Appended to the path the base URL already has, so a backend served under a path prefix still
    // works.
    request.url.setPath(request.url.path() + QStringLiteral("/functions/v1/") + name);
    request.headers = client->serviceHeaders();
    request.setHeader("Content-Type", "application/json");
    request.body = std::move(body);
    // The request holds a bare pointer; the shared_ptr parameter lives in the coroutine frame and
    // keeps the signal alive until the response is there.
    request.abort = abort.get();
    HttpResponse response;
    try {
        auto sending = client->sendHttp(std::move(request));
        response = co_await std::move(sending);
    } catch (...) {
        throw FunctionFetchException(std::current_exception());
    }
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    if (!response.ok()) {
        // A refusal with a JSON object keeps its structure, which refusedField needs to find the
        // field; any other body is kept as plain text.
        QJsonValue details = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(QString::fromUtf8(response.body));
        throw FunctionException(response.status, details, QString::fromUtf8(response.reasonPhrase));
    }
    if (!doc.isObject()) {
        throw std::invalid_argument("files: the answer is not an object");
    }
    QJsonValue answer = doc.object();
    cutAnswerTexts(answer, AnswerOf::function, name);
    co_return answer;
}

// The parameters are taken by value because a coroutine outlives the call that starts it: the ids
// and the abort signal, passed on as a bare pointer, must last until the rows arrive.
QCoro::Task<QJsonValue> selectFiles(SupabaseClient *client, QStringList ids, std::shared_ptr<AbortSignal> abort) {
    PostgrestQuery query = client->from(QStringLiteral("files"));
    query
        .select(QStringLiteral("id, file_name, content_type, size_bytes, status, width, height, blurhash, duration_ms"))
        .in(QStringLiteral("id"), ids)
        .abortWith(abort.get());
    auto running = query.execute();
    QJsonValue rows = co_await std::move(running);
    co_return rows;
}

// Describes the thumbnail only. Its bytes are not in the request; they go out separately with the
// ticket the backend returns for them.
QByteArray thumbnailJson(const files::ThumbnailUpload &t) {
    return OrderedJson()
        .add("content_type", t.contentType)
        .add("size_bytes", double(t.bytes.size()))
        .add("width", t.width)
        .add("height", t.height)
        .text();
}

}  // namespace

bool takesThumbnail(const QString &contentType) {
    // Lower-cased first, so "Image/PNG" counts as an image too.
    const QString lower = contentType.toLower();
    return lower.startsWith(QLatin1String("image/")) || lower.startsWith(QLatin1String("video/"));
}

// Builds the upload request with its keys in a fixed order. Absent values are left out rather than
// sent as null: without image, thumbnail and page purpose the body holds just conversation_id,
// file_name, content_type and size_bytes.
QByteArray fileUploadBody(const QString &contentType, const QString &conversationId, const QString &fileName,
                          const std::optional<files::ImageMeta> &image, qint64 sizeBytes,
                          const std::optional<files::ThumbnailUpload> &thumbnail, bool pageImage) {
    OrderedJson body;
    if (pageImage) {
        body.add("purpose", QStringLiteral("page"));
    }
    body.add("conversation_id", conversationId)
        .add("file_name", fileName)
        .add("content_type", contentType)
        .add("size_bytes", double(sizeBytes));
    if (image) {
        body.add("width", image->width).add("height", image->height);
        if (image->blurhash) {
            body.add("blurhash", *image->blurhash);
        }
    }
    if (thumbnail) {
        body.addRaw("thumbnail", thumbnailJson(*thumbnail));
    }
    return body.text();
}

SupabaseFileRepository::SupabaseFileRepository(ClientReader client, std::shared_ptr<SignedLinkClient> http,
                                               std::shared_ptr<ConnectivitySignals> signals,
                                               std::shared_ptr<ConnectionLoss> loss,
                                               std::shared_ptr<TimerFactory> timers)
    : _client(std::move(client)),
      _http(std::move(http)),
      _signals(std::move(signals)),
      _loss(std::move(loss)),
      _timers(std::move(timers)) {}

// Made anew for each transfer, so each has its own progress callback while sharing the
// repository's loss tracker and timers. The thumbnail transfer passes an empty callback.
SignedPutOptions SupabaseFileRepository::putOptions(ProgressFn onProgress) const {
    SignedPutOptions o;
    o.connectionLoss = _loss;
    o.onProgress = std::move(onProgress);
    o.timers = _timers;
    return o;
}

QCoro::Task<QJsonObject> SupabaseFileRepository::invoke(QString name, QByteArray body) {
    // The client is looked up for each call rather than stored. A null one is not refused here but
    // in sendFunction, so that it takes the same way out as other failures.
    SupabaseClient *client = _client ? _client() : nullptr;
    RequestLimits limits(_loss, _timers);
    // The lambda captures copies and not the repository, so the request itself does not depend on
    // the repository still being there.
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [client, name, body](std::shared_ptr<AbortSignal> abort) { return sendFunction(client, name, body, abort); };
    const QJsonValue answer = co_await limits.run<QJsonValue>(std::move(request));
    QJsonObject object = answer.toObject();
    co_return object;
}

QCoro::Task<UploadTicket> SupabaseFileRepository::requestUpload(QString contentType, QString conversationId,
                                                                QString fileName, std::optional<files::ImageMeta> image,
                                                                qint64 sizeBytes,
                                                                std::optional<files::ThumbnailUpload> thumbnail,
                                                                bool pageImage) {
    // The provider may let the repository go while a request runs (when nothing watches it): it holds itself (a
    // test's own, not shared, outlives its calls).
    const auto self = weak_from_this().lock();
    // A thumbnail that does not fit the type or is invalid is dropped, not reported: the file can
    // be uploaded without one.
    if (thumbnail && (!takesThumbnail(contentType) || !thumbnail->isValid())) {
        thumbnail.reset();
    }
    std::exception_ptr failure;
    UploadTicket ticket;
    try {
        QJsonObject answer;
        // C++ allows no co_await inside a catch handler, so the refusal is stored and the second
        // request is made after the handler has ended.
        std::exception_ptr refused;
        try {
            const QByteArray body =
                fileUploadBody(contentType, conversationId, fileName, image, sizeBytes, thumbnail, pageImage);
            auto asking = invoke(QStringLiteral("files-upload"), body);
            answer = co_await std::move(asking);
        } catch (const FunctionException &) {
            refused = std::current_exception();
        }
        if (refused) {
            // Asked again only if a thumbnail was sent and the refusal is about it:
            // "thumbnail.size_bytes" leads to a second request, while "size_bytes" concerns the
            // file itself and is thrown on.
            if (!thumbnail || !refusedField(refused).startsWith(QLatin1String("thumbnail"))) {
                std::rethrow_exception(refused);
            }
            logSafe(QStringLiteral("files: thumbnail refused; uploading without it"));
            // Besides the second request, this also switches off the thumbnail transfer further
            // down, which tests the same variable.
            thumbnail.reset();
            const QByteArray body =
                fileUploadBody(contentType, conversationId, fileName, image, sizeBytes, std::nullopt, pageImage);
            auto askingAgain = invoke(QStringLiteral("files-upload"), body);
            answer = co_await std::move(askingAgain);
        }
        const QJsonValue fileId = answer.value(QLatin1String("file_id"));
        if (!fileId.isString()) {
            throw std::invalid_argument("files: file_id is not text");
        }
        const QJsonValue thumbTicket = answer.value(QLatin1String("thumbnail_upload"));
        // The thumbnail goes up before the caller gets the file's ticket, so it is either stored
        // or given up by the time the main transfer starts. An answer without a thumbnail ticket
        // just skips this step.
        if (thumbnail && thumbTicket.isObject()) {
            std::exception_ptr thumbFailure;
            try {
                // Parsed inside the inner try, so a malformed thumbnail ticket costs the thumbnail
                // and not the upload. It carries the same file id as the main ticket.
                const UploadTicket t = UploadTicket::fromJson(thumbTicket.toObject(), fileId.toString());
                auto putting = putPresigned(*_http, t, thumbnail->bytes, putOptions({}));
                co_await std::move(putting);
            } catch (...) {
                thumbFailure = std::current_exception();
            }
            if (thumbFailure) {
                // With the connection lost the main transfer could hardly succeed either, so the
                // whole request fails. Other thumbnail errors are logged and the upload goes on.
                if (isConnectionLoss(thumbFailure)) {
                    std::rethrow_exception(thumbFailure);
                }
                logSafe(QStringLiteral("files: thumbnail upload failed; uploading without it"), thumbFailure);
            }
        }
        const QJsonValue upload = answer.value(QLatin1String("upload"));
        if (!upload.isObject()) {
            throw std::invalid_argument("files: upload is not an object");
        }
        ticket = UploadTicket::fromJson(upload.toObject(), fileId.toString());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Backend refusals, transport errors and malformed answers all meet here, so callers get
        // them in one mapped form.
        throw mapFileError(failure);
    }
    co_return ticket;
}

QCoro::Task<void> SupabaseFileRepository::put(UploadTicket ticket, QByteArray bytes, ProgressFn onProgress) {
    auto putting = putPresigned(*_http, std::move(ticket), std::move(bytes), putOptions(std::move(onProgress)));
    co_await std::move(putting);
}

QCoro::Task<void> SupabaseFileRepository::putStream(UploadTicket ticket, ChunkSource chunks, qint64 length,
                                                    ProgressFn onProgress) {
    auto putting =
        putPresignedStream(*_http, std::move(ticket), std::move(chunks), length, putOptions(std::move(onProgress)));
    co_await std::move(putting);
}

QCoro::Task<void> SupabaseFileRepository::complete(QString fileId, std::optional<qint64> durationMs) {
    // An implausible duration is dropped and the file still completed: 0 and 86400001 are left
    // out, 1 and 86400000 are sent.
    if (durationMs && (*durationMs < 1 || *durationMs > kMaxDurationMs)) {
        durationMs.reset();
    }
    std::exception_ptr failure;
    try {
        std::exception_ptr refused;
        try {
            OrderedJson body;
            body.add("file_id", fileId);
            if (durationMs) {
                body.add("duration_ms", double(*durationMs));
            }
            auto completing = invoke(QStringLiteral("files-complete"), body.text());
            co_await std::move(completing);
        } catch (const FunctionException &) {
            refused = std::current_exception();
        }
        if (refused) {
            // The field must match exactly, and a duration must have been sent; otherwise the
            // second request would repeat the first. A refusal of the second request is not
            // retried but goes to the outer handler.
            if (!durationMs || refusedField(refused) != QLatin1String("duration_ms")) {
                std::rethrow_exception(refused);
            }
            logSafe(QStringLiteral("files: duration refused; completing without it"));
            auto again = invoke(QStringLiteral("files-complete"), OrderedJson().add("file_id", fileId).text());
            co_await std::move(again);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        throw mapFileError(failure);
    }
}

QCoro::Task<DownloadLink> SupabaseFileRepository::downloadLink(QString fileId, bool inlineDisposition) {
    std::exception_ptr failure;
    DownloadLink link;
    try {
        const QByteArray body =
            OrderedJson()
                .add("file_id", fileId)
                .add("disposition", inlineDisposition ? QStringLiteral("inline") : QStringLiteral("attachment"))
                .text();
        auto asking = invoke(QStringLiteral("files-download"), body);
        const QJsonObject answer = co_await std::move(asking);
        // Parsed within the try, so an answer that cannot be read as a link is mapped like a
        // failed request.
        link = DownloadLink::fromJson(answer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        throw mapFileError(failure);
    }
    co_return link;
}

// Asks for the thumbnail links of up to 100 files in one request. The result has an entry for each
// id asked, under the spelling the caller used; an empty optional means that no usable link came
// back.
QCoro::Task<QHash<QString, std::optional<QUrl>>> SupabaseFileRepository::thumbnailLinks(QStringList fileIds) {
    // The provider may let the repository go while a request runs (when nothing watches it): it holds itself (a
    // test's own, not shared, outlives its calls).
    const auto self = weak_from_this().lock();
    QHash<QString, std::optional<QUrl>> out;
    // Returns without a request, and so without telling the connectivity signals anything.
    if (fileIds.isEmpty()) {
        co_return out;
    }
    // Exactly 100 ids pass. More is a caller's error: it is thrown unmapped and not reported as a
    // failed request, so callers must split longer lists.
    if (fileIds.size() > kMaxThumbnailIds) {
        throw std::invalid_argument("fileIds: over 100");
    }
    std::exception_ptr failure;
    try {
        const QByteArray body = OrderedJson()
                                    .add("file_ids", QJsonArray::fromStringList(fileIds))
                                    .add("variant", QStringLiteral("thumbnail"))
                                    .text();
        auto asking = invoke(QStringLiteral("files-download"), body);
        const QJsonObject answer = co_await std::move(asking);
        // Reported as soon as the answer is in, whatever links it contains: a missing thumbnail
        // says nothing about the connection.
        if (_signals) {
            _signals->requestSucceeded();
        }
        const QJsonObject links = answer.value(QLatin1String("links")).toObject();
        for (const QString &id : std::as_const(fileIds)) {
            // The lower-case form is tried first and the id as given second: asked for "AB12", it
            // looks for "ab12", then "AB12".
            QJsonValue entry = links.value(id.toLower());
            if (entry.isUndefined() || entry.isNull()) {
                entry = links.value(id);
            }
            const QJsonValue url = entry.toObject().value(QLatin1String("url"));
            std::optional<QUrl> parsed;
            if (entry.isObject() && url.isString()) {
                const QUrl u(url.toString(), QUrl::TolerantMode);
                if (u.isValid()) {
                    parsed = u;
                }
            }
            out.insert(id, parsed);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (_signals) {
            // The signals get the unwrapped transport error while the caller gets the mapped one,
            // so this must use the original failure.
            _signals->requestFailed(networkErrorOf(failure));
        }
        throw mapFileError(failure);
    }
    co_return out;
}

QCoro::Task<QHash<QString, FileInfo>> SupabaseFileRepository::fetchInfo(QStringList ids) {
    QHash<QString, FileInfo> out;
    if (ids.isEmpty()) {
        co_return out;
    }
    std::exception_ptr failure;
    try {
        SupabaseClient *client = _client ? _client() : nullptr;
        if (!client) {
            throw std::logic_error("files: no backend client");
        }
        // Under the request limits, so that no attachment waits for ever.
        RequestLimits limits(_loss, _timers);
        std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
            [client, ids](std::shared_ptr<AbortSignal> abort) { return selectFiles(client, ids, std::move(abort)); };
        const QJsonValue rows = co_await limits.run<QJsonValue>(std::move(request));
        // Ids without a row are simply absent from the result, unlike in thumbnailLinks, so
        // callers must check for them.
        for (const QJsonValue &row : rows.toArray()) {
            const FileInfo info = FileInfo::fromRow(row.toObject());
            out.insert(info.id, info);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        throw *AppException::from(failure);
    }
    co_return out;
}

QCoro::Task<QByteArray> SupabaseFileRepository::fetchBytes(QString fileId, qint64 maxBytes) {
    // The provider may let the repository go while a request runs (when nothing watches it): it holds itself (a
    // test's own, not shared, outlives its calls).
    const auto self = weak_from_this().lock();
    // Stays outside the try because downloadLink has already mapped its own errors; inside, they
    // would be converted a second time.
    auto linking = downloadLink(fileId, true);
    const DownloadLink link = co_await std::move(linking);
    std::exception_ptr failure;
    QByteArray bytes;
    try {
        auto getting = getPresigned(*_http, link.url, _timers);
        // The body is a local of the coroutine, so it stays alive while readAll, bounded by
        // maxBytes, is waited for.
        DownloadedBody body = co_await std::move(getting);
        auto reading = body.readAll(maxBytes);
        bytes = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        throw *AppException::from(failure);
    }
    co_return bytes;
}

const Provider<std::shared_ptr<FileRepository>> fileRepositoryProvider(
    QStringLiteral("fileRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<FileRepository> {
        ProviderContainer *container = &ref.container();
        // Reads the client from the container at the time of each request, so a client replaced
        // later is picked up. The bare pointer requires the container to outlive the repository's
        // calls.
        SupabaseFileRepository::ClientReader client = [container] { return container->read(supabaseClientProvider); };
        // Shared ownership is what lets weak_from_this in the methods above obtain an owner; for
        // an instance not held by a shared_ptr it yields null.
        return std::make_shared<SupabaseFileRepository>(
            std::move(client), ref.watch(r2HttpClientProvider), ref.watch(connectivitySignalsProvider),
            ref.watch(connectionLossProvider), ref.read(timerFactoryProvider));
    });

}  // namespace vantery
