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
    int w = 0;
    int h = 0;
    QString url;
    QString still;

    // An object with text "id", "url", "still" and finite numbers "w", "h" above zero; else
    // none. The sizes are made whole and kept within 1..4096: they come from other people's
    // messages, and a huge one must not reach an integer conversion or a layout.
    static std::optional<MessageGif> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    friend bool operator==(const MessageGif &, const MessageGif &) = default;
};

}  // namespace vantery
