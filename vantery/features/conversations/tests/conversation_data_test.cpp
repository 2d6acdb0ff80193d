/*
 * Checks how the conversation list is read and written without any UI. Reads run from inserted
 * rows through the list query and its builder, or from backend JSON through a second builder, into
 * channels, DMs, joinable and archived lists. Writes go through a repository wired to recording
 * doubles, so a test can compare the stored row with the queued entry. The fixture gives each of
 * its tests a fresh in-memory database with "me" in "org" as the current user. The repository
 * reads connectivity through a callback, which lets a test go offline halfway.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "tests/support/task_helpers.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/features/conversations/data/conversation_list_query.h"
#include "vantery/features/conversations/data/conversation_repository.h"
#include "vantery/features/conversations/tests/conversation_test_support.h"

namespace vantery::conversations {
namespace {

using local_db::SqlValue;

// Records what the writes queue; the entries commit with the caller's transaction.
class RecordingOutbox final : public outbox::Outbox {
public:
    // Holds the arguments the tests look at, as copies, so an entry can be read after the write
    // that queued it has ended.
    struct Entry {
        outbox::OutboxOp op;
        QString entityId;
        QString entityTable;
        local_db::JsonMap payload;
        std::optional<local_db::JsonMap> base;
    };
    // The returned id is the number of entries after the push: 1 for the first call, 2 for the
    // second. The transaction is ignored, so an entry is in the vector as soon as the task runs.
    QCoro::Task<qint64> enqueue(outbox::OutboxOp op, QString entityId, QString entityTable, local_db::JsonMap payload,
                                std::optional<local_db::JsonMap> base, std::optional<QString>, std::optional<qint64>,
                                local_db::Transaction *) override {
        entries.push_back({op, entityId, entityTable, payload, base});
        co_return qint64(entries.size());
    }
    QCoro::Task<void> retry(qint64) override { co_return; }
    QCoro::Task<void> discard(qint64, local_db::Transaction *) override { co_return; }
    outbox::OutboxSummary summary() const override { return {}; }
    std::vector<Entry> entries;
};

// Logs only joins, DM requests and channel creation. Pin and notify calls leave no trace, so an
// empty `calls` says nothing about those two.
class RecordingRemote final : public ConversationRemote {
public:
    QCoro::Task<void> setConversationPin(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> setNotifyLevel(QString, NotifyLevel) override { co_return; }
    QCoro::Task<void> joinChannel(QString id) override {
        calls << "join " + id;
        co_return;
    }
    QCoro::Task<QString> getOrCreateDm(QString, QStringList) override {
        calls << "dm";
        // A fixed id that differs from the ids the tests insert, so a result of "d9" can only have
        // come through the remote.
        co_return QStringLiteral("d9");
    }
    QCoro::Task<Conversation> createChannel(QString, QString, bool, QString) override {
        calls << "create";
        co_return Conversation{};
    }
    QStringList calls;
};

class ConversationData : public ::testing::Test {
protected:
    void SetUp() override {
        executor = vantery::test::await(local_db::openMemoryExecutor());
        db = std::make_shared<local_db::OrgDatabase>(executor, QStringLiteral("org"));
        vantery::test::await(db->ensureOpen());
        RepositoryServices s;
        s.remote = remote;
        s.database = [this](const QString &) { return db; };
        s.outbox = [this](const QString &) { return outbox; };
        // Reads the field at the time of the call, so a test that assigns `connectivity` after
        // SetUp changes what the repository sees.
        s.connectivity = [this] { return connectivity; };
        s.currentOrgId = [] { return std::optional<QString>(QStringLiteral("org")); };
        // Matches the user_id that state() writes. The pin test passes "other" to get a user who
        // differs from this one.
        s.currentUserId = [] { return std::optional<QString>(QStringLiteral("me")); };
        repo = std::make_unique<LocalConversationRepository>(s);
    }
    void exec(const QString &sql, const local_db::SqlArgs &args = {}) { vantery::test::await(db->customStatement(sql, args)); }
    // Writes the conversation alone. Whether "me" is in it depends on a state or member row added
    // separately; without either, a public channel counts as joinable.
    void conversation(const QString &id, const QString &kind, const QString &name, bool isPrivate = false,
                      bool archived = false) {
        exec("INSERT INTO conversations (id, org_id, kind, name, visibility, is_archived) VALUES (?, 'org', ?, ?, ?, ?)",
             {id, kind, name, isPrivate ? QStringLiteral("private") : QStringLiteral("public"), qint64(archived)});
    }
    // Inserts a row with the column defaults, then applies `extra` as SQL assignments. The id is
    // bound as ?1, so placeholders inside `extra` have to start at ?2, which is the first of
    // `args`.
    void state(const QString &id, const QString &extra = {}, const local_db::SqlArgs &args = {}) {
        local_db::SqlArgs all{id};
        all.insert(all.end(), args.begin(), args.end());
        exec("INSERT INTO conversation_state (conversation_id, org_id, user_id) VALUES (?, 'org', 'me')", {id});
        if (!extra.isEmpty()) exec("UPDATE conversation_state SET " + extra + " WHERE conversation_id = ?1", all);
    }
    ConversationListData list() {
        // The arguments are bound by position: the user first, then the org.
        return buildLocalList(vantery::test::await(db->customSelect(conversationListSql(), {QStringLiteral("me"),
                                                                                   QStringLiteral("org")})),
                              {});
    }
    QString scalar(const QString &sql) {
        const auto r = vantery::test::await(db->customSelect(sql));
        if (r.rows.empty()) return "<none>";
        const SqlValue &v = r.rows.front().front();
        if (const auto *s = std::get_if<QString>(&v)) return *s;
        if (const auto *i = std::get_if<qint64>(&v)) return QString::number(*i);
        return "<null>";
    }

    std::shared_ptr<local_db::QueryExecutor> executor;
    std::shared_ptr<local_db::OrgDatabase> db;
    std::shared_ptr<RecordingOutbox> outbox = std::make_shared<RecordingOutbox>();
    std::shared_ptr<RecordingRemote> remote = std::make_shared<RecordingRemote>();
    ConnectivityState connectivity = ConnectivityState::online;
    std::unique_ptr<LocalConversationRepository> repo;
};

// The channels differ in just the facts that decide their list. The private c3 has no check of its
// own: the exact contents of the channel, joinable and archived lists leave no place for it.
TEST_F(ConversationData, LocalListSortsRowsIntoTheFourLists) {
    conversation("c1", "channel", "general");                  // state row, no membership: member
    conversation("c2", "channel", "design");                   // membership only
    conversation("c3", "channel", "secret", true);             // private, not in: absent
    conversation("c4", "channel", "old", false, true);         // public archived, not in
    conversation("c5", "channel", "open");                     // joinable
    conversation("d1", "dm", {});
    state("c1", "unread_count = 3, mention_count = 1, has_draft = 1, notify_level = 'none'");
    exec("INSERT INTO drafts (conversation_id, root_id, body, updated_at) VALUES ('c1', '', '   ', 1)");
    exec("INSERT INTO conversation_members (id, conversation_id, user_id, joined_at) VALUES ('m1', 'c2', 'me', 1)");
    // Ann is inserted first but joined second (2 against 1). The expected order "me", "ann"
    // therefore shows that participants are sorted by joined_at and not by insertion.
    exec("INSERT INTO conversation_members (id, conversation_id, user_id, joined_at) VALUES "
         "('m2', 'd1', 'ann', 2), ('m3', 'd1', 'me', 1)");
    const ConversationListData data = list();
    EXPECT_EQ(test::ids(data.channels), (QStringList{"c2", "c1"}));  // the muted one last
    ASSERT_EQ(data.dms.size(), 1u);
    EXPECT_EQ(data.dms[0].participantIds, (QStringList{"me", "ann"}));
    ASSERT_EQ(data.joinable.size(), 1u);
    EXPECT_EQ(data.joinable[0].id, "c5");
    ASSERT_EQ(data.archived.size(), 1u);
    EXPECT_EQ(data.archived[0].id, "c4");
    // Gives null for an id it does not find, hence the assertion before the fields are read. A
    // joinable channel is not found either, as the last check shows with c5.
    const ConversationSummary *general = data.byId("c1");
    ASSERT_TRUE(general);
    EXPECT_EQ(general->unreadCount, 3);
    EXPECT_EQ(general->notifyLevel, NotifyLevel::none);
    EXPECT_FALSE(general->hasDraft);  // a blank draft wins over the stored flag
    EXPECT_FALSE(data.byId("c5"));
}

// The ids contain the characters that list encodings use as separators, quotes or escapes.
// Splitting on commas, for example, would turn these six ids into seven, because "a,b" would fall
// apart.
TEST_F(ConversationData, DmParticipantsKeepIdsWithCommasQuotesAndOtherScripts) {
    conversation("d1", "dm", {});
    const QStringList ids{"me", "a,b", "say \"hi\"", "x\\y", "\u00e9l\u00e8ve", "]["};
    for (int i = 0; i < ids.size(); ++i) {
        // joined_at grows with the index, so the participants are expected back in the order of
        // `ids`.
        exec("INSERT INTO conversation_members (id, conversation_id, user_id, joined_at) VALUES (?, 'd1', ?, ?)",
             {QStringLiteral("m%1").arg(i), ids[i], qint64(i)});
    }
    EXPECT_EQ(list().dms.at(0).participantIds, ids);
}

TEST_F(ConversationData, OutboxOverlayKeepsTheSameObjectWhenNothingIsQueued) {
    auto list = std::make_shared<const ConversationListData>(
        ConversationListData{{test::summary("c1")}, {test::summary("d1", {}, {}, NotifyLevel::all, ConversationKind::dm)}, {}, {}});
    // Compares addresses, not contents: with an empty summary the very same object must come back,
    // so that a pointer comparison is enough to see that nothing changed.
    EXPECT_EQ(withOutboxCounts(list, {}).get(), list.get());
    outbox::OutboxSummary summary;
    summary.pendingSends.insert("d1", 2);
    summary.failedSends.insert("d1", 1);
    // The input list is const, so counts go into a new one. They are matched by conversation id:
    // d1 gets 2 pending and 1 failed, while c1, which the summary does not name, stays at 0.
    const ConversationListPtr counted = withOutboxCounts(list, summary);
    EXPECT_NE(counted.get(), list.get());
    EXPECT_EQ(counted->dms[0].pendingSends, 2);
    EXPECT_EQ(counted->dms[0].failedSends, 1);
    EXPECT_EQ(counted->channels[0].pendingSends, 0);
}

TEST_F(ConversationData, BackendRowsAndTheirTypes) {
    // c1 has a state row below and lands in the channels. c2 has none and is public, so it is
    // joinable; it also lacks a kind and is still treated as a channel.
    const QJsonArray conversations{
        QJsonObject{{"id", "c1"}, {"org_id", "org"}, {"kind", "channel"}, {"name", "general"},
                    {"created_at", "2025-01-01T10:00:00.123456+00:00"}},
        QJsonObject{{"id", "c2"}, {"org_id", "org"}, {"name", "open"}, {"visibility", "public"}},
    };
    // Counts may come as text, so "7" reads as 7. Mentions inside threads are taken out of the
    // conversation's own count: 5 - 3 = 2.
    const QJsonArray states{QJsonObject{{"conversation_id", "c1"}, {"unread_count", "7"}, {"mention_count", 5},
                                        {"thread_mention_count", 3}, {"notify_level", "none"}}};
    const ConversationListData data = buildConversationList(conversations, {}, {}, states);
    ASSERT_EQ(data.channels.size(), 1u);
    EXPECT_EQ(data.channels[0].unreadCount, 7);
    EXPECT_EQ(data.channels[0].mentionCount, 2);
    EXPECT_EQ(data.channels[0].notifyLevel, NotifyLevel::none);
    // createdAt is in microseconds, so the remainder by one million is the fraction of the second,
    // .123456. Parsing to milliseconds would leave 123000.
    EXPECT_EQ(*data.channels[0].conversation.createdAt % 1000000, 123456);
    ASSERT_EQ(data.joinable.size(), 1u);
    EXPECT_EQ(lenientCount(QJsonValue("x1")), 0);

    // Each row has one bad field: a numeric avatar key, a numeric id, a text flag or an unreadable
    // date. Unlike the counts, which fall back to 0, these make the whole row fail.
    for (const QJsonObject &bad : {QJsonObject{{"id", "c"}, {"org_id", "o"}, {"avatar_key", 5}},
                                   QJsonObject{{"id", 1}, {"org_id", "o"}},
                                   QJsonObject{{"id", "c"}, {"org_id", "o"}, {"is_archived", "yes"}},
                                   QJsonObject{{"id", "c"}, {"org_id", "o"}, {"created_at", "yesterday"}}}) {
        EXPECT_THROW(Conversation::fromRow(bad), ConversationRowError);
    }
}

TEST_F(ConversationData, PinsAreLocalFirstAndLimitedPerKind) {
    for (int i = 0; i < 11; ++i) conversation(QString("c%1").arg(i), "channel", QString("n%1").arg(i));
    conversation("d1", "dm", {});
    for (int i = 0; i < 10; ++i) {
        vantery::test::await(repo->setConversationPin(QString("c%1").arg(i), "me", QString("r%1").arg(i)));
    }
    EXPECT_EQ(outbox->entries.size(), 10u);
    // Caught by hand because both the code and the message are checked. FAIL() ends the test if no
    // exception comes.
    try {
        vantery::test::await(repo->setConversationPin("c10", "me", QStringLiteral("z")));
        FAIL() << "the eleventh pin went through";
    } catch (const AppException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("pin_limit"));
        EXPECT_EQ(e.message(), "You can pin up to 10 here. Unpin one first.");
    }
    EXPECT_EQ(scalar("SELECT pin_rank FROM conversation_state WHERE conversation_id = 'c10'"), "<none>");
    EXPECT_EQ(outbox->entries.size(), 10u);
    vantery::test::await(repo->setConversationPin("d1", "me", QStringLiteral("a")));         // a DM still pins
    vantery::test::await(repo->setConversationPin("c3", "me", QStringLiteral("r35")));       // moving a pin is not limited
    vantery::test::await(repo->setConversationPin("c3", "me", QStringLiteral("r35")));       // same rank: nothing
    vantery::test::await(repo->setConversationPin("c4", "other", QStringLiteral("q")));      // another user: nothing
    vantery::test::await(repo->setConversationPin("c4", "me", std::nullopt));                // unpin
    // Ten pins, plus the DM, the move of c3 and the unpin of c4, make 13; the repeated rank and
    // the other user's call add nothing. The assertion also protects back() below from an empty
    // vector.
    ASSERT_EQ(outbox->entries.size(), 13u);
    const auto &unpin = outbox->entries.back();
    EXPECT_EQ(unpin.op, outbox::OutboxOp::setConversationPin);
    EXPECT_EQ(unpin.entityTable, "conversation_user_state");
    EXPECT_TRUE(unpin.payload["pin_rank"].is_null());
    // The base holds the value from before the write: the loop gave c4 the rank "r4". The payload
    // holds an explicit null, which means unpinned.
    EXPECT_EQ(unpin.base->at("pin_rank"), "r4");
    EXPECT_EQ(scalar("SELECT local_state FROM conversation_state WHERE conversation_id = 'c4'"), "pending");
}

TEST_F(ConversationData, NotifyLevelWritesOnlyChanges) {
    conversation("c1", "channel", "general");
    vantery::test::await(repo->setNotifyLevel("c1", NotifyLevel::all, "me"));  // no row: already all
    EXPECT_TRUE(outbox->entries.empty());
    vantery::test::await(repo->setNotifyLevel("c1", NotifyLevel::none, "me"));
    ASSERT_EQ(outbox->entries.size(), 1u);
    EXPECT_EQ(outbox->entries[0].payload["notify_level"], "none");
    // No state row was stored at this point, so the base comes from the default level.
    EXPECT_EQ(outbox->entries[0].base->at("notify_level"), "all");
    EXPECT_EQ(scalar("SELECT notify_level FROM conversation_state WHERE conversation_id = 'c1'"), "none");
}

TEST_F(ConversationData, OnlineOnlyCallsFailOfflineBeforeAnyRequest) {
    connectivity = ConnectivityState::offline;
    // The calls return different task types; wrapping each in a function without a result lets one
    // loop run them all.
    for (const auto &call : {std::function<void()>([&] { vantery::test::await(repo->joinChannel("c1")); }),
                             std::function<void()>([&] { vantery::test::await(repo->getOrCreateDm("org", {"ann"})); }),
                             std::function<void()>([&] { vantery::test::await(repo->createChannel("org", "x", false, {})); })}) {
        try {
            call();
            ADD_FAILURE() << "went through offline";
        } catch (const AppException &e) {
            EXPECT_EQ(e.code(), QStringLiteral("needs_connection"));
            EXPECT_EQ(e.message(), "Needs a connection");
        }
    }
    // Empty after three refused calls, so the connection check comes before the remote is reached.
    EXPECT_TRUE(remote->calls.isEmpty());
    connectivity = ConnectivityState::connecting;  // counts as online
    EXPECT_EQ(vantery::test::await(repo->getOrCreateDm("org", {"ann"})), "d9");
}

TEST(ConversationFromRow, StoredTextsReadWithTheirFallbacks) {
    local_db::ConversationRow row;
    row.id = "c1";
    row.orgId = "org";
    row.name = "general";
    row.isOrgWide = true;
    row.lastMessageAt = 42;
    row.agentAppId = "app";
    struct Case {
        const char *kind, *visibility, *pinPolicy;
        ConversationKind wantKind;
        bool wantPrivate;
        PinPolicy wantPins;
    };
    // The stored texts must match exactly, case included. "DM", "Private" and "Managers" are
    // treated like empty text and fall back to channel, public and everyone.
    for (const Case &c : {Case{"dm", "private", "managers", ConversationKind::dm, true, PinPolicy::managers},
                          Case{"channel", "public", "everyone", ConversationKind::channel, false, PinPolicy::everyone},
                          Case{"DM", "Private", "Managers", ConversationKind::channel, false, PinPolicy::everyone},
                          Case{"", "", "", ConversationKind::channel, false, PinPolicy::everyone}}) {
        // Only these three texts change between cases; the fields set above stay the same and must
        // come through unchanged each time.
        row.kind = c.kind;
        row.visibility = c.visibility;
        row.pinPolicy = c.pinPolicy;
        const Conversation got = conversationFromRow(row);
        EXPECT_EQ(got.kind, c.wantKind) << c.kind;
        EXPECT_EQ(got.isPrivate, c.wantPrivate) << c.visibility;
        EXPECT_EQ(got.pinPolicy, c.wantPins) << c.pinPolicy;
        EXPECT_EQ(got.id, "c1");
        EXPECT_EQ(got.orgId, "org");
        EXPECT_EQ(got.name, QString("general"));
        EXPECT_TRUE(got.isOrgWide);
        EXPECT_FALSE(got.isArchived);
        EXPECT_EQ(got.lastMessageAt, 42);
        EXPECT_FALSE(got.createdAt);
        EXPECT_EQ(got.agentAppId, QString("app"));
    }
}

}  // namespace
}  // namespace vantery::conversations
