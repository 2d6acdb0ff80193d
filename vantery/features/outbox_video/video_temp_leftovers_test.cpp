/*
 * Runs the cleaner on real files in a throwaway directory, with their modification times set
 * relative to a fixed run start. The directory and the start are injected through cleanerFor, so
 * neither the clock nor the app's own folder matters. The last test alone uses the process-wide
 * run start.
 */
#include "vantery/features/outbox_video/video_temp_leftovers.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "tests/support/task_helpers.h"

namespace vantery {
namespace {

const QDateTime kRunStart(QDate(2026, 3, 1), QTime(12, 0, 0), Qt::UTC);

// Creates a one-byte file and sets its modification time. The ASSERTs leave only this helper, so a
// failure here is recorded but the calling test goes on.
void makeFile(const QString &path, const QDateTime &modified) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.flush();  // a later flush would stamp the current time again
    ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
    f.close();
}

// Keeps the default grace of 2 s, so with kRunStart the cutoff is 11:59:58. Passing std::nullopt
// stands for a run whose start is unknown.
VideoTempLeftovers cleanerFor(const QString &dir, std::optional<QDateTime> start = kRunStart) {
    return VideoTempLeftovers([dir] { return dir; }, [start] { return start; });
}

TEST(VideoTempLeftovers, DeletesOnlyOldVideoToolFilesAndCountsThem) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString d = tmp.path();
    struct Case {
        const char *name;
        qint64 secondsBeforeStart;  // negative: after the run start
        bool deleted;
    } cases[] = {
        {"video_tools_old.mp4", 60, true},       {"video_tools_edge.mp4", 3, true},  // older than start minus grace
        {"video_tools_in_grace.mp4", 1, false},                                      // inside the 2 s grace
        {"video_tools_exactly.mp4", 2, false},  // at start minus grace: not earlier
        {"video_tools_this_run.mp4", -5, false}, {"other_old.mp4", 60, false},
        {"xvideo_tools_old.mp4", 60, false},     {".video_tools_hidden", 60, false},
        {"video_tools_.hiddenish", 60, true},
    };
    for (const Case &c : cases) {
        // A negative offset lands after the start: -5 gives 12:00:05, while 3 gives 11:59:57, one
        // second before the cutoff.
        makeFile(d + QLatin1Char('/') + QLatin1String(c.name), kRunStart.addSecs(-c.secondsBeforeStart));
    }
    // A directory with the prefix and a file inside it stay: the sweep is not recursive.
    ASSERT_TRUE(QDir(d).mkdir(QStringLiteral("video_tools_dir")));
    // Old enough and rightly named, so only its place in a subdirectory keeps it.
    makeFile(d + QStringLiteral("/video_tools_dir/video_tools_nested.mp4"), kRunStart.addSecs(-60));
    // A link named like a leftover is not followed nor deleted; its target survives.
    QTemporaryDir elsewhere;
    // The target is old too, so its age can't be what saves the link or the target.
    const QString target = elsewhere.path() + QStringLiteral("/keep.mp4");
    makeFile(target, kRunStart.addSecs(-60));
    ASSERT_TRUE(QFile::link(target, d + QStringLiteral("/video_tools_link.mp4")));

    const int count = test::await(cleanerFor(d).deleteLeftovers());

    // Adds up to 3 from the table. The nested file and the link must not be in the count either.
    int expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!QFile::exists(d + QLatin1Char('/') + QLatin1String(c.name)), c.deleted);
        expected += c.deleted ? 1 : 0;
    }
    EXPECT_EQ(count, expected);
    EXPECT_TRUE(QFile::exists(d + QStringLiteral("/video_tools_dir/video_tools_nested.mp4")));
    // exists() would follow the link to its target; isSymLink() looks at the link itself.
    EXPECT_TRUE(QFileInfo(d + QStringLiteral("/video_tools_link.mp4")).isSymLink());
    EXPECT_TRUE(QFile::exists(target));
}

TEST(VideoTempLeftovers, NoRunStartOrNoDirectoryDeletesNothing) {
    QTemporaryDir tmp;
    const QString file = tmp.path() + QStringLiteral("/video_tools_old.mp4");
    makeFile(file, kRunStart.addSecs(-600));

    EXPECT_EQ(test::await(cleanerFor(tmp.path(), std::nullopt).deleteLeftovers()), 0);
    EXPECT_TRUE(QFile::exists(file));

    EXPECT_EQ(test::await(cleanerFor(tmp.path() + QStringLiteral("/missing")).deleteLeftovers()), 0);

    // The directory function throws after a valid start was given, so the error arises inside
    // deleteLeftovers and has to come out as 0.
    VideoTempLeftovers throwing([]() -> QString { throw std::runtime_error("no temp dir"); },
                                []() -> std::optional<QDateTime> { return kRunStart; });
    EXPECT_EQ(test::await(throwing.deleteLeftovers()), 0);
}

TEST(VideoTempLeftovers, RunStartIsFixedByTheFirstCall) {
    const QDateTime first = markVideoTempRunStart();
    EXPECT_TRUE(first.isValid());
    EXPECT_EQ(markVideoTempRunStart(), first);
}

}  // namespace
}  // namespace vantery
