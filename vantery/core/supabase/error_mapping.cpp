/*
 * Turns a failed HTTP response into the exception of the service that was asked: auth, Postgrest,
 * functions or storage. The throw functions never return normally, and they do not check that the
 * response failed, so the caller must have done that. They take what the JSON body offers and fall
 * back on the HTTP status and reason phrase.
 */
#include "vantery/core/supabase/error_mapping.h"

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/retryable_status.h"
#include "vantery/core/supabase/http_client.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace vantery {

namespace {
// A body that is not a JSON object gives an empty object, so later lookups find nothing and the
// fallbacks apply.
QJsonObject bodyObject(const HttpResponse &r) {
    const QJsonDocument doc = QJsonDocument::fromJson(r.body);
    return doc.isObject() ? doc.object() : QJsonObject{};
}

// The order of the keys is their priority; values that are empty or not strings are passed over.
QString firstText(const QJsonObject &o, std::initializer_list<const char *> keys) {
    for (const char *k : keys) {
        const QJsonValue v = o.value(QLatin1String(k));
        if (v.isString() && !v.toString().isEmpty()) {
            return v.toString();
        }
    }
    return {};
}
}  // namespace

void throwAuthError(const HttpResponse &r) {
    const QString status = QString::number(r.status);
    const QJsonObject o = bodyObject(r);
    QString message = firstText(o, {"msg", "message", "error_description", "error"});
    if (message.isEmpty()) {
        message = QString::fromUtf8(r.reasonPhrase);
    }
    // A service or gateway that could not answer now is worth retrying, not a refusal.
    if (isRetryableStatus(r.status)) {
        throw AuthRetryableFetchException(message, status);
    }
    // Stays unset when the body names no code, and AuthClient::refreshOnce() then keeps the
    // session even on a 400.
    std::optional<QString> code;
    // A body with "code": 400 and "error_code": "x" gives "x", because a number is not text.
    const QString c = firstText(o, {"code", "error_code"});
    if (!c.isEmpty()) {
        code = c;
    } else if (o.value(QLatin1String("error")).isString()) {
        // OAuth-style bodies: {"error": "invalid_grant", "error_description": "..."}
        code = o.value(QLatin1String("error")).toString();
    }
    throw AuthApiException(message, status, code);
}

void throwPostgrestError(const HttpResponse &r) {
    const QJsonDocument doc = QJsonDocument::fromJson(r.body);
    if (doc.isObject()) {
        const QJsonObject o = doc.object();
        // A body without a code (a gateway's JSON page) is told apart by its status, as a
        // page that is not JSON is.
        std::optional<QString> code = QString::number(r.status);
        // With status 409, a body whose code is "x" gives "x"; a missing, empty or numeric code
        // leaves "409".
        if (const QJsonValue c = o.value(QLatin1String("code")); c.isString() && !c.toString().isEmpty()) {
            code = c.toString();
        }
        QString message = o.value(QLatin1String("message")).toString();
        if (message.isEmpty()) {
            message = QString::fromUtf8(r.reasonPhrase);
        }
        throw PostgrestException(message, code, o.value(QLatin1String("details")), o.value(QLatin1String("hint")),
                                 r.status);
    }
    // No JSON (a gateway page): the status stands in as the code.
    throw PostgrestException(QString::fromUtf8(r.reasonPhrase), QString::number(r.status), {}, {}, r.status);
}

void throwFunctionError(const HttpResponse &r) {
    const QJsonDocument doc = QJsonDocument::fromJson(r.body);
    QJsonValue details;
    if (doc.isObject()) {
        details = doc.object();
    } else if (doc.isArray()) {
        details = doc.array();
    } else {
        // Any other body, an empty one included, is passed on as plain text.
        details = QString::fromUtf8(r.body);
    }
    throw FunctionException(r.status, details, QString::fromUtf8(r.reasonPhrase));
}

void throwStorageError(const HttpResponse &r) {
    const QJsonObject o = bodyObject(r);
    QString message = firstText(o, {"message", "msg"});
    if (message.isEmpty()) {
        message = QString::fromUtf8(r.reasonPhrase);
    }
    // The body's own statusCode wins if it is a string: HTTP 400 with "404" inside is reported as
    // "404". A numeric one reads as empty, so the HTTP status is used.
    QString status = o.value(QLatin1String("statusCode")).toString();
    if (status.isEmpty()) {
        status = QString::number(r.status);
    }
    throw StorageException(message, status, o.value(QLatin1String("error")).toString());
}

}  // namespace vantery
