#pragma once

// A small PostgREST: select lists with aliases and embeds, eq/neq/gt/gte/lt/lte/like/ilike/
// is/in filters (with not.), or=/and= logic trees, order with nulls first/last, limit and
// offset, Prefer return/resolution/count, upsert on_conflict, single-object answers, and
// errors in PostgREST's shape. Rows a caller may not read are invisible, as under row
// level security.

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "tests/support/stand_in_backend/auth.h"
#include "tests/support/stand_in_backend/stand_in_backend.h"
#include "tests/support/stand_in_backend/table_rules.h"

namespace vantery::test {

class World;

struct SelectItem {
    QString alias;   // key in the answer
    QString column;  // column, or the embedded table
    QString hint;    // "!fkey" of an embed
    bool star = false;
    bool embed = false;
    QList<SelectItem> children;
};

// The items of an in.(…) or cs.{…} filter, read once when the filter is parsed: each row is
// looked up in them, not compared with every item (a list of 30,000 split again for each of
// 10,000 rows held the stand-in for 47 s).
struct FilterList {
    QStringList items;  // unquoted
    QSet<QString> texts;
    QSet<qint64> integers;  // the items that read as integers
    QSet<qint64> times;     // the other items that read as times
    QSet<double> numbers;   // the items that read as numbers
    bool anyTrue = false;   // an item "true"
    bool anyOther = false;  // an item that is not "true" (a false for a truth value)
};

// A comparison's value, read once when the filter is parsed (as a number, an integer, a time),
// not again for each row it is compared with.
struct FilterValue {
    QString text;  // unquoted
    bool number = false;
    double d = 0;
    bool integer = false;
    qint64 n = 0;
    std::optional<qint64> time;
};

// A like or ilike pattern, read once when the filter is parsed: its pieces between wildcards
// (folded for ilike), and for each piece without '_' its prefix table, so that each row's value
// is searched in time linear in its length. A piece with '_' is tried position by position: its
// character comparisons are counted against the request's row tests (RequestCost::compared).
struct LikePattern {
    bool caseless = false;
    QList<QString> pieces;
    QList<QList<qsizetype>> prefixes;  // empty for a piece holding '_'
    qsizetype fixed = 0;               // the characters of all pieces together
};
std::shared_ptr<const LikePattern> readLike(const QString &pattern, bool caseless);

// What the request being answered has spent of its bounds (input_bounds.h): every path that
// reads rows, tests them or builds the answer counts here first.
struct RequestCost {
    qint64 objects = 0;
    qint64 bytes = 0;
    qint64 examined = 0;
    qint64 tests = 0;
    qint64 items = 0;
    qint64 comparisons = 0;
    void examine(qint64 rows);
    // `rows` each tested against `tests` predicates (a read, a filter, an order's keys).
    void test(qint64 rows, qint64 tests);
    // Characters a pattern's piece was compared with: bounds::kComparisonsPerTest of them are a test.
    void compared(qint64 characters);
    void list(qint64 items);
    void build(const QJsonObject &object);
};

struct Condition {
    enum class Kind { Leaf, And, Or };
    Kind kind = Kind::Leaf;
    bool negate = false;
    QString column;
    QString op;
    QString value;
    QList<Condition> children;
    std::shared_ptr<const FilterList> list;       // a leaf's in. or cs. list, when well formed
    std::shared_ptr<const FilterValue> compared;  // a leaf's eq., lt., ... value
    std::shared_ptr<const LikePattern> like;      // a leaf's like. or ilike. pattern
};

QList<SelectItem> parseSelect(const QString &text);
// "col.op.value" (logic tree leaf) or, with `column` given, "op.value" (query parameter).
Condition parseCondition(const QString &text, const QString &column = {});
// "(a.eq.1,and(b.lt.2,c.is.null))" under "or" or "and".
Condition parseLogic(const QString &kind, const QString &tree);
bool matches(const Condition &condition, const QJsonObject &row);
// The leaves of a filter: what each row it reads is tested against.
qint64 predicates(const Condition &condition);
// The rows of `table` that may pass `where`, read through an index by one of its top-level
// equalities (the caller still tests each); none when every row is to be read.
std::optional<QList<QJsonObject>> rowsOfEquality(const World &world, const QString &table, const Condition &where);
// Orders rows by an order parameter ("a.desc.nullsfirst,b").
void orderRows(QList<QJsonObject> &rows, const QString &order);

class Rest {
public:
    explicit Rest(World &world) : _world(world) {}

    // A request below /rest/v1/ other than rpc.
    // One request runs in one transaction: a failing row undoes the rows before it.
    StandInReply handle(const StandInRequest &request, const Caller &caller);

    // `row` of `table` shaped by a select list, embeds resolved for `caller`.
    QJsonObject project(const QString &table, const QJsonObject &row, const QList<SelectItem> &items,
                        const Caller &caller) const;
    bool readable(const Caller &caller, const QString &table, const QJsonObject &row) const;
    // At most this many rows per read, as the server's row cap (0: none); a longer read is cut.
    void setMaxRows(int rows) { _maxRows = rows; }
    // The chat limits the message checks of the table path share with the procedures.
    void setChatSettings(const ChatSettings *chat) { _chat = chat; }

private:
    StandInReply run(const StandInRequest &request, const Caller &caller);
    QList<QJsonObject> embedded(const QString &parent, const QJsonObject &row, const SelectItem &item,
                                const Caller &caller, bool *toOne) const;
    // `stored` is a row already on the server, met by the policy's USING part: its columns' types
    // are not checked again, so a row an older service let in can still be mended or deleted.
    void checkWrite(const Caller &caller, const QString &table, QJsonObject &row, WriteOp op, bool stored = false) const;
    // One row's update, by PATCH or by an upsert that met it: the update policy's USING part
    // against `old` (a row outside it is not matched: none; with `outsideRefused`, 403) and its
    // WITH CHECK part, the column rules and the triggers against the new row.
    std::optional<QJsonObject> updateRow(const Caller &caller, const QString &table, const QJsonObject &old,
                                         const QJsonObject &patch, bool outsideRefused);
    void checkRowOrg(const Caller &caller, const QString &table, const QJsonObject &row) const;
    // A member keeps at most kRowsPerMember rows in a table (those naming them as owner or
    // author): `adding` more is refused before any is written.
    void checkMemberRowsKept(const Caller &caller, const QString &table, qsizetype adding) const;
    // What only a new row is held to: no post, edit or reaction in an archived channel.
    void checkNewChatRow(const Caller &caller, const QString &table, const QJsonObject &row) const;

    World &_world;
    int _maxRows = 0;
    const ChatSettings *_chat = nullptr;
    // Filters on embeds of the request being answered ("replies.deleted_at=is.null"): an embed
    // without "!inner" keeps only its matching rows.
    mutable QList<QPair<QString, Condition>> _embedFilters;
    // The rows of `table` the caller reads that pass `where`: the one way a request reads a
    // table, so that its cost is counted (and refused past its bound) before the rows are read.
    QList<QJsonObject> readRows(const Caller &caller, const QString &table, const Condition &where) const;
    mutable RequestCost _budget;
};

}  // namespace vantery::test
