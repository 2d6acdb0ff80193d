/*
 * Talks to the avatar service through one backend function and turns its failures into errors with
 * a text for the user. An upload has three steps that must keep their order: ask for a ticket,
 * send the bytes to the ticket's URL, then confirm with the ticket's key. Download and removal are
 * single calls. The bytes travel through the signed-link client, the JSON calls through the
 * backend client. The public operations catch any failure, let the handler end and throw the
 * mapped error instead.
 */
#include "vantery/features/profiles/data/avatar_repository.h"

#include "vantery/core/files/signed_link_client.h"
#include "vantery/core/files/signed_upload.h"

#include <QtCore/QJsonArray>
#include <QtCore/QTimer>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/function_error.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/core/models/status/user_status.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// An answer of the avatar service that is not what the client relies on.
class AvatarAnswerError : public std::runtime_error {
public:
    // Carries no code of its own, so mapAvatarError leaves it to AppException::from.
    AvatarAnswerError() : std::runtime_error("avatar: unexpected answer") {}
};

// Builds an error without an ErrorTextKey. The text is a function of the localizations, so the
// wording is picked when the message is asked for, and `cause` keeps the original failure.
AppException textError(QString code, LocalizedText text, std::exception_ptr cause) {
    return AppException(std::nullopt, std::move(text), false, std::move(code), std::move(cause));
}

// `body` is a copy, so callers can pass a literal with just the action. Without an id the field is
// left out altogether, not sent as null or as an empty string.
QJsonObject withTarget(QJsonObject body, AvatarTarget target, const std::optional<QString> &id) {
    body.insert(QStringLiteral("target"), wireName(target));
    if (id) {
        body.insert(QStringLiteral("id"), *id);
    }
    return body;
}

// A missing key gives an undefined value, which is no string either, so absent and wrongly typed
// fields both throw. An empty string passes.
QString requiredText(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) {
        throw AvatarAnswerError();
    }
    return v.toString();
}

}  // namespace

// Rethrows the stored exception to find its type. Only a FunctionException with a code listed here
// gets an avatar text; an unlisted code leaves the handler and, like any other exception, ends at
// AppException::from. That is how the put_failed error made in put() comes through upload() with
// its code intact.
AppException mapAvatarError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const FunctionException &e) {
        const std::optional<QString> code = FunctionError::parse(e).code;
        const QString c = code.value_or(QString());
        if (c == QLatin1String("unsupported_type") || c == QLatin1String("image_invalid")) {
            return textError(
                c, [](const AppLocalizations &t) { return t.profileAvatarUnsupported(); }, error);
        }
        // The 2 is the number of megabytes named in the text. It goes with
        // ProfileController::kMaxAvatarBytes (2 * 1024 * 1024 = 2,097,152), so the two have to
        // change together.
        if (c == QLatin1String("too_large")) {
            return textError(
                c, [](const AppLocalizations &t) { return t.profileAvatarTooLarge(2); }, error);
        }
        if (c == QLatin1String("upload_missing") || c == QLatin1String("upload_mismatch")) {
            return textError(
                c, [](const AppLocalizations &t) { return t.profileAvatarUploadFailed(); }, error);
        }
        if (c == QLatin1String("forbidden")) {
            return AppException(ErrorTextKey::PermissionDenied, c, error);
        }
        if (c == QLatin1String("not_found")) {
            return AppException(ErrorTextKey::NotFound, c, error);
        }
    } catch (...) {
    }
    return *AppException::from(error);
}

// Any answer that is not a JSON object counts as a failure, for remove() too, although it reads
// nothing from the object.
QCoro::Task<QJsonObject> SupabaseAvatarRepository::invoke(QJsonObject body) {
    auto calling = _client->invokeFunction(QStringLiteral("files-avatar"), body);
    const QJsonValue answer = co_await std::move(calling);
    if (!answer.isObject()) {
        throw AvatarAnswerError();
    }
    co_return answer.toObject();
}

// Sends the content type followed by the headers that came with the ticket. Of the errors
// putPresigned reports, only put_failed is reworded for avatars, around its original cause; others
// pass through unchanged.
QCoro::Task<void> SupabaseAvatarRepository::put(QUrl url, QJsonObject headers, QByteArray bytes, QString contentType) {
    UploadTicket ticket;
    ticket.url = url;
    ticket.headers.append({QStringLiteral("Content-Type"), contentType});
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        ticket.headers.append({it.key(), it.value().toString()});
    }
    std::exception_ptr refused;
    try {
        auto putting = putPresigned(*_uploads, ticket, bytes);
        co_await std::move(putting);
    } catch (const AppException &e) {
        if (e.code() != QStringLiteral("put_failed")) {
            throw;
        }
        refused = e.cause();
    }
    if (refused) {
        throw textError(
            QStringLiteral("put_failed"), [](const AppLocalizations &t) { return t.profileAvatarUploadFailed(); },
            refused);
    }
}

// Returns the `avatar_key` from the confirmation, not the key of the ticket. If a step throws, the
// later ones do not run, so a refused PUT is never confirmed.
QCoro::Task<QString> SupabaseAvatarRepository::upload(QByteArray bytes, QString contentType, std::optional<QString> id,
                                                      AvatarTarget target) {
    std::exception_ptr failure;
    QString key;
    try {
        QJsonObject body = withTarget({{QStringLiteral("action"), QStringLiteral("upload")}}, target, id);
        body.insert(QStringLiteral("content_type"), contentType);
        body.insert(QStringLiteral("size_bytes"), bytes.size());
        auto asking = invoke(body);
        const QJsonObject answer = co_await std::move(asking);
        // A missing or malformed `upload` becomes an empty object, and requiredText then throws
        // for `url`. Key and URL are both checked before a byte is sent.
        const QJsonObject ticket = answer.value(QLatin1String("upload")).toObject();
        const QString ticketKey = requiredText(answer, "key");
        const QUrl url(requiredText(ticket, "url"));
        auto putting = put(url, ticket.value(QLatin1String("headers")).toObject(), bytes, contentType);
        co_await std::move(putting);
        // Names the same target and id as the first request and adds the ticket's key, which ties
        // the confirmation to the bytes just sent.
        QJsonObject complete = withTarget({{QStringLiteral("action"), QStringLiteral("complete")}}, target, id);
        complete.insert(QStringLiteral("key"), ticketKey);
        auto completing = invoke(complete);
        const QJsonObject done = co_await std::move(completing);
        key = requiredText(done, "avatar_key");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        throw mapAvatarError(failure);
    }
    co_return key;
}

// Results are keyed by the text avatarLookupText builds from the answered item, so the order of
// the answer does not matter. An item repeated in the answer replaces the earlier one.
QCoro::Task<QHash<QString, std::optional<AvatarUrl>>> SupabaseAvatarRepository::download(QList<AvatarRef> refs) {
    QHash<QString, std::optional<AvatarUrl>> out;
    if (refs.isEmpty()) {
        co_return out;
    }
    std::exception_ptr failure;
    try {
        QJsonArray items;
        for (const AvatarRef &ref : refs) {
            items.append(avatarItemJson(ref));
        }
        const QJsonObject body{{QStringLiteral("action"), QStringLiteral("download")},
                               {QStringLiteral("items"), items}};
        auto asking = invoke(body);
        const QJsonObject answer = co_await std::move(asking);
        for (const QJsonValue &v : answer.value(QLatin1String("items")).toArray()) {
            const QJsonObject item = v.toObject();
            const QString target = item.value(QLatin1String("target")).toString();
            // A target name this client does not know is skipped, so the rest of the batch stays
            // usable.
            if (!parseAvatarTarget(target)) {
                continue;
            }
            const QString lookup = avatarLookupText(target, item.value(QLatin1String("id")).toString(),
                                                    item.value(QLatin1String("user_id")).toString());
            const QJsonValue url = item.value(QLatin1String("url"));
            const QJsonValue expires = item.value(QLatin1String("expires_at"));
            if (url.isString() && expires.isString()) {
                const std::optional<QDateTime> at = parseWireTime(expires);
                // A link whose expiry cannot be read fails the whole call, unlike an item without
                // a link, which is recorded as having no picture.
                if (!at) {
                    throw AvatarAnswerError();
                }
                out.insert(lookup, AvatarUrl{url.toString(), *at});
            } else {
                out.insert(lookup, std::nullopt);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        throw mapAvatarError(failure);
    }
    co_return out;
}

QCoro::Task<void> SupabaseAvatarRepository::remove(AvatarTarget target, std::optional<QString> id) {
    std::exception_ptr failure;
    try {
        auto asking = invoke(withTarget({{QStringLiteral("action"), QStringLiteral("remove")}}, target, id));
        co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        throw mapAvatarError(failure);
    }
}

// A provider of its own lets the upload client be replaced without touching the other users of
// r2HttpClientProvider; the tests put a recording client here.
const Provider<std::shared_ptr<SignedLinkClient>> avatarUploadHttpProvider(
    QStringLiteral("avatarUploadHttpProvider"),
    [](Ref &ref) -> std::shared_ptr<SignedLinkClient> { return ref.watch(r2HttpClientProvider); });

const Provider<std::shared_ptr<AvatarRepository>> avatarRepositoryProvider(
    QStringLiteral("avatarRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<AvatarRepository> {
        return std::make_shared<SupabaseAvatarRepository>(ref.watch(supabaseClientProvider),
                                                          ref.watch(avatarUploadHttpProvider));
    });

}  // namespace vantery
