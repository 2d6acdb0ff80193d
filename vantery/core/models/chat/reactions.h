#pragma once

// The reactions of a timeline: an immutable index, chips and the two forms of a reaction's emoji.

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/reaction.h"

namespace vantery {

class AppFormats;

// A backend "reactions" row; throws std::invalid_argument when a required text is missing.
Reaction reactionFromRow(const QJsonObject &row);

// Immutable. Every change gives a new index (or this very index when nothing changes); message
// lists that a change does not touch are shared between the old and the new index.
class ReactionIndex {
public:
    ReactionIndex();
    static const ReactionIndex &empty();

    // Every reaction, in insertion order.
    QList<Reaction> byId() const;
    std::optional<Reaction> reaction(const QString &id) const;
    // Message id -> that message's reactions (never an empty list).
    const QHash<QString, QList<Reaction>> &byMessage() const;

    ReactionIndex upsertAll(const QList<Reaction> &reactions) const;
    ReactionIndex remove(const QString &reactionId) const;
    ReactionIndex replaceFor(const QSet<QString> &messageIds, const QList<Reaction> &reactions) const;
    ReactionIndex clearMessage(const QString &messageId) const;
    const QList<Reaction> &forMessage(const QString &messageId) const;
    // The viewer's own (not an app's) reaction with this pick.
    std::optional<Reaction> find(const QString &messageId, const QString &me, const QString &pick) const;

    // The same data, not only equal data.
    bool isSameAs(const ReactionIndex &other) const { return d == other.d; }

private:
    struct Data {
        QStringList order;
        QHash<QString, Reaction> byId;
        QHash<QString, QList<Reaction>> byMessage;
    };
    explicit ReactionIndex(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    static void rebuildByMessage(Data &data);
    std::shared_ptr<const Data> d;
};

struct ReactionGroup {
    QString emoji;
    std::optional<QString> customEmojiId;
    QStringList userIds;
    QStringList appIds;
    bool mine = false;

    QString pick() const;
    friend bool operator==(const ReactionGroup &, const ReactionGroup &) = default;
};

QList<ReactionGroup> groupReactions(const QList<Reaction> &reactions, const QString &me);
// Up to three names, then "N others"; each name isolated so it cannot reorder the line.
QString describeReactors(const AppFormats &formats, const QStringList &names);

// "[:" name ":](emoji:" id ")".
QString customEmojiToken(const QString &name, const QString &id);
struct CustomEmojiToken {
    QString id;
    QString name;
};
// The text must be exactly one custom emoji token.
std::optional<CustomEmojiToken> parseCustomEmojiToken(const QString &text);

QString reactionPick(const QString &emoji, const std::optional<QString> &customEmojiId);
struct ReactionPick {
    std::optional<QString> customEmojiId;
    QString emoji;
    friend bool operator==(const ReactionPick &, const ReactionPick &) = default;
};
ReactionPick parseReactionPick(const QString &pick,
                               const std::function<std::optional<QString>(const QString &)> &currentName = {});

}  // namespace vantery
