/*
 * Refuses reactions in two ways: one new row by its emoji and by how many the member already has
 * on the message, and a whole request by its number of rows. Both throw the error as the database
 * would word it.
 */
#include "tests/support/stand_in_backend/reaction_rules.h"

#include "tests/support/stand_in_backend/world.h"
#include "vantery/core/models/emoji/emoji_text.h"

namespace vantery::test {

void checkNewReaction(const World &world, const QString &userId, const QJsonObject &row) {
    const QJsonValue emoji = row.value(QLatin1String("emoji"));
    if (!emoji.isString() || !isReactionEmoji(emoji.toString())) {
        throw PgError(
            400, QStringLiteral("23514"),
            QStringLiteral("new row for relation \"reactions\" violates check constraint \"reactions_emoji_check\""));
    }
    const QString message = row.value(QLatin1String("message_id")).toString();
    qsizetype kept = 0;
    for (const QJsonObject &r : world.rows(QStringLiteral("reactions"))) {
        if (r.value(QLatin1String("message_id")).toString() == message &&
            r.value(QLatin1String("user_id")).toString() == userId)
            ++kept;
    }
    // The new row is not among those counted, so a member already at the bound is refused and one
    // below it may add another.
    if (kept >= kReactionsPerMemberOnMessage) {
        throw PgError(
            400, QStringLiteral("23514"),
            QStringLiteral("a member keeps at most %1 reactions on a message").arg(kReactionsPerMemberOnMessage));
    }
}

void checkReactionsInRequest(const QString &table, qsizetype rows) {
    // Exactly the bound still passes, and other tables are not limited here.
    if (table == QLatin1String("reactions") && rows > kReactionsPerRequest) {
        throw PgError(413, QStringLiteral("54000"),
                      QStringLiteral("the request is past its bound of %1 reactions").arg(kReactionsPerRequest));
    }
}

}  // namespace vantery::test
