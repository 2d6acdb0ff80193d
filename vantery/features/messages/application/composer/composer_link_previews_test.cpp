/*
 * Runs ComposerLinkPreviews and the link rules against a fake clock and a fake fetcher. A Rig
 * shares both with the model, so a test moves time with advance, lets the coroutines finish with
 * drainEvents, and then reads the recorded requests and the visible cards. Time moves in explicit
 * steps, which lets the tests look at the last millisecond before a timer as well as the one that
 * fires it.
 */
#include "vantery/features/messages/application/composer/composer_link_previews.h"

#include <gtest/gtest.h>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"

namespace vantery::composer {
namespace {

using namespace std::chrono_literals;

// Answers every link "pending" until `readyAfter` requests, then "ok" with a card.
class FakeFetcher final : public ComposerPreviewFetcher {
public:
    QList<QStringList> requests;
    int readyAfter = 1;
    bool fail = false;
    QCoro::Task<QList<ComposerLinkPreview>> fetch(QString, QStringList urls) override {
        // Recorded before the failure is thrown, so attempts that fail are counted as well. The
        // exception reaches the model where it awaits the task.
        requests.append(urls);
        if (fail) throw std::runtime_error("offline");
        QList<ComposerLinkPreview> out;
        for (const QString &url : urls) {
            ComposerLinkPreview p;
            p.url = url;
            // requests already holds the present call, so readyAfter 1 answers ok at once, and 99
            // keeps the answers of the retry test pending.
            if (requests.size() >= readyAfter) {
                p.status = ComposerPreviewStatus::ok;
                LinkPreview card;
                card.url = url;
                card.title = QStringLiteral("Title");
                card.domain = QStringLiteral("example");
                p.card = card;
            } else {
                p.status = ComposerPreviewStatus::pending;
            }
            out.append(p);
        }
        co_return out;
    }
};

class InAppRules final : public ComposerPreviewRules {
public:
    QStringList previewableLinks(const QString &text) const override { return link_previews::previewableLinks(text); }
    std::optional<LinkPreview> internalLinkPreview(const QString &url) const override {
        if (!url.startsWith(QStringLiteral("https://app.example/"))) return std::nullopt;
        LinkPreview p;
        p.url = url;
        p.kind = LinkPreviewKind::internal;
        p.target = InternalTarget::message;
        p.targetId = QStringLiteral("m1");
        p.title = QStringLiteral("A message");
        p.domain = QStringLiteral("app.example");
        return p;
    }
};

struct Rig {
    // time and fetcher stand before model because members are initialised in order and model is
    // built from both.
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
    ComposerLinkPreviews model{fetcher, std::make_shared<InAppRules>(), time};
};

TEST(ComposerLinkPreviews, AsksOnce500msAfterTypingStops) {
    Rig rig;
    rig.model.textChanged(QStringLiteral("see https://a.example/x"));
    rig.time->advance(300ms);
    rig.model.textChanged(QStringLiteral("see https://a.example/xy"));
    // The second text restarts the 500 ms pause at 300 ms, so the request is due at 800 ms; this
    // step brings the clock to 799 ms.
    rig.time->advance(499ms);
    EXPECT_TRUE(rig.fetcher->requests.isEmpty());
    rig.time->advance(1ms);
    test::drainEvents();
    EXPECT_EQ(rig.fetcher->requests, QList<QStringList>{{QStringLiteral("https://a.example/xy")}});
    ASSERT_EQ(rig.model.visible().size(), 1);
}

TEST(ComposerLinkPreviews, PendingIsAskedAgainAt1500msAtMostThreeTimes) {
    // Runs once with pending answers and once with failures: both lead to the same retries, since
    // neither gives a finished answer.
    for (const bool fail : {false, true}) {
        Rig rig;
        rig.fetcher->readyAfter = 99;
        rig.fetcher->fail = fail;
        rig.model.textChanged(QStringLiteral("https://a.example/"));
        rig.time->advance(500ms);
        test::drainEvents();
        rig.time->advance(1499ms);
        EXPECT_EQ(rig.fetcher->requests.size(), 1);
        rig.time->advance(1ms);
        test::drainEvents();
        EXPECT_EQ(rig.fetcher->requests.size(), 2);
        // Far more than one retry delay passes, yet one more request is made: the third attempt
        // reaches kMaxAttempts and schedules nothing further.
        rig.time->advance(10s);
        test::drainEvents();
        EXPECT_EQ(rig.fetcher->requests.size(), 3) << fail;
        EXPECT_TRUE(rig.model.visible().isEmpty());
        EXPECT_EQ(rig.model.kept(QStringLiteral("https://a.example/")), QStringList{QStringLiteral("https://a.example/")});
    }
}

TEST(ComposerLinkPreviews, InAppLinksAreNeverSentAndRemovedLinksStayRemoved) {
    Rig rig;
    const QString text = QStringLiteral("https://app.example/c/1 and https://b.example/");
    rig.model.textChanged(text);
    rig.time->advance(500ms);
    test::drainEvents();
    EXPECT_EQ(rig.fetcher->requests, QList<QStringList>{{QStringLiteral("https://b.example/")}});
    EXPECT_EQ(rig.model.visible().size(), 2);
    // The removed link leaves both the cards and the links kept, while the in-app link stays in
    // both.
    rig.model.remove(QStringLiteral("https://b.example/"));
    EXPECT_EQ(rig.model.visible().size(), 1);
    EXPECT_EQ(rig.model.kept(text), QStringList{QStringLiteral("https://app.example/c/1")});
    // After a reset the link gets its preview again.
    rig.model.reset();
    rig.model.textChanged(QStringLiteral("https://b.example/"));
    rig.time->advance(500ms);
    test::drainEvents();
    EXPECT_EQ(rig.model.visible().size(), 1);
}

TEST(ComposerLinkPreviews, EditModeKeepsTheDraftsPreviewsAside) {
    Rig rig;
    rig.model.textChanged(QStringLiteral("https://draft.example/"));
    rig.time->advance(500ms);
    test::drainEvents();
    ASSERT_EQ(rig.model.visible().size(), 1);
    LinkPreview kept;
    kept.url = QStringLiteral("https://one.example/");
    kept.title = QStringLiteral("One");
    kept.domain = QStringLiteral("one.example");
    LinkPreview removed = kept;
    removed.url = QStringLiteral("https://two.example/");
    removed.removed = true;
    rig.model.beginEdit(QStringLiteral("m1"), QList<LinkPreview>{kept, removed});
    // Comes without an endEdit in between, and the endEdit below must still bring back the draft's
    // previews, not those of the first edit.
    rig.model.beginEdit(QStringLiteral("m2"), QList<LinkPreview>{kept, removed});
    rig.model.textChanged(QStringLiteral("https://one.example/ https://two.example/"));
    // One link has its card from beginEdit and the other is removed, so five seconds bring no new
    // request.
    rig.time->advance(5s);
    test::drainEvents();
    EXPECT_EQ(rig.fetcher->requests.size(), 1);  // nothing asked for the edited message
    ASSERT_EQ(rig.model.visible().size(), 1);
    EXPECT_EQ(rig.model.visible().first().url, QStringLiteral("https://one.example/"));
    rig.model.endEdit();
    ASSERT_EQ(rig.model.visible().size(), 1);
    EXPECT_EQ(rig.model.visible().first().url, QStringLiteral("https://draft.example/"));
}

TEST(ComposerLinkPreviews, LinkRulesAndEntries) {
    QString text;
    for (int i = 0; i < 6; ++i) text += QStringLiteral("https://l%1.example/ ").arg(i);
    // Six short links and one of 8 + 2050 = 2058 characters go in, and five come out.
    text += QStringLiteral("https://") + QString(2050, QLatin1Char('a'));
    EXPECT_EQ(link_previews::previewableLinks(text).size(), 5);
    // A link inside a code span is left out, a Markdown link gives its target, and a bare www
    // address gains the https scheme.
    EXPECT_EQ(link_previews::previewableLinks(
                  QStringLiteral("`https://code.example/` [x](https://m.example/) www.w.example")),
              (QStringList{QStringLiteral("https://m.example/"), QStringLiteral("https://www.w.example")}));
    // An entry that says ok but brings no card is read as none, and one without a url is refused.
    const auto entry = ComposerLinkPreview::fromJson(
        QJsonObject{{QStringLiteral("url"), QStringLiteral("https://a/")}, {QStringLiteral("status"), QStringLiteral("ok")}});
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->status, ComposerPreviewStatus::none);
    EXPECT_FALSE(ComposerLinkPreview::fromJson(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}));
}

TEST(ComposerLinkPreviews, DisposedModelStaysSilent) {
    Rig rig;
    int notified = 0;
    QObject::connect(&rig.model, &ComposerLinkPreviews::changed, [&] { ++notified; });
    rig.model.textChanged(QStringLiteral("https://a.example/"));
    rig.model.dispose();
    rig.time->advance(5s);
    test::drainEvents();
    // The one notification is from textChanged itself, before dispose; dispose drops the timer, so
    // no request follows.
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(rig.fetcher->requests.isEmpty());
}

}  // namespace
}  // namespace vantery::composer
