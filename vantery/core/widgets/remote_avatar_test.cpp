#include "vantery/core/widgets/remote_avatar.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <map>

#include "tests/support/task_helpers.h"

namespace vantery {
namespace {

using namespace std::chrono_literals;

QImage filled(QColor color) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

class FakeLinks : public AvatarLinks {
public:
    std::map<QString, QString> known;  // by key
    std::map<QString, std::chrono::milliseconds> delays;
    std::vector<QString> resolved;
    bool fail = false;
    std::optional<QString> peek(const AvatarRef &ref) const override {
        const auto it = known.find(ref.key.value_or(QString()));
        return it == known.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    bool knownEmpty(const AvatarRef &ref) const override { return ref.key == QStringLiteral("none"); }
    QCoro::Task<std::optional<QString>> resolve(AvatarRef ref) override {
        const QString key = ref.key.value_or(QString());
        resolved.push_back(key);
        const auto delay = delays.count(key) ? delays[key] : 1ms;
        const bool failing = fail;
        co_await QCoro::sleepFor(delay);
        if (failing) throw std::runtime_error("link failed");
        std::optional<QString> url = QStringLiteral("https://img/") + key;
        co_return url;
    }
};

class FakeImages : public AvatarImages {
public:
    QCoro::Task<QImage> fetch(QString url) override {
        QImage image = url.endsWith(QLatin1String("broken")) ? QImage() : filled(Qt::green);
        co_return image;
    }
};

class FakeFiles : public AvatarFiles {
public:
    QString orgId = QStringLiteral("org-1");
    bool keeps(const AvatarRef &ref) const override { return ref.id == orgId; }
    QCoro::Task<QImage> load(AvatarRef) override {
        QImage image = filled(Qt::blue);
        co_return image;
    }
};

TEST(RemoteAvatar, ResolvesByLinkOutsideTheOpenOrganisation) {
    auto links = std::make_shared<FakeLinks>();
    auto files = std::make_shared<FakeFiles>();
    AvatarServices services{links, files, std::make_shared<FakeImages>()};
    auto *own = makeMemberAvatar(QStringLiteral("org-1"), QStringLiteral("u1"), QStringLiteral("Ada"),
                                 QStringLiteral("k1"), 20, services, nullptr);
    std::unique_ptr<RemoteAvatar> ownGuard(own);
    auto *other = makeMemberAvatar(QStringLiteral("org-2"), QStringLiteral("u1"), QStringLiteral("Ada"),
                                   QStringLiteral("k1"), 20, services, nullptr);
    std::unique_ptr<RemoteAvatar> otherGuard(other);
    EXPECT_EQ(links->resolved, std::vector<QString>{QStringLiteral("k1")});
    test::processUntil([&] { return other->shownUrl().has_value(); });
    EXPECT_EQ(other->shownUrl(), QStringLiteral("https://img/k1"));
    EXPECT_FALSE(own->shownUrl().has_value());
}

TEST(RemoteAvatar, AStaleResolutionIsDroppedAndThePreviousLinkStays) {
    auto links = std::make_shared<FakeLinks>();
    links->known[QStringLiteral("old")] = QStringLiteral("https://img/old");
    links->delays[QStringLiteral("slow")] = 80ms;
    links->delays[QStringLiteral("fast")] = 5ms;
    AvatarServices services{links, nullptr, std::make_shared<FakeImages>()};
    RemoteAvatar avatar(QStringLiteral("Org"),
                        AvatarRef{QStringLiteral("org"), QStringLiteral("o"), {}, QStringLiteral("old")},
                        QStringLiteral("o"), 20, false, services);
    EXPECT_EQ(avatar.shownUrl(), QStringLiteral("https://img/old"));
    avatar.setRef(AvatarRef{QStringLiteral("org"), QStringLiteral("o"), {}, QStringLiteral("slow")});
    EXPECT_EQ(avatar.shownUrl(), QStringLiteral("https://img/old"));
    avatar.setRef(AvatarRef{QStringLiteral("org"), QStringLiteral("o"), {}, QStringLiteral("fast")});
    test::processUntil([&] { return avatar.shownUrl() == QStringLiteral("https://img/fast"); });
    // The slow result arrives later and changes nothing.
    QCoro::waitFor(QCoro::sleepFor(120ms));
    EXPECT_EQ(avatar.shownUrl(), QStringLiteral("https://img/fast"));
    // Known absent: no request, no link.
    avatar.setRef(AvatarRef{QStringLiteral("org"), QStringLiteral("o"), {}, QStringLiteral("none")});
    EXPECT_FALSE(avatar.shownUrl().has_value());
    EXPECT_EQ(links->resolved.size(), 2u);
}

TEST(RemoteAvatar, FailuresKeepTheInitials) {
    auto links = std::make_shared<FakeLinks>();
    links->fail = true;
    AvatarServices services{links, nullptr, std::make_shared<FakeImages>()};
    RemoteAvatar avatar(QStringLiteral("Ada Lovelace"),
                        AvatarRef{QStringLiteral("profile"), QStringLiteral("u"), {}, QStringLiteral("k")},
                        QStringLiteral("abc"), 20, false, services);
    QCoro::waitFor(QCoro::sleepFor(20ms));
    EXPECT_FALSE(avatar.shownUrl().has_value());
    avatar.resize(avatar.sizeHint());
    EXPECT_EQ(avatar.grab().toImage().pixelColor(4, 20), QColor::fromRgba(0xFF00838F));
    EXPECT_EQ(avatar.initials(), QStringLiteral("AL"));
}

}  // namespace
}  // namespace vantery
