/*
 * Tests the resolver against an in-memory Store whose counters show which source was asked. Real
 * encoded pictures go in, and the returned data URLs are decoded again to check type and size.
 * resolverOf binds the sources to a pointer to the Store, so the Store must outlive the resolver
 * and its running tasks.
 */
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <stdexcept>

#include "tests/support/task_helpers.h"
#include "vantery/features/pages/application/editor/page_image_resolver.h"

using namespace vantery;
using namespace vantery::pages;

namespace {

QByteArray encoded(int width, int height, const char *format, bool alpha = false) {
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // Alpha 128 goes with the ARGB32 format, so the decoded PNG reports an alpha channel and stays
    // a PNG after scaling.
    image.fill(alpha ? QColor(10, 120, 200, 128) : QColor(10, 120, 200));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

// Files by id with their type and bytes; counts what was asked.
struct Store {
    QHash<QString, std::pair<QString, QByteArray>> files;
    QHash<QString, QByteArray> device;
    int typeCalls = 0;
    int fetches = 0;
    bool failNext = false;
    QStringList kept;
};

QCoro::Task<std::optional<QString>> typeOf(Store *s, QString id) {
    ++s->typeCalls;
    if (s->failNext) {
        // Cleared before throwing, so one call fails and the next goes through.
        s->failNext = false;
        throw std::runtime_error("offline");
    }
    if (!s->files.contains(id)) co_return std::nullopt;
    co_return s->files.value(id).first;
}
QCoro::Task<std::optional<QByteArray>> deviceBytes(Store *s, QString id) {
    if (!s->device.contains(id)) co_return std::nullopt;
    co_return s->device.value(id);
}
QCoro::Task<QByteArray> fetchBytes(Store *s, QString id) {
    ++s->fetches;
    co_return s->files.value(id).second;
}

PageImageResolver resolverOf(Store &s, qint64 memo = kPageImageMemoBytes) {
    Store *p = &s;
    PageImageSources sources;
    sources.contentType = [p](QString id) { return typeOf(p, std::move(id)); };
    sources.cached = [p](QString id) { return deviceBytes(p, std::move(id)); };
    sources.fetch = [p](QString id) { return fetchBytes(p, std::move(id)); };
    sources.keep = [p](QString id, QByteArray) { p->kept.append(id); };
    return makePageImageResolver(sources, memo);
}

QImage decoded(const QString &dataUrl) {
    // The base64 part starts after the first comma of the URL.
    const QByteArray bytes = QByteArray::fromBase64(dataUrl.mid(dataUrl.indexOf(QLatin1Char(',')) + 1).toLatin1());
    return QImage::fromData(bytes);
}

}  // namespace

TEST(PageImageResolver, PhotosComeAsDataUrlsAtDisplaySize) {
    Store s;
    const QByteArray small = encoded(40, 30, "PNG");
    s.files = {{"small", {"image/png", small}},
               {"photo", {"image/jpeg", encoded(4000, 3000, "JPEG")}},
               {"clear", {"image/png", encoded(3000, 1000, "PNG", true)}},
               {"doc", {"application/pdf", "%PDF"}}};
    s.device = {{"small", small}};
    auto resolve = resolverOf(s);
    EXPECT_EQ(test::await(resolve("small")), QStringLiteral("data:image/png;base64,") + QString::fromLatin1(small.toBase64()));
    EXPECT_EQ(s.fetches, 0);  // read from the device
    const auto photo = test::await(resolve("photo"));
    ASSERT_TRUE(photo);
    EXPECT_TRUE(photo->startsWith("data:image/jpeg;base64,"));
    EXPECT_EQ(decoded(*photo).size(), QSize(2048, 1536));
    // "small" is absent because bytes found on the device are not handed to `keep` again.
    EXPECT_EQ(s.kept, QStringList{"photo"});
    const auto clear = test::await(resolve("clear"));
    ASSERT_TRUE(clear);
    EXPECT_TRUE(clear->startsWith("data:image/png;base64,"));
    // 1000 * 2048 / 3000 is 682.67, and the integer division drops the fraction.
    EXPECT_EQ(decoded(*clear).size(), QSize(2048, 682));
    EXPECT_FALSE(test::await(resolve("doc")));
    EXPECT_FALSE(test::await(resolve("unknown")));
}

TEST(PageImageResolver, OneLoadPerIdAFailureIsForgottenAndTheMemoIsBounded) {
    Store s;
    const QByteArray a = encoded(200, 200, "PNG");
    s.files = {{"a", {"image/png", a}}, {"b", {"image/png", encoded(200, 200, "PNG")}}};
    // Mirrors the memo's own count: the characters of the whole URL, two bytes each.
    const qint64 one = (QStringLiteral("data:image/png;base64,").size() + a.toBase64().size()) * 2;
    // The cap is one and a half answers. "a" and "b" encode the same picture, so both together
    // need two and the older one leaves.
    auto resolve = resolverOf(s, one + one / 2);  // room for one answer

    // Two requests at once share one load.
    auto first = resolve("a");
    // QCoro tasks start running when called, so the second request finds the first one's load
    // before either is awaited.
    auto second = resolve("a");
    EXPECT_EQ(test::await(std::move(first)), test::await(std::move(second)));
    EXPECT_EQ(s.typeCalls, 1);
    test::await(resolve("a"));
    EXPECT_EQ(s.typeCalls, 1);  // from the memo

    test::await(resolve("b"));  // pushes "a" out
    EXPECT_EQ(s.typeCalls, 2);
    test::await(resolve("a"));
    EXPECT_EQ(s.typeCalls, 3);

    s.failNext = true;
    // The load has to throw here. An unknown file gives a finished "no image" answer, which the
    // memo would keep, and the later request would not see the added file.
    EXPECT_FALSE(test::await(resolve("c")));
    s.files.insert("c", {"image/png", a});
    EXPECT_TRUE(test::await(resolve("c")));  // tried again
}
