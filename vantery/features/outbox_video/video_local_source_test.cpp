/*
 * Runs withLocalSource and localVideoExtension against the real private folder. The bodies are
 * small coroutines that report what they find at the path they are given, so the test can see the
 * temporary file while it exists and check afterwards that it has gone. The sweep flag belongs to
 * the whole process, so the first test checks it before it passes any bytes.
 */
#include "vantery/features/outbox_video/video_local_source.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <stdexcept>

#include "tests/support/task_helpers.h"
#include "vantery/core/outbox/blobs/outbox_files.h"

namespace vantery {
namespace {

// Puts docType at offset `at`, after the four magic bytes and filler: with at = 20 there are 16
// filler bytes and the name starts at byte 20. `at` must be at least 4.
QByteArray ebml(const QByteArray &docType, int at) {
    QByteArray head = QByteArray::fromHex("1A45DFA3");
    head += QByteArray(at - head.size(), '\x01');
    return head + docType;
}

// Answers "<size> <path>", or "missing" if the file can't be opened, so one string shows both what
// the body saw and where.
QCoro::Task<QString> sizeOfFile(VideoFile file) {
    QFile f(file.path);
    QString answer = f.open(QIODevice::ReadOnly) ? QString::number(f.size()) + QLatin1Char(' ') + file.path
                                                 : QStringLiteral("missing");
    co_return answer;
}

// The co_return makes this a coroutine, so the error travels inside the task and surfaces when it
// is awaited, not when it is called.
QCoro::Task<QString> failWith(VideoFile file) {
    Q_UNUSED(file);
    throw std::runtime_error("the tool failed");
    co_return QString();
}

TEST(LocalVideoSource, BytesGoToAPrivateFileForTheBodyOnly) {
    // A file source is handed on as it is, with no file made.
    const QString own = QStringLiteral("/nowhere/clip.mp4");
    std::function<QCoro::Task<QString>(VideoFile)> body = [](VideoFile f) { return sizeOfFile(std::move(f)); };
    EXPECT_EQ(test::await(withLocalSource<QString>(VideoFile{own}, body)), QStringLiteral("missing"));
    EXPECT_FALSE(localVideoSweepStarted());

    // Bytes: a file of exactly those bytes in the outbox's private folder, gone afterwards.
    const QByteArray webm = ebml("webm", 20) + QByteArray(1000, 'w');
    const QString answer =
        test::await(withLocalSource<QString>(VideoBytes{webm, QStringLiteral("application/octet-stream")}, body));
    // Everything after the first space, so a folder name with spaces stays whole.
    const QString path = answer.section(QLatin1Char(' '), 1);
    EXPECT_EQ(answer.section(QLatin1Char(' '), 0, 0), QString::number(webm.size()));
    EXPECT_EQ(QFileInfo(path).path(), outbox::outboxPrivateTempDir());
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("video_tools_in_")));
    EXPECT_TRUE(path.endsWith(QStringLiteral(".webm")));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(localVideoSweepStarted());

    // A failing body: the error comes through and the file is gone too.
    std::function<QCoro::Task<QString>(VideoFile)> failing = [](VideoFile f) { return failWith(std::move(f)); };
    EXPECT_THROW(test::await(withLocalSource<QString>(VideoBytes{webm, QString()}, failing)), std::runtime_error);
    EXPECT_TRUE(QDir(outbox::outboxPrivateTempDir()).entryList(QDir::Files).isEmpty());
}

TEST(LocalVideoSource, TheExtensionComesFromTheTypeThenTheSniffedBytes) {
    const struct {
        const char *type;
        QByteArray bytes;
        const char *ext;
    } cases[] = {
        {"video/quicktime", QByteArray("anything"), "mov"},
        {"application/octet-stream", ebml("webm", 20), "webm"},
        {"application/octet-stream", ebml("webm", 70), "mkv"},  // "webm" beyond the first 64 bytes
        {"application/octet-stream", QByteArray("nothing to see"), "mp4"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(localVideoExtension(QString::fromLatin1(c.type), c.bytes), QString::fromLatin1(c.ext)) << c.type;
    }
}

}  // namespace
}  // namespace vantery
