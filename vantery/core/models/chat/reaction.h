#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <optional>

namespace vantery {

struct Reaction {
    QString id;
    QString messageId;
    QString userId;  // empty for an app's reaction
    std::optional<QString> appId;
    QString emoji;  // the emoji, or ":name:" of a custom emoji
    std::optional<QString> customEmojiId;
    std::optional<QDateTime> createdAt;

    // What was reacted with: the emoji, or "custom:" and the custom emoji id.
    QString emojiKey() const;
    // The reactor and what was reacted with, as one text (an index's key).
    QString sameReactionKey() const;
    // The same reactor with the same emoji.
    bool sameReaction(const Reaction &other) const { return sameReactionKey() == other.sameReactionKey(); }

    bool operator==(const Reaction &o) const {
        return id == o.id && messageId == o.messageId && userId == o.userId && appId == o.appId && emoji == o.emoji &&
               customEmojiId == o.customEmojiId;
    }
};

QString reactionEmojiKey(const QString &emoji, const std::optional<QString> &customEmojiId);

}  // namespace vantery
