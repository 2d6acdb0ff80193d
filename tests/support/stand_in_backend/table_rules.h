#pragma once

// Who may write each table through the REST API, written once: the insert, update (an upsert
// that meets a row is one), and delete paths all read it, and the stand-in's own tests walk it.
// A table a procedure fills is the service's: a member reaches it only through that procedure,
// which writes as the service. Columns the service keeps are not a member's to set.

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

namespace vantery::test {

class World;
struct ChatSettings;

enum class WriteOp { Insert, Update, Delete };

enum class Writer {
    Member,   // a member, under the table's row checks
    Service,  // the service only: its procedures, triggers and its own key
};

struct TableRule {
    Writer insert = Writer::Member;
    Writer update = Writer::Member;
    Writer remove = Writer::Member;
    // Set by the service alone: a member's insert leaves them unset (or at their default), a
    // member's update leaves them as they are.
    QStringList serviceColumns;
    // Rows that are their owner's alone (a user's own profile): the column naming the owner.
    QString ownerColumn;

    Writer of(WriteOp op) const {
        return op == WriteOp::Insert ? insert : op == WriteOp::Update ? update : remove;
    }
};

// The rule of `table` (a table none is declared for is written by members under the row checks).
const TableRule &tableRule(const QString &table);
// Tables with at least one operation a member may try, for the walks over the rules.
QStringList declaredServiceTables();

// The message kinds a member sends; the others ("system", "meeting", "call", ...) come from the
// service's procedures.
bool memberMessageKind(const QString &kind);

// A member's write of `row` (the whole new row; `old`, the row before, for an update), held to
// the checks the service's constraints, column types and column privileges make. Throws PgError.
void checkMemberRow(const World &world, const ChatSettings *chat, const QString &table, WriteOp op,
                    const std::optional<QJsonObject> &old, QJsonObject &row);

}  // namespace vantery::test
