#include "vantery/features/work/data/work_handlers.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "tests/support/stand_in_backend/faults.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/features/work/data/work_item_store.h"
#include "vantery/features/work/data/work_test_fixture.h"

namespace vantery::work {
namespace {

using test::await;

// Two entries exist for one item here, and only the creation is replayed first. The local row then
// has to mix both sources: number and fetched_at from the server, title from the patch that is
// still waiting, and pending as its state.
TEST_F(WorkDataTest, AQueuedPatchStaysOverTheServerCopyUntilItIsSent) {
    const QString id = create(QStringLiteral("Draft title"));
    await(repo->patch(id, Json::parse(R"({"title":"Edited offline"})")));
    EXPECT_EQ(replay(seqOf(id, "createWorkItem")), "Done");
    // The server numbered the item; the edit that is still queued stays visible.
    EXPECT_EQ(itemText(id, "title || '/' || number || '/' || local_state || '/' || (fetched_at IS NOT NULL)"),
              "Edited offline/1/pending/1");
    // The creation sends the title it was queued with. The later edit stays in its own entry and
    // does not leak into the insert.
    EXPECT_EQ(serverItem(id)->value(QLatin1String("title")).toString(), "Draft title");
    EXPECT_EQ(serverItem(id)->value(QLatin1String("reporter_id")).toString(), test::kBobId);
    EXPECT_EQ(replay(seqOf(id, "patchWorkItem")), "Done");
    EXPECT_EQ(serverItem(id)->value(QLatin1String("title")).toString(), "Edited offline");
    // With no later entry left to lay over the server's row, the state falls back to synced.
    EXPECT_EQ(itemText(id, "title || '/' || local_state"), "Edited offline/synced");
}

TEST_F(WorkDataTest, ACreationWhoseAnswerWasLostReturnsOurOwnRow) {
    const QString id = create(QStringLiteral("Twice"));
    // The fault stores the row and then drops the connection, so the client sees a failure
    // although the write took effect.
    org.backend.faults().add("POST", QStringLiteral("/rest/v1/work_items"), test::Fault::commitThenDrop());
    // The insert reached the server but its answer was lost; whichever attempt comes next finds
    // the row as ours instead of failing on the taken id.
    const qint64 seq = seqOf(id, "createWorkItem");
    // The first replay may recover by itself or report that it has to be repeated, and the test
    // accepts both. After a second replay at the latest the entry must be done.
    if (replay(seq) != QLatin1String("Done")) {
        EXPECT_EQ(replay(seq), "Done");
    }
    // Rows are counted by id, because a repeated insert would show up as a second row with the
    // same id.
    int stored = 0;
    for (const QJsonObject &row : org.backend.world().rows(QStringLiteral("work_items"))) {
        stored += row.value(QLatin1String("id")).toString() == id ? 1 : 0;
    }
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(itemText(id, "number || '/' || local_state"), "1/synced");
    // Someone else's item under the same id is not taken for ours.
    const QString taken = create(QStringLiteral("Taken"));
    // This row goes straight into the backend, past the outbox. Its reporter is Alice, while items
    // created through the fixture are reported by Bob, so the replay meets a taken id with a
    // foreign reporter and must end as a permanent conflict.
    org.backend.world().insert(QStringLiteral("work_items"), QJsonObject{{QStringLiteral("id"), taken},
                                                                        {QStringLiteral("org_id"), test::kOrgId},
                                                                        {QStringLiteral("project_id"), kProjectId},
                                                                        {QStringLiteral("reporter_id"), test::kAliceId},
                                                                        {QStringLiteral("title"), QStringLiteral("x")},
                                                                        {QStringLiteral("rank"), QStringLiteral("a9")}});
    EXPECT_EQ(replay(seqOf(taken, "createWorkItem")), "Permanent(conflict)");
}

TEST_F(WorkDataTest, CustomFieldEditsOfTwoMembersBothSurvive) {
    const QString id = create(QStringLiteral("Shared"));
    replay(seqOf(id, "createWorkItem"));
    const QString l1 = test::fixtureId(u"l1");
    const QString l2 = test::fixtureId(u"l2");
    // Both labels must exist at the server as rows of their own, as the item refers to them by id.
    for (const QString &label : {l1, l2}) {
        org.backend.world().insert(QStringLiteral("labels"), QJsonObject{{QStringLiteral("id"), label},
                                                                         {QStringLiteral("org_id"), test::kOrgId},
                                                                         {QStringLiteral("project_id"), kProjectId},
                                                                         {QStringLiteral("name"), label.left(8)}});
    }
    // The patch is queued while the item still has no custom fields and no labels, so field a and
    // label l1 count as additions of this member.
    await(repo->patch(id, Json{{"custom", {{"a", "mine"}}}, {"label_ids", {l1.toStdString()}}}));
    // Meanwhile another member set field b and added label l2 at the server.
    org.backend.world().update(QStringLiteral("work_items"), id,
                               QJsonObject{{QStringLiteral("custom"), QJsonObject{{QStringLiteral("b"), 2}}},
                                           {QStringLiteral("label_ids"), QJsonArray{l2}}});
    EXPECT_EQ(replay(seqOf(id, "patchWorkItem")), "Done");
    const QJsonObject server = *serverItem(id);
    EXPECT_EQ(server.value(QLatin1String("custom")).toObject(),
              (QJsonObject{{QStringLiteral("a"), QStringLiteral("mine")}, {QStringLiteral("b"), 2}}));
    // The order matters in this comparison: mergeLabelChanges keeps the server's labels first and
    // appends the ones added here, which gives l2 before l1.
    EXPECT_EQ(server.value(QLatin1String("label_ids")).toArray(), (QJsonArray{l2, l1}));
    // The local row must show the merged object too, not just the field that was edited on this
    // device.
    EXPECT_EQ(itemText(id, "custom"), R"({"a":"mine","b":2})");
}

TEST_F(WorkDataTest, ARefusedPatchShowsTheServerCopy) {
    const QString id = create(QStringLiteral("Kept"));
    replay(seqOf(id, "createWorkItem"));
    await(repo->patch(id, Json::parse(R"({"title":"Refused"})")));
    // The refusal carries both an SQL state and a text. The replay result is expected to name the
    // text, work_archived, and not the state.
    org.backend.faults().add("PATCH", QStringLiteral("/rest/v1/work_items"),
                             test::Fault::sqlState(QStringLiteral("P0001"), QStringLiteral("work_archived")));
    EXPECT_EQ(replay(seqOf(id, "patchWorkItem")), "Permanent(work_archived)");
    // The title was already changed locally when the patch was queued, so a permanent refusal has
    // to bring the server's title back.
    EXPECT_EQ(itemText(id, "title"), "Kept");
}

TEST_F(WorkDataTest, DescriptionSavesSettleConflictsAndOverlaps) {
    const QString id = create(QStringLiteral("Described"));
    replay(seqOf(id, "createWorkItem"));
    // Saved at the server's version.
    await(repo->saveDescription(id, QStringLiteral("first"), 1));
    // The save was based on version 1, which is still the server's version. The server accepts it
    // and counts up, hence version 2 in the local row.
    EXPECT_EQ(replay(seqOf(id, "saveWorkItemDescription")), "Done");
    EXPECT_EQ(itemText(id, "description || '/' || description_version"), "first/2");
    // A settled save leaves no draft behind.
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM work_drafts")), 0);
    // Another device saved the same text meanwhile: settled at its version.
    await(repo->saveDescription(id, QStringLiteral("same"), 2));
    org.backend.world().update(QStringLiteral("work_items"), id,
                               QJsonObject{{QStringLiteral("description"), QStringLiteral("same")},
                                           {QStringLiteral("description_version"), 5}});
    EXPECT_EQ(replay(seqOf(id, "saveWorkItemDescription")), "Done");
    // The save was based on version 2 while the server had reached 5. Equal texts leave nothing to
    // decide, so the local row just takes over version 5.
    EXPECT_EQ(itemText(id, "description || '/' || description_version"), "same/5");
    // Both sides changed the text: a draft that needs the user, and the server's text shown.
    await(repo->saveDescription(id, QStringLiteral("mine"), 5));
    org.backend.world().update(QStringLiteral("work_items"), id,
                               QJsonObject{{QStringLiteral("description"), QStringLiteral("theirs")},
                                           {QStringLiteral("description_version"), 6}});
    // Base version 5 is behind the server's 6 and the texts differ, so the entry leaves the queue
    // without being sent again. The user's text survives only in the draft row checked next.
    EXPECT_EQ(replay(seqOf(id, "saveWorkItemDescription")), "Dropped(overlap)");
    EXPECT_EQ(org.text(QStringLiteral("SELECT description || '/' || needs_attention || '/' || attention_reason "
                                      "FROM work_drafts WHERE item_id = ?"),
                       {id}),
              "mine/1/overlap");
    EXPECT_EQ(itemText(id, "description || '/' || description_version"), "theirs/6");
    // A deleted item ends the save with its reason.
    await(repo->discardDraft(id));
    await(repo->saveDescription(id, QStringLiteral("late"), 6));
    // The item is removed after the save was queued, so the replay is the first to notice that it
    // is gone.
    org.backend.world().remove(QStringLiteral("work_items"), id);
    EXPECT_EQ(replay(seqOf(id, "saveWorkItemDescription")), "Dropped(deleted)");
}

TEST_F(WorkDataTest, WatchingIsSetOnceAndDiscardingForgetsANewRow) {
    const QString id = create(QStringLiteral("Watched"));
    replay(seqOf(id, "createWorkItem"));
    await(repo->setWatching(id, true));
    await(repo->setWatching(id, true));
    // Setting the same value twice must not queue a second entry.
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM outbox WHERE op = 'setWorkItemWatch'")), 1);
    EXPECT_EQ(replay(seqOf(id, "setWorkItemWatch")), "Done");
    EXPECT_EQ(org.backend.world().rows(QStringLiteral("work_item_watchers")).size(), 1);
    // A second member's change for an item never watched before is undone by a discard.
    const QString other = create(QStringLiteral("Other"));
    await(repo->setWatching(other, true));
    // The creation of this item was never replayed; only its watch entry is discarded. The watcher
    // row was written locally along with that entry and must disappear with it.
    await(queue->discard(seqOf(other, "setWorkItemWatch")));
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM work_item_watchers WHERE work_item_id = ?"), {other}), 0);
}

TEST_F(WorkDataTest, DiscardingAnUnsentCreateRemovesTheItemAndItsOtherEntries) {
    const QString id = create(QStringLiteral("Never sent"));
    await(repo->patch(id, Json::parse(R"({"title":"Edited"})")));
    await(repo->setWatching(id, true));
    // The patch and the watch depend on an item the server has never seen. Discarding the creation
    // must take them along, otherwise they would later be replayed against an unknown id.
    await(queue->discard(seqOf(id, "createWorkItem")));
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM outbox")), 0);
    EXPECT_EQ(itemText(id, "id"), "<none>");
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM work_item_watchers")), 0);
}

TEST_F(WorkDataTest, ProceduresRunUnderTheRequestLimits) {
    auto loss = std::make_shared<ConnectionLoss>();
    SupabaseClient *client = org.client.get();
    SupabaseWorkRemote bounded([client] { return client; }, RequestLimits(loss, org.time), org.time->nowFn());
    for (const char *name : {"delete_work_item", "search_work_items"}) {
        // Each procedure keeps the parameter names it already has and gets this shared list on
        // top.
        org.backend.rpcs().add(QString::fromLatin1(name), org.backend.rpcs().params(QString::fromLatin1(name)) +
                                                              QStringList{QStringLiteral("p_item_id"),
                                                                          QStringLiteral("p_org_id"),
                                                                          QStringLiteral("p_query"),
                                                                          QStringLiteral("p_filter"),
                                                                          QStringLiteral("p_limit"),
                                                                          QStringLiteral("p_project_id"),
                                                                          QStringLiteral("p_now")},
                               [](test::RpcCall &) { return QJsonValue(QJsonArray()); });
        // The answer is held back so that the request limit or the lost connection ends the call,
        // not the procedure.
        org.backend.faults().add("POST", QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(name),
                                 test::Fault::delay(20000));
    }
    // Turns the end of a call into a text that can be compared. Only an AppException counts as
    // refused; any other exception escapes and fails the test.
    const auto outcome = [](QCoro::Task<void> task) -> QString {
        try {
            test::await(std::move(task));
        } catch (const AppException &) {
            return QStringLiteral("refused");
        }
        return QStringLiteral("answered");
    };
    // A hung procedure fails once 30 s of the app's clock have passed.
    QTimer::singleShot(0, [this] { org.time->advance(std::chrono::seconds(31)); });
    EXPECT_EQ(outcome(bounded.deleteItem(QStringLiteral("x"))), "refused");
    // A loss of connection aborts one at once.
    QTimer::singleShot(0, [loss] { loss->lost(); });
    // Drops the search result, because outcome takes a task without a value. The remote is passed
    // by reference and must outlive the awaited task, which holds here since bounded lives to the
    // end of the test.
    auto searching = [](SupabaseWorkRemote &r) -> QCoro::Task<void> {
        auto call = r.search(test::kOrgId, QStringLiteral("x"), 10, std::nullopt);
        co_await std::move(call);
    };
    EXPECT_EQ(outcome(searching(bounded)), "refused");
}

// The arguments of move come as item, status, project, type, while the body lists item, project,
// type, status. Four different ids and a comparison of the raw bytes reveal a swapped pair as well
// as a changed key order.
TEST_F(WorkDataTest, ProcedureBodiesCarryTheirParametersInOrder) {
    org.backend.rpcs().add(QStringLiteral("move_work_item"),
                           {QStringLiteral("p_item_id"), QStringLiteral("p_target_project_id"),
                            QStringLiteral("p_type_id"), QStringLiteral("p_status_id")},
                           [](test::RpcCall &) { return QJsonValue(); });
    const QString item = test::fixtureId(u"i1");
    const QString status = test::fixtureId(u"s1");
    const QString project = test::fixtureId(u"p2");
    const QString type = test::fixtureId(u"t1");
    await(remote->move(item, status, project, type));
    const auto requests = org.backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/move_work_item"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().body,
              QStringLiteral(R"({"p_item_id":"%1","p_target_project_id":"%2","p_type_id":"%3","p_status_id":"%4"})")
                  .arg(item, project, type, status)
                  .toUtf8());
}

// Field a changed from 1 to 2.0 and wins. Field b counts as unchanged, since 2 and 2.0 are equal,
// so the server's 5 stays, and c is known to the server alone and is kept.
TEST(WorkMerges, CustomAndLabelChangesLayOverTheServersValues) {
    EXPECT_EQ(mergeCustomChanges(Json::parse(R"({"a":1,"b":2})"), Json::parse(R"({"a":1,"b":5,"c":3})"),
                                 Json::parse(R"({"a":2.0,"b":2.0})"))
                  .dump(),
              R"({"a":2.0,"b":5,"c":3})");
    // A key that is in the base but missing from our side was removed here, so it leaves the
    // server's object, while the server's new z stays.
    EXPECT_EQ(mergeCustomChanges(Json::parse(R"({"a":1})"), Json::parse(R"({"a":1,"z":0})"), Json::parse("{}")).dump(),
              R"({"z":0})");
    // Label x was removed here, s was added at the server and m was added here; y is untouched.
    EXPECT_EQ(mergeLabelChanges({"x", "y"}, {"x", "y", "s"}, {"y", "m"}), QStringList({"y", "s", "m"}));
}

}  // namespace
}  // namespace vantery::work
