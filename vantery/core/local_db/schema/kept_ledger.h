#pragma once

// The one ledger of what the device keeps for an account and nowhere else: the queued writes, the
// drafts of every kind, the edits typed and not confirmed, the page and description edits, and the
// account's kept fields. Every question that may let a copy go (a sign-out, another account's
// sign-in, leaving a channel, the organisation gone, the service ending the session) counts
// through it, and every wipe deletes only what it declares or what it says holds nothing typed.
// tools/kept_ledger checks that every table of the device that is no mirror of the service is
// declared here, with its kind or with why it holds nothing of the user's.

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <array>
#include <optional>

#include "vantery/core/local_db/query_executor.h"

namespace vantery::local_db {

// The kinds a person knows them by.
enum class KeptKind { message, messageEdit, draft, reply, pageEdit, descriptionEdit, field, other };
inline constexpr int kKeptKinds = 8;

// One row of the ledger: the rows of `table` matching `where` are of `kind`. `conversation` names
// the column that says which conversation a row is of (empty when none does). A row `onAccount`
// also reaches the account by itself (a conversation's own draft): it is lost only with the
// conversation, not with the device's copy.
struct KeptRows {
    const char *table;
    KeptKind kind;
    const char *where;
    const char *conversation;
    bool onAccount = false;
};

// A table of the device that holds nothing a person would miss, with why.
struct UnkeptTable {
    const char *table;
    const char *why;
};

const QList<KeptRows> &keptRows();
const QList<UnkeptTable> &unkeptTables();
// The tables whose rows exist nowhere but on this device (the ledger's, and the bytes of the
// queued writes): a schema rebuild keeps them, a move between memory and disk carries them.
const QStringList &deviceOnlyTableNames();

// The account preferences that hold typed text, by kind: the device keeps them for the account's
// return, and another account's sign-in removes them.
struct KeptPref {
    const char *name;
    KeptKind kind;
};
const QList<KeptPref> &keptPrefs();

struct KeptCounts {
    std::array<int, kKeptKinds> n{};
    int of(KeptKind k) const { return n[size_t(k)]; }
    int &operator[](KeptKind k) { return n[size_t(k)]; }
    int total() const;
    bool any() const { return total() > 0; }
    KeptCounts &operator+=(const KeptCounts &other);
};

// One row, one count per kind in KeptKind's order, of what an organisation database of the
// current schema keeps and the account does not have.
QString keptCountSql();

// What one organisation database keeps, by kind; of one conversation when given, and with the
// rows that also reach the account only then (leaving it loses them too). A table an older copy
// lacks counts nothing.
QCoro::Task<KeptCounts> countKeptRows(QueryExecutor &executor, std::optional<QString> conversationId = std::nullopt);

}  // namespace vantery::local_db
