/*
 * Tests windows at two levels over the same load fixture. The first group fills a fake backend and
 * goes through ConversationLoader, checking the coverage row, the sharing and limiting of loads,
 * and how failed reads are treated. The second group hands built snapshots straight to
 * applyConversationWindow, so that stored rows can be placed exactly inside, below or after the
 * window.
 */
#include "vantery/core/sync/conversations/conversation_window.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/sync/conversations/conversation_loader.h"
#include "vantery/core/sync/projects/project_scope_loader.h"
#include "vantery/core/sync/projects/sync_load_test_support.h"

namespace vantery::sync {
namespace {

using namespace load_test;
using test::await;

constexpr qint64 kBase = 1'700'000'000'000'000LL;  // a fixed time, microseconds

// Padded to two digits, so `n` from 0 to 99 keeps the last group at twelve characters.
QString conversationId(int n) {
    return QStringLiteral("cccccccc-cccc-4ccc-8ccc-1000000000%1").arg(n, 2, 10, QLatin1Char('0'));
}
// The conversation fills the fourth group and the message the last: messageId(3, 0) ends in
// "8003-000000000000". Zero padding makes the text order of ids follow `n` within a conversation.
QString messageId(int conversation, int n) {
    return QStringLiteral("eeeeeeee-eeee-4eee-8%1-%2")
        .arg(conversation, 3, 10, QLatin1Char('0'))
        .arg(n, 12, 10, QLatin1Char('0'));
}

class ConversationWindowTest : public LoadFixture {
protected:
    // A conversation of Alice's with `messages` top-level messages one second apart, the
    // newest last.
    QString conversationWith(int n, int messages) {
        const QString id = conversationId(n);
        backend.world().insert(QStringLiteral("conversations"),
                               QJsonObject{{"id", id}, {"org_id", kOrg}, {"kind", "channel"}, {"name", id}});
        backend.world().insert(QStringLiteral("conversation_members"),
                               QJsonObject{{"conversation_id", id}, {"org_id", kOrg}, {"user_id", kAlice}});
        // Message 0 is the oldest, at kBase, and message i lies i seconds later, so expected
        // bounds can be computed from the index.
        for (int i = 0; i < messages; ++i) {
            backend.world().insert(QStringLiteral("messages"),
                                   QJsonObject{{"id", messageId(n, i)},
                                               {"org_id", kOrg},
                                               {"conversation_id", id},
                                               {"sender_id", kAlice},
                                               {"kind", "text"},
                                               {"body", QString::number(i)},
                                               {"parent_id", QJsonValue()},
                                               {"created_at", test::World::timestampText(kBase + i * 1'000'000LL)}});
        }
        return id;
    }
    std::shared_ptr<ConversationLoader> loader() {
        return std::make_shared<ConversationLoader>(db, api, std::make_shared<IdleProjectScopeLoader>());
    }
    // Joins the coverage row as
    // loaded/oldest_cached_at/complete_to/complete_to_id/has_older_on_server. The three columns
    // that may be NULL are coalesced, because joining with NULL would turn the whole text into
    // NULL.
    QString scope(const QString &id) {
        return column(QStringLiteral("SELECT loaded || '/' || coalesce(oldest_cached_at, 'null') || '/' || "
                                     "coalesce(complete_to, 'null') || '/' || coalesce(complete_to_id, 'null') || "
                                     "'/' || has_older_on_server FROM scope_state WHERE conversation_id = ?"),
                      {id});
    }
};

TEST_F(ConversationWindowTest, AWindowOfFewerThanFiftyMessagesReachesTheStart) {
    // With 49 messages the bound falls back to the oldest stored one and has no id. With 50 the
    // window is full, so it names message 0 and reports older ones although there are none. With
    // 51 message 0 is left out and message 1, one second later, is the bound.
    struct Case {
        int messages;
        QString coverage;
    } cases[] = {
        {0, QStringLiteral("1/null/0/null/0")},
        {49, QStringLiteral("1/%1/%1/null/0").arg(kBase)},
        {50, QStringLiteral("1/%1/%1/%2/1").arg(kBase).arg(messageId(3, 0))},
        {51, QStringLiteral("1/%1/%1/%2/1").arg(kBase + 1'000'000).arg(messageId(4, 1))},
    };
    // The conversation number is the position in the table counted from 1, which is why the third
    // and fourth rows expect messageId(3, 0) and messageId(4, 1).
    int n = 0;
    for (const Case &c : cases) {
        const QString id = conversationWith(++n, c.messages);
        await(loader()->loadConversation(id));
        EXPECT_EQ(scope(id), c.coverage) << c.messages;
        EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages WHERE conversation_id = ?"), {id}),
                  std::min(c.messages, 50));
    }
}

TEST_F(ConversationWindowTest, OneConversationIsReadOnceAndAtMostFourLoadsRunAtOnce) {
    QStringList ids;
    for (int n = 1; n <= 6; ++n) {
        ids << conversationWith(n, 1);
    }
    auto conversations = loader();
    markRequests();
    // Both calls are made before either is awaited, so the second arrives while the first is still
    // loading and has to share its request.
    auto first = conversations->loadConversation(ids[0]);
    auto second = conversations->loadConversation(ids[0]);
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(requestsTo(QStringLiteral("messages")).size(), 1);
    // Loaded already: no request at all without refresh.
    markRequests();
    await(conversations->loadConversations({ids[0]}));
    EXPECT_EQ(requestsSinceMark(), QStringList{});

    // The delays keep the loads open long enough for the 1 ms timer to see how many overlap. Six
    // conversations are asked for, so a peak of 4 shows that two had to wait.
    backend.faults().add("GET", QStringLiteral("/rest/v1/messages"), test::Fault::delay(50).times(6));
    int most = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { most = std::max(most, conversations->loadsInFlight()); });
    sampler.start(1);
    markRequests();
    // Refresh is set so that ids[0], loaded above, is read again; that makes six message requests
    // and not five.
    await(conversations->loadConversations(ids, true));
    EXPECT_EQ(most, 4);
    EXPECT_EQ(requestsTo(QStringLiteral("messages")).size(), 6);
    EXPECT_EQ(conversations->loadsInFlight(), 0);
    // An empty list has to finish too; the check is that this wait returns.
    await(conversations->loadConversations({}));
}

TEST_F(ConversationWindowTest, AMissingPinsTableIsEmptyAndOtherErrorsFailTheLoad) {
    const QString id = conversationWith(1, 2);
    // Fetched at 1, long before the load starts, so the pin may be removed. The missing table
    // reads as an empty list, and the pin counts as vanished.
    exec(QStringLiteral("INSERT INTO message_pins (id, message_id, conversation_id, pinned_at, fetched_at) VALUES "
                        "('pin', ?, ?, 1, 1)"),
         {messageId(1, 0), id});
    backend.faults().add("GET", QStringLiteral("/rest/v1/message_pins"),
                         test::Fault::sqlState(QStringLiteral("PGRST205"), QStringLiteral("no table"), {}, 404));
    await(loader()->loadConversation(id));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM message_pins")), 0);

    // An error on a table that is not optional reaches the caller. Refresh is needed because the
    // conversation is already loaded, and the count of 0 shows that a failed load gives its place
    // back.
    backend.faults().add("GET", QStringLiteral("/rest/v1/pages"), test::Fault::sqlState(QStringLiteral("42703")));
    auto conversations = loader();
    EXPECT_THROW(await(conversations->loadConversation(id, true)), PostgrestException);
    EXPECT_EQ(conversations->loadsInFlight(), 0);
}

// Windows applied straight to the database: what vanished goes, what is pending or newer stays.
class ApplyWindowTest : public LoadFixture {
protected:
    // Stored with fetched_at 1, so age never protects such a row; only its state, its time or its
    // presence in the window can.
    void message(const QString &id, qint64 at, const char *state = "synced", const QString &parent = {}) {
        exec(QStringLiteral("INSERT INTO messages (id, conversation_id, parent_id, kind, created_at, local_state, "
                            "fetched_at) VALUES (?, ?, ?, 'text', ?, ?, 1)"),
             {id, kBoard, parent.isEmpty() ? local_db::SqlValue() : local_db::SqlValue(parent), at,
              QString::fromLatin1(state)});
    }
    void reaction(const QString &id, const QString &messageId) {
        exec(QStringLiteral("INSERT INTO reactions (id, message_id, user_id, emoji, fetched_at) VALUES "
                            "(?, ?, ?, 'x', 1)"),
             {id, messageId, kAlice});
    }
    // A window of `n` top-level messages from `newest` down, one microsecond apart.
    Snapshot window(int n, qint64 newest) {
        QList<ServerRow> rows;
        for (int i = 0; i < n; ++i) {
            rows.append(QJsonObject{{"id", QStringLiteral("w%1").arg(i, 2, 10, QLatin1Char('0'))},
                                    {"conversation_id", kBoard},
                                    {"kind", "text"},
                                    {"parent_id", QJsonValue()},
                                    {"created_at", test::World::timestampText(newest - i)}});
        }
        return {{QStringLiteral("messages"), rows}, {QStringLiteral("reactions"), {}}};
    }
    // Applied `later` seconds after now.
    void apply(Snapshot w, int later = 0) {
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(later);
        await(applyConversationWindow(*db, kBoard, std::move(w), local_db::toMicros(start), start));
    }
    // Leaves out the window's own rows, whose ids start with "w", to show which of the messages
    // stored beforehand survive.
    QString ids() { return column(QStringLiteral("SELECT id FROM messages WHERE id NOT LIKE 'w%' ORDER BY id")); }
};

TEST_F(ApplyWindowTest, AVanishedMessageGoesWithItsRepliesAndReactionsInsideTheWindowOnly) {
    // The full window covers newest down to newest - 49. "gone" at -10 is inside it, "older" at
    // -500 is below.
    const qint64 newest = kBase + 1000;
    message(QStringLiteral("gone"), newest - 10);  // inside the window's range, not in it
    message(QStringLiteral("gone-reply"), newest, "synced", QStringLiteral("gone"));
    reaction(QStringLiteral("r-gone"), QStringLiteral("gone"));
    reaction(QStringLiteral("r-reply"), QStringLiteral("gone-reply"));
    message(QStringLiteral("queued"), newest - 11, "pending");
    message(QStringLiteral("older"), newest - 500);  // below the window
    // Fetched an hour ahead, so it counts as stored after the request began and stays, though it
    // lies inside the range and is missing from the window.
    exec(QStringLiteral("INSERT INTO messages (id, conversation_id, kind, created_at, fetched_at) VALUES "
                        "('fresh', ?, 'text', ?, ?)"),
         {kBoard, newest - 12, local_db::toMicros(QDateTime::currentDateTimeUtc().addSecs(3600))});
    // Its message is in the window but the reaction is not, so it goes in the step for reactions
    // of messages that stay.
    reaction(QStringLiteral("r-w00"), QStringLiteral("w00"));

    apply(window(50, newest));
    EXPECT_EQ(ids(), "fresh,older,queued");
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM reactions")), 0);

    // A complete window reaches the start: what is older and missing goes too.
    apply(window(10, newest), 10);
    EXPECT_EQ(ids(), "fresh,queued");
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages WHERE id LIKE 'w%'")), 10);
    // The oldest message left is "fresh" at newest - 12, below the window's last row at -9 and
    // "queued" at -11, so coverage starts there.
    EXPECT_EQ(column(QStringLiteral("SELECT complete_to || '/' || coalesce(complete_to_id, 'null') || '/' || "
                                    "has_older_on_server FROM scope_state")),
              QStringLiteral("%1/null/0").arg(newest - 12));
}

}  // namespace
}  // namespace vantery::sync
