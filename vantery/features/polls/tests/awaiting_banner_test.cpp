// The cards awaiting the member, followed from the organisation database into the banner and the
// conversation marker.

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/polls/application/poll_providers.h"
#include "vantery/features/polls/domain/poll_draft.h"
#include "vantery/features/polls/presentation/awaiting_banner.h"
#include "vantery/l10n/l10n_scope.h"

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::polls {
namespace {

using test::await;

const QString kMe = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kRoom = QStringLiteral("room");

class Awaiting : public ::testing::Test {
protected:
    Awaiting() {
        L10nScope::installForApplication(&host, ResolvedLocale{});
        executor = await(local_db::openMemoryExecutor());
        db = std::make_shared<local_db::OrgDatabase>(executor, kMe);
        await(db->ensureOpen());
        OrgMembership membership;
        membership.orgId = QStringLiteral("org");
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            local_db::localDataCurrentOrgIdProvider.overrideWithValue(QStringLiteral("org")),
            local_db::orgDbProvider.overrideWith([this](Ref &, const QString &) { return db; }),
            currentUserIdProvider.overrideWithValue(kMe),
            currentOrgProvider.overrideWithValue(membership),
            clockProvider.overrideWithValue(time->nowFn()),
            timerFactoryProvider.overrideWithValue(std::static_pointer_cast<TimerFactory>(time)),
            prefsStoreProvider.overrideWithValue(prefs),
        });
    }
    ~Awaiting() override {
        banner.reset();
        marker.reset();
        container.reset();
        test::drainEvents();
    }

    void addPoll(const QString &id, const QString &question, int createdAt,
                 std::optional<qint64> closesIn = std::nullopt) {
        messages::CreatePollPayload p;
        p.question = question;
        p.options = {QStringLiteral("Tea"), QStringLiteral("Coffee")};
        p.closesIn = closesIn;
        const QString card = QString::fromStdString(pollCard(p, time->now()).dump());
        await(db->customUpdate(QStringLiteral("INSERT INTO messages (id, conversation_id, sender_id, created_at, card) "
                                              "VALUES (?, ?, 'someone', ?, ?)"),
                               {id, kRoom, qint64(createdAt), card}));
    }
    void answer(const QString &id, const QString &status) {
        await(db->customUpdate(
            QStringLiteral("INSERT INTO card_responses (id, conversation_id, message_id, user_id, answer, status) "
                           "VALUES (?, ?, ?, ?, '{}', ?) ON CONFLICT (id) DO UPDATE SET status = excluded.status"),
            {QStringLiteral("r-") + id, kRoom, id, kMe, status}));
    }
    void show() {
        banner = std::make_unique<AwaitingCardsBanner>(*container, kRoom, [this](const QString &id) { opened << id; });
        marker = std::make_unique<AwaitingAnswerMarker>(*container, kRoom, 4);
    }
    QString shownId() const { return banner->shown() ? banner->shown()->id : QString(); }
    bool waitShown(const QString &id) {
        return test::processUntil([&] { return shownId() == id; }, std::chrono::seconds(30));
    }

    QWidget host;
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::shared_ptr<MemoryPrefsStore> prefs = std::make_shared<MemoryPrefsStore>();
    std::shared_ptr<local_db::QueryExecutor> executor;
    std::shared_ptr<local_db::OrgDatabase> db;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<AwaitingCardsBanner> banner;
    std::unique_ptr<AwaitingAnswerMarker> marker;
    QStringList opened;
};

TEST_F(Awaiting, AnAnswerTakesThePollAwayAndARejectedOneBringsItBack) {
    addPoll(QStringLiteral("p1"), QStringLiteral("Lunch?"), 1);
    show();
    ASSERT_TRUE(waitShown(QStringLiteral("p1")));
    EXPECT_EQ(banner->findChild<QLabel *>(QStringLiteral("awaiting-banner-text"))->toolTip(),
              QStringLiteral("Poll: Lunch?"));
    EXPECT_FALSE(marker->isHidden());
    banner->findChild<QPushButton *>(QStringLiteral("awaiting-banner-open"))->click();
    EXPECT_EQ(opened, QStringList{"p1"});

    answer(QStringLiteral("p1"), QStringLiteral("recorded"));
    ASSERT_TRUE(waitShown(QString()));
    EXPECT_TRUE(banner->isHidden());
    EXPECT_TRUE(marker->isHidden());

    answer(QStringLiteral("p1"), QStringLiteral("rejected"));
    EXPECT_TRUE(waitShown(QStringLiteral("p1")));
}

TEST_F(Awaiting, APollLeavesTheBannerASecondAfterItCloses) {
    addPoll(QStringLiteral("p1"), QStringLiteral("Quick?"), 1, 60);
    show();
    ASSERT_TRUE(waitShown(QStringLiteral("p1")));
    time->advance(std::chrono::milliseconds(60500));
    test::drainEvents();
    EXPECT_EQ(shownId(), QStringLiteral("p1"));  // closed, but the recompute waits one more second
    time->advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(waitShown(QString()));
}

TEST_F(Awaiting, NextWrapsAndHidingKeepsTheRowMarker) {
    addPoll(QStringLiteral("p1"), QStringLiteral("One?"), 1);
    addPoll(QStringLiteral("p2"), QStringLiteral("Two?"), 2);
    addPoll(QStringLiteral("p3"), QStringLiteral("Three?"), 3);
    show();
    ASSERT_TRUE(waitShown(QStringLiteral("p1")));
    EXPECT_EQ(banner->findChild<QLabel *>(QStringLiteral("awaiting-banner-count"))->text(),
              QStringLiteral("3 waiting for your answer"));
    auto *next = banner->findChild<QToolButton *>(QStringLiteral("awaiting-banner-next"));
    QStringList seen;
    for (int i = 0; i < 3; ++i) {
        next->click();
        seen << shownId();
    }
    EXPECT_EQ(seen, (QStringList{"p2", "p3", "p1"}));

    next->click();
    banner->findChild<QToolButton *>(QStringLiteral("awaiting-banner-hide"))->click();
    ASSERT_TRUE(waitShown(QStringLiteral("p1")));  // the first remaining card
    EXPECT_EQ(prefs->getString(QStringLiteral("polls.banner.hidden")), QStringLiteral("[\"p2\"]"));
    banner->findChild<QToolButton *>(QStringLiteral("awaiting-banner-hide"))->click();
    banner->findChild<QToolButton *>(QStringLiteral("awaiting-banner-hide"))->click();
    ASSERT_TRUE(waitShown(QString()));
    EXPECT_FALSE(marker->isHidden());  // hidden cards still mark the conversation
}

}  // namespace
}  // namespace vantery::polls
