/*
 * Pins the rules that sort files by name, declared type and leading bytes. Tables pair a name or
 * some bytes with the expected answer, and a small helper makes optional strings so that a row can
 * hold either a value or nothing. Program headers are built in memory, so no sample binaries are
 * needed. The tests share no state.
 */
#include <gtest/gtest.h>

#include <QtCore/QtEndian>

#include "vantery/features/files/domain/file_models.h"
#include "vantery/features/files/domain/file_types.h"

using namespace vantery::files;

namespace {

std::optional<QString> s(const char *text) { return QString::fromUtf8(text); }

// Magic number and count of architectures are both big-endian. Java class files start with the
// same four bytes, but their next four hold a version of 45 or more, so the count has to be
// checked: 2 and 20 pass, 0 and 21 do not.
QByteArray universalMachO(quint32 count) {
    QByteArray b(64, '\0');
    qToBigEndian<quint32>(0xCAFEBABE, b.data());
    qToBigEndian<quint32>(count, b.data() + 4);
    return b;
}

// Byte 60 holds the little-endian offset of the PE signature, so size must be at least 64. A
// signature that would not fit is left out: pe(126) would need bytes 126 to 129 of 128, so it
// carries the offset alone.
QByteArray pe(quint32 offset, int size = 128) {
    QByteArray b(size, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    qToLittleEndian<quint32>(offset, b.data() + 60);
    if (offset + 4 <= quint32(size)) b.replace(int(offset), 4, QByteArray("PE\0\0", 4));
    return b;
}

}  // namespace

TEST(FileVocabulary, ExtensionsAndContentTypes) {
    struct Case {
        const char *name;
        std::optional<QString> ext;
        std::optional<QString> type;
    };
    // No type at all (Setup.EXE, game.apk) differs from the octet-stream fallback for names that
    // are merely unknown. The last suffix decides, so setup.exe.txt is plain text, and trailing
    // dots and spaces leave no extension.
    const Case cases[] = {
        {"notes.", std::nullopt, s("application/octet-stream")},
        {"notes . ", std::nullopt, s("application/octet-stream")},
        {"Photo.JPG", s("jpg"), s("image/jpeg")},
        {".env", s("env"), s("text/plain")},
        {".gitignore", s("gitignore"), s("application/octet-stream")},
        {"archive.tar.gz", s("gz"), s("application/gzip")},
        {"Setup.EXE", s("exe"), std::nullopt},
        {"setup.exe.txt", s("txt"), s("text/plain")},
        {"Dockerfile", std::nullopt, s("application/octet-stream")},
        {"logo.svg", s("svg"), s("image/svg+xml")},
        {"clip.MOV", s("mov"), s("video/quicktime")},
        {"x.hh", s("hh"), s("application/octet-stream")},
        {"x.zst", s("zst"), s("application/octet-stream")},
        {"game.apk", s("apk"), std::nullopt},
        {"report.docm", s("docm"), s("application/vnd.ms-word.document.macroenabled.12")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fileExtensionOf(QString::fromUtf8(c.name)), c.ext);
        EXPECT_EQ(contentTypeFor(QString::fromUtf8(c.name)), c.type);
    }
    EXPECT_EQ(contentTypeTableSize(), 111);
}

TEST(FileVocabulary, BlockedNamesTypesAndPrograms) {
    for (const char *n : {"a.exe", "a.msi", "a.msix", "a.msixbundle", "a.appx", "a.appxbundle", "a.com", "a.scr",
                          "a.pif", "a.cpl", "a.hta", "a.application", "a.lnk", "a.reg", "a.pkg", "a.mpkg", "a.dmg",
                          "a.app", "a.apk", "a.xapk", "a.aab", "a.ipa"}) {
        EXPECT_TRUE(isBlockedFileName(QString::fromUtf8(n))) << n;
    }
    EXPECT_FALSE(isBlockedFileName(QStringLiteral("exe")));
    EXPECT_FALSE(isBlockedFileName(QStringLiteral("tool.sh")));
    EXPECT_TRUE(isBlockedContentType(s(" Application/X-MSDownload ; x=1")));
    EXPECT_TRUE(isBlockedContentType(s("application/x-apple-diskimage")));
    EXPECT_FALSE(isBlockedContentType(std::nullopt));
    EXPECT_FALSE(isBlockedContentType(s("application/zip")));

    struct Case {
        const char *what;
        QByteArray head;
        bool program;
    };
    // Lengths are given because the bytes hold NULs, where a C string would end. pe(64).left(63)
    // loses the last byte of the offset field at 60 to 63.
    const Case cases[] = {
        {"PE", pe(64), true},
        {"PE offset below 64", pe(32), false},
        {"PE offset past the end", pe(126), false},
        {"PE header too short", pe(64).left(63), false},
        {"Mach-O 64 little endian", QByteArray("\xCF\xFA\xED\xFE\0\0\0\0", 8), true},
        {"Mach-O 32 big endian", QByteArray("\xFE\xED\xFA\xCE\0\0\0\0", 8), true},
        {"Mach-O, 7 bytes", QByteArray("\xFE\xED\xFA\xCE\0\0\0", 7), false},
        {"universal of 2", universalMachO(2), true},
        {"universal of 20", universalMachO(20), true},
        {"universal of 0", universalMachO(0), false},
        {"universal of 21", universalMachO(21), false},
        {"PNG", QByteArray("\x89PNG\r\n\x1a\n", 8), false},
    };
    for (const Case &c : cases) EXPECT_EQ(looksLikeProgram(c.head), c.program) << c.what;
}

TEST(FileVocabulary, VideoPhotoAndLimits) {
    EXPECT_TRUE(isVideoType(s("  Video/MP4; codecs=x")));
    EXPECT_FALSE(isVideoType(std::nullopt));
    EXPECT_FALSE(isVideoType(s("audio/mp4")));
    EXPECT_TRUE(isPhotoType(QStringLiteral("IMAGE/HEIC")));
    EXPECT_FALSE(isPhotoType(QStringLiteral(" image/png")));
    EXPECT_FALSE(isPhotoType(QStringLiteral("image/svg+xml")));

    EXPECT_EQ(maxFileBytesFor(s("image/png")), 104'857'600);
    EXPECT_EQ(maxFileBytesFor(std::nullopt), 104'857'600);
    EXPECT_EQ(maxFileBytesFor(s("video/mp4")), 262'144'000);
    // For a video the second argument raises the limit from 250 MiB to 500 MiB, and the third
    // raises it to 2 GiB if the second is true as well. 2 GiB is 2^31, one more than a signed
    // 32-bit integer holds, so the limits must be 64-bit.
    EXPECT_EQ(maxIntakeBytesFor(s("video/mp4"), true), 524'288'000);
    EXPECT_EQ(maxIntakeBytesFor(s("video/mp4"), true, true), 2'147'483'648);
    EXPECT_EQ(maxIntakeBytesFor(s("video/mp4"), false, true), 262'144'000);
    EXPECT_EQ(maxIntakeBytesFor(s("image/png"), true, true), 104'857'600);
    const qint64 mib300 = 300LL * 1024 * 1024;
    EXPECT_LE(mib300, maxIntakeBytesFor(s("video/quicktime"), true));
    EXPECT_GT(mib300, maxFileBytesFor(s("video/quicktime")));
}

TEST(FileVocabulary, MadeUpNames) {
    const QDateTime t(QDate(2024, 3, 5), QTime(9, 7, 2));
    EXPECT_EQ(photoFileName(QStringLiteral("IMG_0001.JPG"), t), QStringLiteral("photo-20240305-090702.jpg"));
    // A leading dot gives no suffix here, although fileExtensionOf reads .env as having one.
    EXPECT_EQ(photoFileName(QStringLiteral(".hidden"), t), QStringLiteral("photo-20240305-090702"));
    EXPECT_EQ(photoFileName(QStringLiteral("name."), t), QStringLiteral("photo-20240305-090702"));
    // The extension comes from the name first, then from the content type, and is mp4 when neither
    // gives one.
    EXPECT_EQ(videoFileName(QStringLiteral("clip.MOV"), t, std::nullopt), QStringLiteral("video-20240305-090702.mov"));
    EXPECT_EQ(videoFileName(QStringLiteral("clip"), t, s(" video/x-matroska; codecs=vp9")),
              QStringLiteral("video-20240305-090702.mkv"));
    EXPECT_EQ(videoFileName(QStringLiteral("clip"), t, std::nullopt), QStringLiteral("video-20240305-090702.mp4"));
    // Letter case does not matter, and a UUID counts whether it is the whole name or part of it.
    EXPECT_TRUE(isMadeUpFileName(QStringLiteral("Image_Picker_123.jpg")));
    EXPECT_TRUE(isMadeUpFileName(QStringLiteral("x-3F2504E0-4F89-11D3-9A0C-0305E82C3301.png")));
    EXPECT_TRUE(isMadeUpFileName(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301")));
    EXPECT_FALSE(isMadeUpFileName(QStringLiteral("IMG_0001.HEIC")));
}

TEST(FileVocabulary, Kinds) {
    struct Case {
        const char *name;
        std::optional<QString> type;
        FileKind kind;
    };
    // The name settles logo.svg as code despite its image type, while x.unknown takes its kind
    // from the type and is generic without one.
    const Case cases[] = {
        {"Dockerfile", s("application/octet-stream"), FileKind::code},
        {"README", std::nullopt, FileKind::text},
        {"README.md", s("text/markdown"), FileKind::text},
        {"logo.svg", s("image/svg+xml"), FileKind::code},
        {"clip.mov", s("video/quicktime"), FileKind::video},
        {"bundle.weird", s("application/x-zip-thing"), FileKind::archive},
        {"paper.pdf", s("application/pdf"), FileKind::pdf},
        {"x.unknown", std::nullopt, FileKind::generic},
        {"x.unknown", s("application/vnd.ms-excel"), FileKind::spreadsheet},
        {"x.unknown", s("text/x-thing"), FileKind::text},
        {"song.mp3", s("audio/mpeg"), FileKind::audio},
        {"deck.key", std::nullopt, FileKind::slides},
    };
    for (const Case &c : cases) EXPECT_EQ(fileKindOf(QString::fromUtf8(c.name), c.type), c.kind) << c.name;
    EXPECT_EQ(fileKindName(FileKind::spreadsheet), QStringLiteral("FileKind.spreadsheet"));
}

TEST(FileVocabulary, SniffVideo) {
    // The literal is split after \x18 because the f of ftyp is a hex digit and would join the
    // escape. The box declares 24 bytes but 12 are given, so a partial head must be enough.
    const auto ftyp = [](const char brand[4]) { return QByteArray("\0\0\0\x18" "ftyp", 8) + QByteArray(brand, 4); };
    EXPECT_EQ(sniffVideoContentType(ftyp("qt  ")), s("video/quicktime"));
    EXPECT_EQ(sniffVideoContentType(ftyp("isom")), s("video/mp4"));
    EXPECT_EQ(sniffVideoContentType(ftyp("3gp5")), s("video/3gpp"));
    // HEIC pictures and M4A audio use the same ftyp box, so the brand must tell them from video.
    // At 11 bytes the brand is one character short.
    EXPECT_EQ(sniffVideoContentType(ftyp("heic")), std::nullopt);
    EXPECT_EQ(sniffVideoContentType(ftyp("M4A ")), std::nullopt);
    EXPECT_EQ(sniffVideoContentType(ftyp("is\x01m")), std::nullopt);
    EXPECT_EQ(sniffVideoContentType(ftyp("isom").left(11)), std::nullopt);
    EXPECT_EQ(sniffVideoContentType(QByteArray("\0\0\0\x08mdat", 8)), s("video/quicktime"));
    // The word webm counts near the start: at byte 74 it goes unseen and the file is Matroska, at
    // byte 8 it makes the file WebM.
    QByteArray ebml = QByteArray("\x1A\x45\xDF\xA3", 4) + QByteArray(70, 'x') + "webm";
    EXPECT_EQ(sniffVideoContentType(ebml), s("video/x-matroska"));
    EXPECT_EQ(sniffVideoContentType(QByteArray("\x1A\x45\xDF\xA3....webm", 12)), s("video/webm"));
}
