/*
 * Pins down how GIF records are parsed, limited, measured and placed, using plain values with no
 * network or widget. The fixture sets the accepted media hosts before each test, because whether
 * an address passes depends on that shared list. The helpers size() and item() build the service's
 * JSON, and the parser tests vary it a little at a time. Many checks sit in pairs on either side
 * of a limit, so a changed limit or comparison shows up at once.
 */
#include <QtCore/QJsonDocument>
#include <QtCore/QLocale>
#include <gtest/gtest.h>

#include "vantery/features/gifs/domain/gif_records.h"

using namespace vantery;
using namespace vantery::gifs;

namespace {

const QString kHost = QStringLiteral("media.gifs.test");

class GifRecords : public ::testing::Test {
protected:
    // Runs before each test, so none depends on the order. media3 is left out on purpose: a later
    // test needs a host that resembles the others but is not listed.
    void SetUp() override {
        setKlipyMediaHosts({kHost, QStringLiteral("media1.gifs.test"), QStringLiteral("media2.gifs.test")});
    }
};

// Builds one rendition, an animated webp with its jpg still. Empty `bytes` leaves the "size" key
// out instead of writing zero, which is how the unknown-size case arises.
QJsonObject size(const QString &host, int w, int h, std::optional<double> bytes) {
    QJsonObject webp{{"url", "https://" + host + "/a/b.webp"}, {"width", w}, {"height", h}};
    if (bytes) webp.insert("size", *bytes);
    return QJsonObject{{"webp", webp}, {"jpg", QJsonObject{{"url", "https://" + host + "/a/b.jpg"}}}};
}

// The spaces around the title are deliberate: the parsed title must come back as "A cat".
QJsonObject item(QJsonObject file, QString slug = "cat-1") {
    return QJsonObject{{"type", "gif"}, {"slug", slug}, {"title", "  A cat "}, {"file", file}};
}

}  // namespace

TEST_F(GifRecords, TheFullPictureIsTheSmallerOfHdAndMdWithTiesAndUnknownSizesKeepingMd) {
    struct Case {
        const char *name;
        std::optional<double> hd;
        std::optional<double> md;
        int expectedWidth;  // hd is 400 wide, md 300
    };
    // hd wins only when its known byte size is strictly smaller: 500000 against 700000 gives width
    // 400, while a tie or a missing hd size gives md's 300.
    const Case cases[] = {{"hd smaller", 500000, 700000, 400},
                          {"tie", 700000, 700000, 300},
                          {"hd without size", std::nullopt, 700000, 300},
                          {"hd larger", 900000, 700000, 300}};
    for (const Case &c : cases) {
        const auto parsed = parseKlipyItem(item(QJsonObject{{"sm", size(kHost, 100, 80, 1)},
                                                            {"hd", size(kHost, 400, 320, c.hd)},
                                                            {"md", size(kHost, 300, 240, c.md)}}));
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->full.width, c.expectedWidth) << c.name;
    }
    // Only xs and hd: xs previews, hd is full.
    const auto fallback = parseKlipyItem(item(QJsonObject{{"xs", size(kHost, 50, 40, 1)}, {"hd", size(kHost, 400, 320, 9)}}));
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->preview.width, 50);
    EXPECT_EQ(fallback->full.width, 400);
    EXPECT_EQ(fallback->title, "A cat");
    EXPECT_EQ(fallback->id, "cat-1");
}

TEST_F(GifRecords, ItemsThatAreNotAcceptableAreDropped) {
    const QJsonObject good{{"sm", size(kHost, 100, 80, 1)}, {"md", size(kHost, 300, 240, 1)}};
    // The unchanged item must parse first; otherwise the refusals below could pass for an
    // unrelated reason.
    ASSERT_TRUE(parseKlipyItem(item(good)));
    QJsonObject otherType = item(good);
    otherType["type"] = "sticker";
    QJsonObject noType = item(good);
    noType.remove("type");
    EXPECT_FALSE(parseKlipyItem(otherType));
    // A missing type is accepted, while a type other than "gif" is refused.
    EXPECT_TRUE(parseKlipyItem(noType));
    // A slug may have 100 characters but not 101, and neither a dot nor a space may appear in it.
    EXPECT_FALSE(parseKlipyItem(item(good, QString(101, 'a'))));
    EXPECT_TRUE(parseKlipyItem(item(good, QString(100, 'a'))));
    EXPECT_FALSE(parseKlipyItem(item(good, "a.b")));
    EXPECT_FALSE(parseKlipyItem(item(good, "a b")));
    EXPECT_FALSE(parseKlipyItem(item(QJsonObject{{"sm", size("evil.test", 100, 80, 1)}, {"md", size("evil.test", 300, 240, 1)}})));
    // 4096 is the largest side allowed. The valid sm does not rescue the item when md, its only
    // candidate for the full picture, is out of range.
    EXPECT_FALSE(parseKlipyItem(item(QJsonObject{{"sm", size(kHost, 100, 80, 1)}, {"md", size(kHost, 4097, 240, 1)}})));
    EXPECT_TRUE(parseKlipyItem(item(QJsonObject{{"sm", size(kHost, 100, 80, 1)}, {"md", size(kHost, 4096, 4096, 1)}})));
    EXPECT_FALSE(parseKlipyItem(item(QJsonObject{{"sm", size(kHost, 100, 80, 1)}, {"md", size(kHost, 300, 0, 1)}})));
    EXPECT_FALSE(parseKlipyItem(item(QJsonObject{{"sm", size(kHost, 100, 80, 1)}, {"md", size(kHost, -3, 20, 1)}})));
    EXPECT_FALSE(parseKlipyItem(QJsonValue(3)));
}

TEST_F(GifRecords, MediaUrlsPassOnlyOnTheMediaHostsWithPlainPaths) {
    const QString base = "https://" + kHost + "/";
    const QString ext = ".webp";
    // The padding fills the address to exactly the limit: 24 characters of base, 271 of "a" and 5
    // of extension make 300. One more "a" is refused below.
    const QString exactly300 = base + QString(300 - base.size() - ext.size(), 'a') + ext;
    ASSERT_EQ(exactly300.size(), 300);
    EXPECT_TRUE(isKlipyMediaUrl(exactly300, "webp"));
    EXPECT_FALSE(isKlipyMediaUrl(base + QString(301 - base.size() - ext.size(), 'a') + ext, "webp"));
    EXPECT_TRUE(isKlipyMediaUrl("https://media2.gifs.test/x/y_z-1.jpg", "jpg"));
    EXPECT_FALSE(isKlipyMediaUrl("https://media.gifs.test/x/y.jpg", "webp"));
    // The text ends in ".webp", but only inside a query, so checking the ending alone would not be
    // enough.
    EXPECT_FALSE(isKlipyMediaUrl("https://media.gifs.test/x.webp?s=1.webp", "webp"));
    EXPECT_FALSE(isKlipyMediaUrl("https://media.gifs.test:8443/x.webp", "webp"));
    // A dot is refused in a folder name too, not just in the file's stem.
    EXPECT_FALSE(isKlipyMediaUrl("https://media.gifs.test/a.b/x.webp", "webp"));
    EXPECT_FALSE(isKlipyMediaUrl("http://media.gifs.test/x.webp", "webp"));
    EXPECT_FALSE(isKlipyMediaUrl("https://MEDIA.gifs.test/x.webp", "webp"));
    EXPECT_FALSE(isKlipyMediaUrl("https://media3.gifs.test/x.webp", "webp"));
    // Host and extension agree with the request, yet "gif" is not an accepted kind of media.
    EXPECT_FALSE(isKlipyMediaUrl("https://media.gifs.test/x.gif", "gif"));
    EXPECT_FALSE(isKlipyMediaUrl({}, "webp"));
}

TEST_F(GifRecords, ServiceLocaleHasARegionOnlyForTwoCapitalLetters) {
    EXPECT_EQ(klipyLocale("en", "US"), "en_US");
    EXPECT_EQ(klipyLocale("en", ""), "en");
    // Three digits are not two capital letters, so only the language remains.
    EXPECT_EQ(klipyLocale("es", "419"), "es");
    EXPECT_EQ(klipyLocaleOf(QLocale(QLocale::Spanish, QLocale::LatinAmerica)), "es");
    EXPECT_EQ(klipyLocaleOf(QLocale(QLocale::English, QLocale::UnitedStates)), "en_US");
}

TEST_F(GifRecords, MessageGifReadsOnlySaneSizes) {
    auto read = [](const char *json) {
        return MessageGif::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
    };
    EXPECT_FALSE(read(R"({"id":"a","url":"u","still":"s","w":0,"h":5})"));
    EXPECT_FALSE(read(R"({"id":"a","url":"u","still":"s","w":5,"h":-1})"));
    // This width does not fit an int, so it must be refused before any conversion; the string
    // width below is not converted either.
    EXPECT_FALSE(read(R"({"id":"a","url":"u","still":"s","w":1e300,"h":5})"));
    EXPECT_FALSE(read(R"({"id":"a","url":"u","still":"s","w":"5","h":5})"));
    // Fractions are cut, not rounded (320.7 gives 320), and a side of 9000 is lowered to 4096. A
    // title of the wrong type reads as empty and does not reject the GIF.
    const auto cut = read(R"({"id":"a","url":"u","still":"s","w":320.7,"h":9000,"title":3})");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->w, 320);
    EXPECT_EQ(cut->h, 4096);
    EXPECT_EQ(cut->provider, "klipy");
    EXPECT_EQ(cut->title, "");
    EXPECT_EQ(MessageGif::fromJson(cut->toJson()), cut);
}

TEST_F(GifRecords, SavedGifsReadBackendRowsAndTheirLocalCopy) {
    // Carries both keys to show that provider_id, not id, names the GIF.
    const auto row = SavedGif::fromJson(QJsonObject{{"kind", "favorite"}, {"provider_id", "p"}, {"id", "x"}, {"w", 20.9}, {"h", 10}});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->id, "p");
    EXPECT_EQ(row->w, 20);
    EXPECT_FALSE(SavedGif::fromJson(QJsonObject{{"provider_id", 3}, {"w", 1}, {"h", 1}}));
    SavedGifs s;
    s.recent = {SavedGif{"klipy", "a", "A", 1, 2}};
    s.favorites = {SavedGif{"klipy", "b", "B", 3, 4}};
    // Set to true so that the check below proves the flag does not survive the local copy.
    s.fromBackend = true;
    const auto back = SavedGifs::fromJsonText(s.toJsonText());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->recent, s.recent);
    EXPECT_EQ(back->favorites, s.favorites);
    EXPECT_FALSE(back->fromBackend);
    EXPECT_FALSE(SavedGifs::fromJsonText("[1]"));
    EXPECT_EQ(gifAutoplayFromValue(QString("tap")), GifAutoplay::tapToPlay);
    // Matching is case-sensitive, and unknown or empty text falls back to automatic play.
    EXPECT_EQ(gifAutoplayFromValue(QString("TAP")), GifAutoplay::automatic);
    EXPECT_EQ(gifAutoplayFromValue(QString()), GifAutoplay::automatic);
    EXPECT_EQ(gifAutoplayFromValue(gifAutoplayValue(GifAutoplay::automatic)), GifAutoplay::automatic);
    EXPECT_EQ(gifRatingFromValue(QJsonValue("low")), GifContentRating::pg13);
    EXPECT_EQ(gifRatingFromValue(QJsonValue()), GifContentRating::pg13);
    EXPECT_EQ(gifRatingFromValue(QJsonValue("off")), GifContentRating::unrestricted);
}

TEST_F(GifRecords, SizesOfMessageAndComposerPictures) {
    // 400 by 100 fitted to a width of 250 is 250 × 100 / 400 = 62.5 high. The next case meets the
    // 320 height limit instead, which leaves a width of 80.
    EXPECT_EQ(messageGifSize(400, 100, 250), QSizeF(250, 62.5));
    EXPECT_EQ(messageGifSize(100, 400, 250), QSizeF(80, 320));
    // A negative width means no bound, and small pictures are enlarged: 1 by 1 becomes 320 by 320.
    EXPECT_EQ(messageGifSize(1, 1, -1), QSizeF(320, 320));
    // The width does not drop below 80, even where only 40 is available.
    EXPECT_EQ(messageGifSize(400, 100, 40), QSizeF(80, 20));
    // The composer keeps a height of 72 and limits the width: 288 in proportion is cut to 160, and
    // 7.2 below is raised to 48.
    EXPECT_EQ(composerGifSize(400, 100), QSizeF(160, 72));
    EXPECT_EQ(composerGifSize(10, 100), QSizeF(48, 72));
}

TEST_F(GifRecords, DownloadNamesLoseUnsafeCharactersAndStayShort) {
    // Unsafe characters become spaces, runs of spaces shrink to one and the ends are trimmed.
    EXPECT_EQ(gifDownloadStem("  happy/cat: *yes*  "), "happy cat yes");
    // Nothing is left after trimming dots and spaces, so the fallback name is used.
    EXPECT_EQ(gifDownloadStem(" . .. "), "gif");
    EXPECT_EQ(gifDownloadStem(QString(100, 'a')), QString(80, 'a'));
    EXPECT_EQ(gifDownloadStem("..hidden.."), "hidden");
    EXPECT_EQ(gifDownloadStem(QString("a") + QChar(7) + "b"), "a b");
}

TEST_F(GifRecords, MasonryPutsNearEqualColumnsLeft) {
    GifItem square;
    square.preview = GifRendition{{}, {}, 100, 100};
    // After two squares the columns are level, and the third goes left.
    EXPECT_EQ(gifMasonryColumns({square, square, square}, 2), (QList<int>{0, 1, 0}));
    GifItem tall = square;
    tall.preview.height = 300;
    // The tall picture is three squares high, so column 1 is still the shorter one when each of
    // the three squares arrives.
    EXPECT_EQ(gifMasonryColumns({tall, square, square, square}, 2), (QList<int>{0, 1, 1, 1}));
}

TEST_F(GifRecords, ThePickerIsASheetBelow600AndAPopoverAboveTheAnchorOtherwise) {
    const auto sheet = gifPickerPlacement(QSizeF(599, 800), QRectF(10, 700, 30, 30), 0);
    EXPECT_FALSE(sheet.popover);
    EXPECT_DOUBLE_EQ(sheet.rect.height(), 560);
    // The anchor starts at 590 in a window 600 wide, so the popover has to move left to keep its 8
    // px margin. Its bottom is 700 - 8 = 692.
    const auto pop = gifPickerPlacement(QSizeF(600, 800), QRectF(590, 700, 30, 30), 40);
    EXPECT_TRUE(pop.popover);
    EXPECT_DOUBLE_EQ(pop.rect.bottom(), 692);
    EXPECT_GE(pop.rect.left(), 8);
    EXPECT_LE(pop.rect.right(), 592);
    EXPECT_GE(pop.rect.top(), 40);
    // An anchor near the top: kept under the top bar and 8 px off the bottom.
    const auto low = gifPickerPlacement(QSizeF(800, 500), QRectF(100, 60, 30, 30), 40);
    EXPECT_GE(low.rect.top(), 40);
    EXPECT_LE(low.rect.bottom(), 492);
    // Without an anchor there is nothing to attach a popover to, so even a wide window gets the
    // sheet.
    EXPECT_FALSE(gifPickerPlacement(QSizeF(900, 800), std::nullopt, 0).popover);
}

TEST_F(GifRecords, AMessageIsAGifWhenItCarriesASafeOneOrOneSmallAnimatedUpload) {
    // Exactly 8 MiB, the largest upload that counts as a GIF; `big` is one byte over.
    FileInfo webp{"f1", MemberText(QStringLiteral("a.webp")), "image/webp", 8388608, FileStatus::ready, {}, {}, {}, {}};
    FileInfo big = webp;
    big.id = "f2";
    big.sizeBytes = 8388609;
    auto lookup = [&](const QString &id) -> std::optional<FileInfo> {
        if (id == "f1") return webp;
        if (id == "f2") return big;
        return std::nullopt;
    };
    Message one;
    one.photos = {MessagePhoto{"f1", {}}};
    EXPECT_TRUE(messageGifMedia(one, lookup) && messageGifMedia(one, lookup)->uploaded);
    Message tooBig;
    tooBig.photos = {MessagePhoto{"f2", {}}};
    EXPECT_FALSE(messageGifMedia(tooBig, lookup));
    Message two;
    // Two photos are refused even though each would pass alone.
    two.photos = {MessagePhoto{"f1", {}}, MessagePhoto{"f1", {}}};
    EXPECT_FALSE(messageGifMedia(two, lookup));
    Message deleted = one;
    deleted.deletedAt = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(messageGifMedia(deleted, lookup));
    Message foreign;
    // Only the animation's address is on a foreign host; the still is fine, and that is not
    // enough.
    foreign.gif = MessageGif{"klipy", "x", "", 1, 1, "https://elsewhere.test/a.webp", "https://media.gifs.test/a.jpg"};
    EXPECT_FALSE(messageGifMedia(foreign, lookup));
    Message safe;
    safe.gif = MessageGif{"klipy", "x", "", 1, 1, "https://media.gifs.test/a.webp", "https://media.gifs.test/a.jpg"};
    EXPECT_TRUE(messageGifMedia(safe, lookup)->klipy);
}
