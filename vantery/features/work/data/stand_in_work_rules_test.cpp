// The stand-in backend refuses bad item writes the way the app expects, even when a client
// skips its own checks and calls the remote directly.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "vantery/core/models/work/work_error.h"
#include "vantery/features/work/data/work_test_fixture.h"

namespace vantery::work {
namespace {

using test::await;

// Runs the calls as Bob against a backend whose rows the tests can also edit directly. Calls
// through remote or repo are judged by the rules, while writes through org.backend.world() set up
// states that those rules would refuse. Bob starts as a member, and setRole changes what he may do
// from the next call on.
class StandInWorkRulesTest : public WorkDataTest {
protected:
    StandInWorkRulesTest() {
        // The server's copy of the project's workflow, restricted: only
        // admins may finish, and finishing needs an assignee and the custom field.
        auto &world = org.backend.world();
        world.update(QStringLiteral("workflows"), kWorkflowId,
                     QJsonObject{{QStringLiteral("restrict_transitions"), true}});
        world.insert(QStringLiteral("custom_field_defs"),
                     QJsonObject{{QStringLiteral("id"), kField},
                                 {QStringLiteral("org_id"), test::kOrgId},
                                 {QStringLiteral("project_id"), kProjectId},
                                 {QStringLiteral("kind"), QStringLiteral("text")}});
        // These two steps are the whole path: to-do to doing for everyone, then doing to done for
        // admins. Nothing skips doing and nothing leads back, and later tests count on both gaps
        // to get work_transition_not_allowed. Adding a transition here would change their results.
        transition(test::fixtureId(u"t1"), kTodo, kDoing, false, {});
        transition(test::fixtureId(u"t2"), kDoing, kDone, true,
                   {QStringLiteral("assignee"), QStringLiteral("cf:") + kField.toUpper()});
    }

    // Writes the rule straight into the backend's rows. An entry of required is either the name of
    // a built-in field, such as assignee, or cf: followed by the id of a custom field.
    void transition(const QString &id, const QString &from, const QString &to, bool adminsOnly,
                    const QStringList &required) {
        org.backend.world().insert(
            QStringLiteral("workflow_transitions"),
            QJsonObject{{QStringLiteral("id"), id},
                        {QStringLiteral("org_id"), test::kOrgId},
                        {QStringLiteral("project_id"), kProjectId},
                        {QStringLiteral("workflow_id"), kWorkflowId},
                        {QStringLiteral("from_status_id"), from},
                        {QStringLiteral("to_status_id"), to},
                        {QStringLiteral("admins_only"), adminsOnly},
                        {QStringLiteral("required_fields"), QJsonArray::fromStringList(required)}});
    }

    // The update needs the id of the membership row, so that row is first found by user and
    // organisation. Bob must already be a member of the organisation, since the result is used
    // without a check.
    void setRole(const QString &role) {
        auto &world = org.backend.world();
        const auto m = world.orgMember(test::kBobId, test::kOrgId);
        world.update(QStringLiteral("org_members"), m->value(QLatin1String("id")).toString(),
                     QJsonObject{{QStringLiteral("role"), role}});
    }

    // The work error a call was refused with, "" when it went through, or the app error's code.
    template <class F>
    QString refusal(F call) {
        // Turns the outcome of a call into one string that a test can compare. An app error
        // without a code still gives "app:", so it can't be mistaken for the empty string of a
        // call that went through. Exceptions of other types are not caught here and end the test.
        try {
            call();
        } catch (const WorkException &e) {
            return e.error().wire();
        } catch (const AppException &e) {
            return QStringLiteral("app:") + e.code().value_or(QString());
        }
        return {};
    }

    // Builds a row with the least the tests need. It has no status_id, so unless extra names one,
    // the first status is left to the backend.
    QJsonObject itemRow(const QString &id, const QJsonObject &extra) {
        QJsonObject row{{QStringLiteral("id"), id},
                        {QStringLiteral("project_id"), kProjectId},
                        {QStringLiteral("type_id"), kTaskType},
                        {QStringLiteral("title"), QStringLiteral("Item")},
                        {QStringLiteral("rank"), QStringLiteral("a0")}};
        // Inserting an existing key replaces its value, so extra wins over the defaults: a title
        // in extra takes the place of "Item".
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            row.insert(it.key(), it.value());
        }
        return row;
    }

    // Goes through the remote and so meets the rules, unlike world().insert, which the tests use
    // to place rows directly.
    QString insert(const QString &id, const QJsonObject &extra = {}) {
        return refusal([&] { await(remote->insertItem(itemRow(id, extra))); });
    }
    QString patchServer(const QString &id, const QJsonObject &changes) {
        return refusal([&] { await(remote->patchItem(id, changes)); });
    }

    // Declared last but set before the constructor's body runs, so the body can use it. The id
    // holds letters, which makes its upper-case form in the transition rule differ from this one.
    const QString kField = QStringLiteral("aaaaaaaa-0000-4000-8000-00000000000f");
};

// Each insert uses a new id, so a refusal can't be put down to a duplicate. The steps depend on
// their order, because the role and the archived project carry over to the calls after them.
TEST_F(StandInWorkRulesTest, InsertsMeetGuestTypeArchiveAndLengthRules) {
    EXPECT_EQ(insert(QStringLiteral("10000000-0000-4000-8000-000000000001")), "");
    EXPECT_EQ(insert(QStringLiteral("10000000-0000-4000-8000-000000000002"), QJsonObject{{QStringLiteral("type_id"), QStringLiteral("t-bug")}}),
              "app:23503");  // a type that is not there is a missing row
    // The workflow also governs the status an item is created in: done can't be the first one,
    // even though the rest of the row is the one accepted above.
    EXPECT_EQ(insert(QStringLiteral("10000000-0000-4000-8000-000000000003"),
                     QJsonObject{{QStringLiteral("status_id"), kDone}}),
              "work_transition_not_allowed");
    // One character over the limit of 255. 23514 is the PostgreSQL code for a failed check
    // constraint.
    EXPECT_EQ(insert(QStringLiteral("10000000-0000-4000-8000-000000000004"),
                     QJsonObject{{QStringLiteral("title"), QString(256, QLatin1Char('x'))}}),
              "app:23514");
    setRole(QStringLiteral("guest"));
    // A guest may not set an estimate, yet the next insert shows that the same guest may create an
    // item in to-do.
    EXPECT_EQ(insert(QStringLiteral("10000000-0000-4000-8000-000000000005"), QJsonObject{{QStringLiteral("estimate"), 3}}), "work_guest_field");
    EXPECT_EQ(insert(QStringLiteral("10000000-0000-4000-8000-000000000006"),
                     QJsonObject{{QStringLiteral("status_id"), kTodo}}),
              "");
    // Back to member first, so that the next refusal is due to the archived project and not to the
    // guest's limits.
    setRole(QStringLiteral("member"));
    org.backend.world().update(QStringLiteral("projects"), kProjectId,
                               QJsonObject{{QStringLiteral("archived_at"), QStringLiteral("2026-01-01T00:00:00Z")}});
    EXPECT_EQ(insert(QStringLiteral("10000000-0000-4000-8000-000000000007")), "work_archived");
}

TEST_F(StandInWorkRulesTest, StatusChangesFollowTheWorkflowOnTheServer) {
    const QString id = QStringLiteral("10000000-0000-4000-8000-000000000011");
    ASSERT_EQ(insert(id, QJsonObject{{QStringLiteral("status_id"), kTodo}}), "");
    // No transition leads from to-do straight to done.
    EXPECT_EQ(patchServer(id, QJsonObject{{QStringLiteral("status_id"), kDone}}), "work_transition_not_allowed");
    EXPECT_EQ(patchServer(id, QJsonObject{{QStringLiteral("status_id"), kDoing}}), "");
    // The patch carried nothing but status_id; the category and the start time are filled in by
    // the backend from the new status.
    EXPECT_EQ(serverItem(id)->value(QLatin1String("status_category")).toString(), "started");
    EXPECT_FALSE(serverItem(id)->value(QLatin1String("started_at")).toString().isEmpty());
    // The item also lacks the assignee and the custom field here, but the answer names the role:
    // the admin rule is judged before the required fields.
    EXPECT_EQ(patchServer(id, QJsonObject{{QStringLiteral("status_id"), kDone}}), "work_admins_only");
    setRole(QStringLiteral("admin"));
    // The field id in the rule is upper case; it still names the field.
    EXPECT_EQ(patchServer(id, QJsonObject{{QStringLiteral("status_id"), kDone}}),
              QStringLiteral("work_transition_requires:assignee,cf:") + kField);
    // Values sent in the same patch as the status count towards the requirement, so the assignee
    // drops out of the error. A custom value of one space still counts as missing.
    EXPECT_EQ(patchServer(id, QJsonObject{{QStringLiteral("status_id"), kDone},
                                          {QStringLiteral("assignee_id"), test::kBobId},
                                          {QStringLiteral("custom"), QJsonObject{{kField, QStringLiteral(" ")}}}}),
              QStringLiteral("work_transition_requires:cf:") + kField);
    // A tab is accepted where a space was not, so the check for a blank value does not treat all
    // whitespace alike. A change to a general trim would break this expectation.
    EXPECT_EQ(patchServer(id, QJsonObject{{QStringLiteral("status_id"), kDone},
                                          {QStringLiteral("assignee_id"), test::kBobId},
                                          {QStringLiteral("custom"), QJsonObject{{kField, QStringLiteral("\t")}}}}),
              "");
    EXPECT_EQ(serverItem(id)->value(QLatin1String("status_category")).toString(), "done");
    EXPECT_FALSE(serverItem(id)->value(QLatin1String("completed_at")).toString().isEmpty());
}

TEST_F(StandInWorkRulesTest, ProceduresRefuseGuestsOthersItemsAndTooManyIds) {
    const QString id = QStringLiteral("10000000-0000-4000-8000-000000000021");
    ASSERT_EQ(insert(id), "");
    // Someone else's item: only an admin (or its reporter) deletes it.
    org.backend.world().update(QStringLiteral("work_items"), id,
                               QJsonObject{{QStringLiteral("reporter_id"), test::kAliceId}});
    // Bob is a member here and Alice is now the reporter, so neither ground for deleting applies
    // to him.
    EXPECT_EQ(refusal([&] { await(remote->deleteItem(id)); }), "work_admins_only");
    QStringList many;
    // The same id 501 times: the limit counts the entries as sent, not the different items they
    // name.
    for (int i = 0; i < 501; ++i) {
        many << id;
    }
    EXPECT_EQ(refusal([&] { await(remote->bulkUpdate(many, QJsonObject{{QStringLiteral("priority"), QStringLiteral("low")}})); }),
              "work_limit_reached:items");
    // A title can be patched on one item but is not a key that a bulk update takes, so the call is
    // refused as malformed rather than for lack of rights.
    EXPECT_EQ(refusal([&] { await(remote->bulkUpdate({id}, QJsonObject{{QStringLiteral("title"), QStringLiteral("x")}})); }),
              "work_bulk_invalid");
    // The item is still Alice's, so a member may change the priority of an item he did not report,
    // although he may not delete it.
    EXPECT_EQ(refusal([&] { await(remote->bulkUpdate({id}, QJsonObject{{QStringLiteral("priority"), QStringLiteral("low")}})); }), "");
    EXPECT_EQ(serverItem(id)->value(QLatin1String("priority")).toString(), "low");
    setRole(QStringLiteral("guest"));
    // The type passed is the one the item already has; a guest is refused even so.
    EXPECT_EQ(refusal([&] { await(remote->changeType(id, kTodo, kTaskType)); }), "work_guest_field");
    EXPECT_EQ(patchServer(id, QJsonObject{{QStringLiteral("title"), QStringLiteral("Renamed")}}), "work_guest_field");
    // An owner passes the rule that names admins, without being the reporter.
    setRole(QStringLiteral("owner"));
    EXPECT_EQ(refusal([&] { await(remote->deleteItem(id)); }), "");
    // Deleting keeps the row and sets deleted_at, which is why the item can still be read here.
    EXPECT_FALSE(serverItem(id)->value(QLatin1String("deleted_at")).toString().isEmpty());
}

TEST_F(StandInWorkRulesTest, ABulkUpdateWritesAllOrNothingAndTakesEveryBulkKey) {
    const QString a = QStringLiteral("10000000-0000-4000-8000-000000000041");
    const QString b = QStringLiteral("10000000-0000-4000-8000-000000000042");
    const QString c = QStringLiteral("10000000-0000-4000-8000-000000000043");
    const QString l1 = test::fixtureId(u"l1");
    const QString l2 = test::fixtureId(u"l2");
    const QString l3 = test::fixtureId(u"l3");
    ASSERT_EQ(insert(a, QJsonObject{{QStringLiteral("status_id"), kTodo}}), "");
    ASSERT_EQ(insert(b, QJsonObject{{QStringLiteral("status_id"), kTodo}}), "");
    ASSERT_EQ(insert(c, QJsonObject{{QStringLiteral("status_id"), kTodo}}), "");
    // Written directly because the remote would refuse the jump from to-do to done. The category
    // is set by hand along with the status so that the two agree.
    org.backend.world().update(
        QStringLiteral("work_items"), c,
        QJsonObject{{QStringLiteral("status_id"), kDone}, {QStringLiteral("status_category"), QStringLiteral("done")}});
    // The third item may not go back: the first two stay as they were.
    EXPECT_EQ(refusal([&] {
                  // The order matters: a and b could both move to doing, and c, which can't, comes
                  // last. A backend that wrote item by item would have changed the first two
                  // before it reached the refusal.
                  await(remote->bulkUpdate({a, b, c}, QJsonObject{{QStringLiteral("status_id"), kDoing}}));
              }),
              "work_transition_not_allowed");
    for (const QString &id : {a, b}) EXPECT_EQ(serverItem(id)->value(QLatin1String("status_id")).toString(), kTodo);

    // Gives a some labels and a custom value of its own, so that the next call shows whether a
    // bulk update merges with them or replaces them.
    org.backend.world().update(QStringLiteral("work_items"), a,
                               QJsonObject{{QStringLiteral("label_ids"), QJsonArray{l1, l2}},
                                           {QStringLiteral("custom"), QJsonObject{{QStringLiteral("other"), 1}}}});
    EXPECT_EQ(refusal([&] {
                  await(remote->bulkUpdate(
                      {a, b}, QJsonObject{{QStringLiteral("start_date"), QStringLiteral("2025-06-01")},
                                          {QStringLiteral("add_label_ids"), QJsonArray{l3}},
                                          {QStringLiteral("remove_label_ids"), QJsonArray{l1}},
                                          {QStringLiteral("custom"), QJsonObject{{kField, QStringLiteral("x")}}}}));
              }),
              "");
    const QJsonObject after = *serverItem(a);
    // Compares the ten characters of the date, so a time after it in the stored value does not
    // matter.
    EXPECT_EQ(after.value(QLatin1String("start_date")).toString().left(10), "2025-06-01");
    // From l1 and l2, removing l1 and adding l3 leaves l2 and l3, in that order.
    EXPECT_EQ(after.value(QLatin1String("label_ids")).toArray(), (QJsonArray{l2, l3}));
    // Custom values merge by key: other keeps its 1 beside the new field.
    EXPECT_EQ(after.value(QLatin1String("custom")).toObject(), (QJsonObject{{QStringLiteral("other"), 1}, {kField, QStringLiteral("x")}}));
    // This item never had l1; removing a label that is absent is no error, and l3 is still added.
    EXPECT_EQ(serverItem(b)->value(QLatin1String("label_ids")).toArray(), (QJsonArray{l3}));
    EXPECT_EQ(refusal([&] {
                  // The label id is sent as a bare string instead of an array, and the whole call
                  // is refused.
                  await(remote->bulkUpdate({a}, QJsonObject{{QStringLiteral("add_label_ids"), l3}}));
              }),
              "work_bulk_invalid");
}

TEST_F(StandInWorkRulesTest, TheRepositorysMoveIsJudgedByTheServerToo) {
    const QString id = QStringLiteral("10000000-0000-4000-8000-000000000031");
    ASSERT_EQ(insert(id, QJsonObject{{QStringLiteral("status_id"), kTodo}}), "");
    // The device knows nothing of the item, so it lets the server decide.
    EXPECT_EQ(refusal([&] { await(repo->move(id, kDone, kProjectId, kTaskType)); }), "work_transition_not_allowed");
    // The same call with a status that the workflow allows goes through, so the refusal above came
    // from the transition and not from the item being unknown to the device.
    EXPECT_EQ(refusal([&] { await(repo->move(id, kDoing, kProjectId, kTaskType)); }), "");
    EXPECT_EQ(serverItem(id)->value(QLatin1String("status_id")).toString(), kDoing);
}

// The work lists are drawn straight from the query's answer: an item's title an older service let
// in whole is read cut to the service's limit, as the stored item is.
TEST_F(StandInWorkRulesTest, AQueriedItemsTitleIsReadCutToTheServicesLimit) {
    // About ten million characters, far past what insertItem accepts, so the row is placed
    // directly in the backend.
    const QString huge = QString(10 * 1024 * 1024, QLatin1Char('w'));
    org.backend.world().insert(QStringLiteral("work_items"),
                               QJsonObject{{QStringLiteral("id"), QStringLiteral("q-huge")},
                                           {QStringLiteral("org_id"), test::kOrgId},
                                           {QStringLiteral("project_id"), kProjectId},
                                           {QStringLiteral("type_id"), kTaskType},
                                           {QStringLiteral("status_id"), kTodo},
                                           {QStringLiteral("title"), huge},
                                           {QStringLiteral("rank"), QStringLiteral("r000")}},
                               true);
    WorkFilter filter;
    filter.projects = {kProjectId};
    WorkSort byRank;
    byRank.keys = {WorkSortKey{QStringLiteral("rank"), false}};
    const WorkQueryPage page = await(remote->query(filter, std::nullopt, 100, test::kOrgId, byRank));
    const auto it = std::find_if(page.items.begin(), page.items.end(),
                                 [](const WorkItemSummary &item) { return item.id == QStringLiteral("q-huge"); });
    ASSERT_NE(it, page.items.end());
    // 255 is the longest title an insert may have, so the cut matches the limit on writing.
    EXPECT_EQ(it->title, huge.left(255));
}

TEST_F(StandInWorkRulesTest, QueryPagesInTheAskedSizeAndTheSortWithoutOverlap) {
    auto &world = org.backend.world();
    // Rank falls as the id rises: q-000 gets r229 and q-229 gets r000. Both numbers are padded to
    // three digits so that their order as text is their order as numbers. Odd items are in doing
    // and even ones in to-do, and every tenth is a release item.
    for (int i = 0; i < 230; ++i) {
        world.insert(
            QStringLiteral("work_items"),
            QJsonObject{{QStringLiteral("id"), test::spelledId(QStringLiteral("q-%1").arg(i, 3, 10, QLatin1Char('0')))},
                        {QStringLiteral("org_id"), test::kOrgId},
                        {QStringLiteral("project_id"), kProjectId},
                        {QStringLiteral("type_id"), kTaskType},
                        {QStringLiteral("status_id"), i % 2 ? kDoing : kTodo},
                        {QStringLiteral("title"), i % 10 ? QStringLiteral("Item") : QStringLiteral("Release item")},
                        {QStringLiteral("rank"), QStringLiteral("r%1").arg(229 - i, 3, 10, QLatin1Char('0'))}});
    }
    WorkFilter filter;
    filter.projects = {kProjectId};
    WorkSort byRank;
    byRank.keys = {WorkSortKey{QStringLiteral("rank"), false}};
    QStringList seen;
    std::optional<QString> cursor;
    QList<int> sizes;
    // A page without a cursor ends the loop, here the third. The bound of five pages keeps a
    // cursor that never runs out from looping for ever.
    do {
        const WorkQueryPage page = await(remote->query(filter, cursor, 100, test::kOrgId, byRank));
        sizes.append(int(page.items.size()));
        for (const WorkItemSummary &item : page.items) seen.append(test::spelledName(item.id));
        cursor = page.nextCursor;
    } while (cursor && sizes.size() < 5);
    EXPECT_EQ(sizes, (QList<int>{100, 100, 30}));
    // The sizes add up to 230 and so do the different names, so no item came twice and none was
    // left out.
    EXPECT_EQ(QSet<QString>(seen.begin(), seen.end()).size(), 230);
    // Ranks run opposite to ids here: the sort is the rank's.
    EXPECT_EQ(seen.first(), QStringLiteral("q-229"));
    EXPECT_EQ(seen.last(), QStringLiteral("q-000"));

    // An export's pages of 200; more than 200 asked for is 200.
    const WorkQueryPage big = await(remote->query(filter, std::nullopt, 200, test::kOrgId, byRank));
    ASSERT_EQ(big.items.size(), 200);
    ASSERT_TRUE(big.nextCursor);
    // Position 100 of the large page is the first item of the second small page: the page size
    // does not affect the order.
    EXPECT_EQ(test::spelledName(big.items.at(100).id), seen.at(100));
    // The cursor continues after the 200 items already given, which leaves 30 of the 230.
    const WorkQueryPage rest = await(remote->query(filter, big.nextCursor, 200, test::kOrgId, byRank));
    EXPECT_EQ(rest.items.size(), 30);
    EXPECT_FALSE(rest.nextCursor);
    EXPECT_EQ(await(remote->query(filter, std::nullopt, 500, test::kOrgId, byRank)).items.size(), 200);

    // Conditions narrow the pages.
    filter.statuses = {kDoing};
    // Lower case on purpose: the titles say "Release", so the search must ignore case to find them
    // further down.
    filter.text = QStringLiteral("release");
    const WorkQueryPage narrow = await(remote->query(filter, std::nullopt, 500, test::kOrgId, byRank));
    EXPECT_TRUE(narrow.items.empty());  // the release items are the even ones, in To do
    filter.statuses = {kTodo};
    const WorkQueryPage releases = await(remote->query(filter, std::nullopt, 500, test::kOrgId, byRank));
    // The items 0, 10 and so on up to 220 make 23, which fit on one page and leave no cursor.
    EXPECT_EQ(releases.items.size(), 23);
    EXPECT_FALSE(releases.nextCursor);
}

}  // namespace
}  // namespace vantery::work

namespace vantery::work {
namespace {

TEST_F(StandInWorkRulesTest, ItemsFromMessagesOnlyFromChannelsTheCallerIsIn) {
    auto &world = org.backend.world();
    // A private channel for which no membership is added, so Bob is not in it.
    const QString hidden = QStringLiteral("cccccccc-cccc-4ccc-8ccc-0000000000f1");
    world.insert(QStringLiteral("conversations"), QJsonObject{{QStringLiteral("id"), hidden},
                                                              {QStringLiteral("org_id"), test::kOrgId},
                                                              {QStringLiteral("kind"), QStringLiteral("channel")},
                                                              {QStringLiteral("name"), QStringLiteral("hidden")},
                                                              {QStringLiteral("is_private"), true}});
    // Both messages have the same sender and text and differ in their conversation alone, so that
    // must be what decides between them. The null parent and deletion time make each a live
    // message that is not a reply.
    const auto post = [&](const QString &id, const QString &conversation) {
        world.insert(QStringLiteral("messages"), QJsonObject{{QStringLiteral("id"), id},
                                                             {QStringLiteral("org_id"), test::kOrgId},
                                                             {QStringLiteral("conversation_id"), conversation},
                                                             {QStringLiteral("sender_id"), test::kAliceId},
                                                             {QStringLiteral("body"), QStringLiteral("Export fails")},
                                                             {QStringLiteral("parent_id"), QJsonValue()},
                                                             {QStringLiteral("deleted_at"), QJsonValue()}});
    };
    const QString seen = QStringLiteral("eeeeeeee-0000-4000-8000-000000000001");
    const QString unseen = QStringLiteral("eeeeeeee-0000-4000-8000-000000000002");
    post(seen, kChannelId);
    post(unseen, hidden);
    const QJsonObject fields{{QStringLiteral("title"), QStringLiteral("Export fails")},
                             {QStringLiteral("type_id"), kTaskType},
                             {QStringLiteral("description"), QStringLiteral("> Export fails")}};
    QString id;
    // The id is set inside the call; after a refusal it would stay empty, and the check on the
    // server's item would stop the test.
    EXPECT_EQ(refusal([&] { id = await(remote->createFromMessage(seen, fields, kProjectId)); }), "");
    ASSERT_TRUE(serverItem(id));
    // The fields sent hold no number; the backend gives the item one.
    EXPECT_GT(serverItem(id)->value(QLatin1String("number")).toInteger(), 0);
    // The reporter is Bob, who made the call, and not Alice, who sent the message.
    EXPECT_EQ(serverItem(id)->value(QLatin1String("reporter_id")).toString(), test::kBobId);
    // Any refusal will do here; the test does not fix its code.
    EXPECT_NE(refusal([&] { await(remote->createFromMessage(unseen, fields, kProjectId)); }), "");
    // A member who neither reported nor administers cannot delete Alice's item.
    const QString alices = QStringLiteral("10000000-0000-4000-8000-0000000000a1");
    ASSERT_EQ(insert(alices), "");
    world.update(QStringLiteral("work_items"), alices, QJsonObject{{QStringLiteral("reporter_id"), test::kAliceId}});
    EXPECT_EQ(refusal([&] { await(remote->deleteItem(alices)); }), "work_admins_only");
    // Bob is still a plain member, but he is the reporter of this item, and that is enough to
    // delete it.
    EXPECT_EQ(refusal([&] { await(remote->deleteItem(id)); }), "");
}

}  // namespace
}  // namespace vantery::work
