/*
 * Tests the path of a link through the app: which addresses map to a location, how a stream
 * combines the launch link with live ones, and where the opener sends an address. A fake service
 * holds its launch answer back until released, which lets a test place live links before or after
 * it. The opener test puts a handler on the app-links channel and a recording opener behind it, so
 * each address shows up on one side or the other.
 */
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QtCore/QTimer>

#include "tests/support/task_helpers.h"
#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/deep_links/deep_link_source.h"
#include "vantery/core/deep_links/web_app_link.h"
#include "vantery/core/deep_links/web_app_link_opener.h"

namespace vantery {
namespace {

TEST(WebAppLink, RouteFromTable) {
    const QString web = QStringLiteral("https://") + WebAppLink::webHost();
    struct Case {
        QString link;
        std::optional<QString> want;
    };
    // Trailing slashes go before the prefixes are compared, so "/conversations/" becomes
    // "/conversations" and matches none. "/work//x" fails on its empty segment, and "a%20b" fails
    // because the path is checked while still encoded. The query is not checked that way, so
    // "%2Fx%20y" passes through unchanged, while a fragment is dropped.
    const Case cases[] = {
        {"vantery://connect?code=AB12", "/connect?code=AB12"},
        {"vantery://Connect/", "/connect"},
        {"vantery://connect/x", std::nullopt},
        {web + "/work/ABC-12/", "/work/ABC-12"},
        {web + "/conversations/c1/details?section=members", "/conversations/c1/details?section=members"},
        {web + "/connect/?code=AB12", "/connect?code=AB12"},
        {web + "/", std::nullopt},
        {web + "/conversations/", std::nullopt},
        {web + "/work//x", std::nullopt},
        {web + "/pages/a%20b", std::nullopt},
        {"http://" + WebAppLink::webHost() + "/work/ABC-12", std::nullopt},
        {"https://elsewhere.example/work/ABC-12", std::nullopt},
        {"https://" + WebAppLink::devHost() + "/dms/d1#frag", "/dms/d1"},
        {web + "/pages/p1?to=%2Fx%20y", "/pages/p1?to=%2Fx%20y"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(WebAppLink::routeFrom(QUrl(c.link)), c.want) << c.link.toStdString();
    }
}

// A service whose launch answer the test times by hand. The live signal is emitted by the tests
// directly on the object.
class FakeAppLinks : public AppLinksService {
    Q_OBJECT
public:
    std::optional<QUrl> initial;
    bool fail = false;
    // Set once the wait is over, before the failure is thrown, so a test can tell a failed request
    // from one that never ran.
    bool answered = false;
    // Answers on a later turn of the event loop, once released.
    bool released = false;
    QCoro::Task<std::optional<QUrl>> initialLink() override {
        // Each round suspends on a zero-length timer, which gives control back to the event loop
        // instead of blocking it while the test has not released the answer.
        while (!released) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(0);
            co_await timer;
        }
        answered = true;
        if (fail) {
            throw std::runtime_error("no");
        }
        std::optional<QUrl> copy = initial;  // co_return of a member would move from it
        co_return copy;
    }
};

// Both streams share one service but keep their own state, so each must deliver the launch link
// and each swallows its own repeat.
TEST(AppLinksDeepLinkSource, LaunchLinkOnceAndLaterLinksOnce) {
    auto service = std::make_shared<FakeAppLinks>();
    const QUrl launch(QStringLiteral("vantery://connect?code=1"));
    service->initial = launch;
    AppLinksDeepLinkSource source(service);

    auto a = source.links();
    auto b = source.links();
    QList<QUrl> seenA, seenB;
    QObject::connect(a.get(), &LinkStream::link, [&](const QUrl &u) { seenA << u; });
    QObject::connect(b.get(), &LinkStream::link, [&](const QUrl &u) { seenB << u; });
    a->start();
    b->start();
    // Released only after both streams have started, so both requests are still waiting at this
    // point.
    service->released = true;
    test::drainEvents();
    EXPECT_EQ(seenA, QList<QUrl>{launch});
    EXPECT_EQ(seenB, QList<QUrl>{launch});

    // The live stream repeats the launch link once: swallowed; later links pass.
    const QUrl later(QStringLiteral("vantery://connect?code=2"));
    Q_EMIT service->linkArrived(launch);
    Q_EMIT service->linkArrived(later);
    // The first repeat used up the swallowing, so this one is delivered: three links in all,
    // launch, later, launch.
    Q_EMIT service->linkArrived(launch);
    EXPECT_EQ(seenA, (QList<QUrl>{launch, later, launch}));

    // Cancelling one stream leaves the other connected: the next link keeps the first at 3 and
    // brings the second to 4.
    a->cancel();
    Q_EMIT service->linkArrived(later);
    EXPECT_EQ(seenA.size(), 3);
    EXPECT_EQ(seenB.size(), 4);
}

// Covers the opposite order, where the signal comes before the launch answer, and then a request
// that fails.
TEST(AppLinksDeepLinkSource, LiveLinkBeforeTheInitialAnswerIsNotRepeated) {
    auto service = std::make_shared<FakeAppLinks>();
    const QUrl launch(QStringLiteral("vantery://connect?code=1"));
    service->initial = launch;
    AppLinksDeepLinkSource source(service);
    auto s = source.links();
    QList<QUrl> seen;
    QObject::connect(s.get(), &LinkStream::link, [&](const QUrl &u) { seen << u; });
    s->start();
    // Emitted while the request still waits, so the stream delivers it now and must drop the same
    // address when the answer brings it.
    Q_EMIT service->linkArrived(launch);
    service->released = true;
    test::drainEvents();
    EXPECT_EQ(seen, QList<QUrl>{launch});

    auto failing = std::make_shared<FakeAppLinks>();
    failing->fail = true;
    AppLinksDeepLinkSource failingSource(failing);
    auto f = failingSource.links();
    int count = 0;
    QObject::connect(f.get(), &LinkStream::link, [&](const QUrl &) { ++count; });
    f->start();
    failing->released = true;
    test::drainEvents();
    EXPECT_EQ(count, 0);
    // Without this check, a count of 0 could also mean that the request never got as far as
    // failing.
    EXPECT_TRUE(failing->answered);
}

// Stands in for the desktop's opener and keeps the addresses in order; it reports success so that
// the opener under test returns true for them.
class RecordingOpener : public ExternalLinkOpener {
public:
    QList<QUrl> opened;
    bool open(const QUrl &url) override {
        opened << url;
        return true;
    }
};

// Links of the web app that the app routes come back through the app-links service; every
// other address, and every address when no such service runs, goes to the desktop.
TEST(WebAppLinkOpener, RoutesTheWebAppsLinksBackAndHandsTheRestOn) {
    const QString web = QStringLiteral("https://") + WebAppLink::webHost();
    auto desktop = std::make_shared<RecordingOpener>();
    WebAppLinkOpener opener(desktop);
    auto &channels = PlatformChannels::instance();
    const QString channel = QStringLiteral("app.vantery/app_links");
    QStringList routed;
    channels.setHandler(channel, [&](const QString &method, const QVariant &arguments, ChannelResultCallback reply) {
        if (method == QLatin1String("routeLink")) routed << arguments.toString();
        reply(ChannelReply::success(true));
    });
    // None of these has a route: a foreign host, plain http, the bare root, a path outside the
    // known prefixes, and another scheme.
    const QStringList outside = {"https://elsewhere.example/work/ENG-12",
                                 "http://" + WebAppLink::webHost() + "/work/ENG-12", web + "/", web + "/settings",
                                 "mailto:ada@example.test"};
    EXPECT_TRUE(opener.open(QUrl(web + "/work/items/ENG-12?org=o1")));
    for (const QString &link : outside) {
        EXPECT_TRUE(opener.open(QUrl(link))) << link.toStdString();
    }
    test::drainEvents();
    EXPECT_EQ(routed, QStringList{web + "/work/items/ENG-12?org=o1"});
    ASSERT_EQ(desktop->opened.size(), outside.size());
    // Compared by position, so the addresses must be handed on unchanged and in the order they
    // were opened.
    for (qsizetype i = 0; i < outside.size(); ++i) {
        EXPECT_EQ(desktop->opened.at(i), QUrl(outside.at(i)));
    }

    // An empty handler removes the service, so an address that has a route now falls through to
    // the desktop.
    channels.setHandler(channel, {});
    EXPECT_TRUE(opener.open(QUrl(web + "/work/ENG-12")));
    EXPECT_EQ(desktop->opened.last(), QUrl(web + "/work/ENG-12")) << "no service: the desktop opens it";
}

}  // namespace
}  // namespace vantery

#include "deep_links_test.moc"
