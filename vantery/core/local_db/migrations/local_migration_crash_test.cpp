// Kills a process at random moments while it creates or rebuilds the databases: every reopen
// must succeed and no queued write may be lost. The round count comes from
// VANTERY_MIGRATION_CRASH_ROUNDS (the full run is 100; CTest sets a smaller number).
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <random>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/migrations/migration_test_support.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "tests/support/test_paths.h"

namespace vantery::local_db {
namespace {

using test::await;

// The state of the directory when the child opens it. `create` leaves it empty; `rebuildCopying`
// has an outbox in its current form, whose rows can stay in the file; `rebuildExporting` has the
// older outbox without `created_at`, whose rows have to move to the user database.
enum class Round { create, rebuildCopying, rebuildExporting };
constexpr int kQueued = 40;

// An unset, non-numeric, zero or negative value falls back to the full 100 rounds.
int crashRounds() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("VANTERY_MIGRATION_CRASH_ROUNDS", &ok);
    return ok && n > 0 ? n : 100;
}

void exec(GeneratedDatabase &db, const QString &sql) { await(db.customStatement(sql)); }

// Numbers the rows 1 to `kQueued` explicitly, so that the test knows which seqs to look for later.
// Only the current outbox has `created_at`; with it, row 3 gets 1003.
QString insertQueued(bool withCreatedAt) {
    QStringList values;
    for (int seq = 1; seq <= kQueued; ++seq) {
        values << QStringLiteral("(%1, 'insert', 'messages', 'm%1', '{\"n\":%1}', 'queued'%2)")
                      .arg(seq)
                      .arg(withCreatedAt ? QStringLiteral(", %1").arg(1000 + seq) : QString());
    }
    return QStringLiteral("INSERT INTO outbox (seq, op, entity_table, entity_id, payload, state%1) VALUES ")
               .arg(withCreatedAt ? QStringLiteral(", created_at") : QString()) +
           values.join(QStringLiteral(", "));
}

// Leaves `dir` as the round needs it; gives the seqs of the queued writes.
QSet<qint64> prepare(Round round, const QString &dir) {
    // Nothing is written, so the child creates the files itself. With an empty set the final check
    // for lost writes holds trivially, and the round tests only that the reopen succeeds.
    if (round == Round::create) {
        return {};
    }
    migration_test::DatabasePair pair = migration_test::databasesIn(dir);
    await(migration_test::openBoth(pair));
    // The older table has to be in place before the rows are inserted, as the insert below leaves
    // out `created_at` for this kind.
    if (round == Round::rebuildExporting) {
        exec(*pair.org, QStringLiteral("DROP TABLE outbox"));
        exec(*pair.org, migration_test::kOlderOutboxSql);
    }
    exec(*pair.org, insertQueued(round == Round::rebuildCopying));
    // Enough content that a rebuild takes a while.
    exec(*pair.org, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                                   "INSERT INTO drafts (conversation_id, body, updated_at) "
                                   "SELECT 'c' || i, hex(randomblob(300)), i FROM n"));
    // Any value other than the schema's hash makes the next open rebuild. It is set after this
    // open has made its own check, so the child is the first to meet the mismatch.
    exec(*pair.org, QStringLiteral("PRAGMA application_id = 3"));
    await(migration_test::closeBoth(pair));
    QSet<qint64> queued;
    for (int seq = 1; seq <= kQueued; ++seq) {
        queued.insert(seq);
    }
    return queued;
}

// Runs the child on `dir`, killing it `killAfterMs` after it started (never when negative).
// Gives the milliseconds from start to done, or -1 when it was killed first.
qint64 runChild(const QString &dir, int killAfterMs) {
    QProcess child;
    child.start(vantery::test::besideTest(MIGRATION_CRASH_CHILD), {dir});
    EXPECT_TRUE(child.waitForStarted(10'000));
    // Waits for the child's first line. A child that ended without writing one counts as killed.
    while (!child.canReadLine()) {
        EXPECT_TRUE(child.waitForReadyRead(10'000)) << "the child never started";
        if (child.state() == QProcess::NotRunning && !child.canReadLine()) {
            return -1;
        }
    }
    // The clock starts only after this line, so the time the process needs to launch is part of
    // neither the delay nor the measured duration.
    EXPECT_EQ(child.readLine().trimmed(), QByteArray("started"));
    QElapsedTimer clock;
    clock.start();
    if (killAfterMs >= 0) {
        QThread::msleep(killAfterMs);
        child.kill();  // SIGKILL
    }
    child.waitForFinished(60'000);
    // A kill can come after the work was finished. The output decides: if "done" was written, the
    // round does not count as killed midway.
    const bool done = child.readAll().contains("done");
    if (killAfterMs < 0) {
        EXPECT_TRUE(done) << child.readAllStandardError().constData();
    }
    return done ? clock.elapsed() : -1;
}

TEST(MigrationCrash, AKilledCreateOrRebuildReopensWithEveryQueuedWrite) {
    const int rounds = crashRounds();
    // The fixed seed repeats the same random sequence on every run; the delays still follow the
    // durations measured below.
    std::mt19937 random(20261217);
    const std::vector<Round> kinds{Round::create, Round::rebuildCopying, Round::rebuildExporting};

    // How long an uninterrupted open of each kind takes, to spread the kills over it.
    std::map<Round, qint64> duration;
    for (Round kind : kinds) {
        QTemporaryDir dir;
        prepare(kind, dir.path());
        // At least 1, because a negative duration would give the distribution below an upper bound
        // under its lower bound of 0.
        duration[kind] = std::max<qint64>(1, runChild(dir.path(), -1));
    }

    int killedMidway = 0;
    for (int round = 0; round < rounds; ++round) {
        const Round kind = kinds[round % kinds.size()];
        QTemporaryDir dir;
        const QSet<qint64> queued = prepare(kind, dir.path());
        // Reaches a fifth past the measured duration: 50 ms gives delays from 0 to 60 ms, so kills
        // fall on the end of the open as well as on its start and middle.
        std::uniform_int_distribution<int> delay(0, int(duration[kind] * 6 / 5));
        if (runChild(dir.path(), delay(random)) < 0) {
            ++killedMidway;
        }

        migration_test::DatabasePair pair = migration_test::databasesIn(dir.path());
        try {
            await(migration_test::openBoth(pair));
        } catch (const SqliteException &e) {
            FAIL() << "round " << round << ": the reopen failed: " << e.message.toStdString() << " in "
                   << e.sql.toStdString();
        }
        // The hash must be in place whether the child finished or this reopen had to do the work.
        EXPECT_EQ(std::get<qint64>(await(pair.org->customSelect(QStringLiteral("PRAGMA application_id"))).rows[0][0]),
                  OrgDatabase::kSchemaHash);
        QSet<qint64> found;
        for (const auto &row : await(pair.org->customSelect(QStringLiteral("SELECT seq FROM outbox"))).rows) {
            found.insert(std::get<qint64>(row[0]));
        }
        const SqlResultSet exported = await(pair.user->customSelect(
            QStringLiteral("SELECT seq FROM exported_outbox WHERE org_id = ?"), {migration_test::kOrgId}));
        // A queued write may be in the outbox or among the exported rows, but in one place only.
        // Each exported seq joins `found`, so a row that was exported twice, by the child and
        // again by the reopen, fails here too.
        for (const auto &row : exported.rows) {
            const qint64 seq = std::get<qint64>(row[0]);
            EXPECT_FALSE(found.contains(seq)) << "round " << round << ": seq " << seq << " is stored twice";
            found.insert(seq);
        }
        EXPECT_TRUE(found.contains(queued)) << "round " << round << ": a queued write was lost";
        await(migration_test::closeBoth(pair));
    }
    // The number of kills that came in time is only printed, not checked, since it depends on the
    // speed of the machine.
    std::printf(
        "migration crash: %d rounds, %d killed before the open finished; uninterrupted opens took "
        "%lld / %lld / %lld ms\n",
        rounds, killedMidway, qint64(duration[Round::create]), qint64(duration[Round::rebuildCopying]),
        qint64(duration[Round::rebuildExporting]));
}

}  // namespace
}  // namespace vantery::local_db
