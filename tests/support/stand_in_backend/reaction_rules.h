#pragma once

// What a member may react with, and how much: the reactions table's own rules.

#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace vantery::test {

class World;

// Rows of reactions one request may add, refused whole past it.
inline constexpr qsizetype kReactionsPerRequest = 20;
// Reactions one member keeps on one message.
inline constexpr qsizetype kReactionsPerMemberOnMessage = 50;

// A member's new reaction: an emoji or a custom emoji's name between colons, and within the
// member's bound on the message. Throws PgError otherwise.
void checkNewReaction(const World &world, const QString &userId, const QJsonObject &row);
// A request that adds more reactions than its bound is refused before the first is written.
void checkReactionsInRequest(const QString &table, qsizetype rows);

}  // namespace vantery::test
