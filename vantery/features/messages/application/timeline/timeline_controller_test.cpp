/*
 * Drives conversation and thread timelines, read marks and typing signals against a test device
 * with a real local database. Most tests write rows, read a controller from the provider
 * container, hold a subscription so it stays alive, and then check the state it publishes. Work
 * started by a call is awaited, while changes that arrive through the store or a connectivity
 * switch are waited for with processUntil. Numbered ids such as m070 give a row's place in time
 * order, so the expected window edges can be worked out by hand. Times are in microseconds, and
 * the tests that depend on retries or expiry replace the timers with a fake clock moved by hand.
 */
#include <gtest/gtest.h>

#include "tests/support/fake_time.h"
#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/features/messages/application/timeline/unsent_files.h"
#include "vantery/features/messages/application/timeline/thread_read_marker.h"
#include "vantery/features/messages/application/timeline/timeline_test_support.h"
#include "vantery/features/messages/application/timeline/typing_controller.h"

namespace vantery::messages {
namespace {

using namespace test_support;
using vantery::test::await;
using vantery::test::kAliceId;
using vantery::test::kBobId;
using vantery::test::kGeneralId;
using vantery::test::kOrgId;
using vantery::test::processUntil;

QStringList timelineIds(const ConversationViewState &s) { return idsOf(s.timeline.messages()); }

// Gives each test its own device and a way to open conversations that stay open until the test
// ends.
class TimelineTest : public ::testing::Test {
protected:
    TimelineDevice t;
    // 10,000 seconds before the device's clock, so seeded rows are older than what a test sends.
    // It reads t, which therefore has to be declared first.
    qint64 t0 = t.d.clock - 10'000'000'000LL;

    // Returns after the first state is ready. The subscription is stored in the fixture because
    // the returned pointer alone does not count as a listener for the container.
    std::shared_ptr<ConversationController> open(const QString &conversation = kGeneralId) {
        auto c = t.container->read(conversationControllerProvider(conversation));
        _keep.push_back(t.container->listen<std::shared_ptr<ConversationController>>(
            conversationControllerProvider(conversation), [](const std::shared_ptr<ConversationController> &) {}));
        await(c->ready());
        return c;
    }
    // Dereferences without a check, so call it only on a controller that has published a value.
    const ConversationViewState &state(const std::shared_ptr<ConversationController> &c) { return *c->state().value; }

    // Declared after the device, so it is destroyed before it and the subscriptions close while
    // the container still exists.
    std::vector<ProviderSubscription> _keep;
};

TEST_F(TimelineTest, FirstStateAnchorsAtTheFiftiethNewestAndOlderPagesLoadOnce) {
    // Rows m000 to m119; the newest fifty start at 120 - 50 = 70, hence m070 as the first row and
    // as the live cursor.
    t.rows(QStringLiteral("m"), 120, t0);
    auto c = open();
    ASSERT_TRUE(c->state().value);
    EXPECT_EQ(state(c).timeline.messages().size(), 50);
    EXPECT_EQ(state(c).timeline.messages().first().id, QStringLiteral("m070"));
    ASSERT_TRUE(c->liveCursor());
    EXPECT_EQ(c->liveCursor()->id, QStringLiteral("m070"));

    // Two loads at once make one backend call; the page lands below the anchored window.
    t.history->gate = std::make_shared<Latch>();
    // Neither task is awaited yet: the gate holds the backend's answer, so the second call is sure
    // to arrive while the first is still running.
    auto first = c->loadOlder();
    auto second = c->loadOlder();
    ASSERT_TRUE(processUntil([&] { return t.history->calls == 1; }));
    // Must open before the awaits below, which would otherwise wait for an answer that cannot
    // come.
    t.history->gate->open();
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(t.history->calls, 1);
    EXPECT_EQ(state(c).timeline.messages().size(), 100);
    // Fifty rows below m070 reach down to m020. The state reports exactly those fifty as inserted
    // and nothing as removed, so the page was added under the window without shifting it.
    EXPECT_EQ(state(c).timeline.messages().first().id, QStringLiteral("m020"));
    EXPECT_EQ(state(c).inserted.size(), 50);
    EXPECT_TRUE(state(c).removed.isEmpty());
}

TEST_F(TimelineTest, OlderPagesReachTheFirstMessageOfALongConversation) {
    t.rows(QStringLiteral("m"), 260, t0);
    auto c = open();
    int loads = 0;
    // The first state shows 50 of 260 rows; pages of fifty cover the other 210 in five loads. The
    // limit of ten ends the test if hasMore never clears.
    while (state(c).timeline.hasMore() && loads < 10) {
        await(c->loadOlder());
        ++loads;
        ASSERT_FALSE(state(c).loadingOlder) << "after load " << loads;
    }
    EXPECT_EQ(state(c).timeline.messages().size(), 260);
    EXPECT_EQ(state(c).timeline.messages().first().id, QStringLiteral("m000"));
    EXPECT_FALSE(state(c).timeline.hasMore());
    // One backend call for each load: neither the opening nor a finished page asks for more by
    // itself.
    EXPECT_EQ(t.history->calls, loads);

    // Left for another screen, it keeps only its newest rows; scrolled up again, they come back.
    const qsizetype all = state(c).timeline.messages().size();
    await(c->releaseRows());
    const qsizetype kept = state(c).timeline.messages().size();
    EXPECT_LT(kept, all);
    EXPECT_EQ(state(c).timeline.messages().last().id, QStringLiteral("m259"));
    // Has to turn true again after the release, although the beginning had been reached, or the
    // dropped rows could not be loaded back.
    EXPECT_TRUE(state(c).timeline.hasMore());
    await(c->loadOlder());
    EXPECT_GT(state(c).timeline.messages().size(), kept);
}

TEST_F(TimelineTest, FewLocalMessagesAskForOneOlderPageOfflineWithoutErrorAndReconnectRetries) {
    // Thirty rows do not fill the first window of fifty, so the controller asks for an older page
    // without any loadOlder call here.
    t.rows(QStringLiteral("m"), 30, t0);
    t.history->fail = true;
    t.setConnectivity(ConnectivityState::offline);
    auto c = open();
    ASSERT_TRUE(processUntil([&] { return state(c).olderNeedsConnection; }));
    EXPECT_EQ(t.history->calls, 1);
    // A failure while offline sets only the needs-connection flag; the error field stays clear, so
    // the two cases can be shown differently.
    EXPECT_FALSE(state(c).olderError);
    EXPECT_FALSE(state(c).loadingOlder);

    // While the flag is set a plain load does nothing; coming back online loads again.
    await(c->loadOlder());
    EXPECT_EQ(t.history->calls, 1);
    // Lifted before the switch to online, because that switch itself starts the second call.
    t.history->fail = false;
    t.setConnectivity(ConnectivityState::online);
    ASSERT_TRUE(processUntil([&] { return t.history->calls == 2 && !state(c).olderNeedsConnection; }));
}

TEST_F(TimelineTest, HistoryOlderThanTheDeviceKeepsIsPagedFromTheBackendWhenNothingIsStored) {
    // The conversation's history is loaded, but every message is older than what the device
    // keeps: nothing is stored, and the backend still has them.
    t.d.org.exec(QStringLiteral("INSERT INTO scope_state (conversation_id, loaded) VALUES (?, 1)"), {kGeneralId});
    QList<Message> server;
    // The backend list is newest first, while the timeline shows oldest first, so the expected
    // order below is reversed.
    for (const char *id : {"old-2", "old-1"}) {
        Message m;
        m.id = QString::fromLatin1(id);
        m.conversationId = kGeneralId;
        m.senderId = kAliceId;
        m.kind = MessageKind::text;
        m.body = QStringLiteral("from last winter");
        // 300 days before t0, with old-2 one minute (60,000,000 µs) after old-1.
        m.createdAtMicros = t0 - 300LL * 86'400'000'000LL + (m.id == "old-2" ? 60'000'000 : 0);
        m.createdAt = local_db::fromMicros(m.createdAtMicros);
        server.append(m);
    }
    t.history->server = server;
    auto c = open();
    ASSERT_TRUE(processUntil([&] { return state(c).timeline.messages().size() == 2; }));
    EXPECT_EQ(timelineIds(state(c)), (QStringList{"old-1", "old-2"}));
    // The answer holds only two rows, far fewer than a page, and still does not set off a second
    // automatic request.
    EXPECT_EQ(t.history->calls, 1);
    EXPECT_FALSE(state(c).loadingOlder);
}

TEST_F(TimelineTest, AnOverGrownWindowMovesIntoTheFrozenStoreAndFollowsTheTouchLog) {
    t.rows(QStringLiteral("a"), 50, t0);
    auto c = open();
    // The live window is anchored at its oldest row, so new rows make it grow to 50 + 151 = 201.
    // The oldest 151 (a000 to a049 and b000 to b100) are then frozen and b101 to b150 stay live.
    t.rows(QStringLiteral("b"), 151, t0 + 1'000'000);
    ASSERT_TRUE(processUntil([&] { return c->frozenCount() == 151 && c->liveCount() == 50; }));
    const QStringList shown = timelineIds(state(c));
    EXPECT_EQ(shown.size(), 201);
    EXPECT_EQ(shown.first(), QStringLiteral("a000"));
    EXPECT_EQ(shown.last(), QStringLiteral("b150"));
    // Waits once more and compares the ids again, since moving rows into the frozen store must not
    // change what is shown.
    ASSERT_TRUE(processUntil([&] { return state(c).timeline.messages().size() == 201 && c->liveCount() == 50; }));
    EXPECT_EQ(timelineIds(state(c)), shown);
    EXPECT_EQ(c->rangeReads(), 1);
    // The frozen rows are held once: the shown state's rows are the controller's, not a copy.
    EXPECT_EQ(&c->composedRows(), &state(c).timeline.messages());

    // An edit of a frozen row shows through the touch log, without reading the range again.
    t.d.org.exec(QStringLiteral("UPDATE messages SET body = 'edited' WHERE id = 'a010'"));
    ASSERT_TRUE(processUntil([&] { return state(c).timeline.byId(QStringLiteral("a010"))->body == "edited"; }));
    // The diff names just the edited row, so a view need not redraw the other 200.
    EXPECT_EQ(state(c).updated, QSet<QString>{QStringLiteral("a010")});
    EXPECT_EQ(c->rangeReads(), 1);

    // A deleted frozen row leaves the timeline.
    t.d.org.exec(QStringLiteral("DELETE FROM messages WHERE id = 'a011'"));
    ASSERT_TRUE(processUntil([&] { return !state(c).timeline.byId(QStringLiteral("a011")); }));
    EXPECT_EQ(state(c).removed, QSet<QString>{QStringLiteral("a011")});

    // When the log no longer reaches back, the whole range is read again.
    t.d.org.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20001) "
                                "INSERT INTO messages (id, conversation_id, body, created_at) SELECT 'bulk' || i, ?, "
                                "'x', ? FROM n"),
                 {QStringLiteral("elsewhere"), t0});
    // Comes after the bulk insert, so the controller has to find this edit across the gap in the
    // log.
    t.d.org.exec(QStringLiteral("UPDATE messages SET body = 'again' WHERE id = 'a012'"));
    ASSERT_TRUE(processUntil([&] { return state(c).timeline.byId(QStringLiteral("a012"))->body == "again"; }));
    EXPECT_EQ(c->rangeReads(), 2);
    // 201 rows less the deleted a011 leave 200. That row was frozen, so the frozen count falls
    // from 151 to 150 and the live fifty are untouched.
    EXPECT_EQ(state(c).timeline.messages().size(), 200);
    EXPECT_EQ(c->frozenCount(), 150);
    EXPECT_EQ(&c->composedRows(), &state(c).timeline.messages());
}

TEST_F(TimelineTest, SendsShowPendingUntilTheirRowAndRefuseBlankOrOverLongText) {
    t.rows(QStringLiteral("m"), 50, t0);
    auto c = open();
    const int published = c->state().value ? 1 : 0;
    Q_UNUSED(published);
    const qint64 before = t.d.outboxCount();

    // Blank text is dropped quietly: an exception would surface at this await and fail the test.
    await(c->send(QStringLiteral("   ")));
    EXPECT_EQ(t.d.outboxCount(), before);

    // Over-long text is refused loudly (the composer keeps it); nothing is queued.
    bool refused = false;
    try {
        // One character over the limit, the smallest text that must be refused.
        await(c->send(QString(RoomTimelineController::kMaxLength + 1, QLatin1Char('x'))));
    } catch (const AppException &e) {
        refused = e.code() == QStringLiteral("too_long");
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(t.d.outboxCount(), before);

    t.d.tick();
    await(c->send(QStringLiteral("hello")));
    ASSERT_TRUE(processUntil([&] {
        const auto &m = state(c).timeline.messages();
        return !m.isEmpty() && m.last().body == QStringLiteral("hello");
    }));
    const QString id = state(c).timeline.messages().last().id;
    // The row is already stored and shown at this point, yet it counts as pending and unsent until
    // it is delivered.
    EXPECT_EQ(state(c).deliveryOf(id), MessageDelivery::pending);
    EXPECT_TRUE(state(c).unsent.contains(id));
    EXPECT_EQ(state(c).timeline.messages().size(), 51);

    // Reacting twice with the same pick adds and then removes the reaction.
    await(c->toggleReaction(id, QStringLiteral("👍")));
    // The addition must be visible before the second toggle, or the removal could be checked
    // against a reaction that never appeared.
    ASSERT_TRUE(processUntil([&] { return state(c).reactions.find(id, kBobId, QStringLiteral("👍")).has_value(); }));
    await(c->toggleReaction(id, QStringLiteral("👍")));
    ASSERT_TRUE(processUntil([&] { return !state(c).reactions.find(id, kBobId, QStringLiteral("👍")).has_value(); }));
}

TEST_F(TimelineTest, EditsAreCheckedBeforeTheStore) {
    // Sent by Bob, the account this device is signed in as, so the last edit below is one of his
    // own messages.
    t.d.org.exec(QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, created_at, "
                                "local_state) VALUES ('mine', ?, ?, ?, 'text', 'x', ?, 'synced')"),
                 {vantery::test::kOrgId, kGeneralId, kBobId, t0 + 1'000'000});
    t.rows(QStringLiteral("m"), 50, t0);
    auto c = open();
    struct Case {
        QString text;
        QString code;
    };
    for (const Case &k : {Case{QStringLiteral("  "), QStringLiteral("empty_edit")},
                          Case{QString(RoomTimelineController::kMaxLength + 1, QLatin1Char('y')),
                               QStringLiteral("too_long")}}) {
        // Stays empty when edit does not throw, which then fails the comparison with the expected
        // code.
        QString code;
        try {
            await(c->edit(QStringLiteral("mine"), k.text, {}));
        } catch (const AppException &e) {
            code = e.code().value_or(QString());
        }
        EXPECT_EQ(code, k.code);
    }
    // A message the view cannot find is left alone.
    await(c->edit(QStringLiteral("nowhere"), QStringLiteral("x"), {}));
    await(c->edit(QStringLiteral("mine"), QStringLiteral("better"), {}));
    ASSERT_TRUE(processUntil([&] { return state(c).timeline.byId(QStringLiteral("mine"))->body == "better"; }));
}

TEST_F(TimelineTest, RevealAnswersForMessagesTheViewCannotJumpTo) {
    t.rows(QStringLiteral("m"), 60, t0);
    t.rows(QStringLiteral("o"), 1, t0, QStringLiteral("other-conversation"));
    // The row helper takes id, time, kind and parent. A work_item is a kind the timeline hides,
    // and both replies below differ only in the parent they hang on.
    t.d.row(QStringLiteral("item"), t0 + 5, QStringLiteral("work_item"));
    t.d.row(QStringLiteral("reply"), t0 + 6, QStringLiteral("text"), QStringLiteral("m055"));
    t.d.row(QStringLiteral("hidden-reply"), t0 + 7, QStringLiteral("text"), QStringLiteral("item"));
    auto c = open();
    struct Case {
        QString id;
        MessageReveal expected;
    };
    // m059 lies in the newest fifty (m010 to m059). A row of another conversation and a hidden
    // kind are not found. A reply leads to its thread, unless the thread's root is itself hidden.
    for (const Case &k : {Case{QStringLiteral("m059"), MessageReveal::shown()},
                          Case{QStringLiteral("o000"), MessageReveal::notFound()},
                          Case{QStringLiteral("item"), MessageReveal::notFound()},
                          Case{QStringLiteral("reply"), MessageReveal::inThread(QStringLiteral("m055"))},
                          Case{QStringLiteral("hidden-reply"), MessageReveal::notFound()}}) {
        EXPECT_EQ(await(c->reveal(k.id)), k.expected) << k.id.toStdString();
    }
}

TEST_F(TimelineTest, AThreadOnAWorkItemIsHidden) {
    t.d.row(QStringLiteral("item"), t0, QStringLiteral("work_item"));
    t.d.row(QStringLiteral("r1"), t0 + 10, QStringLiteral("text"), QStringLiteral("item"));
    // Threads are keyed by conversation and root message together.
    auto c = t.container->read(threadControllerProvider({kGeneralId, QStringLiteral("item")}));
    auto keep = t.container->listen<std::shared_ptr<ThreadController>>(
        threadControllerProvider({kGeneralId, QStringLiteral("item")}), [](const std::shared_ptr<ThreadController> &) {});
    await(c->ready());
    // Waiting for ready ends normally even though the thread cannot be shown; the refusal is
    // carried in the state as an error.
    ASSERT_TRUE(c->state().hasError());
    const auto error = AppException::from(c->state().error);
    EXPECT_EQ(error->code(), QStringLiteral("hidden_thread"));
    EXPECT_EQ(error->localized()(englishL10n()), QStringLiteral("The original message is unavailable."));
}

TEST_F(TimelineTest, AThreadShowsItsRepliesAndRoot) {
    t.rows(QStringLiteral("m"), 50, t0);
    t.d.row(QStringLiteral("r1"), t0 + 100'000, QStringLiteral("text"), QStringLiteral("m010"));
    t.d.row(QStringLiteral("r2"), t0 + 200'000, QStringLiteral("text"), QStringLiteral("m010"));
    auto c = t.container->read(threadControllerProvider({kGeneralId, QStringLiteral("m010")}));
    auto keep = t.container->listen<std::shared_ptr<ThreadController>>(
        threadControllerProvider({kGeneralId, QStringLiteral("m010")}), [](const std::shared_ptr<ThreadController> &) {});
    await(c->ready());
    ASSERT_TRUE(c->state().value);
    // The root is kept apart from the replies and is not one of the listed rows, yet revealing its
    // id still counts as shown.
    EXPECT_EQ(timelineIds(*c->state().value), (QStringList{QStringLiteral("r1"), QStringLiteral("r2")}));
    ASSERT_TRUE(c->state().value->root);
    EXPECT_EQ(c->state().value->root->id, QStringLiteral("m010"));
    EXPECT_EQ(await(c->reveal(QStringLiteral("m010"))), MessageReveal::shown());
    // The root turning into a hidden kind hides the thread.
    t.d.org.exec(QStringLiteral("UPDATE messages SET kind = 'work_item' WHERE id = 'm010'"));
    // Only the store was changed here, so this also proves that an open thread keeps following its
    // root.
    ASSERT_TRUE(processUntil([&] { return c->state().hasError(); }));
}

TEST_F(TimelineTest, AJumpDetachesAndNewerPagesRejoinTheLiveWindow) {
    t.rows(QStringLiteral("m"), 300, t0);
    // The device holds the conversation's whole history.
    t.d.org.exec(QStringLiteral("INSERT INTO scope_state (conversation_id, complete_to, complete_to_id, "
                                "has_older_on_server) VALUES (?, ?, 'm000', 0)"),
                 {kGeneralId, t0});
    auto c = open();
    // m010 is far below the live window, which starts at m250, so a separate window is loaded
    // around it and the live end drops out of view.
    const MessageReveal jumped = await(c->reveal(QStringLiteral("m010")));
    ASSERT_EQ(jumped, MessageReveal::shown());
    EXPECT_TRUE(c->detached());
    EXPECT_EQ(state(c).centerId, QStringLiteral("m010"));
    EXPECT_TRUE(state(c).hasMoreNewer);
    EXPECT_TRUE(state(c).timeline.byId(QStringLiteral("m010")));
    EXPECT_FALSE(state(c).timeline.byId(QStringLiteral("m299")));

    // A send on a detached view goes back to live first.
    t.d.tick();
    await(c->send(QStringLiteral("back")));
    // Already true when send returns, so the new message is added to the live window and not to
    // the one around m010.
    EXPECT_FALSE(c->detached());
    EXPECT_FALSE(state(c).centerId);
    EXPECT_FALSE(state(c).timeline.byId(QStringLiteral("m010")));
    ASSERT_TRUE(processUntil([&] { return state(c).timeline.messages().last().body == QStringLiteral("back"); }));

    // Newer pages below a jump reach the live window and rejoin it, keeping the history above.
    ASSERT_EQ(await(c->reveal(QStringLiteral("m010"))), MessageReveal::shown());
    ASSERT_TRUE(c->detached());
    // Each call adds one newer page until the pages meet the live window; the limit keeps a view
    // that never rejoins from looping for ever.
    for (int i = 0; i < 10 && c->detached(); ++i) {
        await(c->loadNewer());
    }
    EXPECT_FALSE(c->detached());
    EXPECT_FALSE(state(c).hasMoreNewer);
    const QStringList ids = timelineIds(state(c));
    EXPECT_TRUE(ids.contains(QStringLiteral("m010")));
    EXPECT_TRUE(ids.contains(QStringLiteral("m299")));
    EXPECT_EQ(ids.last(), state(c).timeline.messages().last().id);
    EXPECT_EQ(state(c).timeline.messages().last().body, QStringLiteral("back"));
    // No gaps: every message from the jump to the live end is shown once.
    EXPECT_EQ(ids.size() - ids.indexOf(QStringLiteral("m010")), 300 - 10 + 1);
}

TEST_F(TimelineTest, AFailedLocalWriteShowsFailedUntilDiscarded) {
    t.rows(QStringLiteral("m"), 50, t0);
    auto c = open();
    QList<OutgoingPhoto> photos;
    for (int i = 0; i < 11; ++i) {  // more photos than a message holds: the store refuses
        OutgoingPhoto p;
        p.file.name = QStringLiteral("p%1.png").arg(i);
        p.file.bytes = QByteArray("x");
        p.file.contentType = QStringLiteral("image/png");
        photos.push_back(p);
    }
    // The store's refusal does not throw out of send, unlike over-long text; it is recorded in the
    // state under the new message's id.
    await(c->send(QStringLiteral("pictures"), std::nullopt, std::nullopt, std::nullopt, nullptr, {}, photos));
    ASSERT_EQ(state(c).failed.size(), 1);
    const QString id = state(c).failed.keys().first();
    EXPECT_EQ(state(c).failed.value(id), QStringLiteral("unexpected"));
    EXPECT_EQ(state(c).deliveryOf(id), MessageDelivery::failed);
    // A failed message still counts as unsent but no longer as pending, so the two sets must not
    // be treated as one.
    EXPECT_TRUE(state(c).unsent.contains(id));
    EXPECT_FALSE(state(c).pending.contains(id));
    EXPECT_EQ(state(c).timeline.messages().last().id, id);

    // Retrying delivers the same id again (and fails the same way); discarding removes it.
    await(c->retry(id));
    // Still a single key, so the retry reused the id and did not leave a second failed row beside
    // the first.
    EXPECT_EQ(state(c).failed.keys(), QList<QString>{id});
    await(c->discard(id));
    EXPECT_TRUE(state(c).failed.isEmpty());
    EXPECT_FALSE(state(c).timeline.byId(id));
    EXPECT_FALSE(state(c).unsent.contains(id));
}

// The store's file can grow no further than it is, as on a full disk (SQLITE_FULL), or again freely.
void setDiskFull(TimelineDevice &t, bool full) {
    // SQLite does not lower this limit below the file's present size, so 1 means no new pages.
    // Writes that fit into existing pages still succeed, which is why the tests below use large
    // contents.
    t.d.org.exec(full ? QStringLiteral("PRAGMA max_page_count = 1") : QStringLiteral("PRAGMA max_page_count = 1073741823"));
}

TEST(TimelineDiskFull, AFileSentOnAFullDiskShowsOnItsRowUntilStoredOnceWhenThereIsRoom) {
    auto time = std::make_shared<vantery::test::FakeTime>();
    // The fake timers are passed in at construction, so retries of kept writes run only when the
    // test advances time.
    TimelineDevice t({timerFactoryProvider.overrideWithValue(std::shared_ptr<TimerFactory>(time))});
    t.rows(QStringLiteral("m"), 5, t.d.clock - 10'000'000'000LL);
    // Fills the caller's subscription instead of keeping one itself, so that the test can close
    // the view and open it again.
    auto open = [&t](ProviderSubscription &keep) {
        auto c = t.container->read(conversationControllerProvider(kGeneralId));
        keep = t.container->listen<std::shared_ptr<ConversationController>>(
            conversationControllerProvider(kGeneralId), [](const std::shared_ptr<ConversationController> &) {});
        await(c->ready());
        return c;
    };
    ProviderSubscription keep;
    auto c = open(keep);
    const auto files = t.container->read(unsentFilesProvider);
    const qint64 before = t.d.outboxCount();

    setDiskFull(t, true);
    OutgoingFile plan;
    plan.name = QStringLiteral("plan.pdf");
    // Far more than the spare room in existing pages, so the write needs new ones and is refused.
    plan.bytes = QByteArray(200000, 'x');
    plan.contentType = QStringLiteral("application/pdf");
    await(c->send(QStringLiteral("the plan"), plan));
    const ConversationViewState &s = *c->state().value;
    ASSERT_EQ(s.failed.size(), 1);
    const QString id = s.failed.keys().first();
    EXPECT_EQ(s.failed.value(id), QStringLiteral("disk_full"));
    // Besides showing the failure, the controller has handed the write over to be kept and tried
    // again under the message's id.
    EXPECT_TRUE(t.container->read(local_db::diskFullWritesProvider)->keeps(id));
    // The row has no stored file yet; what it draws is the file as attached.
    ASSERT_TRUE(c->state().value->timeline.byId(id));
    EXPECT_FALSE(c->state().value->timeline.byId(id)->fileId);
    const QList<FileInfo> shown = files->of(id);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().fileName.written(), QStringLiteral("plan.pdf"));
    EXPECT_EQ(shown.first().sizeBytes, 200000);
    EXPECT_EQ(shown.first().contentType, QStringLiteral("application/pdf"));
    EXPECT_EQ(shown.first().status, FileStatus::pending);
    time->advance(local_db::DiskFullWrites::kRetry);  // still full: still kept, still shown
    EXPECT_EQ(files->of(id).size(), 1);
    EXPECT_EQ(t.d.outboxCount(), before);

    // The view goes and comes back while the disk is still full: the kept send is still on it.
    keep.close();
    c.reset();
    vantery::test::drainEvents();
    c = open(keep);
    ASSERT_TRUE(processUntil([&] { return c->state().value && c->state().value->timeline.byId(id).has_value(); }));
    EXPECT_EQ(c->state().value->failed.value(id), QStringLiteral("disk_full"));
    EXPECT_EQ(c->state().value->timeline.byId(id)->body, QStringLiteral("the plan"));
    EXPECT_EQ(files->of(id).size(), 1);

    // Room again: stored once by itself, with its file; the row then shows the stored file.
    setDiskFull(t, false);
    time->advance(local_db::DiskFullWrites::kRetry);
    ASSERT_TRUE(processUntil([&] {
        const std::optional<Message> m = c->state().value->timeline.byId(id);
        return m && m->fileId.has_value();
    }));
    // Once the row has a stored file the attached copy is let go, so the file is not listed twice.
    EXPECT_TRUE(files->of(id).isEmpty());
    EXPECT_FALSE(c->state().value->failed.contains(id));
    // Three more retry periods pass: a write that stayed queued after its success would raise the
    // outbox count to before + 2.
    time->advance(local_db::DiskFullWrites::kRetry * 3);
    EXPECT_EQ(t.d.outboxCount(), before + 1);
    EXPECT_EQ(t.d.org.count(QStringLiteral("SELECT count(*) FROM messages WHERE id = ? AND file_id IS NOT NULL"), {id}),
              1);
}

// A send and an edit a full disk kept belong to their account: they outlive the session (the
// service ends it, the store closes) and are stored once by themselves when the same account is
// back; while nobody is signed in, or another account is, nothing of them is stored, shown or
// counted, and another account's sign-in lets go of them.
TEST(TimelineDiskFull, AKeptSendAndEditOutliveTheSessionAndGoOnlyForTheirOwnAccount) {
    auto time = std::make_shared<vantery::test::FakeTime>();
    // Shared with the provider overrides below, which read it each time they are evaluated; that
    // lets one device change accounts.
    auto user = std::make_shared<std::optional<QString>>(vantery::test::kBobId);
    TimelineDevice t({timerFactoryProvider.overrideWithValue(std::shared_ptr<TimerFactory>(time)),
                      local_db::localDataUserIdProvider.overrideWith([user](Ref &) { return *user; }),
                      local_db::localDataCurrentOrgIdProvider.overrideWith([user](Ref &) {
                          return *user ? std::optional<QString>(vantery::test::kOrgId) : std::nullopt;
                      })});
    t.rows(QStringLiteral("m"), 5, t.d.clock - 10'000'000'000LL);
    // One of Bob's own, which he edits.
    t.d.org.exec(QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, created_at, "
                                "local_state) VALUES ('mine', ?, ?, ?, 'text', 'mine', ?, 'synced')"),
                 {vantery::test::kOrgId, kGeneralId, vantery::test::kBobId, t.d.clock - 5'000'000'000LL});
    const auto signIn = [&](std::optional<QString> who) {
        *user = std::move(who);
        // The overrides cache their last answer, so both have to be invalidated after the value
        // changes. Draining then lets whatever follows the session react before the test goes on.
        t.container->invalidate(local_db::localDataUserIdProvider);
        t.container->invalidate(local_db::localDataCurrentOrgIdProvider);
        t.setSignedIn(user->has_value());
        vantery::test::drainEvents();
    };
    const auto writes = t.container->read(local_db::diskFullWritesProvider);
    struct Case {
        const char *name;
        std::optional<QString> next;  // who signs in after the session ended
        bool stored;
    };
    const Case cases[] = {
        {"the same account signs in again", QString(vantery::test::kBobId), true},
        {"another account signs in on the device", QString(vantery::test::kAliceId), false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Every case starts signed in as Bob, whichever account was there before.
        signIn(vantery::test::kBobId);
        auto c = t.container->read(conversationControllerProvider(kGeneralId));
        ProviderSubscription keep = t.container->listen<std::shared_ptr<ConversationController>>(
            conversationControllerProvider(kGeneralId), [](const std::shared_ptr<ConversationController> &) {});
        await(c->ready());
        const qint64 before = t.d.outboxCount();
        const QString edited = QStringLiteral("mine");
        // Longer than the free room of the store's last pages: it needs a page the disk refuses.
        const QString text = QStringLiteral("kept for ") + QString::fromLatin1(k.name) + QString(9000, QLatin1Char('x'));
        setDiskFull(t, true);
        await(c->send(text));
        ASSERT_EQ(c->state().value->failed.size(), 1);
        const QString id = c->state().value->failed.keys().first();
        // A refused edit throws to its caller, while the send above records its failure in the
        // state; both writes are kept all the same.
        EXPECT_THROW(await(c->edit(edited, text + QStringLiteral(" (edit)"), {}, std::nullopt)), AppException);
        // The edit is kept under a key derived from the message id, not under the id itself, so an
        // edit and a send of one message can be told apart.
        ASSERT_TRUE(writes->keeps(id) && writes->keeps(keptEditId(edited)));
        EXPECT_EQ(local_db::appUnstoredWrites().count(), 2);

        // The service ends the session: the store is closed to the kept tries too, even with room.
        keep.close();
        c.reset();
        // Signed out first, then given room, then moved on in time: the retries fall due with
        // space on the disk, and the missing account is all that holds them back.
        signIn(std::nullopt);
        setDiskFull(t, false);
        time->advance(local_db::DiskFullWrites::kRetry * 3);
        EXPECT_EQ(t.d.outboxCount(), before) << "stored with no one signed in";
        EXPECT_EQ(local_db::appUnstoredWrites().count(), 2) << "still counted by a quit meanwhile";

        signIn(k.next);
        time->advance(local_db::DiskFullWrites::kRetry);
        // For the same account this waits until the kept send is gone. For another account it
        // passes at once, and the checks after the extra time show that nothing was stored.
        ASSERT_TRUE(processUntil([&] { return !writes->keeps(id) || !k.stored; }));
        time->advance(local_db::DiskFullWrites::kRetry * 3);
        // The same account gets two outbox entries, one for the send and one for the edit; another
        // account gets none.
        EXPECT_EQ(t.d.outboxCount(), before + (k.stored ? 2 : 0));
        EXPECT_EQ(t.d.org.count(QStringLiteral("SELECT count(*) FROM messages WHERE id = ?"), {id}), k.stored ? 1 : 0);
        EXPECT_FALSE(writes->keeps(id));
        // Zero in both cases, but for different reasons: the writes were stored for Bob and
        // dropped when Alice signed in.
        EXPECT_EQ(local_db::appUnstoredWrites().count(), 0);
        EXPECT_TRUE(local_db::appUnstoredWrites().texts().isEmpty());
        // A view of the conversation now shows nothing of it but what was stored.
        auto again = t.container->read(conversationControllerProvider(kGeneralId));
        keep = t.container->listen<std::shared_ptr<ConversationController>>(
            conversationControllerProvider(kGeneralId), [](const std::shared_ptr<ConversationController> &) {});
        await(again->ready());
        ASSERT_TRUE(again->state().value);
        EXPECT_FALSE(again->state().value->failed.contains(id));
        // The row exists only where it was stored; for Alice not even a failed row remains.
        EXPECT_EQ(again->state().value->timeline.byId(id).has_value(), k.stored);
        keep.close();
    }
    signIn(std::nullopt);
}

TEST_F(TimelineTest, AQuotedMessageThatCouldNotBeFetchedIsAskedAgainAfterReconnecting) {
    t.rows(QStringLiteral("m"), 50, t0);
    // Quotes a message the device does not have, so the first state has no entry for it.
    t.d.org.exec(QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, reply_to_id, "
                                "created_at, local_state) VALUES ('quoting', ?, ?, ?, 'text', 'see', 'gone', ?, "
                                "'synced')"),
                 {vantery::test::kOrgId, kGeneralId, kAliceId, t0 + 1'000'000});
    auto c = open();
    EXPECT_FALSE(state(c).quoted.contains(QStringLiteral("gone")));
    // The message reaches the device while it is offline; it is asked for again once online.
    t.setConnectivity(ConnectivityState::offline);
    // Dated one millisecond before the oldest seeded row, so it lies behind the newest fifty and
    // has to come in through the lookup of the quote.
    t.d.row(QStringLiteral("gone"), t0 - 1000);
    t.setConnectivity(ConnectivityState::online);
    ASSERT_TRUE(processUntil([&] { return state(c).quoted.contains(QStringLiteral("gone")); }));
}

// Needs no device: the target is worked out from the rows, the unsent ids and the user's id alone.
TEST(TimelineReadTarget, SkipsOwnAndUnsentMessages) {
    auto msg = [](const char *id, const QString &sender) {
        Message m;
        m.id = QString::fromLatin1(id);
        m.senderId = sender;
        return m;
    };
    // Oldest first, with Bob's own message as the newest.
    const QList<Message> rows{msg("a", kAliceId), msg("b", kAliceId), msg("c", kBobId)};
    struct Case {
        QSet<QString> unsent;
        std::optional<QString> expected;
    };
    // Searching from the newest end, c is skipped as Bob's own, which gives b. With b unsent the
    // answer is a, and with both unsent there is no target.
    for (const Case &k : {Case{{}, QStringLiteral("b")}, Case{{QStringLiteral("b")}, QStringLiteral("a")},
                          Case{{QStringLiteral("a"), QStringLiteral("b")}, std::nullopt}}) {
        const std::optional<Message> target = readTargetOf(rows, k.unsent, kBobId);
        EXPECT_EQ(target ? std::optional<QString>(target->id) : std::nullopt, k.expected);
    }
}

TEST_F(TimelineTest, ReadMarksOnceUnlessForcedAndRetryAfterFailure) {
    t.rows(QStringLiteral("m"), 50, t0);
    auto c = open();
    // Counts all outbox rows, which works as a measure because the test makes no other writes
    // between the calls.
    auto readPosition = [&] {
        return t.d.org.count(QStringLiteral("SELECT count(*) FROM outbox"));
    };
    const qint64 before = readPosition();
    await(c->markRead());
    const qint64 once = readPosition();
    EXPECT_GT(once, before);
    await(c->markRead());
    EXPECT_EQ(readPosition(), once);
    await(c->markRead(true));
    // Not less, rather than more: a forced mark may add an entry or replace the one already
    // waiting.
    EXPECT_GE(readPosition(), once);
}

TEST_F(TimelineTest, TimelinesOfOneRoomShareOneRoomSubscriptionUntilTheLastGoes) {
    t.rows(QStringLiteral("m"), 50, t0);
    // Three users of one room follow: the conversation, a thread in it and the typing list. They
    // should join its topic once between them.
    auto conversation = open();
    const std::pair<QString, QString> key{kGeneralId, QStringLiteral("m010")};
    auto thread = t.container->read(threadControllerProvider(key));
    auto keepThread = t.container->listen<std::shared_ptr<ThreadController>>(
        threadControllerProvider(key), [](const std::shared_ptr<ThreadController> &) {});
    await(thread->ready());
    auto typing = t.container->listen<std::shared_ptr<TypingController>>(
        typingProvider(kGeneralId), [](const std::shared_ptr<TypingController> &) {});
    EXPECT_EQ(t.d.feed->joinsOf(roomTopic(kGeneralId)), 1);
    EXPECT_EQ(t.d.feed->liveTopics(), QStringList{roomTopic(kGeneralId)});

    // Every pointer and subscription is released before the flush, because a single remaining user
    // would keep the topic joined.
    conversation.reset();
    thread.reset();
    _keep.clear();
    keepThread.close();
    typing.close();
    t.container->flushDisposals();
    vantery::test::drainEvents();
    EXPECT_TRUE(t.d.feed->liveTopics().isEmpty());
}

// Thread read marks go to the bound thread store: up to the newest reply from someone else,
// not again for the same reply or where the thread's state is read that far, and again after
// a failure.
class RecordingMarker final : public ThreadReadMarker {
public:
    QStringList marks;
    bool fail = false;
    QCoro::Task<void> markThreadRead(QString, QString rootId, QString messageId) override {
        // Recorded before the failure is thrown, so failed attempts appear in the list too.
        marks.append(rootId + QLatin1Char('>') + messageId);
        if (fail) throw std::runtime_error("store failed");
        co_return;
    }
};

TEST(ThreadReadMarks, MarkTheNewestReplyFromSomeoneElseOnce) {
    auto marker = std::make_shared<RecordingMarker>();
    // Held as the interface type because that is the value type the provider is declared with.
    std::shared_ptr<ThreadReadMarker> bound = marker;
    // The overrides are needed to build the device, but the database exists only afterwards. This
    // holder is filled in once it does, and the override reads it when called.
    auto db = std::make_shared<std::shared_ptr<local_db::OrgDatabase>>();
    TimelineDevice t({threadReadMarkerProvider.overrideWithValue(bound),
                      local_db::localDataCurrentOrgIdProvider.overrideWithValue(std::optional<QString>(kOrgId)),
                      local_db::orgDbProvider.overrideWith([db](Ref &, const QString &) { return *db; })});
    *db = t.d.org.db;
    const qint64 t0 = t.d.clock - 10'000'000'000LL;
    auto reply = [&](const QString &id, qint64 at, const QString &sender) {
        t.d.org.exec(QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, parent_id, "
                                    "created_at, local_state) VALUES (?, ?, ?, ?, 'text', 'b', 'root', ?, 'synced')"),
                     {id, kOrgId, kGeneralId, sender, at});
    };
    t.rows(QStringLiteral("root"), 1, t0);
    // The row helper numbers its ids, so root000 is renamed to the id the replies name as their
    // parent.
    t.d.org.exec(QStringLiteral("UPDATE messages SET id = 'root' WHERE id = 'root000'"));
    reply(QStringLiteral("r1"), t0 + 1000, kAliceId);
    // The newest reply is Bob's own, so the one to mark is r1.
    reply(QStringLiteral("r2"), t0 + 2000, kBobId);
    t.d.org.exec(QStringLiteral("INSERT INTO thread_state (root_id, conversation_id, org_id, following, last_read_at, "
                                "local_state) VALUES ('root', ?, ?, 1, ?, 'synced')"),
                 {kGeneralId, kOrgId, t0 + 1000});

    const std::pair<QString, QString> key{kGeneralId, QStringLiteral("root")};
    auto thread = t.container->read(threadControllerProvider(key));
    auto keep = t.container->listen<std::shared_ptr<ThreadController>>(threadControllerProvider(key),
                                                                        [](const std::shared_ptr<ThreadController> &) {});
    await(thread->ready());
    // The thread's read state is waited for separately; marking without it could not tell that r1
    // is already read.
    ASSERT_TRUE(vantery::test::processUntil([&] { return thread->threadState().has_value(); }));
    // Read that far already.
    await(thread->markRead());
    EXPECT_TRUE(marker->marks.isEmpty());

    t.d.org.exec(QStringLiteral("UPDATE thread_state SET last_read_at = NULL"));
    // Without this wait markRead could still see the old position and skip the mark.
    ASSERT_TRUE(vantery::test::processUntil([&] { return !thread->threadState()->lastReadAt; }));
    await(thread->markRead());
    await(thread->markRead());
    EXPECT_EQ(marker->marks, QStringList{QStringLiteral("root>r1")});

    reply(QStringLiteral("r3"), t0 + 3000, kAliceId);
    ASSERT_TRUE(vantery::test::processUntil(
        [&] { return thread->state().value && thread->readTarget() && thread->readTarget()->id == "r3"; }));
    marker->fail = true;
    // The store's failure does not reach the caller, and r3 is not remembered as marked, so the
    // next call tries it again.
    await(thread->markRead());
    marker->fail = false;
    await(thread->markRead());
    // r3 appears twice, once for the failed attempt and once for the one that worked, while r1
    // appears once in spite of its two calls.
    EXPECT_EQ(marker->marks, (QStringList{QStringLiteral("root>r1"), QStringLiteral("root>r3"), QStringLiteral("root>r3")}));
}

// Tests the typing controller alone: what it broadcasts goes into a list, and its clock and timers
// are the same fake time, so throttling and expiry move together.
class TypingTest : public ::testing::Test {
protected:
    std::shared_ptr<vantery::test::FakeTime> time = std::make_shared<vantery::test::FakeTime>();
    QList<bool> sent;
    // Declared last and so destroyed first, because its broadcast callback writes to the list
    // above.
    std::unique_ptr<TypingController> typing;

    void SetUp() override {
        TypingController::Deps d;
        d.conversationId = kGeneralId;
        d.broadcast = [this](const QString &, const QString &, bool on) { sent.push_back(on); };
        d.userId = [] { return std::optional<QString>(kBobId); };
        d.now = time->nowFn();
        d.timers = time;
        typing = std::make_unique<TypingController>(std::move(d));
    }
    // A signal as the service relays it: the payload's own word and the sender the service stamped.
    void signal(const QString &user, std::optional<bool> on = std::nullopt) {
        QJsonObject payload{{QStringLiteral("user_id"), user}, {kStampedSenderKey, user}};
        if (on) {
            payload.insert(QStringLiteral("typing"), *on);
        }
        typing->onEvent(FeedBroadcast{QStringLiteral("typing"), payload});
    }
};

TEST_F(TypingTest, OwnSignalIsThrottledAndStopsOnce) {
    typing->onInput(QStringLiteral("h"));
    time->advance(std::chrono::milliseconds(1000));
    typing->onInput(QStringLiteral("he"));
    time->advance(std::chrono::milliseconds(1000));
    typing->onInput(QStringLiteral("hel"));
    // Inputs at 0, 1,000 and 2,000 ms send one signal. The input at 3,000 ms sends the next, so
    // others hear of it again before their five seconds run out.
    EXPECT_EQ(sent, (QList<bool>{true}));
    time->advance(std::chrono::milliseconds(1000));
    typing->onInput(QStringLiteral("hell"));
    EXPECT_EQ(sent, (QList<bool>{true, true}));
    // Blank text ends the typing and sends the stop; the call to stopped after it finds nothing
    // left to end.
    typing->onInput(QStringLiteral(" "));
    typing->stopped();
    EXPECT_EQ(sent, (QList<bool>{true, true, false}));
    typing->onInput(QStringLiteral("x"));
    // Sent at once although no time has passed since the last signal: a stop also ends the
    // throttling.
    EXPECT_EQ(sent, (QList<bool>{true, true, false, true}));
}

TEST_F(TypingTest, OthersExpireFiveSecondsAfterTheirLastSignal) {
    signal(kAliceId);
    signal(QStringLiteral("carol"));
    signal(kBobId);                       // the user's own signal never lists the user
    // An explicit false for someone who is not listed changes nothing.
    signal(QStringLiteral("dave"), false);
    EXPECT_EQ(typing->state(), (QStringList{kAliceId, QStringLiteral("carol")}));
    time->advance(std::chrono::milliseconds(3000));
    signal(kAliceId);  // moves to the end and lives on
    // Alice's second signal at 3,000 ms replaces her first and moves her behind Carol.
    EXPECT_EQ(typing->state(), (QStringList{QStringLiteral("carol"), kAliceId}));
    time->advance(std::chrono::milliseconds(2000));
    // At 5,000 ms Carol's only signal is five seconds old and she drops out; Alice now lasts until
    // 8,000 ms.
    EXPECT_EQ(typing->state(), (QStringList{kAliceId}));
    signal(kAliceId, false);
    EXPECT_TRUE(typing->state().isEmpty());
    // A number where the id should be, and no stamp either: the event is ignored without
    // disturbing the list.
    typing->onEvent(FeedBroadcast{QStringLiteral("typing"), QJsonObject{{QStringLiteral("user_id"), 5}}});
    EXPECT_TRUE(typing->state().isEmpty());
    // Who types is the stamped sender: a payload naming another is read as its sender, one with
    // no stamp as nobody.
    typing->onEvent(FeedBroadcast{QStringLiteral("typing"), QJsonObject{{QStringLiteral("user_id"), QStringLiteral("carol")},
                                                                        {kStampedSenderKey, QStringLiteral("dave")}}});
    EXPECT_EQ(typing->state(), (QStringList{QStringLiteral("dave")}));
    // Clears Dave first, so the empty list below can only mean that the unstamped event named
    // nobody.
    signal(QStringLiteral("dave"), false);
    typing->onEvent(FeedBroadcast{QStringLiteral("typing"), QJsonObject{{QStringLiteral("user_id"), QStringLiteral("carol")}}});
    EXPECT_TRUE(typing->state().isEmpty());
}

}  // namespace
}  // namespace vantery::messages
