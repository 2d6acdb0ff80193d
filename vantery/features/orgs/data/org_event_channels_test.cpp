/*
 * Checks the realtime channels at two levels. The first two tests call the plain functions that
 * list subscriptions, translate a membership end and build presence payloads, with no feed
 * involved. The fixture tests run the providers in a container whose user, feed and timers are
 * replaced, so a test emits events on a topic, moves time forward by hand and reads what the fake
 * feed recorded. Where work is finished later from the event loop, the test calls drainEvents()
 * before it looks at the result.
 */
#include "vantery/features/orgs/data/org_event_channels.h"

#include <gtest/gtest.h>

#include "tests/support/fake_realtime_feed.h"
#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/features/auth/application/auth_state.h"

namespace vantery {
namespace {

using namespace std::chrono_literals;

TEST(OrgEventChannels, OrganisationChannelWatchesEighteenTablesInOrder) {
    const QList<TableWatch> watches = orgWatches(QStringLiteral("o1"), QStringLiteral("u1"));
    QStringList described;
    // Each watch is flattened to table:column=value, so one list comparison covers tables, filters
    // and join order together. The two ids differ, so a filter that took the wrong one would show.
    for (const TableWatch &w : watches) {
        EXPECT_FALSE(w.event.has_value()) << w.table.toStdString();
        described << w.table + QLatin1Char(':') + w.column + QLatin1Char('=') + w.value;
    }
    // Three entries are not filtered by org_id: the two user-state tables, which go by the user,
    // and orgs, whose own id is the organisation's.
    EXPECT_EQ(described, QStringList({
                             "org_members:org_id=o1",
                             "conversations:org_id=o1",
                             "conversation_members:org_id=o1",
                             "messages:org_id=o1",
                             "conversation_user_state:user_id=u1",
                             "thread_user_state:user_id=u1",
                             "pages:org_id=o1",
                             "reactions:org_id=o1",
                             "app_reactions:org_id=o1",
                             "message_pins:org_id=o1",
                             "card_responses:org_id=o1",
                             "schedules:org_id=o1",
                             "holidays:org_id=o1",
                             "custom_emoji:org_id=o1",
                             "apps:org_id=o1",
                             "app_installations:org_id=o1",
                             "app_channel_members:org_id=o1",
                             "orgs:id=o1",
                         }));
    QStringList user;
    for (const TableWatch &w : userWatches(QStringLiteral("u1"))) {
        user << w.table + QLatin1Char(':') + w.column + QLatin1Char('=') + w.value;
    }
    EXPECT_EQ(user, QStringList({"org_members:user_id=u1", "call_participants:user_id=u1",
                                 "remote_control_grants:presenter_id=u1", "user_settings:user_id=u1"}));
    EXPECT_EQ(orgBroadcastEvents(),
              QStringList({"initiative", "initiative_prefix", "status", "project", "agent_sessions"}));
    EXPECT_EQ(userBroadcastEvents(), QStringList({"membership_ended", "work_inbox", "work_assigned", "status",
                                                  "two_factor_changed", "badge"}));
}

TEST(OrgEventChannels, OnlyAMembershipEndWithAnOrgIdBecomesARowChange) {
    const auto broadcast = [](const char *event, QJsonObject payload) {
        return FeedEvent(FeedBroadcast{QString::fromLatin1(event), std::move(payload)});
    };
    // Each row pairs an input with whether it must be replaced. FeedReady is among them because
    // the function is also handed events that are not broadcasts and must not assume it can read a
    // payload.
    struct Case {
        const char *name;
        FeedEvent event;
        bool replaced;
    } cases[] = {
        {"with org id", broadcast("membership_ended", {{"org_id", "o1"}}), true},
        {"empty org id", broadcast("membership_ended", {{"org_id", ""}}), false},
        {"org id not text", broadcast("membership_ended", {{"org_id", 5}}), false},
        {"no org id", broadcast("membership_ended", {}), false},
        {"another broadcast", broadcast("status", {{"org_id", "o1"}}), false},
        {"ready", FeedReady{}, false},
    };
    for (const Case &c : cases) {
        const auto replaced = membershipEndedChange(c.event, QStringLiteral("u1"));
        ASSERT_EQ(replaced.has_value(), c.replaced) << c.name;
        if (replaced) {
            const DbChange &change = std::get<FeedChange>(*replaced).change;
            EXPECT_EQ(change.table, "org_members");
            EXPECT_EQ(change.event, DbEvent::Update);
            EXPECT_EQ(change.newRecord, QJsonObject({{"org_id", "o1"}, {"user_id", "u1"}, {"status", "deactivated"}}));
            EXPECT_TRUE(change.oldRecord.isEmpty());
        }
    }
    // QJsonObject equality compares whole objects, so this also proves that in_call is left out,
    // rather than sent as false, outside a call.
    EXPECT_EQ(presencePayload(QStringLiteral("u1"), {}), QJsonObject({{"user_id", "u1"}, {"status", "online"}}));
    EXPECT_EQ(presencePayload(QStringLiteral("u1"), {QStringLiteral("away"), true}),
              QJsonObject({{"user_id", "u1"}, {"status", "away"}, {"in_call", true}}));
}

class ChannelProvidersTest : public ::testing::Test {
protected:
    // Must run first in a test: org() and setPresence() use the container created here. Passing
    // std::nullopt means nobody is signed in.
    void build(std::optional<QString> user = QStringLiteral("u1")) {
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            currentUserIdProvider.overrideWithValue(user),
            realtimeFeedProvider.overrideWithValue(std::static_pointer_cast<RealtimeFeed>(feed)),
            orgChannelTimersProvider.overrideWithValue(std::static_pointer_cast<TimerFactory>(time)),
        });
    }
    // Kept alive as a watching provider would keep it.
    std::shared_ptr<ChannelEvents> org() {
        // The callback is empty because only the subscription's lifetime matters; the read below
        // then returns the instance it keeps.
        keep = container->listen(orgEventsProvider(QStringLiteral("o1")),
                                 std::function<void(const std::shared_ptr<ChannelEvents> &)>([](const auto &) {}));
        return container->read(orgEventsProvider(QStringLiteral("o1")));
    }
    void setPresence(const char *status, bool inCall = false) {
        container->read(ownPresenceProvider)->set({QString::fromLatin1(status), inCall});
    }
    // Statuses published after a join, oldest first; the payload of the join itself is in the
    // watch's presenceTrack. EXPECT is used because a fatal ASSERT cannot return from a non-void
    // function.
    QStringList trackedStatuses() const {
        QStringList out;
        for (const auto &[topic, payload] : feed->tracks) {
            EXPECT_EQ(topic, "org:o1");
            out << payload.value(QLatin1String("status")).toString();
        }
        return out;
    }

    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::shared_ptr<test::FakeRealtimeFeed> feed = std::make_shared<test::FakeRealtimeFeed>();
    std::unique_ptr<ProviderContainer> container;
    // Declared after container and therefore destroyed before it, so the subscription ends while
    // its container still exists.
    ProviderSubscription keep;
};

TEST_F(ChannelProvidersTest, WithoutAUserTheStreamIsClosedAndOpensNothing) {
    build(std::nullopt);
    auto events = org();
    auto listening = events->listen([](const FeedEvent &) {});
    EXPECT_TRUE(events->isClosed());
    EXPECT_TRUE(feed->watches.empty());
}

TEST_F(ChannelProvidersTest, TheChannelLivesWhileItHasListenersAndJoinsWithThePresenceOfThatMoment) {
    build();
    setPresence("away", true);
    auto events = org();
    int firstSaw = 0, secondSaw = 0;
    auto first = events->listen([&](const FeedEvent &) { ++firstSaw; });
    auto second = events->listen([&](const FeedEvent &) { ++secondSaw; });
    ASSERT_EQ(feed->watches.size(), 1u);
    const auto &w = *feed->watches.front();
    EXPECT_EQ(w.topic, "org:o1");
    EXPECT_TRUE(w.presence);
    EXPECT_EQ(w.tables.size(), 18);
    EXPECT_EQ(w.presenceTrack, QJsonObject({{"user_id", "u1"}, {"status", "away"}, {"in_call", true}}));
    feed->emit(QStringLiteral("org:o1"), FeedReady{});
    EXPECT_EQ(firstSaw, 1);
    EXPECT_EQ(secondSaw, 1);
    first.close();
    EXPECT_TRUE(events->isOpen());
    second.close();
    EXPECT_FALSE(events->isOpen());
    // The fake's watches list keeps ended subscriptions too, as the size of 2 further down shows,
    // so liveTopics() is what tells whether the channel was left.
    EXPECT_TRUE(feed->liveTopics().isEmpty());
    // A change while nobody listens sends nothing; the next join carries it.
    setPresence("online");
    EXPECT_TRUE(feed->tracks.empty());
    auto again = events->listen([](const FeedEvent &) {});
    // The same ChannelEvents opens a second watch. Its payload shows that presence is read at each
    // opening and not once when the provider is built: away and in a call the first time, online
    // now.
    ASSERT_EQ(feed->watches.size(), 2u);
    EXPECT_EQ(feed->watches.back()->presenceTrack, QJsonObject({{"user_id", "u1"}, {"status", "online"}}));
}

TEST_F(ChannelProvidersTest, ALastListenerLeavingWhileBeingToldLeavesTheChannelAfterwards) {
    build();
    auto events = org();
    ProviderSubscription subscription;
    int seen = 0;
    // The variable is declared before this call so that the callback can capture it by reference
    // and close its own subscription.
    subscription = events->listen([&](const FeedEvent &) {
        ++seen;
        subscription.close();  // from inside the channel's own callback
    });
    feed->emit(QStringLiteral("org:o1"), FeedReady{});
    feed->emit(QStringLiteral("org:o1"), FeedReady{});
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(events->isOpen());
    // isOpen() turns false at once, but a stream left during its own delivery is held a little
    // longer, so the topic is checked only after the event loop has run.
    test::drainEvents();
    EXPECT_TRUE(feed->liveTopics().isEmpty());
}

TEST_F(ChannelProvidersTest, PresenceChangesStayWithinFourSendsInThirtySeconds) {
    build();
    auto listening = org()->listen([](const FeedEvent &) {});  // the join counts as one send
    const char *statuses[] = {"away", "online", "away", "online", "away"};
    // Five changes 100 ms apart meet a budget of four sends with one already used by the join:
    // away, online and away go out, the fourth and fifth have to wait.
    for (const char *s : statuses) {
        setPresence(s);
        time->advance(100ms);
    }
    test::drainEvents();
    EXPECT_EQ(trackedStatuses(), QStringList({"away", "online", "away"}));
    // The waiting send goes out once the join is 30 s old, with the status read then.
    setPresence("online", true);  // a sixth change replaces the waiting one too
    // The loop took 0.5 s, so this reaches 29.5 s and the join still fills its slot; the next
    // second reaches 30.5 s and frees it.
    time->advance(29s);
    test::drainEvents();
    EXPECT_EQ(feed->tracks.size(), 3u);
    time->advance(1s);
    test::drainEvents();
    EXPECT_EQ(trackedStatuses(), QStringList({"away", "online", "away", "online"}));
    // One send stands for the three held-back changes and carries the last of them, in_call
    // included.
    EXPECT_EQ(feed->tracks.back().second.value(QLatin1String("in_call")), QJsonValue(true));
}

TEST_F(ChannelProvidersTest, TheUserChannelTurnsAMembershipEndIntoARowChange) {
    build();
    keep = container->listen(userEventsProvider(QStringLiteral("u1")),
                             std::function<void(const std::shared_ptr<ChannelEvents> &)>([](const auto &) {}));
    auto events = container->read(userEventsProvider(QStringLiteral("u1")));
    std::vector<FeedEvent> seen;
    auto listening = events->listen([&](const FeedEvent &e) { seen.push_back(e); });
    ASSERT_EQ(feed->watches.size(), 1u);
    EXPECT_EQ(feed->watches.front()->topic, "user:u1");
    EXPECT_FALSE(feed->watches.front()->presence);
    // The same broadcast is sent with a usable org_id and with an empty one. The first must arrive
    // as a row change, the second unchanged as a broadcast; neither may be dropped.
    feed->emit(QStringLiteral("user:u1"), FeedBroadcast{QStringLiteral("membership_ended"), {{"org_id", "o1"}}});
    feed->emit(QStringLiteral("user:u1"), FeedBroadcast{QStringLiteral("membership_ended"), {{"org_id", ""}}});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<FeedChange>(seen[0]));
    EXPECT_TRUE(std::holds_alternative<FeedBroadcast>(seen[1]));
}

}  // namespace
}  // namespace vantery
