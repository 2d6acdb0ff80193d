#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "vantery/core/local_db/lifecycle/unstored_ledger.h"
#include "vantery/core/local_db/lifecycle/unstored_writes.h"

namespace vantery::local_db {
namespace {

QList<int> counts(std::initializer_list<std::pair<UnstoredKind, int>> of) {
    QList<int> out(kUnstoredKinds, 0);
    for (const auto &[kind, n] : of) out[int(kind)] = n;
    return out;
}

// A run killed while a full disk kept writes in memory leaves their counts for the next start,
// which reads them once; the file keeps its size, so rewriting it needs no new space.
TEST(UnstoredLedger, AKilledRunLeavesItsCountsForTheNextStartOnce) {
    QTemporaryDir dir;
    const QList<int> left = counts({{UnstoredKind::message, 2}, {UnstoredKind::workEdit, 1}, {UnstoredKind::page, 1}});
    {
        UnstoredLedger run(dir.path());
        ASSERT_TRUE(run.isOpen());
        EXPECT_EQ(run.leftByEarlierRun(), counts({}));
        run.write(left);
    }  // killed: nothing cleared it
    EXPECT_EQ(QFile(dir.filePath(QStringLiteral("unstored.counts"))).size(), UnstoredLedger::kBytes);
    {
        UnstoredLedger next(dir.path());
        EXPECT_EQ(next.leftByEarlierRun(), left);
    }
    UnstoredLedger after(dir.path());
    EXPECT_EQ(after.leftByEarlierRun(), counts({})) << "told once";
}

TEST(UnstoredLedger, ADamagedOrForeignFileTellsNothing) {
    for (const QByteArray &content : {QByteArray("unstored1 2 x 1\n"), QByteArray("garbage"),
                                      QByteArray("unstored1 -4 0 0 0 0 0\n"), QByteArray()}) {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("unstored.counts")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        UnstoredLedger ledger(dir.path());
        EXPECT_EQ(ledger.leftByEarlierRun(), counts({})) << content.toStdString();
    }
}

// The process's ledger follows what is held, so a kill at any moment leaves the counts of then.
TEST(UnstoredLedger, FollowsTheHeldWritesAsTheyComeAndGo) {
    QTemporaryDir dir;
    followUnstoredWrites(dir.path());
    appUnstoredWrites().hold(QStringLiteral("c1"), QStringLiteral("A comment"), UnstoredKind::comment);
    appUnstoredWrites().hold(QStringLiteral("s1"), QStringLiteral("On"), UnstoredKind::setting);
    EXPECT_EQ(UnstoredLedger(dir.path()).leftByEarlierRun(),
              counts({{UnstoredKind::comment, 1}, {UnstoredKind::setting, 1}}));
    appUnstoredWrites().hold(QStringLiteral("c2"), QStringLiteral("Another"), UnstoredKind::comment);
    appUnstoredWrites().release(QStringLiteral("s1"));
    EXPECT_EQ(UnstoredLedger(dir.path()).leftByEarlierRun(), counts({{UnstoredKind::comment, 2}}));
    appUnstoredWrites().release(QStringLiteral("c1"));
    appUnstoredWrites().release(QStringLiteral("c2"));
}

}  // namespace
}  // namespace vantery::local_db
