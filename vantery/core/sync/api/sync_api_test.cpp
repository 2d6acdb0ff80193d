#include "vantery/core/sync/api/sync_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <QtCore/QJsonArray>
#include <QtCore/QUrlQuery>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/sync/api/sync_test_support.h"

namespace vantery::sync {
namespace {

using namespace sync_test;
using test::await;

// Malformed text gives an empty object rather than an error, so a typo in a literal shows up as an
// answer with no keys.
QJsonObject json(const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// Gives back the message of the expected error so it can be compared as text. `E` appears only in
// the catch, so callers must name it. An error of another type passes through and fails the test
// by itself.
template <class E>
QString failureOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const E &e) {
        return e.message;
    }
    // Reached when nothing was thrown; the comparison then fails with this readable text instead
    // of passing silently.
    return QStringLiteral("<no error>");
}

TEST(SyncPullAnswer, ReadsPagesByTheProtocolRules) {
    // Null for `reset`, `changes` and `rows` reads the same as leaving them out; the cursor alone
    // makes a valid page.
    SyncPullPage plain = parseSyncPullAnswer(json(R"({"cursor":"5","reset":null,"changes":null,"rows":null})"));
    EXPECT_EQ(plain.cursor, QStringLiteral("5"));
    EXPECT_FALSE(plain.more);
    EXPECT_FALSE(plain.reset);
    EXPECT_FALSE(plain.membership);
    EXPECT_TRUE(plain.changes.isEmpty());
    EXPECT_TRUE(plain.rows.empty());

    // A null membership is no membership, not one with empty fields.
    EXPECT_FALSE(parseSyncPullAnswer(json(R"({"cursor":"5","membership":null})")).membership);

    // With only a role sent, `conversations` becomes an empty list while the optional parts stay
    // unset, so a reader can tell "not sent" from "sent empty".
    const SyncMembership guest =
        *parseSyncPullAnswer(json(R"({"cursor":"5","membership":{"role":"guest"}})")).membership;
    EXPECT_EQ(guest.role, QStringLiteral("guest"));
    EXPECT_TRUE(guest.conversations.isEmpty());
    EXPECT_FALSE(guest.directory);
    EXPECT_FALSE(guest.initiatives);
    EXPECT_FALSE(guest.counts);
    EXPECT_FALSE(guest.threads);
    EXPECT_FALSE(guest.delta);
    EXPECT_FALSE(guest.offlineMaxDays);

    // One answer covers the number and type rules: 7.9 days is cut to 7, not rounded to 8, and the
    // text "true" does not count as a boolean.
    const SyncMembership full = *parseSyncPullAnswer(json(R"({"cursor":"5","membership":{
        "role":"member","conversations":["a","b"],"offline_max_days":7.9,"directory":["c"],"delta":"true",
        "counts":{"a":{"unread_count":5,"mention_count":3,"thread_mention_count":2}},
        "threads":{"r":{"unread_count":1.7}},"initiatives":[]}})"))
                                     .membership;
    EXPECT_EQ(full.conversations, (QStringList{"a", "b"}));
    EXPECT_EQ(full.offlineMaxDays, 7);
    EXPECT_EQ(full.directory, (QStringList{"c"}));
    EXPECT_FALSE(full.delta);  // only JSON true is a delta
    ASSERT_TRUE(full.counts);
    EXPECT_EQ(full.counts->at(0).first, QStringLiteral("a"));
    // The answer gives three of the four counts; the fourth stays unset instead of becoming 0.
    EXPECT_EQ(full.counts->at(0).second, (SyncCounts{5, 3, 2, std::nullopt}));
    ASSERT_TRUE(full.threads);
    // Thread counts follow another rule for gaps: 1.7 is cut to 1, and the count that was not sent
    // reads as 0.
    EXPECT_EQ(toString(full.threads->at(0).second), QStringLiteral("SyncThreadCounts(1, 0)"));
    // An empty list that was sent is a set value. This comparison would fail on an unset optional,
    // unlike the guest above.
    EXPECT_EQ(full.initiatives, QStringList{});
    EXPECT_TRUE(
        parseSyncPullAnswer(json(R"({"cursor":"5","membership":{"role":"x","delta":true}})")).membership->delta);

    // The three changes cover the operation's forms: "insert" and a missing `op` both become an
    // upsert, and "delete" becomes a delete.
    const SyncPullPage changes = parseSyncPullAnswer(json(R"({"cursor":"5","more":true,"upto":"9","after":"7",
        "changes":[{"t":"messages","id":"m1","op":"insert"},{"t":"messages","id":"m2"},{"t":"files","id":"f","op":"delete"}],
        "rows":{"messages":[{"id":"m1"}]}})"));
    EXPECT_TRUE(changes.more);
    EXPECT_EQ(changes.upto, QStringLiteral("9"));
    EXPECT_EQ(changes.after, QStringLiteral("7"));
    ASSERT_EQ(changes.changes.size(), 3);
    EXPECT_EQ(toString(changes.changes[0]), QStringLiteral("SyncChange(messages, m1, upsert)"));
    EXPECT_EQ(changes.changes[1].op, SyncOp::upsert);
    EXPECT_EQ(changes.changes[2], (SyncChange{QStringLiteral("files"), QStringLiteral("f"), SyncOp::delete_}));
    // `rows` is a sequence of table and row-list pairs, not a map, which is what lets it keep an
    // order.
    ASSERT_EQ(changes.rows.size(), 1u);
    EXPECT_EQ(changes.rows[0].second.size(), 1);

    // A JSON text holding the object is decoded first.
    EXPECT_EQ(parseSyncPullAnswer(QJsonValue(QStringLiteral(R"({"cursor":"8"})"))).cursor, QStringLiteral("8"));
}

TEST(SyncPullAnswer, RefusesMalformedAnswers) {
    // The answer is a QJsonValue so that the table can hold arrays, text and null as well as
    // objects. A cursor sent as the number 5 is refused like a missing one: it is not turned into
    // "5".
    struct Case {
        QJsonValue answer;
        const char *message;
    } formatCases[] = {
        {QJsonArray{1, 2}, "sync_pull: not an object"},
        {QJsonValue(QStringLiteral("[1]")), "sync_pull: not an object"},
        {QJsonValue(), "sync_pull: not an object"},
        {json(R"({"more":true})"), "sync_pull: no cursor"},
        {json(R"({"cursor":5})"), "sync_pull: no cursor"},
    };
    for (const Case &c : formatCases) {
        // The message is streamed as well, so a failure names its case.
        EXPECT_EQ(failureOf<SyncFormatError>([&] { parseSyncPullAnswer(c.answer); }), QLatin1String(c.message))
            << c.message;
    }
    // Here the envelope is good and a part inside has the wrong type: a numeric table name, a
    // change that is no object, a table whose rows are an object, a row that is a number, a
    // numeric role and a numeric conversation id. These raise a different error type from the
    // cases above.
    for (const char *bad : {R"({"cursor":"1","changes":[{"t":1,"id":"x"}]})", R"({"cursor":"1","changes":[5]})",
                            R"({"cursor":"1","rows":{"messages":{}}})", R"({"cursor":"1","rows":{"messages":[1]}})",
                            R"({"cursor":"1","membership":{"role":3}})",
                            R"({"cursor":"1","membership":{"role":"member","conversations":[1]}})"}) {
        EXPECT_THROW(parseSyncPullAnswer(json(bad)), SyncTypeError) << bad;
    }
}

TEST(SyncApiHelpers, AdaptsFileRowsAndWritesBeforeFilters) {
    // The key is replaced by a yes or no: null gives false and "k" gives true, and the key itself
    // is dropped.
    const ServerRow adapted = adaptFileRow(json(R"({"id":"f","thumbnail_key":null})"));
    EXPECT_FALSE(adapted.contains(QLatin1String("thumbnail_key")));
    EXPECT_EQ(adapted.value(QLatin1String("has_thumbnail")), QJsonValue(false));
    EXPECT_EQ(adaptFileRow(json(R"({"id":"f","thumbnail_key":"k"})")).value(QLatin1String("has_thumbnail")),
              QJsonValue(true));
    // A row without the key comes back unchanged, so `has_thumbnail` is not made up for a row that
    // says nothing about thumbnails.
    EXPECT_EQ(adaptFileRow(json(R"({"id":"f"})")), json(R"({"id":"f"})"));
    // The filter takes older messages, plus those of the same microsecond with a smaller id, so
    // messages sharing a time are neither repeated nor skipped between pages. The cursor's last
    // digit must survive as .000001; rounding to milliseconds would move the page boundary.
    EXPECT_EQ(messageBeforeFilter({1714555800000001, QStringLiteral("m")}),
              QStringLiteral("(created_at.lt.\"2024-05-01T09:30:00.000001Z\",and(created_at.eq.\"2024-05-01T09:30:00."
                             "000001Z\",id.lt.\"m\"))"));
}

// googletest builds a new fixture for each test, so recorded requests and changes to the world do
// not carry over. The members depend on their order: `bob` signs in to `backend`, and `api` gets a
// pointer from `bob`. Destruction runs the other way, so `api` goes before the client it was
// given.
class SyncApiTest : public ::testing::Test {
protected:
    test::WorldBackend backend{test::orgWorldSeed()};
    Client bob{backend, bobEmail(), QStringLiteral("bob-pass-1")};
    SupabaseSyncApi api{bob.client.get()};

    QList<test::StandInRequest> requests(const QByteArray &method, const QString &path) {
        return backend.transport().requestsTo(method, path);
    }
    // Answers GET /rest/v1/<table> with one row per id of its "id=in.(...)" filter.
    void echoIds(const QString &table) {
        backend.transport().on("GET", QStringLiteral("/rest/v1/") + table, [](const test::StandInRequest &r) {
            QString list = r.queryValue(QStringLiteral("id"));
            // Skips the four characters `in.(` and drops the closing bracket, hence size minus
            // five: `in.("f000","f001")` has 18 characters and leaves the 13 of `"f000","f001"`.
            // Splitting at commas works only for ids that hold none.
            list = list.mid(4, list.size() - 5);  // in.( ... )
            QJsonArray rows;
            // Taken by value because `remove` edits the id in place.
            for (QString id : list.split(QLatin1Char(','))) {
                rows.append(QJsonObject{{QStringLiteral("id"), id.remove(QLatin1Char('"'))},
                                        {QStringLiteral("thumbnail_key"), QJsonValue::Null}});
            }
            return test::StandInReply::json(200, rows);
        });
    }
};

TEST_F(SyncApiTest, PullSendsEveryParameterAndDeltaOnlyWhenAsked) {
    // Without a cursor this is a first pull, and the answer brings the membership.
    const SyncPullPage first = await(api.pull(kOrg, std::nullopt));
    ASSERT_TRUE(first.membership);
    EXPECT_EQ(first.membership->role, QStringLiteral("member"));
    const QJsonObject sent = requests("POST", QStringLiteral("/rest/v1/rpc/sync_pull")).last().json();
    // Comparing the whole object also proves that `p_delta` is absent: one more key would fail it.
    // Unset arguments go out as explicit nulls.
    EXPECT_EQ(sent, (QJsonObject{{"p_org_id", kOrg},
                                 {"p_cursor", QJsonValue::Null},
                                 {"p_upto", QJsonValue::Null},
                                 {"p_after", QJsonValue::Null},
                                 {"p_limit", 500},
                                 {"p_schema", 1}}));
    await(api.pull(kOrg, first.cursor, std::nullopt, std::nullopt, true));
    EXPECT_EQ(requests("POST", QStringLiteral("/rest/v1/rpc/sync_pull")).last().json().value("p_delta"),
              QJsonValue(true));
}

// The row lists come in the order the server wrote their tables, not sorted by name.
TEST_F(SyncApiTest, RowListsKeepTheServersTableOrder) {
    // Strings holding quotes and brackets, and nested objects with keys of their own.
    const QByteArray page = R"({"membership":{"role":"member","counts":{"zeta":{"unread_count":1}}},"cursor":"9",
        "rows":{"messages":[{"id":"m1","body":"say \"}],{\" and ] or {","meta":{"aa":1}}],"conversations":[{"id":"c1"}],
        "app_reactions":[],"fi\u006ces":[{"id":"f1"},{"id":"f2"}]},"changes":[{"t":"a","id":"b"}]})";
    // The reply is raw text because QJsonObject sorts its keys, so building the page from one
    // would lose the order under test.
    backend.transport().on("POST", QStringLiteral("/rest/v1/rpc/sync_pull"),
                           test::StandInReply::text(200, page, "application/json"));
    const SyncPullPage pulled = await(api.pull(kOrg, std::nullopt));
    QStringList tables;
    for (const auto &[table, rows] : pulled.rows) {
        tables.append(table + QLatin1Char(':') + QString::number(rows.size()));
    }
    // Sorted by name, `app_reactions` would come first. The table without rows keeps its place
    // with a count of 0, and the escaped key is compared in its decoded form.
    EXPECT_EQ(tables, (QStringList{"messages:1", "conversations:1", "app_reactions:0", "files:2"}));

    // A page sent as a JSON text holding the object keeps its order too.
    const QByteArray wrapped = QJsonDocument(QJsonArray{QString::fromUtf8(page)}).toJson(QJsonDocument::Compact);
    // QJsonDocument writes only arrays and objects at the top, so the text is wrapped in an array
    // of one. Cutting the first and last characters, the square brackets, leaves a bare JSON
    // string.
    const SyncPullPage fromText = parseSyncPullText(wrapped.mid(1, wrapped.size() - 2));
    ASSERT_EQ(fromText.rows.size(), 4u);
    EXPECT_EQ(fromText.rows[0].first, QStringLiteral("messages"));
    EXPECT_EQ(fromText.rows[3].first, QStringLiteral("files"));
    EXPECT_THROW(parseSyncPullText("[1]"), SyncFormatError);
}

TEST_F(SyncApiTest, AProcedureWithoutTheDeltaParameterIsAskedWithoutItFromThenOn) {
    backend.rpcs().setParams(QStringLiteral("sync_pull"),
                             {"p_org_id", "p_cursor", "p_upto", "p_after", "p_limit", "p_schema"});
    const QString cursor = await(api.pull(kOrg, std::nullopt)).cursor;
    // Counted after the plain pull, so the numbers below cover the delta pulls alone.
    const qsizetype before = requests("POST", QStringLiteral("/rest/v1/rpc/sync_pull")).size();
    EXPECT_EQ(await(api.pull(kOrg, cursor, std::nullopt, std::nullopt, true)).cursor, cursor);
    EXPECT_FALSE(api.deltaSupported());
    // Two requests for one call: the refused one with the delta and its repeat without. The caller
    // sees only the good answer.
    EXPECT_EQ(requests("POST", QStringLiteral("/rest/v1/rpc/sync_pull")).size(), before + 2);
    await(api.pull(kOrg, cursor, std::nullopt, std::nullopt, true));
    const auto all = requests("POST", QStringLiteral("/rest/v1/rpc/sync_pull"));
    // The third request is a single one, since the api remembers the refusal and leaves the
    // parameter out at once.
    EXPECT_EQ(all.size(), before + 3);
    EXPECT_FALSE(all.last().json().contains(QLatin1String("p_delta")));
    // Other errors are the caller's.
    backend.sync().refuseCursorsBelow = 1'000'000;
    try {
        await(api.pull(kOrg, cursor));
        // ADD_FAILURE records the failure without throwing, so the catch below cannot hide it. The
        // check is on the error's code, so `failureOf`, which gives back the message, does not fit
        // here.
        ADD_FAILURE() << "no error";
    } catch (const PostgrestException &e) {
        EXPECT_EQ(e.code, QStringLiteral("22023"));
    }
}

// The engine may let its api go while a pull runs (a sign-out): a delta pull the server refuses
// is still asked again without the delta, through nothing of the api gone.
TEST_F(SyncApiTest, AnApiLetGoWhileARefusedDeltaPullRunsStillAsksWithoutIt) {
    backend.rpcs().setParams(QStringLiteral("sync_pull"),
                             {"p_org_id", "p_cursor", "p_upto", "p_after", "p_limit", "p_schema"});
    const QString cursor = await(api.pull(kOrg, std::nullopt)).cursor;
    // A separate api is needed because the fixture's own lives as long as the test.
    auto gone = std::make_unique<SupabaseSyncApi>(bob.client.get());
    // A QCoro task starts running when it is called, so the pull is under way before the api is
    // destroyed on the next line.
    auto pulling = gone->pull(kOrg, cursor, std::nullopt, std::nullopt, true);
    gone.reset();
    EXPECT_EQ(await(std::move(pulling)).cursor, cursor);
    // The last request lacks the delta, so the repeat was sent although the api that began the
    // pull had gone.
    EXPECT_FALSE(
        requests("POST", QStringLiteral("/rest/v1/rpc/sync_pull")).last().json().contains(QLatin1String("p_delta")));
}

TEST_F(SyncApiTest, RowsByIdAreBatchedDistinctAndAdapted) {
    // A table that may not be read by id is refused in the client, before a request is made.
    EXPECT_EQ(failureOf<SyncArgumentError>([&] { await(api.rows(QStringLiteral("secrets"), {"a"})); }),
              QStringLiteral("not fetched by id"));
    EXPECT_TRUE(await(api.rows(QStringLiteral("conversations"), {})).isEmpty());
    // Counts every request so far, which shows that neither the refused table nor the empty id
    // list reached the server.
    EXPECT_TRUE(backend.transport().requests().size() == 1);  // the sign-in only

    echoIds(QStringLiteral("files"));
    // Makes f000 to f249; the zero padding keeps them the same length.
    QStringList ids;
    for (int i = 0; i < 250; ++i) {
        ids.append(QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')));
    }
    ids.append(QStringLiteral("f000"));  // a duplicate goes before any request
    const QList<ServerRow> rows = await(api.rows(QStringLiteral("files"), ids));
    const auto sent = requests("GET", QStringLiteral("/rest/v1/files"));
    ASSERT_EQ(sent.size(), 3);
    QList<int> sizes;
    for (const auto &r : sent) {
        // A filter with n ids has n - 1 commas, so 99 commas mean a batch of 100.
        sizes.append(int(r.queryValue(QStringLiteral("id")).count(QLatin1Char(','))) + 1);
        EXPECT_EQ(r.queryValue(QStringLiteral("limit")), QStringLiteral("1000"));
    }
    // The batches run side by side, so they may reach the server in any order.
    std::sort(sizes.begin(), sizes.end());
    // 250 distinct ids make batches of 100, 100 and 50. Had the duplicate been kept, the last
    // would hold 51.
    EXPECT_EQ(sizes, (QList<int>{50, 100, 100}));
    ASSERT_EQ(rows.size(), 250);
    // Rows come back in the order of the ids asked for, whichever batch was answered first.
    for (int i = 0; i < 250; ++i) {
        EXPECT_EQ(rows[i].value(QLatin1String("id")).toString(), ids[i]);
    }
    EXPECT_EQ(rows[0].value(QLatin1String("has_thumbnail")), QJsonValue(false));
    EXPECT_FALSE(rows[0].contains(QLatin1String("thumbnail_key")));
}

// Pages are read by key: a row deleted on the server between two pages shifts no later row out
// of the read (an offset would skip one, and the caller would delete it locally). A read of
// exactly full pages asks for one more, empty page.
TEST_F(SyncApiTest, PagedReadsFollowTheKeyAcrossDeletions) {
    // Shared so that the handler can delete from the list between requests. The ids are padded to
    // four digits because they are compared as text: "0099" sorts before "0100".
    auto rowsLeft = std::make_shared<QStringList>();
    for (int i = 0; i < 300; ++i) {
        rowsLeft->append(QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')));
    }
    backend.transport().on("GET", QStringLiteral("/rest/v1/pages"), [rowsLeft](const test::StandInRequest &r) {
        // Takes the key out of `gt.0099`. The first request has no such filter, which leaves this
        // empty and starts the read at the beginning.
        const QString after = r.queryValue(QStringLiteral("id")).section(QLatin1Char('.'), 1);
        // Offsets are honoured so that a reader using them would really fail: once 0050 is gone,
        // offset 100 starts at 0101 and 0100 is lost.
        const int offset = r.queryValue(QStringLiteral("offset")).toInt();
        const int limit = r.queryValue(QStringLiteral("limit")).toInt();
        QStringList ids;
        for (const QString &id : *rowsLeft) {
            if (after.isEmpty() || id > after) {
                ids << id;
            }
        }
        // The page is built before 0050 is deleted, so the first answer still holds that row.
        QJsonArray rows;
        for (const QString &id : ids.mid(offset, limit)) {
            rows.append(QJsonObject{{QStringLiteral("id"), id}});
        }
        // A row of the first page is deleted while the read goes on.
        rowsLeft->removeAll(QStringLiteral("0050"));
        return test::StandInReply::json(200, rows);
    });
    const QList<ServerRow> rows =
        await(api.all(QStringLiteral("pages"), QStringLiteral("id"), {}, QStringLiteral("id"), 100));
    QStringList ids;
    for (const ServerRow &row : rows) {
        ids << row.value(QLatin1String("id")).toString();
    }
    // All 300, including 0050, which was read before it was deleted.
    EXPECT_EQ(ids.size(), 300);
    EXPECT_TRUE(ids.contains(QStringLiteral("0100")));
    EXPECT_EQ(ids.last(), QStringLiteral("0299"));
    const auto sent = requests("GET", QStringLiteral("/rest/v1/pages"));
    // Three full pages of 100 and the empty one. The last request asks beyond 0299, the last key
    // seen.
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[0].queryValue(QStringLiteral("order")), QStringLiteral("id.asc"));
    EXPECT_EQ(sent[1].queryValue(QStringLiteral("id")), QStringLiteral("gt.0099"));
    EXPECT_EQ(sent[3].queryValue(QStringLiteral("id")), QStringLiteral("gt.0299"));
}

TEST_F(SyncApiTest, ThreadPagesAndMessagesAroundCarryTheirExtras) {
    test::World &world = backend.world();
    const QString root = QStringLiteral("eeeeeeee-eeee-4eee-8eee-0000000000a0");
    world.insert(QStringLiteral("messages"), QJsonObject{{"id", root},
                                                         {"org_id", kOrg},
                                                         {"conversation_id", kGeneral},
                                                         {"sender_id", kAlice},
                                                         {"kind", "text"},
                                                         {"body", "root"},
                                                         {"created_at", "2024-05-01T09:00:00.000000Z"}});
    QStringList replies;
    for (int i = 1; i <= 3; ++i) {
        // The final digit of the id rises with the minute, so the replies stand at 09:01, 09:02
        // and 09:03, and ordering by time and by id agree.
        replies.append(QStringLiteral("eeeeeeee-eeee-4eee-8eee-0000000000a%1").arg(i));
        world.insert(QStringLiteral("messages"),
                     QJsonObject{{"id", replies.last()},
                                 {"org_id", kOrg},
                                 {"conversation_id", kGeneral},
                                 {"sender_id", kAlice},
                                 {"kind", "text"},
                                 {"body", QStringLiteral("reply %1").arg(i)},
                                 {"parent_id", root},
                                 {"created_at", QStringLiteral("2024-05-01T09:0%1:00.000000Z").arg(i)}});
    }
    // One reaction, on the middle reply, to show that the page brings the reactions of its own
    // messages.
    world.insert(QStringLiteral("reactions"), QJsonObject{{"id", "dddddddd-0000-4000-8000-000000000001"},
                                                          {"message_id", replies[1]},
                                                          {"user_id", kAlice},
                                                          {"emoji", "+1"}});

    const HistoryRows all = await(api.threadPage(root, std::nullopt));
    QStringList got;
    for (const ServerRow &r : all.value(QStringLiteral("messages"))) {
        got.append(r.value(QLatin1String("id")).toString());
    }
    // Newest first, and without the root: the page is chosen by parent id, which the root does not
    // have.
    EXPECT_EQ(got, (QStringList{replies[2], replies[1], replies[0]}));
    EXPECT_EQ(all.value(QStringLiteral("reactions")).size(), 1);
    // No app reactions or files were inserted for these replies, yet both keys must be there, so
    // an empty result can be told from one that was not read.
    EXPECT_TRUE(all.contains(QStringLiteral("app_reactions")));
    EXPECT_TRUE(all.contains(QStringLiteral("files")));
    const auto page = requests("GET", QStringLiteral("/rest/v1/messages")).last();
    EXPECT_EQ(page.queryValue(QStringLiteral("limit")), QStringLiteral("50"));
    EXPECT_EQ(page.queryValue(QStringLiteral("order")),
              QStringLiteral("created_at.desc.nullsfirst,id.desc.nullsfirst"));
    EXPECT_EQ(page.queryValue(QStringLiteral("parent_id")), QStringLiteral("eq.") + root);

    // The cursor's own message is not on the page before it.
    const qint64 second = 1714554120000000;  // 2024-05-01T09:02:00Z
    const HistoryRows before = await(api.threadPage(root, MessagePageCursor{second, replies[1]}));
    // The cursor stands on the 09:02 reply, so only the one of 09:01 is strictly older.
    ASSERT_EQ(before.value(QStringLiteral("messages")).size(), 1);
    EXPECT_EQ(before.value(QStringLiteral("messages"))[0].value(QLatin1String("id")).toString(), replies[0]);

    // A reach of 50 after and 0 before gives the 09:02 reply itself and the newer one of 09:03.
    const HistoryRows around = await(api.messagesAround(replies[1], 50, 0, std::nullopt));
    EXPECT_EQ(around.value(QStringLiteral("messages")).size(), 2);
    EXPECT_FALSE(around.contains(QStringLiteral("card_responses")));
    const auto call = requests("POST", QStringLiteral("/rest/v1/rpc/messages_around")).last();
    // Without a choice of kinds the parameter is left out altogether, unlike the unset arguments
    // of a pull, which are sent as null.
    EXPECT_FALSE(call.json().contains(QLatin1String("p_kinds")));
    EXPECT_EQ(call.json().value("p_after"), QJsonValue(50));
    EXPECT_TRUE(call.queryValue(QStringLiteral("select")).startsWith(QLatin1String("id, org_id, conversation_id")));
    await(api.messagesAround(root, 25, 25, QStringList{QStringLiteral("text")}));
    EXPECT_EQ(requests("POST", QStringLiteral("/rest/v1/rpc/messages_around")).last().json().value("p_kinds"),
              QJsonValue(QJsonArray{"text"}));
}

// The answer around a message, read apart from the procedure client, is cut as every answer
// is: its label to the service's limit, its body kept whole for the reader's note.
TEST_F(SyncApiTest, MessagesAroundAreReadCutToTheServicesLimits) {
    const QString id = QStringLiteral("eeeeeeee-eeee-4eee-8eee-0000000000b0");
    // 10,485,760 characters, used for both the body and the label, so a different length in the
    // result can only come from a limit on that field.
    const QString big(10 * 1024 * 1024, u'l');
    backend.world().insert(QStringLiteral("messages"), QJsonObject{{"id", id},
                                                                   {"org_id", kOrg},
                                                                   {"conversation_id", kGeneral},
                                                                   {"sender_id", kAlice},
                                                                   {"kind", "text"},
                                                                   {"body", big},
                                                                   {"agent_session_label", big},
                                                                   {"created_at", "2024-05-01T09:00:00.000000Z"}});
    const HistoryRows around = await(api.messagesAround(id, 5, 5, std::nullopt));
    ASSERT_EQ(around.value(QStringLiteral("messages")).size(), 1);
    const ServerRow row = around.value(QStringLiteral("messages")).first();
    // The label is cut to 100 characters while the body of the same row keeps its full length.
    EXPECT_EQ(row.value(QLatin1String("agent_session_label")).toString().size(), 100);
    EXPECT_EQ(row.value(QLatin1String("body")).toString().size(), big.size());
}

TEST_F(SyncApiTest, OwnMembershipStatusReadsTheUsersRowEvenAfterItEnded) {
    EXPECT_EQ(await(api.ownMembershipStatus(kOrg, kBob)), QStringLiteral("active"));
    // The row stays and only its status changes. A read limited to active members would find
    // nothing here.
    backend.world().update(QStringLiteral("org_members"), kBobMembership, QJsonObject{{"status", "removed"}});
    EXPECT_EQ(await(api.ownMembershipStatus(kOrg, kBob)), QStringLiteral("removed"));
    // No row in that organisation gives an unset value, which differs from "removed" and is not an
    // error.
    EXPECT_EQ(await(api.ownMembershipStatus(kOtherOrg, kBob)), std::nullopt);
}

}  // namespace
}  // namespace vantery::sync
