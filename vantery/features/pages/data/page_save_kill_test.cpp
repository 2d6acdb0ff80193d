// Kills a process that queues page saves, again and again at random moments: each save's
// draft, pending row and outbox entry are there together or not at all.

#include <gtest/gtest.h>
#include <signal.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "tests/support/test_paths.h"

namespace vantery::pages {
namespace {

// The number on the last "saved" line: "saved 12" gives 12. Returns 0 when the log can't be
// opened, as before the first child has created it. The empty piece after the final newline
// doesn't match the prefix and is skipped.
int lastSaved(const QString &log) {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    int last = 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("saved ")) {
            last = line.mid(6).toInt();
        }
    }
    return last;
}

// First column of the first row, or an empty string when there is no row or the value is not text.
QString text(const local_db::SqlResultSet &r) {
    return r.rows.empty() || !std::holds_alternative<QString>(r.rows.front().front())
               ? QString()
               : std::get<QString>(r.rows.front().front());
}

TEST(PageSaveKillTest, ASaveIsWhollyStoredOrNotAtAll) {
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("org.db"));
    const QString log = dir.filePath(QStringLiteral("child.log"));
    int rounds = 0;
    // Database and log carry over from round to round, so the saves add up. The limit of 40 rounds
    // ends the loop when the child makes no progress, and the last check then fails.
    while (lastSaved(log) < 60 && rounds < 40) {
        ++rounds;
        const int before = lastSaved(log);
        QProcess child;
        child.start(vantery::test::besideTest(VANTERY_PAGE_SAVE_KILL_CHILD), {db, log});
        ASSERT_TRUE(child.waitForStarted());
        // A few saves, then a kill at a random moment.
        const int wanted = before + 1 + int(QRandomGenerator::global()->bounded(4));
        // Also wakes when the child has ended by itself, which would otherwise cost the full
        // minute.
        ASSERT_TRUE(test::processUntil([&] { return lastSaved(log) >= wanted || child.state() == QProcess::NotRunning; },
                                       std::chrono::seconds(60)));
        // Up to 3 ms more, so the kill lands at varying points of a save.
        QThread::usleep(QRandomGenerator::global()->bounded(3000));
        ::kill(pid_t(child.processId()), SIGKILL);
        // The child must be gone before its database is opened here and its log is read for the
        // last time.
        child.waitForFinished();

        // Must be the same key as the child uses.
        auto executor = local_db::openEncryptedExecutor(db, QByteArray(32, 'p'));
        auto org = std::make_shared<local_db::OrgDatabase>(executor, QStringLiteral("me"));
        test::await(org->ensureOpen());
        const QString row = text(test::await(org->customSelect(QStringLiteral("SELECT body FROM pages"))));
        const QString draft = text(test::await(org->customSelect(QStringLiteral("SELECT body FROM page_drafts"))));
        const QString entry = text(test::await(org->customSelect(
            QStringLiteral("SELECT json_extract(payload, '$.body') FROM outbox ORDER BY seq DESC LIMIT 1"))));
        const qint64 entries = std::get<qint64>(
            test::await(org->customSelect(QStringLiteral("SELECT count(*) FROM outbox"))).rows.front().front());
        const int saved = lastSaved(log);
        // The last logged save is stored; at most the one after it committed unlogged.
        EXPECT_TRUE(row == QStringLiteral("edit %1").arg(saved) || row == QStringLiteral("edit %1").arg(saved + 1))
            << row.toStdString() << " after " << saved;
        EXPECT_EQ(draft, row);
        EXPECT_EQ(entry, row);
        // "edit 7" gives 7. The child adds one entry per save and none is removed, so the count
        // equals the newest edit's number.
        EXPECT_EQ(entries, row.mid(5).toInt());
        // Closed before the next round's child opens the same file.
        test::await(executor->close());
    }
    EXPECT_GE(lastSaved(log), 60);
}

}  // namespace
}  // namespace vantery::pages
