#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <optional>

namespace vantery {

// A GIF attached to a message.
struct MessageGif {
    QString provider = QStringLiteral("klipy");
    QString id;
    QString title;
    double w = 0;
    double h = 0;
    QString url;
    QString still;

    // An object with text "id", "url", "still" and numbers "w", "h" above zero; else none.
    static std::optional<MessageGif> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    friend bool operator==(const MessageGif &, const MessageGif &) = default;
};

}  // namespace vantery
