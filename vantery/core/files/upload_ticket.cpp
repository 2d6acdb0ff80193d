/*
 * Turns the backend's JSON answers into upload tickets and download links. Both fromJson functions
 * pass their values through the same small checks, which throw std::invalid_argument at the first
 * bad one, so a caller gets a complete object or none. The error texts name the field but do not
 * repeat its value, since a signed link grants access by itself.
 */
#include "vantery/core/files/upload_ticket.h"

#include <stdexcept>

namespace vantery {

namespace {

// A missing key reads as an undefined value and fails the first test, like one of the wrong type.
// A relative link can be a valid QUrl, so scheme and host are tested separately. Which schemes may
// be used is not decided here.
QUrl requiredUrl(const QJsonValue &value, const char *what) {
    if (!value.isString()) {
        throw std::invalid_argument(std::string("files: ") + what + " is not text");
    }
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        throw std::invalid_argument(std::string("files: ") + what + " is not an absolute link");
    }
    return url;
}

QString headerText(const QJsonValue &v) {
    if (v.isString()) {
        return v.toString();
    }
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Whole numbers go through qint64 to keep all their digits: 104857600 stays "104857600",
        // while number(double) with its six digits would give "1.04858e+08".
        return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d);
    }
    if (v.isBool()) {
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    // What remains besides null are arrays and objects, which become an empty text.
    return v.isNull() ? QStringLiteral("null") : QString();
}

}  // namespace

// Tries the format with milliseconds first and the plain one after it. A text without an offset is
// read as local time, as Qt does for ISO dates.
QDateTime parseIsoDateTime(const QJsonValue &value, const char *what) {
    if (!value.isString()) {
        throw std::invalid_argument(std::string("files: ") + what + " is not text");
    }
    QDateTime t = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!t.isValid()) {
        t = QDateTime::fromString(value.toString(), Qt::ISODate);
    }
    if (!t.isValid()) {
        throw std::invalid_argument(std::string("files: ") + what + " is not a date-time");
    }
    return t;
}

UploadTicket UploadTicket::fromJson(const QJsonObject &ticket, const QString &fileId) {
    UploadTicket t;
    t.url = requiredUrl(ticket.value(QLatin1String("url")), "the upload url");
    const QJsonValue headers = ticket.value(QLatin1String("headers"));
    // Missing or null headers leave the list empty; any other type that is not an object throws.
    if (headers.isObject()) {
        const QJsonObject o = headers.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            t.headers.append({it.key(), headerText(it.value())});
        }
    } else if (!headers.isUndefined() && !headers.isNull()) {
        throw std::invalid_argument("files: the upload headers are not an object");
    }
    t.expiresAt = parseIsoDateTime(ticket.value(QLatin1String("expires_at")), "expires_at");
    // The id comes from the caller, not from the ticket object, and `key` stays unset.
    t.fileId = fileId;
    return t;
}

DownloadLink DownloadLink::fromJson(const QJsonObject &answer) {
    DownloadLink link;
    link.url = requiredUrl(answer.value(QLatin1String("url")), "the download url");
    link.expiresAt = parseIsoDateTime(answer.value(QLatin1String("expires_at")), "expires_at");
    for (const char *k : {"file_name", "content_type"}) {
        const QJsonValue v = answer.value(QLatin1String(k));
        if (!v.isUndefined() && !v.isNull() && !v.isString()) {
            throw std::invalid_argument(std::string("files: ") + k + " is not text");
        }
    }
    // A number written as text, such as "12", throws; a missing or null size passes.
    const QJsonValue size = answer.value(QLatin1String("size_bytes"));
    if (!size.isUndefined() && !size.isNull() && !size.isDouble()) {
        throw std::invalid_argument("files: size_bytes is not a number");
    }
    return link;
}

}  // namespace vantery
