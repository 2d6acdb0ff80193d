#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

namespace vantery {

// A photo or video of a message.
struct MessagePhoto {
    QString fileId;
    std::optional<QString> alt;

    // The photos of a stored or server value, sorted by position (the running index when an entry
    // has none). Never fails: a value that is not a list gives none; elements that are not maps or
    // lack a file id are skipped.
    static QList<MessagePhoto> listFrom(const QJsonValue &value);
    // The file ids a server message row refers to: its "file_id" when a text, then the ids of its
    // "files" list ("message_files" when "files" is absent or null), each once, in that order.
    static QStringList fileIdsOfRow(const QJsonObject &row);

    // {"id": file id, "alt": alt text or null}.
    QJsonObject toJson() const;

    friend bool operator==(const MessagePhoto &, const MessagePhoto &) = default;
};

}  // namespace vantery
