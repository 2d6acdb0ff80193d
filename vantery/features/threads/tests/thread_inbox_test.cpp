/*
 * Drives ThreadInboxController and ThreadInboxItems against a scripted remote and a local device
 * database, then checks the one-line texts of inboxExcerpt. The remote holds pages by the cursor
 * that asks for them and records what was asked, while the controller turns the answers into an
 * order of root ids, a next cursor and flags. Changes made on the device reach that state through
 * database updates, so a test has to run the event loop between a change and its check. Pages and
 * failures for the first request must be scripted before start().
 */
#include <gtest/gtest.h>

#include "vantery/core/errors/app_exception.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/features/threads/application/thread_inbox_controller.h"
#include "vantery/features/threads/tests/thread_test_support.h"

namespace vantery::threads {
namespace {

using namespace test_support;

// Member order matters: the device is built from the remote, so the remote comes first, and the
// controller, declared last, is released before the device whose repository it was given.
struct Inbox {
    std::shared_ptr<PagedRemote> remote = std::make_shared<PagedRemote>();
    ThreadDevice d{remote};
    std::shared_ptr<ThreadInboxController> inbox;

    // Builds the controller late so that a test can script the first page beforehand. Waiting for
    // ready() also returns when that page fails, which leaves the error in the controller's state.
    void start() {
        inbox = std::make_shared<ThreadInboxController>(d.repo);
        inbox->start();
        await(inbox->ready());
    }
    // Dereferences the value, so it needs a first page that has loaded; after a failed one, look
    // at inbox->state() itself.
    const ThreadInboxState &state() const { return *inbox->state().value; }
};

TEST(ThreadInboxControllerTest, PagesAppendOnlyNewRootsAndStopAtAnEmptyCursor) {
    Inbox t;
    t.remote->pages.insert(QString(), page({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("b")));
    // The second page overlaps the first: of b, c, a and d, the roots b and a are already listed,
    // so c and d are appended in the page's own order.
    t.remote->pages.insert(QStringLiteral("b"), page({QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a"),
                                                      QStringLiteral("d")},
                                                     QString()));
    t.start();
    EXPECT_EQ(t.state().order, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    await(t.inbox->loadMore());
    EXPECT_EQ(t.state().order, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                            QStringLiteral("d")}));
    EXPECT_FALSE(t.state().next.has_value());
    // No cursor: nothing more is asked.
    await(t.inbox->loadMore());
    // Two requests for three loads: the first page, the page after "b", and none for the last
    // loadMore().
    EXPECT_EQ(t.remote->asked.size(), 2);
    EXPECT_FALSE(t.state().hasNewActivity);
}

// A backend that hands back the same cursor, or pages of roots already listed, ends the paging
// instead of asking forever.
TEST(ThreadInboxControllerTest, PagingStopsWhenTheCursorRepeatsOrNothingNewComes) {
    Inbox repeat;
    repeat.remote->pages.insert(QString(), page({QStringLiteral("a")}, QStringLiteral("p2")));
    // Page "p2" names itself as the next page. Its new root b is still taken, but the cursor is
    // dropped because following it would ask for the same page again.
    repeat.remote->pages.insert(QStringLiteral("p2"), page({QStringLiteral("b")}, QStringLiteral("p2")));
    repeat.start();
    await(repeat.inbox->loadMore());
    EXPECT_EQ(repeat.state().order, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(repeat.state().next.has_value());

    Inbox stale;
    stale.remote->pages.insert(QString(), page({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("p2")));
    // Here the cursor does move on, from p2 to p3, but both roots are known, and that alone ends
    // the paging.
    stale.remote->pages.insert(QStringLiteral("p2"), page({QStringLiteral("b"), QStringLiteral("a")}, QStringLiteral("p3")));
    stale.start();
    await(stale.inbox->loadMore());
    EXPECT_EQ(stale.state().order, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(stale.state().next.has_value());
    await(stale.inbox->loadMore());
    // The request for p3 is never made: the count stays at the first page and p2.
    EXPECT_EQ(stale.remote->asked.size(), 2);
}

TEST(ThreadInboxControllerTest, AFailedFurtherPageKeepsTheListAndRetries) {
    Inbox t;
    t.remote->pages.insert(QString(), page({QStringLiteral("a")}, QStringLiteral("a")));
    t.remote->pages.insert(QStringLiteral("a"), page({QStringLiteral("z")}, QJsonValue()));
    // The failure is tied to the cursor "a", so the first page still loads and just the further
    // one fails.
    t.remote->failing.insert(QStringLiteral("a"));
    t.start();
    await(t.inbox->loadMore());
    EXPECT_TRUE(t.state().loadMoreError);
    EXPECT_FALSE(t.state().loadingMore);
    // The cursor has to survive the failure along with the list, or the retry below would have no
    // page to ask for.
    EXPECT_EQ(t.state().order, QStringList{QStringLiteral("a")});
    t.remote->failing.clear();
    await(t.inbox->loadMore());
    EXPECT_FALSE(t.state().loadMoreError);
    EXPECT_EQ(t.state().order, (QStringList{QStringLiteral("a"), QStringLiteral("z")}));

    // A failed first page is the controller's error.
    Inbox failed;
    failed.remote->failing.insert(QString());
    failed.start();
    // With no list to keep, the failure becomes the state of the whole controller, unlike
    // loadMoreError, which sits beside a loaded list.
    EXPECT_TRUE(failed.inbox->state().hasError());
}

TEST(ThreadInboxControllerTest, OnlyNewUnreadInFollowedThreadsIsNewActivity) {
    Inbox t;
    QJsonArray threads{thread(QStringLiteral("followed"), 2), thread(QStringLiteral("other"), 0, false)};
    t.remote->pages.insert(QString(), QJsonObject{{QStringLiteral("threads"), threads}});
    t.start();
    test::drainEvents();
    // Storing the page changed thread states, yet nothing is new.
    EXPECT_FALSE(t.state().hasNewActivity);

    // A mention raised in a thread that is not followed; the row is changed directly, as if the
    // change had come from elsewhere.
    t.d.org.exec(QStringLiteral("UPDATE thread_state SET mention_count = 1 WHERE root_id = 'other'"));
    // Draining comes before a check that nothing happened: without it the check would pass simply
    // because the update had not arrived yet.
    test::drainEvents();
    EXPECT_FALSE(t.state().hasNewActivity);

    t.d.org.exec(QStringLiteral("UPDATE thread_state SET unread_count = 3 WHERE root_id = 'followed'"));
    test::processUntil([&] { return t.state().hasNewActivity; });
    EXPECT_TRUE(t.state().hasNewActivity);

    // Refreshing clears the flag, which the following steps need: a flag left over from above
    // would hide whether they set it.
    await(t.inbox->refresh());
    EXPECT_FALSE(t.state().hasNewActivity);

    // Following "other" again by hand, with its unread replies, is no new activity; being made to
    // follow a thread by a mention is.
    t.d.org.exec(QStringLiteral("UPDATE thread_state SET following = 1, follow_source = 'manual', unread_count = 4 "
                                "WHERE root_id = 'other'"));
    test::drainEvents();
    EXPECT_FALSE(t.state().hasNewActivity);
    t.d.message(QStringLiteral("mentioning"), 1000);
    // The row is followed with one unread reply and one mention, and its source is "mentioned".
    // That source is what sets it apart from the manual follow above, which had unread replies
    // too.
    t.d.state(QStringLiteral("mentioning"), true, 1, 1, std::nullopt, false, QStringLiteral("mentioned"));
    test::processUntil([&] { return t.state().hasNewActivity; });
    EXPECT_TRUE(t.state().hasNewActivity);
}

// Threads the user follows on this device after the page came (a reply, Follow) are listed at
// once, newest first; one followed for a mention is new activity; one that stops being followed
// stays until the next page.
TEST(ThreadInboxControllerTest, ThreadsFollowedHereAreListedLive) {
    Inbox t;
    t.remote->pages.insert(QString(),
                           QJsonObject{{QStringLiteral("threads"), QJsonArray{thread(QStringLiteral("old"), 0)}}});
    t.start();
    test::drainEvents();
    ASSERT_EQ(t.state().order, QStringList{QStringLiteral("old")});
    t.d.message(QStringLiteral("replied"), 2000);
    // Followed through a reply made here, with nothing unread: the root joins the list but raises
    // no flag. Its message row is written first, as the list takes the root's place from its time.
    t.d.state(QStringLiteral("replied"), true, 0, 0, std::nullopt, false, QStringLiteral("replied"));
    test::processUntil([&] { return t.state().order.size() == 2; });
    EXPECT_EQ(t.state().order, (QStringList{QStringLiteral("replied"), QStringLiteral("old")}));
    EXPECT_FALSE(t.state().hasNewActivity);
    t.d.message(QStringLiteral("manual"), 3000);
    t.d.state(QStringLiteral("manual"), true, 0, 0, std::nullopt, false, QStringLiteral("manual"));
    test::processUntil([&] { return t.state().order.size() == 3; });
    // Time 3000 beats 2000, so the manual follow goes to the front, before "replied".
    EXPECT_EQ(t.state().order.front(), QStringLiteral("manual"));
    t.d.message(QStringLiteral("mentioned"), 4000);
    t.d.state(QStringLiteral("mentioned"), true, 1, 1, std::nullopt, false, QStringLiteral("mentioned"));
    test::processUntil([&] { return t.state().hasNewActivity; });
    // Although it is the newest root at 4000, a thread followed for a mention is announced by the
    // flag and not slipped into the list.
    EXPECT_FALSE(t.state().order.contains(QStringLiteral("mentioned")));
    t.d.org.exec(QStringLiteral("UPDATE thread_state SET following = 0 WHERE root_id = 'replied'"));
    test::drainEvents();
    EXPECT_TRUE(t.state().order.contains(QStringLiteral("replied")));
}

TEST(ThreadInboxControllerTest, ItemsFollowTheOrder) {
    Inbox t;
    // The page gives b before a, so a list sorted by id would fail the check below.
    t.remote->pages.insert(QString(), page({QStringLiteral("b"), QStringLiteral("a")}, QJsonValue()));
    t.start();
    ThreadInboxItems items(t.inbox);
    // The items are read from the database after the order is known, so the value may be absent or
    // incomplete for a while.
    test::processUntil([&] { return items.state().value && items.state().value->size() == 2; });
    EXPECT_EQ(items.state().value->first().root.id, QStringLiteral("b"));
    // A read mark shows at once.
    await(t.d.repo->markRead(kGeneralId, QStringLiteral("b")));
    test::processUntil([&] { return items.state().value->first().state.unread == 0; });
    // The local mark also leaves one queued operation for the service.
    EXPECT_EQ(t.d.outboxCount(QStringLiteral("markThreadRead")), 1);
}

TEST(InboxExcerptTest, StandsForEachKindOfMessage) {
    const AppFormats formats(englishL10n(), Locale(QStringLiteral("en")));
    auto message = [](MessageKind kind, const QString &body) {
        Message m;
        m.kind = kind;
        m.body = body;
        m.senderId = QStringLiteral("alice");
        return m;
    };
    const QHash<QString, QString> names{{QStringLiteral("alice"), QStringLiteral("Alice")}};
    // The body is kept on purpose: deletion must win over the text that is still there.
    Message deleted = message(MessageKind::text, QStringLiteral("gone"));
    deleted.deletedAt = QDateTime::currentDateTimeUtc();
    // With a call session and someone joined, the sender's name is used. The bare live meeting in
    // the table has neither and falls back to "Meeting".
    Message live = message(MessageKind::meeting, QStringLiteral("{\"v\":1,\"state\":\"live\",\"joined\":[\"a\"]}"));
    live.callSessionId = QStringLiteral("call");
    // The number of people fills %1, and the two times lie five minutes apart. With 3 people the
    // count is shown; with 1 it is left out.
    const QString ended =
        QStringLiteral("{\"v\":1,\"state\":\"ended\",\"people\":%1,\"started_at\":\"2026-01-01T10:00:00Z\","
                       "\"ended_at\":\"2026-01-01T10:05:00Z\"}");
    struct Case {
        Message message;
        std::optional<QString> media;
        QString expected;
    };
    // Taken from the same formatter, so the expected text does not fix how a duration is worded.
    const QString five = formats.duration(std::chrono::minutes(5));
    // The text cases pin the cleaning: Markdown marks go, and line breaks, tabs and repeated
    // blanks shrink to single spaces. An empty body gives way to the media label, and without one
    // the excerpt is empty.
    const Case cases[] = {
        {deleted, std::nullopt, QStringLiteral("message deleted")},
        {live, std::nullopt, QStringLiteral("Alice started a meeting")},
        {message(MessageKind::meeting, QStringLiteral("{\"v\":1,\"state\":\"live\"}")), std::nullopt,
         QStringLiteral("Meeting")},
        {message(MessageKind::meeting, ended.arg(3)), std::nullopt,
         QStringLiteral("Meeting ended · ") + five + QStringLiteral(" · 3 people")},
        {message(MessageKind::meeting, ended.arg(1)), std::nullopt, QStringLiteral("Meeting ended · ") + five},
        {message(MessageKind::meeting, QStringLiteral("not json")), std::nullopt, QStringLiteral("Meeting")},
        {message(MessageKind::text, QStringLiteral("  **Hello**\n\n  there\tyou ")), std::nullopt,
         QStringLiteral("Hello there you")},
        {message(MessageKind::text, QString()), QStringLiteral("2 photos"), QStringLiteral("2 photos")},
        {message(MessageKind::text, QString()), std::nullopt, QString()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(inboxExcerpt(formats, c.message, names, c.media), c.expected) << c.message.body.toStdString();
    }
}

}  // namespace
}  // namespace vantery::threads
