#pragma once

// Who may read and write each table, written once: the REST reads, inserts, updates (an upsert
// that meets a row is one) and deletes, the realtime change frames and topic joins, and the
// procedures that read for their caller all go by it, and the stand-in's own tests walk it. A
// table with no rule here is nobody's. A table a procedure fills is the service's: a member
// reaches it only through that procedure, which writes as the service. Columns the service keeps
// are not a member's to set.

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

namespace vantery::test {

class World;
struct ChatSettings;

enum class WriteOp { Insert, Update, Delete };

// Who reads a table's rows through the REST API and hears their changes.
enum class Reader {
    Service,  // nobody: its rows are read through the service's procedures only
    Owner,    // the user the owner column names
    Org,      // the members of the row's organisation (guests: the few tables open to them)
    // Those who see the row's conversation (its own, or its message's), else the channel of its
    // project (its own, its item's, its workflow's or its sprint's); a row of neither is the
    // organisation's
    Channel,
    Admins,   // the owners and admins of the row's organisation
    Own,      // a rule of its own in World::canRead (calls, files, profiles, memberships, views)
};

enum class Writer {
    Member,        // a reader of the row, under the table's row checks
    Owner,         // the user the owner column names, under the row checks
    ProjectAdmin,  // an admin of the row's project, or an owner or admin of the organisation
    OrgAdmin,      // an owner or admin of the row's organisation
    Service,       // the service only: its procedures, triggers and its own key
};

struct TableRule {
    Reader read = Reader::Service;
    Writer insert = Writer::Service;
    Writer update = Writer::Service;
    Writer remove = Writer::Service;
    // Set by the service alone: a member's insert leaves them unset (or at their default), a
    // member's update leaves them as they are.
    QStringList serviceColumns;
    // The column naming the user whose row it is (Reader::Owner, Writer::Owner).
    QString ownerColumn;
    // Who wrote the row, stamped by the service with the writer on a member's insert and kept
    // on an update ("created_at" is the service's on every table).
    QStringList authorColumns;

    Writer of(WriteOp op) const {
        return op == WriteOp::Insert ? insert : op == WriteOp::Update ? update : remove;
    }
};

// The declared rule of `table`, or none: an undeclared table is refused on every verb.
const TableRule *findTableRule(const QString &table);
// The rule of `table`; an undeclared table reads as one nobody but the service reads or writes.
const TableRule &tableRule(const QString &table);
// Every table and view with a declared rule, sorted.
QStringList declaredTables();
// Tables no member writes on any verb, for the walks over the rules.
QStringList declaredServiceTables();

// The columns of `table` naming the member whose row it is (its owner, its authors, and the usual
// user columns): a member keeps at most bounds::kRowsPerMember rows under each.
QStringList memberRowColumns(const QString &table);

// A member's insert as the service stamps it: "created_at" the time of the write and the author
// columns the writer, whatever the row said; an update keeps both as they were.
void stampMemberRow(const World &world, const QString &table, const QString &userId, WriteOp op,
                    const std::optional<QJsonObject> &old, QJsonObject &row);

// The rows that make a user a member of something (an organisation, a channel, a project's
// admins, a call, an item's watchers) or that are the user's own state, as (table, column naming
// the user): an account's deletion removes every one of them. The stand-in's test walks the tables
// for any other that names its rows' members.
const QList<QPair<QString, QString>> &accountRows();

// The message kinds a member sends; the others ("system", "meeting", "call", ...) come from the
// service's procedures.
bool memberMessageKind(const QString &kind);

// A member's row points only at rows its writer may read, whatever the column names: a message,
// thread root, conversation, project, item, page, call or file of a place they do not see is
// not theirs to name, a user named is of the row's organisation, and a quote is of a message of
// the row's own conversation. An id column no declaration names is refused. Throws PgError.
void checkMemberReferences(const World &world, const QString &userId, const QString &table, WriteOp op,
                           const std::optional<QJsonObject> &old, const QJsonObject &row);

// The rows a member's row names (every declared column naming a row of a table) are rows its
// writer may read: one out of sight is answered as one that is not there (409 23503), before any
// rule of the row itself could tell it apart. Only the columns an update changes are read.
void checkNamedRowsSeen(const World &world, const QString &userId, const QString &table, const QJsonObject *old,
                        const QJsonObject &row);

// Whether `column` (ending in "_id" or "_ids") is declared for what it names.
bool declaredIdColumn(const QString &column);

// The refusal of a reference to a row that is not there, or one its writer may not see (alike).
struct PgError;
PgError missingReference(const QString &table, const QString &column, const QString &id, const QString &target);
// Every declared id column's name.
QStringList declaredIdColumns();
// Whether `text` reads as a uuid, as the service's uuid type takes one.
bool uuidText(const QString &text);
// The columns of `table` the service types as uuids: "id" (unless the table keys its rows
// otherwise) and every declared id column that names a row, a user or an organisation; with the
// table each single one names (empty for a user, who is an account) in `references`.
bool uuidColumn(const QString &table, const QString &column, QString *references = nullptr);
// The id columns of a write, for every writer: a uuid column holds a uuid (400 22P02) and one
// that names a row of a table names a row that is there (409 23503). An update (`old`, the row
// before it) is checked in the columns it changes. Throws PgError.
void checkIdColumns(const World &world, const QString &table, const QJsonObject &row, const QJsonObject *old);

// The service's columns of `table` in a member's row: an insert leaves them unset or at their
// default (as the member sent it), an update as they were. Throws PgError.
void checkServiceColumns(const QString &table, WriteOp op, const std::optional<QJsonObject> &old, const QJsonObject &row);

// A member's write of `row` (the whole new row; `old`, the row before, for an update), held to
// the checks the service's constraints, column types and column privileges make. Throws PgError.
void checkMemberRow(const World &world, const ChatSettings *chat, const QString &table, WriteOp op,
                    const std::optional<QJsonObject> &old, QJsonObject &row);

}  // namespace vantery::test
