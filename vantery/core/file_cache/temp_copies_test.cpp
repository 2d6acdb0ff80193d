/*
 * Runs TempCopies on a real folder tree in a throwaway base and checks what is left on disk after
 * each call; one plain test covers the two naming functions. The fixture gives each test a fresh
 * base, a clock moved by hand and the fixed owner org-1 and u-1, so a copy made without ids lands
 * in root/u-1/org-1/token. The tests make copies, change their state with hold, handedOver or the
 * clock, then delete and look for the file or its folder.
 */
#include "vantery/core/file_cache/temp_copies.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <sys/stat.h>

#include "tests/support/task_helpers.h"

namespace vantery {
namespace {

using test::await;

TEST(SafeFileName, CleansNamesFromOtherPeoplesRows) {
    const QString emoji = QStringLiteral("\U0001F600");
    // Each emoji is a surrogate pair, so this string has 400 UTF-16 units and a cut at an odd
    // offset would leave half a character.
    QString twoHundredEmoji;
    for (int i = 0; i < 200; ++i) twoHundredEmoji += emoji;
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("../a/b\\report:final?.pdf"), QStringLiteral("report_final_.pdf")},
        {QStringLiteral(".env"), QStringLiteral("file.env")},
        {QStringLiteral("   "), QStringLiteral("file")},
        {QStringLiteral("notes. . "), QStringLiteral("notes")},
        {QStringLiteral("CON.txt"), QStringLiteral("_CON.txt")},
        {QStringLiteral("lpt1"), QStringLiteral("_lpt1")},
        {QStringLiteral("console.txt"), QStringLiteral("console.txt")},
        {QStringLiteral("../../.config/autostart/x.desktop"), QStringLiteral("x.desktop")},
        {QStringLiteral("..."), QStringLiteral("file")},
        {QStringLiteral(".."), QStringLiteral("file")},
        {QString::fromUtf16(u"a\u0000b.txt", 7), QStringLiteral("a_b.txt")},
        {QString(200, u'n') + QStringLiteral(".jpeg"), QString(115, u'n') + QStringLiteral(".jpeg")},
        {QString(200, u'n') + u'.' + QString(24, u'e'), QString(120, u'n')},
        // 120 units would split the 60th emoji's pair at an odd offset: one unit fewer.
        {u'x' + twoHundredEmoji, u'x' + twoHundredEmoji.left(118)},
        {twoHundredEmoji, twoHundredEmoji.left(120)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(safeFileName(c.in), c.out) << c.in.toStdString();
        EXPECT_FALSE(safeFileName(c.in).contains(u'/'));
    }
    EXPECT_EQ(tempCopyFolderName(QStringLiteral("a/b")), QStringLiteral("a_b"));
    EXPECT_EQ(tempCopyFolderName(QString()), QStringLiteral("_"));
    EXPECT_EQ(tempCopyFolderName(std::nullopt), QStringLiteral("_"));
}

class TempCopiesTest : public ::testing::Test {
protected:
    // base and now must stand above copies: members are made in this order, so root() has a path
    // by then, and copies is destroyed before the folder is removed.
    QTemporaryDir base;
    qint64 now = 1'000'000;
    QString root() const { return base.path() + QStringLiteral("/cache/vantery-open"); }
    std::unique_ptr<TempCopies> copies = std::make_unique<TempCopies>(
        [] { return TempCopies::Owner{QStringLiteral("org-1"), QStringLiteral("u-1")}; }, [this] { return now; },
        root());

    // lstat reports on a link itself, not on its target. A path that can't be read gives 0 from
    // the zeroed struct, which matches neither 0600 nor 0700.
    static mode_t modeOf(const QString &path) {
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        return st.st_mode & 07777;
    }
};

TEST_F(TempCopiesTest, ACopyIsPrivateNeverRunnableAndLivesInItsOwnFolder) {
    // With a umask of 0 the process takes no bits away, so the modes below must come from the code
    // itself; a usual 022 would hide bits left too open.
    const mode_t old = ::umask(0);
    const QString file = await(copies->create(QStringLiteral("../../report.pdf"), bytesStream("%PDF-1.7")));
    ::umask(old);
    const QFileInfo info(file);
    EXPECT_EQ(info.fileName(), QStringLiteral("report.pdf"));
    // The folder path ends in u-1/org-1/token: parts -3 to -2 are user and organisation, part -1
    // is the token.
    EXPECT_EQ(info.absolutePath().section(u'/', -3, -2), QStringLiteral("u-1/org-1"));
    EXPECT_EQ(info.absolutePath().section(u'/', -1).size(), 12);
    EXPECT_TRUE(info.absolutePath().startsWith(root() + u'/'));
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), QByteArray("%PDF-1.7"));
    EXPECT_EQ(modeOf(file), mode_t(0600));
    for (const QString &dir : {root(), root() + QStringLiteral("/u-1"), info.absolutePath()}) {
        EXPECT_EQ(modeOf(dir), mode_t(0700)) << dir.toStdString();
    }
}

// The link is in place before the first create. Following it would put the copy in elsewhere, so
// the call must throw and elsewhere stay empty.
TEST_F(TempCopiesTest, ARootThatIsALinkIsRefused) {
    QDir().mkpath(base.path() + QStringLiteral("/elsewhere"));
    QDir().mkpath(base.path() + QStringLiteral("/cache"));
    ASSERT_TRUE(QFile::link(base.path() + QStringLiteral("/elsewhere"), root()));
    EXPECT_ANY_THROW(await(copies->create(QStringLiteral("a.txt"), bytesStream("a"))));
    EXPECT_TRUE(QDir(base.path() + QStringLiteral("/elsewhere")).isEmpty());
}

TEST_F(TempCopiesTest, AFailedWriteLeavesNoFolder) {
    // Yields one chunk and throws on the second call, so the failure comes after the stream has
    // already given bytes.
    struct Failing final : ByteStream {
        QCoro::Task<std::optional<QByteArray>> next() override {
            if (++calls > 1) throw std::runtime_error("network gone");
            co_return QByteArray("first");
        }
        void cancel() override {}
        int calls = 0;
    };
    EXPECT_THROW(await(copies->create(QStringLiteral("a.txt"), std::make_shared<Failing>())), std::runtime_error);
    EXPECT_TRUE(QDir(root() + QStringLiteral("/u-1/org-1")).isEmpty());
    EXPECT_EQ(await(copies->deleteOpened()), 0);
}

TEST_F(TempCopiesTest, OnResumeCopiesGoAfterThirtySecondsUnlessHeld) {
    const QString young = await(copies->create(QStringLiteral("young.txt"), bytesStream("y")));
    // young is made at 1,000,000, old and held at 999,000, and the delete runs at 1,029,000. The
    // ages are 29,000, 30,000 and 30,000, so the limit of 30,000 is inclusive and only old goes.
    now -= 1'000;
    const QString old = await(copies->create(QStringLiteral("old.txt"), bytesStream("o")));
    const QString held = await(copies->create(QStringLiteral("held.txt"), bytesStream("h")));
    copies->hold(held);
    now += 1'000 + 29'000;  // young is 29 s old, old and held 30 s
    EXPECT_EQ(await(copies->deleteOpened()), 1);
    EXPECT_TRUE(QFile::exists(young));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(old).absolutePath()));
    EXPECT_TRUE(QFile::exists(held));
    EXPECT_TRUE(await(copies->discard(held)));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(held).absolutePath()));
    // Outside the root, or the root's own folders, nothing is deleted.
    QFile outside(base.path() + QStringLiteral("/mine.txt"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    EXPECT_FALSE(await(copies->discard(outside.fileName())));
    // This path cleans to root/x: inside the root, but its folder is the root itself, and removing
    // that would take every user's copies.
    EXPECT_FALSE(await(copies->discard(root() + QStringLiteral("/u-1/org-1/../../x"))));
    // The parent here is the whole user folder and not a token folder, so the call must refuse.
    EXPECT_FALSE(await(copies->discard(root() + QStringLiteral("/u-1/stray"))));
    EXPECT_TRUE(outside.exists());
    EXPECT_TRUE(QDir(root() + QStringLiteral("/u-1")).exists());
}

// A copy handed to the desktop's opener goes after a while, unless the app holds it by then;
// at quit every copy of the run goes, held or not, and nothing else in the root.
TEST_F(TempCopiesTest, HandedOverCopiesGoAfterAWhileAndEveryCopyAtQuit) {
    // The delay runs in real time on the event loop, not on now, which this test never moves.
    copies->handOverDelayMs = 20;
    const QString opened = await(copies->create(QStringLiteral("opened.pdf"), bytesStream("%PDF")));
    const QString kept = await(copies->create(QStringLiteral("kept.mp4"), bytesStream("v")));
    copies->handedOver(opened);
    copies->handedOver(kept);
    // Held only after the hand-over: the hold must be looked at when the delay ends, not when it
    // starts.
    copies->hold(kept);
    EXPECT_TRUE(QFile::exists(opened));
    EXPECT_TRUE(test::processUntil([&] { return !QFileInfo::exists(QFileInfo(opened).absolutePath()); }));
    const QString later = await(copies->create(QStringLiteral("later.txt"), bytesStream("l")));
    QDir().mkpath(root() + QStringLiteral("/u-2/org-1/other"));
    test::drainEvents();
    EXPECT_TRUE(QFile::exists(kept));
    // Counts kept and later; opened went earlier and is no longer counted.
    EXPECT_EQ(copies->deleteThisRun(), 2);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(kept).absolutePath()));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(later).absolutePath()));
    EXPECT_TRUE(QDir(root() + QStringLiteral("/u-2/org-1/other")).exists());
    EXPECT_EQ(copies->deleteThisRun(), 0);
}

TEST_F(TempCopiesTest, BulkDeletesKeepTheSignedInUserAndNeverFollowLinks) {
    // Ids passed here win over the fixture's owner.
    await(copies->create(QStringLiteral("a.txt"), bytesStream("a"), QStringLiteral("org-2"), QStringLiteral("u-1")));
    await(copies->create(QStringLiteral("b.txt"), bytesStream("b"), QStringLiteral("org-1"), QStringLiteral("u-2")));
    QFile stray(root() + QStringLiteral("/stray"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    // A link in the root to a folder outside it: the link goes, the folder stays whole.
    const QString precious = base.path() + QStringLiteral("/precious");
    QDir().mkpath(precious);
    QFile keepMe(precious + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(keepMe.open(QIODevice::WriteOnly));
    keepMe.close();
    ASSERT_TRUE(QFile::link(precious, root() + QStringLiteral("/u-3")));
    // Three entries go: the folder u-2, the plain file stray and the link u-3.
    EXPECT_EQ(await(copies->deleteAll(QStringLiteral("u-1"))), 3);
    EXPECT_TRUE(QFile::exists(precious + QStringLiteral("/keep.txt")));
    // QDir::System also lists broken links and special files, which would otherwise go unnoticed.
    EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList{QStringLiteral("u-1")});
    EXPECT_TRUE(await(copies->deleteFor(QStringLiteral("u-1"), QStringLiteral("org-2"))));
    EXPECT_FALSE(QDir(root() + QStringLiteral("/u-1/org-2")).exists());
    // Nothing to remove counts as done, so a user without copies gives true.
    EXPECT_TRUE(await(copies->deleteFor(QStringLiteral("nobody"))));
}

TEST_F(TempCopiesTest, TheCleanAtLaunchRemovesEarlierRunsBeforeTheFirstCopy) {
    // A leftover in the shape user/organisation/token. create waits for the clean, so u-9 is gone
    // once the first copy exists.
    QDir().mkpath(root() + QStringLiteral("/u-9/org-9/aaaaaaaaaaaa"));
    const QString file = await(copies->create(QStringLiteral("n.txt"), bytesStream("n")));
    EXPECT_FALSE(QDir(root() + QStringLiteral("/u-9")).exists());
    EXPECT_TRUE(QFile::exists(file)) << "the clean never takes a copy of this run";
    // This is the shared future, already finished because create waited for it; the 1 is what went
    // for u-9.
    EXPECT_EQ(copies->cleanAtLaunch().result(), 1);
}

}  // namespace
}  // namespace vantery
