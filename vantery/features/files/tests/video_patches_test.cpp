/*
 * Checks how location data in movie files is found and overwritten without loading the whole file.
 * Opening a file walks its boxes and works out patches, each an offset with replacement bytes;
 * these are then either laid over the chunks of a streamed read or written into the file itself.
 * The result is compared with stripMovieLocation run on the same movie in memory, so both ways
 * must agree byte for byte. Patches hold only for the file they were worked out from, so a file
 * changed in between must be refused.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QTemporaryDir>

#include "tests/support/task_helpers.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/features/files/data/video/video_file_location_io.h"
#include "vantery/features/files/data/video/video_file_patch.h"
#include "vantery/features/files/domain/photo_location/movie.h"
#include "vantery/features/files/tests/location_test_support.h"

namespace vantery::files {
namespace {

using namespace files::test;

const QByteArray kXyz = box("\xA9xyz", be16(17) + be16(0x15C7) + "+48.8584+002.2945/");
const QByteArray kFtyp = box("ftyp", QByteArray("isom") + be32(0x200) + "isommp41");

// The "name" box beside the location is there to show that its neighbours in udta survive.
QByteArray moovWithLocation() {
    return box("moov", box("mvhd", QByteArray(20, 1)) + box("udta", kXyz + box("name", "clip")));
}

TEST(FilePatches, DiffAndChunks) {
    EXPECT_FALSE(diffPatch(10, "abcdef", "abcdef"));
    // The first difference is at index 1 and the last at index 5. With the base of 100 the patch
    // starts at 101 and carries the five bytes in between, including the equal "cde".
    const std::optional<FilePatch> patch = diffPatch(100, "abcdefgh", "aXcdeYgh");
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->offset, 101);
    EXPECT_EQ(patch->bytes, "XcdeY") << "unchanged bytes between are carried";

    // The patch covers offsets 6 to 9. The first chunk holds offsets 0 to 8 and takes "PQR"; the
    // second starts at 9 and takes the remaining "S".
    const std::vector<FilePatch> patches{{6, "PQRS"}};
    const QByteArray first("012345678");
    const QByteArray second("9abcdef");
    EXPECT_EQ(patchChunk(first, 0, patches), "012345PQR");
    EXPECT_EQ(patchChunk(second, 9, patches), "Sabcdef") << "a patch across two chunks is split";
    const QByteArray untouched("xyz");
    // A chunk that no patch touches is handed back with the same buffer, so long stretches of
    // media cost no copy.
    EXPECT_TRUE(patchChunk(untouched, 20, patches).isSharedWith(untouched));
}

class VideoPatches : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(_dir.isValid()); }
    QString write(const char *name, const QByteArray &bytes) {
        const QString path = _dir.filePath(QLatin1String(name));
        EXPECT_TRUE(writeAll(path, bytes));
        return path;
    }
    // Joins the chunks until the reader returns an empty optional, which marks the end. An error
    // during reading reaches the caller as an exception.
    static QByteArray streamed(const std::shared_ptr<VideoLocationFile> &file, qint64 chunk) {
        QByteArray all;
        const std::unique_ptr<PatchedFileReader> reader = readFileWithPatches(file, chunk);
        while (const std::optional<QByteArray> next = reader->next()) {
            all += *next;
        }
        return all;
    }
    QTemporaryDir _dir;
};

TEST_F(VideoPatches, AMoovAfterTheMediaIsPatchedWithoutReadingTheMedia) {
    const QByteArray mdat = box("mdat", QByteArray(8 << 20, 'M'));
    const QByteArray movie = kFtyp + mdat + moovWithLocation();
    const QString path = write("late.mp4", movie);
    const std::shared_ptr<VideoLocationFile> file =
        vantery::test::await(openVideoLocation(path, VideoLocationFile::Access::read));
    ASSERT_EQ(file->patches().size(), 1u);
    // The bound allows 64 bytes for the head, 16 for each of the three box headers and the moov;
    // the + 1 lets an exact match pass. Reading any real part of the 8 MiB of media would break
    // it.
    EXPECT_LT(file->bytesRead(), 64 + 3 * 16 + moovWithLocation().size() + 1) << "only the head, box headers and moov";
    const QByteArray expected = *stripMovieLocation(movie);
    for (const qint64 chunk : {qint64(1) << 20, qint64(7)}) {
        if (chunk == 7) {
            // A small chunk size splits the patch over several chunks; reading the media in
            // 7-byte chunks would be slow, so only the moov end is checked that way.
            const QString small = write("small.mp4", kFtyp + moovWithLocation());
            const std::shared_ptr<VideoLocationFile> f =
                vantery::test::await(openVideoLocation(small, VideoLocationFile::Access::read));
            EXPECT_EQ(streamed(f, 7), *stripMovieLocation(kFtyp + moovWithLocation()));
        } else {
            EXPECT_EQ(streamed(file, chunk), expected);
        }
    }
    const std::vector<FilePatch> patches = vantery::test::await(videoLocationPatches(path));
    ASSERT_EQ(patches.size(), 1u);
    // The patch starts 4 bytes into the box, after its size field. The size is left unchanged, so
    // a reader can still step over the box to the next one.
    EXPECT_EQ(patches[0].offset, movie.indexOf(kXyz) + 4);
}

TEST_F(VideoPatches, FilesWithNothingToPatch) {
    const QByteArray plain = kFtyp + box("moov", box("mvhd", QByteArray(20, 1))) + box("mdat", QByteArray(100, 'x'));
    const std::shared_ptr<VideoLocationFile> file =
        vantery::test::await(openVideoLocation(write("plain.mp4", plain), VideoLocationFile::Access::read));
    EXPECT_TRUE(file->patches().empty());
    EXPECT_EQ(streamed(file, 64), plain);
    // The movie part does hold a location, but the "heic" brand marks a still picture, so no
    // patches are made.
    const QByteArray heif = box("ftyp", QByteArray("heic") + be32(0) + "mif1") + moovWithLocation();
    EXPECT_TRUE(vantery::test::await(videoLocationPatches(write("still.heic", heif))).empty());
    // Seven bytes are less than the 8 of a box header.
    EXPECT_TRUE(vantery::test::await(videoLocationPatches(write("tiny.mp4", "1234567"))).empty());
    // The last box claims more than remains; the next header is cut inside its fields; a
    // 64-bit size header cut off ends the walk.
    QByteArray cut = kFtyp + be32(1000) + "moov" + box("udta", kXyz);
    // The moov claims 1000 bytes; it is cut to what the file has, and the location inside is still
    // found.
    EXPECT_EQ(vantery::test::await(videoLocationPatches(write("cut.mp4", cut))).size(), 1u);
    EXPECT_TRUE(vantery::test::await(videoLocationPatches(write("header.mp4", kFtyp + be32(40) + "fr"))).empty());
    EXPECT_TRUE(
        vantery::test::await(videoLocationPatches(write("large.mp4", kFtyp + be32(1) + "mdat" + be32(0)))).empty());
    // A 64-bit size near 2^64 is cut at the end of the file, not wrapped to a small step.
    const QByteArray huge = kFtyp + be32(1) + "mdat" + be32(0xFFFFFFFF) + be32(0xFFFFFFF0) + moovWithLocation();
    EXPECT_TRUE(vantery::test::await(videoLocationPatches(write("huge-size.mp4", huge))).empty());
}

TEST_F(VideoPatches, DamagedOrOversizedBoxesAreRefused) {
    struct Case {
        QByteArray movie;
        const char *message;
    };
    // In turn: a control byte in the type, a size of 4 that is smaller than the header itself, and
    // a child claiming 90 bytes in a moov that holds 8. Unlike a last top-level box that is cut
    // short, a child reaching past its parent is an error.
    const Case cases[] = {
        {kFtyp + be32(16) + QByteArray("mo\x01v", 4) + QByteArray(8, 0), "Movie: box type"},
        {kFtyp + be32(4) + "free", "Movie: box free size"},
        {kFtyp + box("moov", be32(90) + "trak"), "Movie: box trak size"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // The temporary name lives until the end of this statement, long enough for write to use
        // the pointer.
        const QString path = write(QByteArray::number(++n).append(".mp4").constData(), c.movie);
        try {
            vantery::test::await(videoLocationPatches(path));
            ADD_FAILURE() << "no error";
        } catch (const LocationFormatError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // A sparse file with a moov of 300 MiB: refused before it is read.
    const QString huge = write("huge.mp4", kFtyp + be32(300u << 20) + "moov");
    QFile f(huge);
    // The file really is as long as the box claims, so the size is not cut to the end of the file
    // first and the limit itself is tested.
    ASSERT_TRUE(f.resize(kFtyp.size() + (qint64(300) << 20)));
    try {
        vantery::test::await(videoLocationPatches(huge));
        ADD_FAILURE() << "no error";
    } catch (const LocationFormatError &e) {
        EXPECT_STREQ(e.what(), "Movie: moov too large");
    }
    // A file that cannot be opened gives another error type than one with a damaged format.
    EXPECT_THROW(vantery::test::await(videoLocationPatches(_dir.filePath(QStringLiteral("missing.mp4")))),
                 VideoFileError);
}

TEST_F(VideoPatches, PatchesAreWrittenIntoAPrivateCopy) {
    // The location box is the last thing in the file: its patch ends exactly at the end.
    const QByteArray movie = kFtyp + box("mdat", QByteArray(64, 'M')) + box("udta", kXyz);
    const QString path = write("copy.mp4", movie);
    const std::shared_ptr<VideoLocationFile> file =
        vantery::test::await(openVideoLocation(path, VideoLocationFile::Access::readWrite));
    ASSERT_EQ(file->patches().size(), 1u);
    // Ending exactly at the file size guards the boundary check: one byte too strict and the last
    // patch would be refused.
    EXPECT_EQ(file->patches()[0].end(), movie.size());
    vantery::test::await(applyFilePatches(file));
    EXPECT_EQ(readAll(path), *stripMovieLocation(movie));
}

// Sets a file's modification time back to what it was, so only its bytes tell the change.
void keepModificationTime(const QString &path, const struct stat &before) {
    // utimensat takes the access time first and the modification time second, both in nanoseconds,
    // so no rounding gives the change away.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

TEST_F(VideoPatches, AFileThatChangesAfterItsPatchesWereWorkedOutIsRefused) {
    const QByteArray movie = kFtyp + moovWithLocation() + box("mdat", QByteArray(100, 'M'));
    struct Change {
        const char *name;
        std::function<void(const QString &)> apply;
    };
    const Change changes[] = {
        {"grown",
         [](const QString &path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write(box("moov", box("udta", kXyz)));
         }},
        {"rewritten under the patch, same time",
         [&movie](const QString &path) {
             struct stat st {};
             ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.seek(movie.indexOf("+48.8584"));
             // The new text has the same 8 characters as the old, so the file size does not change
             // either.
             f.write("+51.5007");
             // Closing first flushes the buffered write; a flush after the time was restored would
             // set a new modification time.
             f.close();
             keepModificationTime(path, st);
         }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        // Each round writes the original movie again, undoing the change of the round before.
        const QString path = write("changing.mp4", movie);
        const std::shared_ptr<VideoLocationFile> reading =
            vantery::test::await(openVideoLocation(path, VideoLocationFile::Access::read));
        // Both files are opened before the change, so each one holds patches for the old content.
        const std::shared_ptr<VideoLocationFile> copying =
            vantery::test::await(openVideoLocation(path, VideoLocationFile::Access::readWrite));
        ASSERT_EQ(reading->patches().size(), 1u);
        change.apply(path);
        EXPECT_THROW(streamed(reading, 1 << 20), StateError);
        const QByteArray now = readAll(path);
        EXPECT_THROW(vantery::test::await(applyFilePatches(copying)), StateError);
        // Compared with the content after the change: the refusal must come before the first byte
        // is written.
        EXPECT_EQ(readAll(path), now) << "nothing written";
    }
}

}  // namespace
}  // namespace vantery::files
