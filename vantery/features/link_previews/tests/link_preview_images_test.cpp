/*
 * Checks how preview images are fetched: an image key and its message id are turned into an
 * address by the repository, the address is downloaded, and the bytes are decoded to fit a box.
 * The fixture records both address requests and downloads, so the tests can count what was shared,
 * batched or never sent. The decoder and the size-limited download are tested on their own, the
 * latter against a local test server.
 */
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QtEndian>
#include <QtGui/QImage>
#include <QtNetwork/QNetworkAccessManager>

#include "tests/support/stand_in_backend/stand_in_backend.h"
#include "tests/support/task_helpers.h"
#include "vantery/features/link_previews/application/link_preview_images.h"
#include "vantery/features/link_previews/data/link_preview_repository.h"
#include "vantery/core/async/shared_task.h"

namespace vantery::test {
namespace {

// Offers an img- and an icon- address for each message id asked. The ids are recorded before the
// failure check, so a request that fails is counted too.
class FakeRepository final : public LinkPreviewRepository {
public:
    QCoro::Task<QList<ComposerLinkPreview>> preview(QString, QStringList) override { co_return {}; }
    QCoro::Task<std::optional<QList<LinkPreview>>> remove(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<GitHubCards> gitHubCards(QStringList) override { co_return {}; }
    QCoro::Task<QHash<QString, QUrl>> imageLinks(QStringList ids) override {
        requests.append(ids);
        if (fail) throw std::runtime_error("offline");
        QHash<QString, QUrl> out;
        for (const QString &id : ids) {
            out.insert(QStringLiteral("img-") + id, QUrl(QStringLiteral("https://i.test/img-") + id));
            out.insert(QStringLiteral("icon-") + id, QUrl(QStringLiteral("https://i.test/icon-") + id));
        }
        co_return out;
    }
    QList<QStringList> requests;
    bool fail = false;
};

// The image loader is declared last and so destroyed first, while the download list that its
// callback writes to still exists.
struct ImagesFixture : ::testing::Test {
    std::shared_ptr<FakeRepository> repo = std::make_shared<FakeRepository>();
    QStringList downloads;
    std::unique_ptr<LinkPreviewImages> images;
    void SetUp() override { images = make(nullptr); }
    std::unique_ptr<LinkPreviewImages> make(std::shared_ptr<LinkPreviewImageCache> cache) {
        QStringList *log = &downloads;
        return std::make_unique<LinkPreviewImages>(
            QStringLiteral("org"), repo,
            [log](QUrl url) -> QCoro::Task<QByteArray> {
                log->append(url.toString());
                // The bytes returned are the path of the address, so a result such as /img-m1
                // proves which address was downloaded.
                co_return url.path().toUtf8();
            },
            std::move(cache));
    }
};

TEST_F(ImagesFixture, AddressesAreAskedInBatchesOfFiftyPerTurn) {
    // All loads are started before one is awaited. Awaiting them one by one would finish each
    // before the next began, and there would be nothing to batch.
    std::vector<QCoro::Task<QByteArray>> loads;
    for (int i = 0; i < 60; ++i) {
        loads.push_back(images->load(QStringLiteral("img-m%1").arg(i), QStringLiteral("m%1").arg(i), std::nullopt));
    }
    // The icon of the first message rides on the same request.
    loads.push_back(images->load(QStringLiteral("icon-m0"), QStringLiteral("m0"), std::nullopt));
    for (auto &l : loads) {
        await(std::move(l));
    }
    // The 61 loads name 60 different messages, since icon-m0 shares m0 with the first image. They
    // split into requests of 50 and 10 ids, but each of the 61 keys needs its own download.
    ASSERT_EQ(repo->requests.size(), 2);
    EXPECT_EQ(repo->requests[0].size(), 50);
    EXPECT_EQ(repo->requests[1].size(), 10);
    EXPECT_EQ(downloads.size(), 61);
}

TEST_F(ImagesFixture, OneKeyDownloadsOnceAndAMissingKeyFailsAlone) {
    auto a = images->load(QStringLiteral("img-m1"), QStringLiteral("m1"), std::nullopt);
    auto b = images->load(QStringLiteral("img-m1"), QStringLiteral("m1"), std::nullopt);
    // The answer for m1 has no such key, so this load alone fails while its two neighbours on the
    // same request succeed.
    auto missing = images->load(QStringLiteral("nothing"), QStringLiteral("m1"), std::nullopt);
    EXPECT_EQ(await(std::move(a)), QByteArray("/img-m1"));
    EXPECT_EQ(await(std::move(b)), QByteArray("/img-m1"));
    EXPECT_THROW(await(std::move(missing)), LinkPreviewImageMissing);
    EXPECT_EQ(downloads.size(), 1);
    EXPECT_EQ(repo->requests.size(), 1);
    // A ready address needs no request; a failed request fails its loads.
    EXPECT_EQ(await(images->load(QStringLiteral("k"), std::nullopt, QUrl(QStringLiteral("https://i.test/ready")))),
              QByteArray("/ready"));
    repo->fail = true;
    EXPECT_THROW(await(images->load(QStringLiteral("img-m2"), QStringLiteral("m2"), std::nullopt)), std::runtime_error);
    EXPECT_EQ(repo->requests.size(), 2);
}

// Makes a real 1 by 1 BMP and overwrites the width and height in its header, stored as
// little-endian numbers at bytes 18 and 22. The result claims a huge picture in very few bytes.
QByteArray bmpClaiming(qint32 width, qint32 height) {
    QImage tiny(1, 1, QImage::Format_RGB32);
    tiny.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    tiny.save(&buffer, "BMP");
    qToLittleEndian(width, bytes.data() + 18);
    qToLittleEndian(height, bytes.data() + 22);
    return bytes;
}

// A cache whose reads wait until the test lets them end, finding nothing.
class GatedCache final : public LinkPreviewImageCache {
public:
    QCoro::Task<std::optional<QByteArray>> read(QString) override {
        ++reads;
        // The coroutine waits on its own copy of the event, which lives in its frame and not in
        // the cache. Setting the member still ends the wait.
        const OneShotEvent wait = gate;
        co_await wait.wait();
        co_return std::nullopt;
    }
    QCoro::Task<void> write(QString, QByteArray, QString) override { co_return; }
    OneShotEvent gate;
    int reads = 0;
};

// The images go (an organisation switch) while the cache is read: the load fails as missing,
// and nothing is asked or downloaded for it.
TEST_F(ImagesFixture, ImagesLetGoWhileTheCacheReadsFetchNothingAfter) {
    auto cache = std::make_shared<GatedCache>();
    images = make(cache);
    auto loading = images->load(QStringLiteral("img-m1"), QStringLiteral("m1"), std::nullopt);
    // The load has already reached the cache without the event loop turning, so the reset below
    // falls in the middle of the read.
    ASSERT_EQ(cache->reads, 1);
    images.reset();
    cache->gate.set();
    EXPECT_THROW(await(std::move(loading)), LinkPreviewImageMissing);
    // Lets work still queued run first, so that the empty lists prove that nothing follows later.
    drainEvents();
    EXPECT_TRUE(repo->requests.isEmpty());
    EXPECT_TRUE(downloads.isEmpty());
}

TEST(PreviewImageDecode, HugeDeclaredImagesAreRefusedAndLargeOnesDecodeScaled) {
    EXPECT_TRUE(decodePreviewImage(bmpClaiming(60000, 60000), QSize(420, 280)).isNull());
    EXPECT_TRUE(decodePreviewImage(QByteArray("not an image"), QSize(64, 64)).isNull());
    QImage big(2000, 1000, QImage::Format_RGB32);
    big.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    big.save(&buffer, "PNG");
    // The box needs a scale of 420 / 2000 = 0.21 for the width and 280 / 1000 = 0.28 for the
    // height. The larger one is used, giving 560 by 280.
    const QImage decoded = decodePreviewImage(png, QSize(420, 280));
    EXPECT_EQ(decoded.size(), QSize(560, 280));  // covers the box, never the full size
}

TEST(PreviewImageDownload, StopsAtTheByteCap) {
    StandInBackend server;
    // 300 KiB is above the cap of 256 KiB passed below, so this download fails with its own error
    // type, unlike the 404, which is a plain runtime error.
    server.on(QByteArray("GET"), QStringLiteral("/big"), StandInReply{200, {}, QByteArray(300 * 1024, 'x')});
    server.on(QByteArray("GET"), QStringLiteral("/small"), StandInReply{200, {}, QByteArray(1000, 'y')});
    server.on(QByteArray("GET"), QStringLiteral("/gone"), StandInReply{404, {}, QByteArray("no")});
    QNetworkAccessManager network;
    const QUrl base = server.url();
    EXPECT_THROW(await(downloadCapped(&network, base.resolved(QUrl(QStringLiteral("/big"))), 256 * 1024)),
                 LinkPreviewImageTooLarge);
    EXPECT_EQ(await(downloadCapped(&network, base.resolved(QUrl(QStringLiteral("/small"))), 256 * 1024)).size(), 1000);
    EXPECT_THROW(await(downloadCapped(&network, base.resolved(QUrl(QStringLiteral("/gone"))), 256 * 1024)),
                 std::runtime_error);
}

}  // namespace
}  // namespace vantery::test
