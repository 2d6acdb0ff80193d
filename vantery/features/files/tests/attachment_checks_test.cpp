/*
 * Puts offered and picked files through the attachment and avatar checks and compares what is
 * taken, what is refused and how much was read to decide. The in-memory cases hand a counting fake
 * and a fake converter to the read functions, so a refusal can be tied to a number of reads. The
 * on-disk cases write large sparse movies to a temporary folder and go through pickedMediaFileFrom
 * first. Refusals arrive as AppException. The time is fixed, which makes generated names exact.
 */
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include "tests/support/task_helpers.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/features/files/data/attachment_checks.h"
#include "vantery/features/files/data/heic_conversion.h"
#include "vantery/features/files/data/local_picked_file.h"
#include "vantery/features/files/domain/file_models.h"

using namespace vantery;
using namespace vantery::files;

namespace {

const QDateTime kNow(QDate(2025, 12, 31), QTime(23, 59, 5));

// Counts what it is asked to read.
class FakeOffered final : public OfferedFile {
public:
    // A negative declared size means the size of the bytes; another value is reported instead,
    // which lets a case claim 300 MiB without holding them.
    FakeOffered(std::optional<QString> name, std::optional<QString> type, QByteArray bytes, qint64 declared = -1)
        : _name(std::move(name)), _type(std::move(type)), _bytes(std::move(bytes)), _declared(declared) {}
    std::optional<QString> name() const override { return _name; }
    std::optional<QString> contentType() const override { return _type; }
    // A file over maxBytes still reports its size but hands over no bytes, so the caller can
    // refuse it by size alone. The call counts as a read either way.
    QCoro::Task<FileRead> read(qint64 maxBytes) override {
        ++reads;
        const qint64 size = _declared >= 0 ? _declared : _bytes.size();
        FileRead out{std::nullopt, size, std::nullopt};
        if (size <= maxBytes) out.bytes = _bytes;
        co_return out;
    }
    int reads = 0;

private:
    std::optional<QString> _name, _type;
    QByteArray _bytes;
    qint64 _declared;
};

// Ignores its input and answers with the same nine bytes, which open with a JPEG signature. That
// lets plain PNG bytes play the part of a HEIC file below.
class FakeConverter final : public ImageConverter {
public:
    QCoro::Task<std::optional<QByteArray>> heicToJpeg(QByteArray) override {
        ++calls;
        co_return QByteArray("\xFF\xD8\xFF\xE0 jpeg", 9);
    }
    int calls = 0;
};

std::optional<QString> ct(const char *t) { return QString::fromUtf8(t); }

// Turns a refusal into a comparable string: the exception's code, an empty string when it carries
// none, or a marker when f returns normally. An exception of another type passes through.
QString codeOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const AppException &e) {
        return e.code().value_or(QString());
    }
    return QStringLiteral("<none>");
}

// Just enough of a Windows executable to be recognised: MZ at the start, and at byte 60 a
// little-endian offset, 128, that leads to the PE signature. The signature replaces four zero
// bytes, so the length stays 256.
QByteArray pe() {
    QByteArray b(256, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    qToLittleEndian<quint32>(128, b.data() + 60);
    b.replace(128, 4, QByteArray("PE\0\0", 4));
    return b;
}

// The literal is split after \x18 because the hex escape would otherwise swallow the f of ftyp.
// The explicit length of 20 keeps the embedded zero bytes, where a plain C string would end at the
// first one.
QByteArray mp4Head() { return QByteArray("\0\0\0\x18" "ftypisom\0\0\0\0isom", 20) + QByteArray(100, 'x'); }

}  // namespace

TEST(AttachmentChecks, OfferedFilesRefusedOrTaken) {
    FakeConverter converter;
    const auto take = [&converter](std::shared_ptr<FakeOffered> f) {
        return test::await(readOfferedAttachment(f, kNow, converter));
    };
    // reads is the number of read calls expected before the verdict: 0 means name and declared
    // type alone settle it, 1 means the content or its size was needed.
    struct Case {
        const char *what;
        std::shared_ptr<FakeOffered> file;
        const char *code;
        int reads;
    };
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(100, 'p');
    const Case cases[] = {
        {"setup.exe before any byte", std::make_shared<FakeOffered>(ct("setup.exe"), std::nullopt, png), "blocked_type", 0},
        {"blocked declared type", std::make_shared<FakeOffered>(ct("notes.txt"), ct("application/x-msdownload"), png),
         "blocked_type", 0},
        {"no name, no type", std::make_shared<FakeOffered>(std::nullopt, std::nullopt, png), "unsupported_type", 0},
        {"empty", std::make_shared<FakeOffered>(ct("a.txt"), std::nullopt, QByteArray()), "empty_file", 1},
        {"PE as photo.png", std::make_shared<FakeOffered>(ct("photo.png"), std::nullopt, pe()), "blocked_type", 1},
        {"a 300 MiB PNG, refused unread",
         std::make_shared<FakeOffered>(ct("big.png"), std::nullopt, QByteArray(), 300LL * 1024 * 1024), "too_large", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(codeOf([&] { take(c.file); }), QString::fromLatin1(c.code)) << c.what;
        EXPECT_EQ(c.file->reads, c.reads) << c.what;
    }

    const PickedFile rec = take(std::make_shared<FakeOffered>(ct("recording"), std::nullopt, mp4Head()));
    EXPECT_EQ(rec.name, QStringLiteral("recording.mp4"));
    EXPECT_EQ(rec.contentType, QStringLiteral("video/mp4"));

    const PickedFile heic = take(std::make_shared<FakeOffered>(ct("IMG_0042.HEIC"), ct("image/heic"), png));
    EXPECT_EQ(heic.name, QStringLiteral("IMG_0042.jpg"));
    EXPECT_EQ(heic.contentType, QStringLiteral("image/jpeg"));
    // Taking the ending off .heic leaves nothing, so a stock base name is used.
    const PickedFile dotHeic = take(std::make_shared<FakeOffered>(ct(".heic"), ct("image/heic"), png));
    EXPECT_EQ(dotHeic.name, QStringLiteral("photo.jpg"));
    const PickedFile nameless = take(std::make_shared<FakeOffered>(std::nullopt, ct("image/png"), png));
    EXPECT_EQ(nameless.name, QStringLiteral("IMG_20251231_235905.png"));
}

TEST(AttachmentChecks, LimitIsInclusiveAndNamed) {
    // 100 * 1024 * 1024 bytes: this exact size passes, and one byte more is refused below.
    const QByteArray exact(104'857'600, 'a');
    EXPECT_EQ(checkedAttachment(exact, false, QStringLiteral("a.txt")).bytes.size(), 104'857'600);
    try {
        checkedAttachment(exact + 'a', false, QStringLiteral("a.txt"));
        FAIL();
    } catch (const AppException &e) {
        EXPECT_EQ(e.code(), ct("too_large"));
        EXPECT_EQ(e.message(), QStringLiteral("Files can be at most 100 MB."));
    }
    // A generic declared type gives way to the sniffed one, while a name that has an ending is
    // kept. The next check shows that a specific type such as text/plain stands even over an MP4
    // header.
    EXPECT_EQ(sniffedVideo(QStringLiteral("clip.dat"), QStringLiteral("application/octet-stream"), mp4Head()),
              std::make_pair(QStringLiteral("clip.dat"), QStringLiteral("video/mp4")));
    EXPECT_EQ(sniffedVideo(QStringLiteral("clip"), QStringLiteral("text/plain"), mp4Head()).second,
              QStringLiteral("text/plain"));
}

TEST(AttachmentChecks, PickedVideosStayOnDisk) {
    QTemporaryDir dir;
    const auto write = [&dir](const char *name, const QByteArray &head, qint64 size) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(head);
        if (size > head.size()) f.resize(size);  // sparse
        return f.fileName();
    };
    // A movie whose only box after ftyp is a huge free box: the walk reads its header only.
    QByteArray mov = QByteArray("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20);
    const qint64 big = 300LL * 1024 * 1024;
    QByteArray free(8, '\0');
    // The free box takes all that follows the 20-byte ftyp box: 314,572,800 - 20 = 314,572,780,
    // header included, which ends exactly at the end of the file.
    qToBigEndian<quint32>(quint32(big - 20), free.data());
    free.replace(4, 4, "free");
    const QString bigMov = write("big.mov", mov + free, big);
    FakeConverter converter;
    // compresses separates the two outcomes for the same 300 MiB file: true keeps it by path,
    // false holds it to the ordinary limit.
    const auto pick = [&](const QString &path, bool compresses) {
        auto making = pickedMediaFileFrom(path, false, std::nullopt, kNow);
        std::shared_ptr<LocalPickedMediaFile> file = test::await(std::move(making));
        return test::await(readOfferedAttachment(file, kNow, converter, compresses));
    };
    const PickedFile kept = pick(bigMov, true);
    EXPECT_EQ(kept.path, std::optional<QString>(bigMov));
    EXPECT_TRUE(kept.bytes.isEmpty());
    EXPECT_EQ(kept.size, big);
    EXPECT_EQ(kept.contentType, QStringLiteral("video/quicktime"));
    EXPECT_EQ(codeOf([&] { pick(bigMov, false); }), QStringLiteral("too_large"));

    const QString empty = write("empty.mp4", QByteArray(), 0);
    EXPECT_EQ(codeOf([&] { pick(empty, false); }), QStringLiteral("empty_file"));

    QByteArray broken = mp4Head().left(20) + QByteArray("\0\0\0\x10moov\0\0\0\x02udta", 16);
    const QString bad = write("bad.mp4", broken, 0);
    EXPECT_EQ(codeOf([&] { pick(bad, false); }), QStringLiteral("unreadable_metadata"));
}

namespace {

// Reads the rchar counter that Linux keeps for the whole process: bytes returned by read calls,
// whether or not the disk was touched. It only grows, so the difference of two calls measures the
// reading between them. Gives -1 where the counter is not available.
qint64 bytesReadByProcess() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// The size field covers the 8-byte header as well as the body, so 100 bytes of mvhd make a box of
// 108.
QByteArray box(const char type[4], const QByteArray &body) {
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(8 + body.size()), out.data());
    return out + QByteArray(type, 4) + body;
}

}  // namespace

TEST(AttachmentChecks, ATwoGibibyteVideoIsReadOnlyAtItsHeadAndMoov) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.mp4"));
    const QByteArray ftyp = box("ftyp", QByteArray("isom\0\0\0\0isom", 12));
    const QByteArray xyz = box("\xA9xyz", QByteArray("\0\x0c\x15\xc7+48.8584+002.2945/", 22));
    const QByteArray moov = box("moov", box("mvhd", QByteArray(100, '\0')) + box("udta", xyz) + QByteArray(0, '\0'));
    const qint64 total = 2'147'483'648LL - 4096;
    const qint64 mdatSize = total - ftyp.size() - moov.size();
    QByteArray mdat(16, '\0');
    // A 32-bit size of 1 says the real size is in the 64 bits after the type, which is why this
    // header is 16 bytes long. That size counts the header too.
    qToBigEndian<quint32>(1, mdat.data());
    mdat.replace(4, 4, "mdat");
    qToBigEndian<quint64>(quint64(mdatSize), mdat.data() + 8);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ftyp + mdat);
        ASSERT_TRUE(f.resize(ftyp.size() + mdatSize));  // sparse
        ASSERT_TRUE(f.seek(ftyp.size() + mdatSize));
        f.write(moov);
    }
    ASSERT_EQ(QFileInfo(path).size(), total);
    FakeConverter converter;
    const qint64 before = bytesReadByProcess();
    auto making = pickedMediaFileFrom(path, false, std::nullopt, kNow);
    std::shared_ptr<LocalPickedMediaFile> file = test::await(std::move(making));
    const PickedFile kept = test::await(readOfferedAttachment(file, kNow, converter, true));
    const qint64 read = bytesReadByProcess() - before;
    EXPECT_EQ(kept.path, std::optional<QString>(path));
    EXPECT_EQ(kept.size, total);
    // Where the counter is missing both calls give -1, and their difference of 0 would pass the
    // next check, so the test stops here.
    ASSERT_GE(before, 0);
    // moov is 154 bytes, so the limit is 1,048,730. The extra MiB leaves room for the head and for
    // unrelated reads in the process.
    EXPECT_LT(read, moov.size() + 1024 * 1024) << read << " bytes read";
    std::printf("2 GiB video taken in reading %lld bytes (moov %lld)\n", static_cast<long long>(read),
                static_cast<long long>(moov.size()));
}

TEST(AttachmentChecks, PickedNamesAreNumberedFromTwo) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image_picker_ABC.jpg"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xFF\xD8\xFF\xE0");
    f.close();
    const QDateTime t(QDate(2024, 3, 5), QTime(9, 7, 2));
    EXPECT_EQ(test::await(pickedMediaFileFrom(path, false, 2, t))->name(), ct("photo-20240305-090702-2.jpg"));
    EXPECT_EQ(test::await(pickedMediaFileFrom(path, false, std::nullopt, t))->name(), ct("photo-20240305-090702.jpg"));
    EXPECT_EQ(test::await(pickedMediaFileFrom(path, false, std::nullopt, t))->contentType(), ct("image/jpeg"));
}

TEST(AttachmentChecks, Avatars) {
    FakeConverter converter;
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(100, 'p');
    for (const auto &[name, bytes] : std::initializer_list<std::pair<const char *, QByteArray>>{
             {"logo.svg", QByteArray("<svg/>")}, {"doc.pdf", QByteArray("%PDF")}, {"empty.png", QByteArray()}}) {
        try {
            test::await(readOfferedAvatar(std::make_shared<FakeOffered>(ct(name), std::nullopt, bytes), kNow, converter));
            // ADD_FAILURE lets the remaining names be tried, where FAIL would leave the test.
            ADD_FAILURE() << name;
        } catch (const AppException &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Choose a JPEG, PNG, WebP or GIF image.")) << name;
        }
    }
    const PickedFile heic =
        test::await(readOfferedAvatar(std::make_shared<FakeOffered>(ct("me.heic"), std::nullopt, png), kNow, converter));
    EXPECT_EQ(heic.contentType, QStringLiteral("image/jpeg"));
    const PickedFile kept =
        test::await(readOfferedAvatar(std::make_shared<FakeOffered>(ct("me.png"), std::nullopt, png), kNow, converter));
    EXPECT_EQ(kept.contentType, QStringLiteral("image/png"));
}
