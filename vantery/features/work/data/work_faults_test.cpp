// Rows and moves that once broke the device's reads or refused what the server allows.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "vantery/core/device/time_zone_source.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/features/work/data/work_filter_compiler.h"
#include "vantery/features/work/data/work_test_fixture.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery::work {
namespace {

using test::await;

QString refusalOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const WorkException &e) {
        return e.error().wire();
    }
    return {};
}

// The device's workflow allows no change at all: only a move that is not judged goes through.
TEST_F(WorkDataTest, AMoveWithinTheItemsOwnProjectIsNotJudgedAsAMove) {
    org.exec(QStringLiteral("UPDATE workflows SET restrict_transitions = 1"));
    const QString id = create(QStringLiteral("Moved"));
    ASSERT_EQ(replay(seqOf(id, "createWorkItem")), "Done");
    EXPECT_EQ(refusalOf([&] { await(repo->move(id, kDoing, kProjectId, kTaskType)); }), "");
    EXPECT_EQ(serverItem(id)->value(QLatin1String("status_id")).toString(), kDoing);
    // A type change in place is still judged by the project's workflow.
    EXPECT_EQ(refusalOf([&] { await(repo->changeType(id, kDone, kTaskType)); }), "work_transition_not_allowed");
}

TEST_F(WorkDataTest, AMalformedListColumnReadsAsEmptyInFilteredLists) {
    const QString good = create(QStringLiteral("Good"));
    const QString bad = create(QStringLiteral("Bad"));
    org.exec(QStringLiteral(R"(UPDATE work_items SET label_ids = '["l1"]', custom = '{"aaaaaaaa-0000-4000-8000-000000000001": "x"}' WHERE id = ?)"),
             {good});
    org.exec(QStringLiteral("UPDATE work_items SET label_ids = '[broken', custom = '{broken' WHERE id = ?"), {bad});
    for (const char *filter : {R"({"labels": {"any": ["l1"]}})", R"({"labels": {"all": ["l1"]}})",
                               R"({"custom": {"aaaaaaaa-0000-4000-8000-000000000001": {"in": ["x"]}}})"}) {
        const auto watch = repo->watchItems(kProjectId, WorkFilter::fromJson(Json::parse(filter)));
        ASSERT_TRUE(test::processUntil([&] { return watch->hasItems() || watch->error(); })) << filter;
        ASSERT_FALSE(watch->error()) << filter;
        ASSERT_EQ(watch->items().size(), 1) << filter;
        EXPECT_EQ(watch->items().front().id, good);
    }
}

TEST_F(WorkDataTest, AWatchReportsAFailedRead) {
    // A statement that fails when it runs: the watch says so instead of never loading.
    LocalWorkItemRepository::Statement broken{QStringLiteral("SELECT json_extract('{broken', '$.a') AS id"), {},
                                              {QStringLiteral("work_items")}};
    WorkItemsWatch watch(*org.db, broken);
    ASSERT_TRUE(test::processUntil([&] { return watch.hasItems() || watch.error(); }));
    EXPECT_TRUE(watch.error());
    EXPECT_FALSE(watch.hasItems());
}

TEST_F(WorkDataTest, AnItemWithoutStatusOrTypeIsListedAndOpened) {
    const QString id = create(QStringLiteral("Early"));
    org.exec(QStringLiteral("UPDATE work_items SET status_id = NULL, type_id = NULL, org_id = NULL WHERE id = ?"), {id});
    const auto listed = await(repo->projectItems(kProjectId, WorkCondition{}));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.front().statusId, "");
    EXPECT_EQ(listed.front().typeId, "");
    const auto watch = repo->watchItems(kProjectId, WorkFilter{});
    ASSERT_TRUE(test::processUntil([&] { return watch->hasItems(); }));
    EXPECT_EQ(watch->items().size(), 1);
    const std::optional<WorkItem> item = await(repo->item(id));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title, "Early");
}

TEST_F(WorkDataTest, ServerQueriesNameTheDevicesTimeZone) {
    org.backend.rpcs().add(QStringLiteral("query_work_items"),
                           {QStringLiteral("p_filter"), QStringLiteral("p_sort"), QStringLiteral("p_cursor"),
                            QStringLiteral("p_limit"), QStringLiteral("p_org_id"), QStringLiteral("p_now"),
                            QStringLiteral("p_time_zone")},
                           [](test::RpcCall &) { return QJsonValue(QJsonArray()); });
    SupabaseClient *client = org.client.get();
    SupabaseWorkRemote zoned([client] { return client; }, RequestLimits(nullptr, org.time), org.time->nowFn(),
                             std::make_shared<FixedTimeZoneSource>(QStringLiteral("Europe/Belgrade")));
    await(zoned.search(test::kOrgId, QStringLiteral("x"), 30, std::nullopt));
    await(zoned.query(WorkFilter{}, std::nullopt, 50, test::kOrgId, WorkSort::rank()));
    for (const char *rpc : {"search_work_items", "query_work_items"}) {
        const auto requests =
            org.backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(rpc));
        ASSERT_EQ(requests.size(), 1) << rpc;
        const QJsonObject body = QJsonDocument::fromJson(requests.first().body).object();
        EXPECT_EQ(body.value(QLatin1String("p_time_zone")).toString(), "Europe/Belgrade") << rpc;
        EXPECT_FALSE(body.value(QLatin1String("p_now")).toString().isEmpty()) << rpc;
    }
    // Without a zone the key is left out.
    await(remote->search(test::kOrgId, QStringLiteral("x"), 30, std::nullopt));
    const auto plain = org.backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/search_work_items"));
    EXPECT_FALSE(QJsonDocument::fromJson(plain.last().body).object().contains(QLatin1String("p_time_zone")));
}

TEST(WorkFieldIds, AFinalLineBreakIsNoPartOfAFieldId) {
    const QString id = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
    for (const QString &field : {id + QLatin1Char('\n'), id + QStringLiteral("\r\n")}) {
        Json filter = Json::object();
        filter["custom"][field.toStdString()]["checked"] = true;
        const WorkCondition got =
            LocalWorkFilterCompiler().compile(WorkFilter::fromJson(filter), QDateTime::currentDateTimeUtc(), QString());
        EXPECT_EQ(got.sql, QStringLiteral("(w.deleted_at IS NULL) AND (0)"));
    }
}

}  // namespace
}  // namespace vantery::work

namespace vantery::work {
namespace {

TEST_F(WorkDataTest, RerankManySendsInOrderStopsAtTheFirstRefusalAndPullsOnce) {
    QStringList ids;
    for (const char *title : {"One", "Two", "Three"}) {
        const QString id = create(QString::fromLatin1(title));
        ASSERT_EQ(replay(seqOf(id, "createWorkItem")), "Done");
        ids << id;
    }
    int pulls = 0;
    WorkRepositoryDeps counted = deps(queue);
    counted.requestPull = [&pulls] { ++pulls; };
    LocalWorkItemRepository counting(counted);
    // "a10" is no canonical rank: the server refuses it and the third move is never sent.
    const QList<RankedItem> moves{{ids[0], QStringLiteral("a5")}, {ids[1], QStringLiteral("a10")},
                                  {ids[2], QStringLiteral("a6")}};
    const WorkRerankResult result = await(counting.rerankMany(moves));
    ASSERT_EQ(result.applied.size(), 1);
    EXPECT_EQ(result.applied.front(), moves.front());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(refusalOf([&] { std::rethrow_exception(result.error); }), "work_rank_invalid");
    EXPECT_EQ(itemText(ids[0], "rank"), "a5");
    EXPECT_EQ(itemText(ids[2], "rank"), "a2");
    EXPECT_EQ(serverItem(ids[0])->value(QLatin1String("rank")).toString(), "a5");
    EXPECT_EQ(serverItem(ids[2])->value(QLatin1String("rank")).toString(), "a2");
    EXPECT_EQ(pulls, 1);
    // Offline nothing is sent at all.
    offline = true;
    const qsizetype sent = org.backend.transport().requestsTo("PATCH", QStringLiteral("/rest/v1/work_items")).size();
    EXPECT_THROW(await(counting.rerankMany(moves)), WorkNeedsConnection);
    EXPECT_EQ(org.backend.transport().requestsTo("PATCH", QStringLiteral("/rest/v1/work_items")).size(), sent);
    EXPECT_EQ(pulls, 1);
}

}  // namespace
}  // namespace vantery::work

namespace vantery::work {
namespace {

// The queue and the remote are asked for at each call, not kept from construction.
TEST_F(WorkDataTest, TheQueueAndTheRemoteAreReadAtEachCall) {
    std::shared_ptr<outbox::Outbox> box = std::make_shared<FailingOutbox>();
    std::shared_ptr<WorkRemote> current;
    WorkRepositoryDeps swapping = deps(queue);
    swapping.outbox = [&box] { return box; };
    swapping.remote = [&current] { return current; };
    LocalWorkItemRepository repository(swapping);
    EXPECT_THROW(await(repository.create(draftOf(QStringLiteral("Lost")))), std::runtime_error);
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM work_items")), 0);
    box = queue;
    const QString id = await(repository.create(draftOf(QStringLiteral("Kept"))));
    ASSERT_EQ(replay(seqOf(id, "createWorkItem")), "Done");
    // No remote yet: the operation cannot run; with one it does.
    EXPECT_THROW(await(repository.rerank(id, QStringLiteral("a5"))), WorkNeedsConnection);
    current = remote;
    await(repository.rerank(id, QStringLiteral("a5")));
    EXPECT_EQ(serverItem(id)->value(QLatin1String("rank")).toString(), "a5");
}

// Screens read the repository for the call only, and an org switch lets the provider's copy go
// while the server answers: the operation holds it and writes the answer down.
TEST_F(WorkDataTest, ARepositoryLetGoWhileTheServerAnswersIsHeldToTheEnd) {
    const QString id = create(QStringLiteral("Ranked"));
    ASSERT_EQ(replay(seqOf(id, "createWorkItem")), "Done");
    auto shared = std::make_shared<LocalWorkItemRepository>(deps(queue));
    const std::weak_ptr<LocalWorkItemRepository> held = shared;
    auto reranking = shared->rerank(id, QStringLiteral("a5"));
    shared.reset();
    EXPECT_FALSE(held.expired());
    await(std::move(reranking));
    EXPECT_EQ(itemText(id, "rank"), "a5");
    EXPECT_TRUE(held.expired());
}

}  // namespace
}  // namespace vantery::work

namespace vantery::work {
namespace {

QCoro::Task<int> loadOrFail(std::shared_ptr<int> calls) {
    if (++*calls == 1) {
        throw std::runtime_error("first read fails");
    }
    co_return *calls;
}

// A failed read is reported with its error, and the next good read clears it even when the value
// is what it was.
TEST_F(WorkDataTest, AWatchShowsItsFailureUntilTheNextGoodRead) {
    auto calls = std::make_shared<int>(0);
    WorkTablesWatch<int> watch(*org.db, {QStringLiteral("work_items")}, [calls] { return loadOrFail(calls); });
    ASSERT_TRUE(test::processUntil([&] { return watch.error() != nullptr; }));
    EXPECT_FALSE(watch.hasValue());
    create(QStringLiteral("Wakes the watch"));
    ASSERT_TRUE(test::processUntil([&] { return watch.hasValue(); }));
    EXPECT_FALSE(watch.error());
    EXPECT_EQ(watch.value(), 2);
    // The null objects' watches have their value at once.
    const auto none = LocalWorkItemRepository::noWorkItems();
    EXPECT_TRUE(none->watchLinks(QStringLiteral("i"))->hasValue());
    EXPECT_TRUE(none->watchDraft(QStringLiteral("i"))->hasValue());
    EXPECT_TRUE(none->watchItem(QStringLiteral("i"))->hasValue());
}

}  // namespace
}  // namespace vantery::work

namespace vantery::work {
namespace {

// The same restricted workflow on the device and at the server: only admins may start work. A
// project admin (no organisation role) changes the status on the device as the server allows it;
// a plain member is refused the same way on both.
TEST_F(WorkDataTest, AProjectAdminEntersAnAdminsOnlyStatusOnTheDeviceAsAtTheServer) {
    org.exec(QStringLiteral("UPDATE workflows SET restrict_transitions = 1"));
    const QString transition = test::fixtureId(u"t1");
    org.exec(QStringLiteral("INSERT INTO workflow_transitions (id, workflow_id, from_status_id, to_status_id, "
                            "admins_only) VALUES (?, ?, ?, ?, 1)"),
             {transition, kWorkflowId, kTodo, kDoing});
    auto &world = org.backend.world();
    world.update(QStringLiteral("workflows"), kWorkflowId, QJsonObject{{QStringLiteral("restrict_transitions"), true}});
    world.insert(QStringLiteral("workflow_transitions"), QJsonObject{{QStringLiteral("id"), transition},
                                                                     {QStringLiteral("org_id"), test::kOrgId},
                                                                     {QStringLiteral("project_id"), kProjectId},
                                                                     {QStringLiteral("workflow_id"), kWorkflowId},
                                                                     {QStringLiteral("from_status_id"), kTodo},
                                                                     {QStringLiteral("to_status_id"), kDoing},
                                                                     {QStringLiteral("admins_only"), true}});
    const QString id = create(QStringLiteral("Gated"));
    ASSERT_EQ(replay(seqOf(id, "createWorkItem")), "Done");
    // A plain member: refused on the device before anything is sent.
    const qsizetype sent = org.backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/change_item_type")).size();
    EXPECT_EQ(refusalOf([&] { await(repo->changeType(id, kDoing, kTaskType)); }), "work_admins_only");
    EXPECT_EQ(org.backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/change_item_type")).size(), sent);
    // The server refuses the same change when asked directly.
    EXPECT_EQ(refusalOf([&] { await(remote->changeType(id, kDoing, kTaskType)); }), "work_admins_only");
    // As a project admin, on the device and at the server alike.
    const QString admin = test::fixtureId(u"pa1");
    org.exec(QStringLiteral("INSERT INTO project_admins (id, project_id, user_id) VALUES (?, ?, ?)"),
             {admin, kProjectId, test::kBobId});
    world.insert(QStringLiteral("project_admins"), QJsonObject{{QStringLiteral("id"), admin},
                                                               {QStringLiteral("org_id"), test::kOrgId},
                                                               {QStringLiteral("project_id"), kProjectId},
                                                               {QStringLiteral("user_id"), test::kBobId}});
    EXPECT_EQ(refusalOf([&] { await(repo->changeType(id, kDoing, kTaskType)); }), "");
    EXPECT_EQ(serverItem(id)->value(QLatin1String("status_id")).toString(), kDoing);
}

}  // namespace
}  // namespace vantery::work
