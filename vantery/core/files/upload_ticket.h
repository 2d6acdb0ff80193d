#pragma once

// Where to PUT a file's bytes (a signed upload link with the headers to send and its expiry),
// and where to GET them (a signed download link).

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <optional>

namespace vantery {

struct UploadTicket {
    QUrl url;
    QList<QPair<QString, QString>> headers;
    QDateTime expiresAt;
    QString fileId;
    std::optional<QString> key;

    // From a ticket object {"url", "headers"?, "expires_at"}; throws std::invalid_argument on a
    // missing or malformed value. Header names and values become text.
    static UploadTicket fromJson(const QJsonObject &ticket, const QString &fileId);
};

struct DownloadLink {
    QUrl url;
    QDateTime expiresAt;

    // From {"url", "expires_at", "file_name"?, "content_type"?, "size_bytes"?}: the last three
    // are type-tested only. Throws std::invalid_argument.
    static DownloadLink fromJson(const QJsonObject &answer);
};

// An ISO 8601 date-time of the backend; throws std::invalid_argument.
QDateTime parseIsoDateTime(const QJsonValue &value, const char *what);

}  // namespace vantery
