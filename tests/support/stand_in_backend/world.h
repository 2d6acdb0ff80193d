#pragma once

// The state of the stateful stand-in backend: tables of JSON rows, user accounts, and a
// change log with monotonic ids that sync_pull and realtime read. Every write stamps
// updated_at (microseconds, strictly increasing) and appends to the log; deletes are
// logged with the row as it was. Row visibility follows organisation and conversation
// membership, as row level security would.

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <exception>
#include <functional>
#include <optional>
#include <source_location>

#include "tests/support/stand_in_backend/input_bounds.h"

namespace vantery::test {

// An error as PostgREST sends it: HTTP status plus {"code","message","details","hint"}.
struct PgError : std::exception {
    int status = 400;
    QString code;
    QString message;
    QJsonValue details;
    QJsonValue hint;

    PgError(int status_, QString code_, QString message_, QJsonValue details_ = QJsonValue::Null,
            QJsonValue hint_ = QJsonValue::Null);
    // "stand-in backend error <code>: <message>", for a test that meets one unawares.
    const char *what() const noexcept override { return _what.constData(); }
    QJsonObject body() const;

private:
    QByteArray _what;
};

struct Change {
    qint64 id = 0;
    QString table;
    QString rowId;
    QString type;  // "INSERT", "UPDATE" or "DELETE"
    QString orgId;
    QJsonObject record;     // the row after the write (none for a delete)
    QJsonObject oldRecord;  // the row before it (none for an insert)
    qint64 at = 0;          // commit time, microseconds
    qsizetype bytes = 0;    // what it keeps, as its JSON would take
};

struct Factor {
    QString id;
    QString type = QStringLiteral("totp");
    QString status = QStringLiteral("unverified");
    QString secret;  // base32
    QString friendlyName;
    QString createdAt;
};

struct UserAccount {
    QString id;
    QString email;
    QString password;
    QJsonObject userMetadata;
    QList<Factor> factors;
    QString createdAt;

    bool hasVerifiedFactor() const;
};

class World {
public:
    World();

    // Time in microseconds since the epoch; strictly increasing per call of stamp().
    void setClock(std::function<qint64()> nowMicros) { _clock = std::move(nowMicros); }
    qint64 nowMicros() const { return _clock(); }
    // How long a joined call member may go without a heartbeat before the service counts them
    // gone; the program's --call-silence sets it.
    qint64 callSilenceMicros = 90LL * 1000 * 1000;
    qint64 stamp();
    static QString timestampText(qint64 micros);
    static std::optional<qint64> parseTimestamp(const QString &text);
    static QString newId();

    // Loads {"users":[{id,email,password,...}], "tables":{"<table>":[rows]}}; seeding is not logged.
    // With "times_relative_to" (a time), every "..._at" and "..._until" time of the rows moves
    // by the distance from that time to now.
    void seed(const QJsonObject &json);
    // The tables, accounts and change log as JSON, and back in place of what is here, so that
    // a restarted server goes on where it stopped (its clients' cursors stay valid).
    QJsonObject state() const;
    void restore(const QJsonObject &state);

    // Tables. Known tables exist empty; rows are kept in insertion order. The view
    // "org_member_profiles" (read only) joins memberships, profiles and sign-in addresses.
    bool hasTable(const QString &table) const;
    // The stored tables, views aside.
    QStringList tableNames() const { return _tables.keys(); }
    // Every row handed out below (and every row an index is built from) is charged to the
    // request in flight as one visit, named by the function that asked (see Visits); a lookup of
    // one row by its key (row(), a membership by its pair) is not: its repetition is bounded by
    // the walk or the input that drives it, which are.
    QList<QJsonObject> rows(const QString &table, std::source_location at = std::source_location::current()) const;
    std::optional<QJsonObject> row(const QString &table, const QString &id,
                                   std::source_location at = std::source_location::current()) const;
    std::optional<QJsonObject> findRow(const QString &table, const QJsonObject &match,
                                       std::source_location at = std::source_location::current()) const;
    // The rows of a stored table that may hold `value` in `column`: those holding it as text and
    // those holding a number, a truth value, an array or an object there (compared by the
    // caller's own rules), in insertion order; none for a view. A superset: the caller keeps its
    // own test of each. Looked up by index, built on first use; an insert extends it, any other
    // write to the table forgets it.
    std::optional<QList<QJsonObject>> rowsHolding(const QString &table, const QString &column, const QString &value,
                                                  std::source_location at = std::source_location::current()) const;
    // The rows of a stored table whose array in `column` holds `value`: as a text element, or,
    // with `field`, as an object element whose `field` is that text. A superset as above (a row
    // rewritten keeps its old places until the table's next insert or delete), in insertion
    // order, by an index kept like rowsHolding()'s.
    QList<QJsonObject> rowsContaining(const QString &table, const QString &column, const QString &value,
                                      const QString &field = {},
                                      std::source_location at = std::source_location::current()) const;
    // Rows of a table by a group and a number in it (a project's items by their number, a
    // project's releases by their folded name under number 0), kept through every write and built
    // on first use: numbering and name checks read one group's entry, not the table.
    struct Grouping {
        QString name;  // the index's own, one for each grouping
        QString table;
        QString (*group)(const QJsonObject &row);  // empty: the row is in no group
        qint64 (*number)(const QJsonObject &row);
    };
    // The ids of the rows of `group` numbered `number`, and the largest number of `group` (0 for none).
    QStringList numbered(const Grouping &grouping, const QString &group, qint64 number) const;
    qint64 largestNumber(const Grouping &grouping, const QString &group) const;
    // Writes check the primary key and unique keys (23505), the id columns' types (22P02) and
    // references (23503, checkIdColumns) and the texts' lengths (23514, column_limits.h);
    // `pastLengthChecks` writes a row as an older service left it (an empty id is refused even so).
    QJsonObject insert(const QString &table, QJsonObject row, bool pastLengthChecks = false);
    QJsonObject update(const QString &table, const QString &id, const QJsonObject &patch,
                       bool pastLengthChecks = false);
    void remove(const QString &table, const QString &id);
    // What a table keeps of one member or one project (input_bounds.h's row caps), for every
    // writer that takes the bounded write: REST, procedures and imports alike. `old` is the row an
    // update rewrites (none for an insert): only a column it changes adds to what is kept.
    void checkRowCaps(const QString &table, const QJsonObject &row, const QJsonObject *old) const;
    // How many rows of `table` hold `value` in `column`: read off the column's index, counted row by
    // row only once that reaches `atLeast`.
    qsizetype heldCount(const QString &table, const QString &column, const QString &value, qsizetype atLeast) const;
    // Unique key columns of a table (each list one key), the primary key "id" first.
    QList<QStringList> uniqueKeys(const QString &table) const;

    // The rows the request in flight visits: every row the world hands out, whoever asks (a
    // table walk, an index read, a membership list, the rows an index is built from). Past bounds::kRowVisits the request stops (413 54000) wherever it is, naming the
    // function that asked and its table, so that no procedure, trigger or hook walks unseen.
    // One scope is one request (nested scopes count with the outer one); outside any scope
    // (the server's own timers, a test's setup) nothing is counted.
    class Visits {
    public:
        explicit Visits(const World &world);
        ~Visits();
        Visits(const Visits &) = delete;
        Visits &operator=(const Visits &) = delete;
        qint64 visited() const { return _world._visited; }

    private:
        const World &_world;
    };
    // The function and table that passed the bound last, for the request log.
    QString lastOverrun() const { return _overrun; }

    // The change log.
    const QList<Change> &changes() const { return _changes; }
    qint64 head() const { return _changes.isEmpty() ? _logBase : _changes.last().id; }
    // The log keeps the newest changes within a bound, as the service's does: a cursor from
    // before `logStart()` has lost changes and is answered with a reset.
    qint64 logStart() const { return _logStart; }
    static constexpr qsizetype kLogBytes = qsizetype(64) << 20;
    static constexpr qsizetype kLogChanges = 250'000;
    qsizetype logBytes() const { return _logBytes; }
    // Called after each committed write, in order (inside a transaction: when it commits).
    void onCommit(std::function<void(const Change &)> listener) { _listeners.append(std::move(listener)); }
    // Called once every change of a write (or of a transaction) has reached the commit
    // listeners: what depends on the state the whole write left runs here.
    void onSettled(std::function<void()> listener) { _settled.append(std::move(listener)); }

    // Every secret's wrong guesses, whoever compares it.
    SecretGuesses &secretGuesses() { return _secretGuesses; }

    // All writes of one request or procedure: kept by commit(), undone when the scope
    // ends without it (a failed statement leaves nothing behind, as in Postgres). Nests.
    class Transaction {
    public:
        explicit Transaction(World &world);
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;
        void commit();

    private:
        World &_world;
        QMap<QString, QList<QJsonObject>> _tables;
        QHash<QString, QHash<QString, int>> _index;
        QHash<QString, int> _holes;
        qsizetype _changes;
        QList<UserAccount> _users;
        bool _done = false;
    };

    // Accounts.
    QList<UserAccount> &users() { return _users; }
    UserAccount *userById(const QString &id);
    bool hasUser(const QString &id) const;
    UserAccount *userByEmail(const QString &email);
    UserAccount &addUser(const QString &email, const QString &password, const QString &id = {});
    void removeUser(const QString &id);

    // Membership.
    // The session a request or a join acts in, for its length: an organisation that requires
    // two-factor sign-in is no membership of its user while the session is below aal2. Every
    // rule (tables, procedures, storage, functions, topics) reads membership through
    // orgMember(), so this one gate closes them all.
    class ActingSession {
    public:
        ActingSession(World &world, const QString &userId, const QString &aal);
        ~ActingSession();
        ActingSession(const ActingSession &) = delete;
        ActingSession &operator=(const ActingSession &) = delete;

    private:
        World &_world;
        QString _before;
    };
    // Whether `orgId` requires two-factor sign-in of `userId` and the acting session lacks it.
    bool closedToSession(const QString &userId, const QString &orgId) const;
    std::optional<QJsonObject> orgMember(const QString &userId, const QString &orgId) const;  // active only
    QString orgRole(const QString &userId, const QString &orgId) const;                       // empty: none
    int activeOwners(const QString &orgId) const;
    bool inConversation(const QString &userId, const QString &conversationId) const;
    // The member rows of one conversation, and one user's row of it (looked up by index).
    QList<QJsonObject> conversationMembers(const QString &conversationId) const;
    std::optional<QJsonObject> conversationMember(const QString &conversationId, const QString &userId) const;
    // The replies to one thread's root, in insertion order (looked up by index).
    QList<QJsonObject> threadReplies(const QString &rootId) const;
    // `add` folded over a conversation's messages, remembered under `key` with `since`: asked
    // again with both the same, it reads only the messages inserted since (any other write to
    // the messages forgets what was remembered). New messages push counts at every insert, and
    // reading the whole conversation each time made a burst quadratic.
    struct Tally {
        int count = 0;
        int marked = 0;
    };
    Tally tally(const QString &conversationId, const QString &key, qint64 since,
                const std::function<void(const QJsonObject &, Tally &)> &add) const;
    bool canSeeConversation(const QString &userId, const QString &conversationId) const;
    // Whether `userId` may read `row` of `table` (an empty user reads nothing).
    bool canRead(const QString &userId, const QString &table, const QJsonObject &row) const;
    QString orgOf(const QString &table, const QJsonObject &row) const;
    // The project a row belongs to: the row itself for "projects", else the one its project_id,
    // its item, its workflow or its sprint names; none for a row of no project. `named` says
    // whether the row names a project (or an item) that is not there.
    std::optional<QJsonObject> projectOf(const QString &table, const QJsonObject &row, bool *named = nullptr) const;

private:
    // The readers of tables whose rule is a rule of its own, of the organisation's, and of a
    // channel's (the row's conversation, else its project's channel).
    bool readsByOwnRule(const QString &userId, const QString &table, const QJsonObject &row) const;
    bool readsAsOrg(const QString &userId, const QString &table, const QJsonObject &row) const;
    bool readsByChannel(const QString &userId, const QString &table, const QJsonObject &row) const;
    QJsonObject commit(const QString &table, const QString &type, const QJsonObject &record, const QJsonObject &old);
    void checkKeys(const QString &table, const QJsonObject &row, const QString &exceptId) const;
    void checkReferences(const QString &table, const QJsonObject &row) const;
    void cascade(const QString &table, const QString &id);
    void fillDerived(const QString &table, QJsonObject &row) const;

    // Membership lookups by index, built on first use after a write to either membership table.
    struct MembershipIndex {
        bool valid = false;
        QHash<QString, int> orgMember;             // user + org -> position in org_members
        QHash<QString, QList<int>> orgsOfUser;     // user -> positions in org_members
        QHash<QString, QList<int>> conversation;   // conversation -> positions in conversation_members
        QHash<QString, int> conversationMember;    // conversation + user -> position
    };
    const MembershipIndex &membership() const;
    // Messages by conversation and by thread root, built on first use after a write to them;
    // an insert extends a built index in place.
    struct MessageIndex {
        bool valid = false;
        QHash<QString, QList<int>> conversation;  // conversation -> positions in messages
        QHash<QString, QList<int>> thread;        // root id -> positions of its replies
        struct Folded {
            qint64 since = 0;
            qsizetype read = 0;  // of the conversation's positions
            Tally tally;
        };
        QHash<QString, Folded> folded;  // conversation + key -> what tally() read
        void add(const QJsonObject &message, int position);
    };
    const MessageIndex &messageIndex() const;
    // Positions of a table's rows by one column's text, non-text values kept apart; or, with
    // `key`, by the text of a unique key's columns.
    struct ColumnIndex {
        QString column;
        QStringList key;
        QHash<QString, QList<int>> text;
        QList<int> other;
        bool elements = false;  // by the texts an array holds (or its objects' `field`)
        QString field;
        void add(const QJsonObject &row, int position);
        // The texts `row` is found under.
        QStringList elementTexts(const QJsonObject &row) const;
    };
    using TableIndexes = QHash<QString, ColumnIndex>;  // by its column, or its key's columns
    // The index `name` of a table's stored rows, made like `empty` and built on first use.
    ColumnIndex &indexOf(TableIndexes &indexes, const QString &table, const QList<QJsonObject> &rows,
                         const QString &name, ColumnIndex empty, const std::source_location &at) const;
    // Puts back a table's indexes that a write took out, with the row it inserted at `position`.
    static void extend(QHash<QString, TableIndexes> &all, const QString &table, TableIndexes indexes,
                       const QJsonObject &row, int position);
    // A row rewritten in place at `position`: its place joins the lists of the values it now holds
    // (the lists of those it held keep it, which the readers' own test of each row passes over).
    void reindex(const QString &table, const QJsonObject &old, const QJsonObject &row, int position);
    // A removed row leaves a hole (an empty object) at its place, so that no position behind it
    // moves while a write goes on; the holes are closed once, when the outermost write ends
    // (closing them at each removal made a bulk delete quadratic).
    void closeHoles();
    // The rows whose unique `key` reads as `text`.
    QList<QJsonObject> rowsWithKey(const QString &table, const QStringList &key, const QString &text) const;
    struct GroupIndex {
        Grouping grouping;
        QHash<QString, QMap<qint64, QStringList>> ids;  // group -> number -> ids
        void add(const QJsonObject &row);
        void drop(const QJsonObject &row);
    };
    const GroupIndex &groupIndex(const Grouping &grouping) const;
    // A write's row as it was (empty for an insert) and as it is (empty for a delete).
    void regroup(const QString &table, const QJsonObject &old, const QJsonObject &row);
    mutable QHash<QString, GroupIndex> _groups;     // by the grouping's name
    // heldCount()'s rows counted one by one, by table, until the table's next write.
    mutable QHash<QString, QHash<QString, qsizetype>> _counted;
    mutable QHash<QString, TableIndexes> _columns;  // table -> column -> index
    mutable QHash<QString, TableIndexes> _keys;     // table -> key's columns -> index
    QList<QJsonObject> messagesAt(const QList<int> &positions) const;
    void touched(const QString &table) {
        if (table == QLatin1String("org_members") || table == QLatin1String("conversation_members")) {
            _membership.valid = false;
        }
        if (table == QLatin1String("messages")) {
            _messages.valid = false;
        }
        _columns.remove(table);
        _keys.remove(table);
        _counted.remove(table);
    }
    void forgetIndexes() {
        _groups.clear();
        _membership.valid = false;
        _messages.valid = false;
        _columns.clear();
        _keys.clear();
        _counted.clear();
    }

    // One visit of `rows` rows of `table` for the request in flight.
    void visit(const QString &table, qsizetype rows, const std::source_location &at) const {
        if (_visiting > 0 && (_visited += rows) > bounds::kRowVisits) overrun(table, at);
    }
    [[noreturn]] void overrun(const QString &table, const std::source_location &at) const;
    mutable int _visiting = 0;
    mutable qint64 _visited = 0;
    mutable QString _overrun;

    std::function<qint64()> _clock;
    QString _belowAal2;  // the user of the acting session when it is below aal2
    qint64 _lastStamp = 0;
    qint64 _logBase = 0;
    qint64 _logStart = 0;
    qsizetype _logBytes = 0;
    void boundLog();
    static qsizetype changeBytes(const Change &c);
    QMap<QString, QList<QJsonObject>> _tables;
    QHash<QString, QHash<QString, int>> _index;  // table -> id -> position
    QHash<QString, int> _holes;                  // table -> removed rows not yet closed up
    int _removals = 0;                           // removals under way (a cascade nests them)
    QList<Change> _changes;
    QList<std::function<void(const Change &)>> _listeners;
    QList<std::function<void()>> _settled;
    int _depth = 0;
    QList<Change> _unannounced;
    QList<UserAccount> _users;
    mutable MembershipIndex _membership;
    mutable MessageIndex _messages;
    SecretGuesses _secretGuesses;
};

}  // namespace vantery::test
