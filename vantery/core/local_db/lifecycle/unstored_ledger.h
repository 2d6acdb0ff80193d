#pragma once

// How many writes of each kind a full disk kept in memory only, written to a small file in the
// local data folder whose blocks are taken when the app starts: rewriting it in place needs no
// new space, so a full disk cannot refuse it, and an app killed meanwhile leaves it behind for
// the next start to tell the user what was lost. Only counts go there, never the texts: the
// databases are encrypted, this file is not.

#include <QtCore/QList>
#include <QtCore/QString>

namespace vantery::local_db {

class UnstoredLedger {
public:
    // Opens (or makes) the ledger in `folder`, reads what an earlier run left and clears it.
    explicit UnstoredLedger(const QString &folder);
    ~UnstoredLedger();
    UnstoredLedger(const UnstoredLedger &) = delete;
    UnstoredLedger &operator=(const UnstoredLedger &) = delete;

    bool isOpen() const { return _fd >= 0; }
    // The counts by UnstoredKind that an earlier run left unstored when it ended; all zero when
    // it ended with none, or quit having been warned.
    const QList<int> &leftByEarlierRun() const { return _earlier; }
    // Writes the counts in place.
    void write(const QList<int> &counts);

    static constexpr int kBytes = 64;

private:
    int _fd = -1;
    QList<int> _earlier;
};

// Opens the ledger for this process and keeps it following the process's unstored writes.
// Gives what an earlier run left.
QList<int> followUnstoredWrites(const QString &folder);
// What the earlier run left, as followUnstoredWrites found it (all zero before it ran).
QList<int> unstoredByEarlierRun();
// A quit the user confirmed knowing what is lost: the next start says nothing of it.
void forgetUnstoredOnQuit();

}  // namespace vantery::local_db
