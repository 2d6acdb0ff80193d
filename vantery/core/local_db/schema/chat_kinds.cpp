/*
 * Builds the list of kinds and its SQL form once, on first use, and derives the SQL from the list
 * so that the two agree.
 */
#include "vantery/core/local_db/schema/chat_kinds.h"

namespace vantery::local_db {

const QStringList &chatKinds() {
    static const QStringList kinds{QStringLiteral("text"), QStringLiteral("system"), QStringLiteral("call"),
                                   QStringLiteral("meeting"), QStringLiteral("thread_broadcast")};
    return kinds;
}

const QString &chatKindsSql() {
    static const QString sql = [] {
        QStringList quoted;
        for (const QString &kind : chatKinds()) {
            // Quotes are added without escaping, so a kind must not contain an apostrophe.
            quoted << QLatin1Char('\'') + kind + QLatin1Char('\'');
        }
        return QLatin1Char('(') + quoted.join(QStringLiteral(", ")) + QLatin1Char(')');
    }();
    return sql;
}

bool kindShownInChat(const QString &kind) { return chatKinds().contains(kind); }

}  // namespace vantery::local_db
