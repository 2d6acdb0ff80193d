#pragma once

#include <QtCore/QString>

namespace vantery::local_db {

// Two common table expressions, `direct` and `protected`, that head a statement: the messages
// a pending write, an outbox entry or a pin needs directly, and with them their thread roots,
// the messages they quote and the roots and quotes of composer drafts. Exclude with
// "id NOT IN (SELECT id FROM protected WHERE id IS NOT NULL)".
inline const QString &protectedMessagesCte() {
    static const QString sql = QStringLiteral(
        "WITH direct(id) AS (\n"
        "  SELECT id FROM messages WHERE local_state <> 'synced'\n"
        "  UNION SELECT entity_id FROM outbox WHERE entity_table = 'messages'\n"
        "  UNION SELECT message_id FROM reactions WHERE local_state <> 'synced'\n"
        "  UNION SELECT r.message_id FROM reactions r\n"
        "    JOIN outbox o ON o.entity_table = 'reactions' AND o.entity_id = r.id\n"
        "  UNION SELECT message_id FROM card_responses WHERE local_state <> 'synced'\n"
        "  UNION SELECT c.message_id FROM card_responses c\n"
        "    JOIN outbox o ON o.entity_table = 'card_responses' AND o.entity_id = c.id\n"
        "  UNION SELECT message_id FROM message_pins\n"
        "),\n"
        "protected(id) AS (\n"
        "  SELECT id FROM direct\n"
        "  UNION SELECT m.parent_id FROM messages m JOIN direct d ON d.id = m.id\n"
        "    WHERE m.parent_id IS NOT NULL\n"
        "  UNION SELECT m.reply_to_id FROM messages m JOIN direct d ON d.id = m.id\n"
        "    WHERE m.reply_to_id IS NOT NULL\n"
        "  UNION SELECT root_id FROM drafts WHERE root_id <> ''\n"
        "  UNION SELECT reply_to_id FROM drafts WHERE reply_to_id IS NOT NULL\n"
        ")\n");
    return sql;
}

inline const QString &notProtected() {
    static const QString sql = QStringLiteral(" NOT IN (SELECT id FROM protected WHERE id IS NOT NULL)");
    return sql;
}

}  // namespace vantery::local_db
