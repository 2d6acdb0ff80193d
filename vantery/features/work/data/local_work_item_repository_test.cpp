/*
 * Runs the work item repository against a real device database and checks both halves of each
 * offline write: the `work_items` row and the `outbox` entry. A case usually creates items through
 * the fixture, bends stored cells with direct SQL that queues nothing, awaits a repository call
 * and then reads the tables back. The fixture's `actor` and `offline` members are changed in
 * mid-test to switch the rules the same repository applies. The last case leaves the local tables
 * aside and follows an online operation from the backend to another member's realtime channel.
 */
#include "vantery/features/work/data/local_work_item_repository.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "tests/support/signed_in_org.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/core/supabase/realtime_channel.h"
#include "vantery/core/supabase/realtime_client.h"
#include "vantery/features/work/data/work_handlers.h"
#include "vantery/features/work/data/work_item_store.h"
#include "vantery/features/work/data/work_test_fixture.h"

namespace vantery::work {
namespace {

using test::await;

// The titles stand on both sides of the length limit: 255 characters are taken and 256 refused.
// Blanks are trimmed before the check, so a title of three spaces counts as empty.
TEST_F(WorkDataTest, CreateRanksAfterTheLastItemAndQueuesOneEntry) {
    const QString first = create(QStringLiteral("  First  "));
    const QString second = create(QString(255, QLatin1Char('x')));
    // The item is shown before the server has it: the row is `pending` and has no number, so
    // `number IS NULL` reads as 1. The first rank in the project is `a0` and the next item gets
    // `a1`.
    EXPECT_EQ(itemText(first, "rank || '/' || title || '/' || local_state || '/' || (number IS NULL)"),
              "a0/First/pending/1");
    EXPECT_EQ(itemText(second, "rank"), "a1");
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM outbox WHERE op = 'createWorkItem'")), 2);
    // The entry is filed under the conversation of the item's project, not under the project's own
    // id.
    EXPECT_EQ(org.text(QStringLiteral("SELECT conversation_id FROM outbox WHERE entity_id = ?"), {first}), kChannelId);
    for (const QString &bad : {QString(256, QLatin1Char('x')), QStringLiteral("   ")}) {
        try {
            create(bad);
            ADD_FAILURE() << "accepted";
        } catch (const WorkArgumentError &e) {
            EXPECT_EQ(e.name, "title");
        }
    }
    // Still the two accepted items: a refused title leaves no row behind.
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM work_items")), 2);
}

TEST_F(WorkDataTest, ASubtaskWaitsForItsParentsQueuedCreate) {
    const QString parent = create(QStringLiteral("Parent"));
    WorkItemDraft draft = draftOf(QStringLiteral("Child"));
    draft.parentId = parent;
    const QString child = await(repo->create(draft));
    // The child's entry names the `seq` of the parent's create, so the queue can tell that the
    // parent has to reach the server first.
    EXPECT_EQ(org.text(QStringLiteral("SELECT depends_on FROM outbox WHERE entity_id = ?"), {child}),
              org.text(QStringLiteral("SELECT seq FROM outbox WHERE entity_id = ?"), {parent}));
}

TEST_F(WorkDataTest, PatchQueuesOnlyRealChangesAndStampsStatusTimesLocally) {
    const QString id = create(QStringLiteral("Item"));
    const auto entries = [this] { return org.count(QStringLiteral("SELECT count(*) FROM outbox")); };
    // Both values equal what is stored, so the patch has nothing to send and the single entry is
    // still the create.
    await(repo->patch(id, Json::parse(R"({"title":"Item","label_ids":[]})")));
    EXPECT_EQ(entries(), 1);
    try {
        // One field that patch does not take refuses the whole call, even next to a valid `title`.
        // The error names the offending key in `value`.
        await(repo->patch(id, Json::parse(R"({"description":"x","title":"y"})")));
        ADD_FAILURE();
    } catch (const WorkArgumentError &e) {
        EXPECT_EQ(e.name, "fields");
        EXPECT_EQ(e.value, "description");
    }
    // The payload holds the new values and `base` the ones they replace, here the earlier status
    // and a null estimate. The whole number 2.0 is written as `2` in the JSON, while the column
    // reads back as `2.0`.
    await(repo->patch(id, Json{{"status_id", kDone.toStdString()}, {"estimate", 2.0}}));
    EXPECT_EQ(entries(), 2);
    EXPECT_EQ(
        org.text(QStringLiteral("SELECT payload || ' ' || base FROM outbox WHERE op = 'patchWorkItem'")),
        QStringLiteral(R"({"status_id":"%1","estimate":2} {"status_id":"%2","estimate":null})").arg(kDone, kTodo));
    // Neither the category nor `completed_at` was in the patch: both follow locally from the new
    // `status_id`, without waiting for the server.
    EXPECT_EQ(itemText(id, "status_category || '/' || (completed_at IS NOT NULL) || '/' || estimate"), "done/1/2.0");
}

TEST_F(WorkDataTest, ACustomPatchCarriesOnlyTheChangedKeys) {
    const QString id = create(QStringLiteral("Item"));
    // Set by SQL so that the starting values add no patch entry of their own to the queue.
    org.exec(QStringLiteral(R"(UPDATE work_items SET custom = '{"a":1,"b":2}' WHERE id = ?)"), {id});
    // Key by key against the stored object: `a` is 1 on both sides and is left out, `b` goes from
    // 2 to 3, and `c` is new, so its base is null. The local row still ends up with all three
    // keys.
    await(repo->patch(id, Json::parse(R"({"custom":{"a":1,"b":3,"c":true}})")));
    EXPECT_EQ(org.text(QStringLiteral("SELECT payload || ' ' || base FROM outbox WHERE op = 'patchWorkItem'")),
              R"({"custom":{"b":3,"c":true}} {"custom":{"b":2,"c":null}})");
    EXPECT_EQ(itemText(id, "custom"), R"({"a":1,"b":3,"c":true})");
}

TEST_F(WorkDataTest, GuestsMayOnlyCreatePlainItemsAndRenameTheirOwn) {
    actor.guest = true;
    WorkItemDraft initial = draftOf(QStringLiteral("Mine"));
    initial.statusId = kTodo;
    const QString mine = await(repo->create(initial));
    WorkItemDraft estimated = draftOf(QStringLiteral("Estimated"));
    estimated.estimate = 3;
    // Turns a call into the wire code of its refusal, or "allowed" when it returns. Any exception
    // other than a `WorkException` passes through and fails the test.
    const auto codeOf = [](auto call) -> QString {
        try {
            call();
        } catch (const WorkException &e) {
            return e.error().wire();
        }
        return QStringLiteral("allowed");
    };
    EXPECT_EQ(codeOf([&] { await(repo->create(estimated)); }), "work_guest_field");
    // With another reporter the item is no longer the guest's own, so even a rename is refused.
    org.exec(QStringLiteral("UPDATE work_items SET reporter_id = 'someone-else' WHERE id = ?"), {mine});
    EXPECT_EQ(codeOf([&] { await(repo->patch(mine, Json::parse(R"({"title":"Renamed"})"))); }), "work_guest_field");
    // The guest flag is cleared first, so the next refusal can come only from the archived project
    // and not from a guest rule.
    actor.guest = false;
    org.exec(QStringLiteral("UPDATE projects SET archived_at = 1 WHERE id = ?"), {kProjectId});
    EXPECT_EQ(codeOf([&] { create(QStringLiteral("Late")); }), "work_archived");
}

TEST_F(WorkDataTest, AFailedQueueInsertRollsTheRowBack) {
    auto failing = std::make_shared<FailingOutbox>();
    LocalWorkItemRepository broken(deps(failing));
    EXPECT_THROW(await(broken.create(draftOf(QStringLiteral("Lost")))), std::runtime_error);
    // The row and its entry share one transaction, so the failed queue insert takes the new row
    // with it. This count has to come before the next create, which adds a row through the working
    // repository.
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM work_items")), 0);
    const QString id = create(QStringLiteral("Kept"));
    EXPECT_THROW(await(broken.patch(id, Json::parse(R"({"title":"Changed"})"))), std::runtime_error);
    EXPECT_EQ(itemText(id, "title"), "Kept");
}

TEST_F(WorkDataTest, OnlineOperationsRefuseOfflineAndBulkLimitsComeFirst) {
    const QString id = create(QStringLiteral("Item"));
    offline = true;
    EXPECT_THROW(await(repo->deleteItem(id)), WorkNeedsConnection);
    // The refusal came before any local change: the item is not marked as deleted.
    EXPECT_EQ(itemText(id, "deleted_at IS NULL"), "1");
    QStringList many;
    // Makes 501 ids, one more than a bulk update takes. The size is checked before the connection,
    // so this call reports `ids` although the device is offline.
    for (int i = 0; i < 501; ++i) {
        many << QString::number(i);
    }
    try {
        await(repo->bulkUpdate(many, Json::parse(R"({"priority":"high"})")));
        ADD_FAILURE();
    } catch (const WorkArgumentError &e) {
        EXPECT_EQ(e.name, "ids");
        EXPECT_EQ(e.value, "501");
    }
    // With 500 ids the size check passes and the offline refusal is what remains.
    many.removeLast();
    EXPECT_THROW(await(repo->bulkUpdate(many, Json::parse(R"({"priority":"high"})"))), WorkNeedsConnection);
}

TEST_F(WorkDataTest, DescriptionSavesKeepTheFirstBaseAndStaleEditorsGetADraft) {
    const QString id = create(QStringLiteral("Item"));
    await(repo->saveDescription(id, QStringLiteral("one"), 1));
    await(repo->saveDescription(id, QStringLiteral("two"), 1));
    // Every queued save (the queue may fold them) refers to the state before the first one.
    EXPECT_EQ(org.text(QStringLiteral("SELECT group_concat(DISTINCT base) FROM outbox WHERE op = "
                                      "'saveWorkItemDescription'")),
              R"({"description_version":1,"description":""})");
    EXPECT_EQ(org.text(QStringLiteral("SELECT payload FROM outbox WHERE op = 'saveWorkItemDescription' "
                                      "ORDER BY seq DESC LIMIT 1")),
              R"({"description":"two"})");
    // The item reads with the queued text, before any server has confirmed it.
    EXPECT_EQ(await(repo->item(id))->description, "two");
    // An editor that loaded an older version leaves a draft for the user and queues nothing.
    const QString other = create(QStringLiteral("Other"));
    // Moves the stored version to 4, so the save below, based on 3, is out of date.
    org.exec(QStringLiteral("UPDATE work_items SET description_version = 4 WHERE id = ?"), {other});
    await(repo->saveDescription(other, QStringLiteral("stale"), 3));
    EXPECT_EQ(org.text(QStringLiteral("SELECT attention_reason FROM work_drafts WHERE item_id = ?"), {other}),
              "overlap");
    // The create's own entry is left out of the count; anything else would be a save sent over the
    // newer text.
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM outbox WHERE entity_id = ? AND op <> 'createWorkItem'"),
                        {other}),
              0);
    EXPECT_THROW(await(repo->saveDescription(id, QString(262145, QLatin1Char('x')), 1)), WorkArgumentError);
}

TEST_F(WorkDataTest, PagesFollowRankThenIdAndSkipUnreadableRows) {
    // Two items share `a1` so that the page boundary can fall between equal ranks.
    for (const char *rank : {"a0", "a1", "a1", "a2"}) {
        const QString id = create(QStringLiteral("Item"));
        org.exec(QStringLiteral("UPDATE work_items SET rank = ? WHERE id = ?"), {QString::fromLatin1(rank), id});
    }
    const auto all = await(repo->projectItems(kProjectId, WorkCondition{}));
    ASSERT_EQ(all.size(), 4);
    // Continues after the first of the two `a1` items. The id breaks the tie: comparing ranks
    // alone would either skip the second `a1` or repeat the first. What remains is that item and
    // the `a2` one.
    const auto page = await(repo->projectItems(kProjectId, WorkCondition{}, std::nullopt,
                                               WorkPageAfter{all[1].id, all[1].rank}, 10));
    ASSERT_EQ(page.size(), 2);
    EXPECT_EQ(page[0].id, all[2].id);
    org.exec(QStringLiteral("UPDATE work_items SET label_ids = '[broken' WHERE id = ?"), {all[0].id});
    EXPECT_EQ(await(repo->projectItems(kProjectId, WorkCondition{})).size(), 3);
    EXPECT_THROW(await(repo->projectItems(kProjectId, WorkCondition{}, std::nullopt, std::nullopt, 0)),
                 WorkArgumentError);
    // The totals still count the row with the broken labels, so a section can report 4 while its
    // list shows 3.
    const auto totals = await(repo->sectionTotals(kProjectId, WorkCondition{}, WorkBacklogSection{false}));
    EXPECT_EQ(totals.count, 4);
}

// A list is read cell by cell where the statement runs; every stored form a row can take reads
// as the row map of the same row does, and an unreadable row in the middle leaves nothing of
// itself behind.
TEST_F(WorkDataTest, ListedItemsReadAsTheirRowMapsWhateverTheCellsHold) {
    // Each pair is a column and an SQL literal, written to an item of its own so that one odd cell
    // affects one row. Three of the thirteen make their row unreadable; the rest must still be
    // listed.
    const std::vector<std::pair<const char *, const char *>> changes{
        {"title", "'Plain'"},
        {"number", "'x7'"},                                  // text where a number belongs
        {"created_at", "'2023-11-14T22:13:20Z'"},           // a time as text
        {"estimate", "'lots'"},
        {"description_version", "2.5"},                     // a real where an integer belongs
        {"label_ids", "'[broken'"},                          // unreadable: skipped
        {"needs", "'[\"a\\\"b\", \"c\"]'"},                // escapes: the general JSON path
        {"custom", "'{\"f\": [1, {\"g\": null}]}'"},
        {"status_category", "'paused'"},                 // no such category
        {"priority", "'High'"},
        {"due_date", "'2024-02-30'"},                        // no such day: skipped
        {"completed_at", "9000000000000000000"},             // out of range: skipped
        {"deleted_by", "'someone'"},
    };
    QStringList ids;
    for (const auto &[column, value] : changes) {
        const QString id = create(QStringLiteral("Item"));
        // A column name cannot be a bound value, so it is joined into the statement with its
        // literal. Ranks run from `r00` to `r12`; without the padding `r10` would sort before `r2`
        // and the list would no longer follow `ids`.
        org.exec(QStringLiteral("UPDATE work_items SET rank = ?, ") + QLatin1String(column) + QStringLiteral(" = ") +
                     QLatin1String(value) + QStringLiteral(" WHERE id = ?"),
                 {QStringLiteral("r%1").arg(ids.size(), 2, 10, QLatin1Char('0')), id});
        ids << id;
    }
    QList<WorkItemSummary> expected;
    // Builds the reference one row at a time through `fromRow`; a row that throws there is
    // expected to be absent from the list too.
    for (const QString &id : ids) {
        const auto row = await(org.db->customSelect(
            QStringLiteral("SELECT ") + workSummaryColumns() + QStringLiteral(" FROM work_items w WHERE id = ?"), {id}));
        try {
            expected << WorkItemSummary::fromRow(rowMapOf(row.columns, row.rows.front()));
        } catch (const std::exception &) {
        }
    }
    // The empty catch above would hide a reader that rejects too much, so the number of skipped
    // rows is fixed at three.
    ASSERT_EQ(expected.size(), qsizetype(changes.size()) - 3);
    const QList<WorkItemSummary> listed = await(repo->projectItems(kProjectId, WorkCondition{}));
    // Stops the test on a mismatch, since the loop indexes both lists with the same `i`.
    ASSERT_EQ(listed.size(), expected.size());
    for (qsizetype i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i], expected[i]) << listed[i].id.toStdString() << " "
                                          << QString::fromStdString(listed[i].toRow().dump()).toStdString();
    }
}

}  // namespace
}  // namespace vantery::work

namespace vantery::work {
namespace {

using test::await;

QStringList titles(const QList<WorkItemSummary> &items) {
    QStringList out;
    for (const WorkItemSummary &i : items) {
        out << i.title.written();
    }
    return out;
}

TEST_F(WorkDataTest, UserListsOrderOpenAndDueItemsFirstAndKeepArchivedProjectsOnlyForAssignedWork) {
    const QString late = create(QStringLiteral("Late"));
    const QString soon = create(QStringLiteral("Soon"));
    const QString closed = create(QStringLiteral("Closed"));
    const QString undated = create(QStringLiteral("Undated"));
    // Without a WHERE clause this assigns all four items to the same user.
    org.exec(QStringLiteral("UPDATE work_items SET assignee_id = ?"), {test::kBobId});
    org.exec(QStringLiteral("UPDATE work_items SET due_date = '2030-01-09' WHERE id = ?"), {late});
    org.exec(QStringLiteral("UPDATE work_items SET due_date = '2030-01-02' WHERE id = ?"), {soon});
    org.exec(QStringLiteral("UPDATE work_items SET due_date = '2030-01-01', status_category = 'done' WHERE id = ?"),
             {closed});
    const auto mine = [this] {
        return titles(await(repo->items(LocalWorkItemRepository::myWorkStatement(test::kOrgId, test::kBobId))));
    };
    const auto reported = [this] {
        return titles(await(repo->items(LocalWorkItemRepository::reportedByStatement(test::kOrgId, test::kBobId))));
    };
    // Open comes before due: "Closed" has the earliest date, 2030-01-01, and still sorts last.
    // Among the open ones the dates ascend and the undated item follows them.
    EXPECT_EQ(mine(), QStringList({"Soon", "Late", "Undated", "Closed"}));
    EXPECT_EQ(reported().size(), 4);
    // Archives the project under every item. Assigned work stays listed, while the reported list
    // becomes empty.
    org.exec(QStringLiteral("UPDATE projects SET archived_at = 1"));
    EXPECT_EQ(mine().size(), 4);
    EXPECT_TRUE(reported().isEmpty());
    Q_UNUSED(undated);

    // `late` is asked for twice and listed once.
    const auto byIds = await(repo->items(LocalWorkItemRepository::itemsByIdsStatement({late, soon, late}, false)));
    EXPECT_EQ(titles(byIds), QStringList({"Late", "Soon"}));
    // No ids is a valid request that gives an empty list, not a malformed statement.
    EXPECT_TRUE(await(repo->items(LocalWorkItemRepository::itemsByIdsStatement({}, false))).isEmpty());
}

// A page's links are read on the page, by members who hold none of the project's views: a link
// is announced on the organisation's topic (the apps pull on it), not only on the project's.
TEST_F(WorkDataTest, ADocLinkIsAnnouncedToTheWholeOrganisation) {
    // Linking is an online operation, so the item and the page are put into the backend's data and
    // not into the device database.
    auto &world = org.backend.world();
    const QString item = test::fixtureId(u"i-doc");
    const QString page = test::fixtureId(u"p-doc");
    world.insert(QStringLiteral("work_items"), QJsonObject{{QStringLiteral("id"), item},
                                                           {QStringLiteral("org_id"), test::kOrgId},
                                                           {QStringLiteral("project_id"), kProjectId},
                                                           {QStringLiteral("title"), QStringLiteral("Write it down")}});
    world.insert(QStringLiteral("pages"), QJsonObject{{QStringLiteral("id"), page},
                                                      {QStringLiteral("org_id"), test::kOrgId},
                                                      {QStringLiteral("conversation_id"), kChannelId},
                                                      {QStringLiteral("title"), QStringLiteral("Handbook")}});
    // A second signed-in client listens, so the announcement has to travel through the backend to
    // be seen.
    test::WorldClient alice{org.backend, test::aliceEmail(), QStringLiteral("alice-pass-1")};
    QStringList announced;
    RealtimeChannel *channel = alice.client->realtime().channel(QStringLiteral("org:") + test::kOrgId, ChannelOptions{});
    channel->onBroadcast(QStringLiteral("project"), [&announced](const QJsonObject &m) {
        // The broadcast's own data sits under `payload` in the message; the project id is read
        // from there.
        announced << m.value(QLatin1String("payload")).toObject().value(QLatin1String("project_id")).toString();
    });
    channel->subscribe([](SubscribeStatus, QVariant) {});
    // The channel has to be joined before the link is made, because a broadcast goes to those
    // subscribed at that moment.
    ASSERT_TRUE(test::processUntil([&] { return channel->state() == ChannelState::Joined; }));

    await(repo->linkDoc(item, page));
    ASSERT_TRUE(test::processUntil([&] { return announced.contains(kProjectId); }));
    // Without this the id left by the link would satisfy the next wait at once, and the unlink
    // would go untested.
    announced.clear();
    await(repo->unlinkDoc(item, page));
    EXPECT_TRUE(test::processUntil([&] { return announced.contains(kProjectId); }));
}


}  // namespace
}  // namespace vantery::work
