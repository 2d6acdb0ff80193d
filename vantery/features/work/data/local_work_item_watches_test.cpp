/*
 * Checks the device-side work repositories by changing rows, through a repository or with raw SQL,
 * and then seeing what their watches report. Watches deliver through the event loop, so a test
 * opens them, pumps events until a condition holds, and then compares values. Raw SQL stands in
 * for changes that did not pass through the repository, and the watches are expected to notice
 * those as well. Waits that later lines depend on are asserted, since reading a watch that has no
 * value yet would break the test itself.
 */
#include <gtest/gtest.h>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/sqlite_exception.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/features/work/data/planning_repository.h"
#include "vantery/features/work/data/work_test_fixture.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery::work {
namespace {

using test::await;
// The ceiling for the waits below. A condition that is still false after ten seconds fails its
// test.
constexpr auto kPatience = std::chrono::seconds(10);

// Counts the emissions of a watch and waits for them.
struct Emissions {
    // Counts from the moment of connection, so an Emissions has to be built before events are
    // pumped or the first emission is missed.
    int count = 0;
    template <class W>
    explicit Emissions(W *watch) {
        // The watch is both sender and context, so the connection ends with it. The lambda keeps
        // the address of this Emissions, which therefore must not be copied or moved and has to be
        // alive while the watch can emit.
        QObject::connect(watch, &W::changed, watch, [this] { ++count; });
    }
    // Satisfied by n or more emissions. A test that needs an exact number has to compare the count
    // itself afterwards.
    bool reach(int n) { return test::processUntil([&] { return count >= n; }, kPatience); }
};

TEST(NoWorkItems, ReadsGiveOneEmptyValueAndWritesNeedAConnection) {
    const auto repo = LocalWorkItemRepository::noWorkItems();
    EXPECT_TRUE(dynamic_cast<const NoWorkItemsRepository *>(repo.get()));
    // No events are pumped in this test: the watches of the empty repository must hold their value
    // as soon as they are returned.
    const auto items = repo->watchItems(QStringLiteral("p"), WorkFilter{});
    EXPECT_TRUE(items->hasItems());
    EXPECT_TRUE(items->items().isEmpty());
    EXPECT_EQ(*repo->watchPresence(QStringLiteral("i"))->value(), WorkItemPresence::missing);
    EXPECT_EQ(*repo->watchSectionTotals(QStringLiteral("p"), WorkFilter{}, WorkBacklogSection{})->value(),
              WorkSectionTotals{});
    EXPECT_FALSE(repo->watchItem(QStringLiteral("i"))->value()->has_value());
    EXPECT_TRUE(repo->watchActivity(QStringLiteral("p"))->value()->isEmpty());
    // Discarding a draft completes quietly when there is nothing to discard, while creating and
    // deleting below are refused.
    test::await(repo->discardDraft(QStringLiteral("i")));
    WorkItemDraft draft;
    draft.title = QStringLiteral("x");
    EXPECT_THROW(test::await(repo->create(draft)), WorkNeedsConnection);
    EXPECT_THROW(test::await(repo->deleteItem(QStringLiteral("i"))), WorkNeedsConnection);
    // A page limit of 0 is rejected as a bad argument even though there is nothing to page
    // through, so the error differs from the connection error of the writes.
    EXPECT_THROW(repo->watchSectionPage(QStringLiteral("p"), WorkFilter{}, WorkBacklogSection{}, std::nullopt, 0),
                 WorkArgumentError);
}

TEST_F(WorkDataTest, AProjectWatchFollowsItsItemsAndIgnoresOtherTables) {
    const auto watch = repo->watchItems(kProjectId, WorkFilter{});
    Emissions seen(watch.get());
    // The first emission carries the empty list. Waiting for it here lets the next one be
    // attributed to the created item.
    ASSERT_TRUE(seen.reach(1));
    EXPECT_TRUE(watch->items().isEmpty());
    const QString id = create(QStringLiteral("Watched"));
    ASSERT_TRUE(seen.reach(2));
    ASSERT_EQ(watch->items().size(), 1);
    EXPECT_EQ(watch->items().front().title, "Watched");
    // A change elsewhere, and a rewrite with the same values, give nothing new.
    org.exec(QStringLiteral("UPDATE conversations SET name = name || 'x'"));
    // Assigning the title to itself is still an update of a watched table, so this covers the case
    // where the rows are touched but the result stays equal.
    org.exec(QStringLiteral("UPDATE work_items SET title = title WHERE id = ?"), {id});
    // Silence cannot be waited for directly. A second watch opened after both writes serves as a
    // marker: once it has emitted and the loop is drained, an extra emission of the first watch
    // would have shown up in the count.
    const auto after = repo->watchItems(kProjectId, WorkFilter{});
    Emissions marker(after.get());
    ASSERT_TRUE(marker.reach(1));
    test::drainEvents();
    // One emission for the empty list and one for the created item, with nothing added by the two
    // updates.
    EXPECT_EQ(seen.count, 2);
    // A plain try block is used because the fields of the exception are compared. ADD_FAILURE is
    // reached only when nothing was thrown.
    try {
        repo->watchSectionPage(kProjectId, WorkFilter{}, WorkBacklogSection{}, std::nullopt, 0);
        ADD_FAILURE();
    } catch (const WorkArgumentError &e) {
        EXPECT_EQ(e.name, "limit");
        EXPECT_EQ(e.value, "0");
    }
}

TEST_F(WorkDataTest, AnItemWatchShowsAQueuedDescriptionUntilItNeedsAttention) {
    const QString id = create(QStringLiteral("Described"));
    const auto item = repo->watchItem(id);
    const auto presence = repo->watchPresence(id);
    // An id without a row still gives a value, so waiting on this watch ends. Its answer, missing,
    // is distinct from the deleted state reached at the end.
    const auto missing = repo->watchPresence(QStringLiteral("never-seen"));
    ASSERT_TRUE(test::processUntil([&] { return item->hasValue() && presence->hasValue() && missing->hasValue(); },
                                   kPatience));
    EXPECT_EQ(*presence->value(), WorkItemPresence::live);
    EXPECT_EQ(*missing->value(), WorkItemPresence::missing);
    // The item watch has to merge the waiting description into what it shows, so the text appears
    // without a change made directly to the item's row.
    await(repo->saveDescription(id, QStringLiteral("Queued text"), 1));
    ASSERT_TRUE(test::processUntil(
        [&] { return item->value()->has_value() && (*item->value())->description == "Queued text"; }, kPatience));
    // Once the draft is flagged it no longer covers the stored description, which is still empty,
    // and the watch falls back to that.
    org.exec(QStringLiteral("UPDATE work_drafts SET needs_attention = 1 WHERE item_id = ?"), {id});
    ASSERT_TRUE(test::processUntil(
        [&] { return item->value()->has_value() && (*item->value())->description.isEmpty(); }, kPatience));
    // A deletion is a mark on a row that stays. The item watch turns empty while the presence
    // watch can still tell deleted from missing.
    org.exec(QStringLiteral("UPDATE work_items SET deleted_at = 1 WHERE id = ?"), {id});
    // The two watches are waited for separately, so neither is assumed to update in the same turn
    // of the loop as the other.
    EXPECT_TRUE(test::processUntil([&] { return !item->value()->has_value(); }, kPatience));
    EXPECT_TRUE(test::processUntil([&] { return *presence->value() == WorkItemPresence::deleted; }, kPatience));
}

// The queue's inserts, refused as a full disk refuses them while `full`.
class FullDiskOutbox final : public outbox::Outbox {
public:
    explicit FullDiskOutbox(std::shared_ptr<outbox::Outbox> room) : _room(std::move(room)) {}
    QCoro::Task<qint64> enqueue(outbox::OutboxOp op, QString entityId, QString entityTable, outbox::JsonMap payload,
                                std::optional<outbox::JsonMap> base, std::optional<QString> channelId,
                                std::optional<qint64> dependsOn, local_db::Transaction *outer) override {
        // Thrown before anything is forwarded, so the wrapped queue never sees a refused write. 13
        // is SQLite's result code for a full database or disk.
        if (full) throw local_db::SqliteException(13, QStringLiteral("database or disk is full"));
        return _room->enqueue(op, std::move(entityId), std::move(entityTable), std::move(payload), std::move(base),
                              std::move(channelId), dependsOn, outer);
    }
    // Retry, discard and summary go through whatever the value of `full`; enqueue alone is
    // refused.
    QCoro::Task<void> retry(qint64 seq) override { return _room->retry(seq); }
    QCoro::Task<void> discard(qint64 seq, local_db::Transaction *outer) override { return _room->discard(seq, outer); }
    outbox::OutboxSummary summary() const override { return _room->summary(); }
    // Starts refusing, so the first writes of a test fail with no further setup. Clearing it gives
    // the room back.
    bool full = true;

private:
    std::shared_ptr<outbox::Outbox> _room;
};

// Each field a write the full disk kept changes reads as kept, on the card and in every list,
// until it is stored: the priority chip read the stored "No priority" while the title beside it
// (read apart) showed the kept one.
TEST_F(WorkDataTest, WhatAFullDiskKeepsOfAnItemIsReadByTheCardAndTheListsUntilItIsStored) {
    // Both items are created through the fixture's own repository, so they are stored before any
    // write is refused.
    const QString id = create(QStringLiteral("Kept on a full disk"));
    const QString other = create(QStringLiteral("Untouched"));
    auto box = std::make_shared<FullDiskOutbox>(queue);
    WorkRepositoryDeps fullDeps = deps(box);
    // Built on the test clock, so the retry is set off by advancing time and not by really
    // waiting.
    fullDeps.diskFull = std::make_shared<local_db::DiskFullWrites>(org.time);
    LocalWorkItemRepository full(fullDeps);
    // The watches belong to `repo` while the refused writes go through `full`. Kept values must
    // therefore show in a repository other than the one that took them.
    const auto item = repo->watchItem(id);
    const auto list = repo->watchItems(kProjectId, WorkFilter{});
    ASSERT_TRUE(test::processUntil([&] { return item->hasValue() && list->hasItems(); }, kPatience));
    // Returns a copy, because the list may be replaced on the next emission, and nullopt when the
    // item is not listed.
    const auto listed = [&](const QString &itemId) -> std::optional<WorkItemSummary> {
        for (const WorkItemSummary &s : list->items())
            if (s.id == itemId) return s;
        return std::nullopt;
    };
    // Priority and title are compared on the card and in the list; the description is compared on
    // the card alone.
    const auto shows = [&](WorkPriority priority, const QString &title, const QString &description) {
        return item->value()->has_value() && (*item->value())->priority == priority &&
               (*item->value())->title == title && (*item->value())->description == description &&
               listed(id) && listed(id)->priority == priority && listed(id)->title == title;
    };

    // The caller still gets an exception for a write that is kept. The three calls change three
    // different fields, so a kept edit must add to the earlier ones and not replace them.
    EXPECT_THROW(await(full.patch(id, Json::parse(R"({"priority":"high"})"))), AppException);
    EXPECT_THROW(await(full.patch(id, Json::parse(R"({"title":"Renamed"})"))), AppException);
    EXPECT_THROW(await(full.saveDescription(id, QStringLiteral("Kept text"), 1)), AppException);
    // One kept write for each of the three refused calls. The count is read without going through
    // either repository.
    EXPECT_EQ(local_db::appUnstoredWrites().count(), 3);
    EXPECT_TRUE(test::processUntil(
        [&] { return shows(WorkPriority::high, QStringLiteral("Renamed"), QStringLiteral("Kept text")); }, kPatience));
    EXPECT_EQ(itemText(id, "priority"), "none") << "the device stored nothing";
    // The second item shows that kept values are matched by item id and do not spill over to its
    // neighbours.
    EXPECT_EQ(listed(other)->priority, WorkPriority::none);
    EXPECT_EQ(listed(other)->title, "Untouched");

    // Room again: each is stored once and still reads as it was kept.
    box->full = false;
    // The order matters: `full` is cleared first, because a retry that comes due while it is still
    // set would be refused again.
    org.time->advance(local_db::DiskFullWrites::kRetry);
    ASSERT_TRUE(test::processUntil([&] { return local_db::appUnstoredWrites().count() == 0; }, kPatience));
    EXPECT_EQ(itemText(id, "priority"), "high");
    EXPECT_EQ(itemText(id, "title"), "Renamed");
    EXPECT_TRUE(test::processUntil(
        [&] { return shows(WorkPriority::high, QStringLiteral("Renamed"), QStringLiteral("Kept text")); }, kPatience));
    // With no kept edits left, the values seen just above come from the stored row and no longer
    // from an overlay.
    EXPECT_TRUE(keptWorkEdits().isEmpty());
}

TEST_F(WorkDataTest, ActivityCountsSubtasksAndShowsAParentAlone) {
    const QString parent = create(QStringLiteral("Parent"));
    WorkItemDraft draft = draftOf(QStringLiteral("Child"));
    draft.parentId = parent;
    const QString child = await(repo->create(draft));
    // Gives the parent a known number, which the child's activity is expected to carry.
    org.exec(QStringLiteral("UPDATE work_items SET number = 7 WHERE id = ?"), {parent});
    const auto activity = repo->watchActivity(kProjectId);
    ASSERT_TRUE(test::processUntil([&] { return activity->hasValue(); }, kPatience));
    const WorkActivityMap map = *activity->value();
    ASSERT_TRUE(map.contains(parent));
    // The one child counts towards the total, and it is not finished, so done stays 0.
    EXPECT_EQ(map.value(parent).total, 1);
    EXPECT_EQ(map.value(parent).done, 0);
    ASSERT_TRUE(map.contains(child));
    // The child has nothing to count, so the four counters are 0, yet it is in the map because it
    // has a parent. The last field is the parent's number, 7.
    EXPECT_EQ(map.value(child), (WorkItemActivity{0, 0, 0, 0, 7}));
}

TEST_F(WorkDataTest, SprintsReleasesAndSavedFiltersComeInTheirOrder) {
    // Inserted in a shuffled order, so the expected sequence cannot come from insertion order.
    for (const auto &[id, number, state] : std::vector<std::tuple<const char *, int, const char *>>{
             {"sp-c1", 1, "completed"}, {"sp-c2", 2, "completed"}, {"sp-p4", 4, "planned"}, {"sp-a3", 3, "active"},
             {"sp-p5", 5, "planned"}}) {
        org.exec(QStringLiteral("INSERT INTO sprints (id, project_id, number, state) VALUES (?, ?, ?, ?)"),
                 {QString::fromLatin1(id), kProjectId, qint64(number), QString::fromLatin1(state)});
    }
    org.exec(QStringLiteral(
        "INSERT INTO releases (id, project_id, name, status, target_date, released_at) VALUES "
        "('r-late', ?, 'B', 'unreleased', '2027-03-01', NULL), ('r-none', ?, 'A', 'unreleased', NULL, NULL), "
        "('r-soon', ?, 'C', 'unreleased', '2027-01-01', NULL), ('r-old', ?, 'D', 'released', NULL, 10), "
        "('r-new', ?, 'E', 'released', NULL, 20), ('r-arch', ?, 'F', 'archived', NULL, NULL)"),
             {kProjectId, kProjectId, kProjectId, kProjectId, kProjectId, kProjectId});
    // Filters: Bob's own, a shared one of Alice, an unshared one of Alice, one of another
    // project, and one whose owner is unreadable (it is left out, the others stay).
    org.exec(QStringLiteral(
        "INSERT INTO saved_filters (id, org_id, owner_id, name, project_id, filter, view, shared) VALUES "
        "('f1', ?, ?, 'beta', ?, '{\"text\":\"x\"}', NULL, 0), ('f2', NULL, ?, 'Alpha', ?, '{}', "
        "'{\"kind\":\"board\"}', 1), ('f3', ?, ?, 'hidden', ?, '{}', NULL, 0), ('f4', ?, ?, 'other', 'p2', '{}', "
        "NULL, 0), ('f5', ?, NULL, 'broken', ?, '{}', NULL, 1)"),
             {test::kOrgId, test::kBobId, kProjectId, test::kAliceId, kProjectId, test::kOrgId, test::kAliceId,
              kProjectId, test::kOrgId, test::kBobId, test::kOrgId, kProjectId});
    const LocalPlanningRepository planning(org.db);
    // The repository is bound to Bob as the reader; whose filters are visible is judged from his
    // side.
    const LocalSavedFilterRepository saved(org.db, test::kBobId);
    const auto sprints = planning.watchSprints(kProjectId);
    const auto releases = planning.watchReleases(kProjectId);
    const auto filters = saved.watchFilters(test::kOrgId, kProjectId);
    const auto hidden = saved.watchFilter(QStringLiteral("f3"));
    const auto shared = saved.watchFilter(QStringLiteral("f2"));
    // Having a value is not the same as having a result: the watch of f3 must finish loading and
    // then hold an empty optional.
    ASSERT_TRUE(test::processUntil(
        [&] {
            return sprints->relay()->hasValue() && releases->relay()->hasValue() && filters->relay()->hasValue() &&
                   hidden->relay()->hasValue() && shared->relay()->hasValue();
        },
        kPatience));
    QStringList ids;
    for (const Sprint &s : sprints->value()) {
        ids << s.id;
    }
    // The active sprint comes first, then planned ones by rising number (4, 5), then completed
    // ones by falling number (2, 1).
    EXPECT_EQ(ids, QStringList({"sp-a3", "sp-p4", "sp-p5", "sp-c2", "sp-c1"}));
    ids.clear();
    for (const Release &r : releases->value()) {
        ids << r.id;
    }
    // Unreleased come by target date with the undated one last, then released with the latest
    // first (20 before 10), then archived. The names B, A, C of the first three show that the name
    // does not decide.
    EXPECT_EQ(ids, QStringList({"r-soon", "r-late", "r-none", "r-new", "r-old", "r-arch"}));
    ids.clear();
    for (const SavedFilter &f : filters->value()) {
        ids << f.id;
    }
    // Alpha stands before beta. f3 is private to Alice, f4 belongs to project p2 and f5 has no
    // owner, so none of them is listed.
    EXPECT_EQ(ids, QStringList({"f2", "f1"}));
    // f2 was stored with a NULL organisation, which reads as an empty string and does not keep it
    // out of the list.
    EXPECT_EQ(filters->value().front().orgId, "");
    EXPECT_EQ(filters->value().front().view->kind, WorkViewKind::board);
    EXPECT_EQ(filters->value().back().filter.text, "x");
    // Asking for a filter by its id does not get round the sharing rule: Alice's private one reads
    // as absent, her shared one is found.
    EXPECT_FALSE(hidden->value().has_value());
    EXPECT_TRUE(shared->value().has_value());
}

// A row another client wrote that does not read (a start or a target that is no date) hides
// only itself, and is back as soon as it is mended; one row watched alone reports it.
TEST_F(WorkDataTest, AnUnreadableRowHidesOnlyItselfUntilItIsMended) {
    // The bad row is the second sprint here and the first initiative below, so a reader that
    // stopped at the first failure would lose in-2.
    org.exec(QStringLiteral("INSERT INTO sprints (id, project_id, number, state, starts_on) VALUES "
                            "('sp-1', ?, 1, 'active', '2027-01-04'), ('sp-2', ?, 2, 'planned', 'next monday')"),
             {kProjectId, kProjectId});
    org.exec(QStringLiteral("INSERT INTO initiatives (id, org_id, number, name, target_date, rank) VALUES "
                            "('in-1', ?, 1, 'Launch', 'soon', 'a'), ('in-2', ?, 2, 'Polish', '2027-02-01', 'b')"),
             {test::kOrgId, test::kOrgId});
    const LocalPlanningRepository planning(org.db);
    const LocalInitiativeRepository initiatives(org.db);
    const auto sprints = planning.watchSprints(kProjectId);
    const auto one = planning.watchSprint(QStringLiteral("sp-2"));
    const auto goals = initiatives.watchInitiatives(test::kOrgId, false);
    const auto idsOf = [](const auto &list) {
        QStringList ids;
        for (const auto &r : list) ids << r.id;
        return ids;
    };
    // The single watch has no other row to fall back on, so the wait is for its error, while the
    // two lists are expected to give a value.
    ASSERT_TRUE(test::processUntil(
        [&] { return sprints->relay()->hasValue() && goals->relay()->hasValue() && one->relay()->error(); },
        kPatience));
    EXPECT_EQ(idsOf(sprints->value()), QStringList{"sp-1"});
    // The list reports how many rows it dropped through this count and leaves its error unset.
    EXPECT_EQ(sprints->unreadable(), 1);
    EXPECT_FALSE(sprints->relay()->error());
    EXPECT_EQ(idsOf(goals->value()), QStringList{"in-2"});

    org.exec(QStringLiteral("UPDATE sprints SET starts_on = '2027-01-18' WHERE id = 'sp-2'"));
    org.exec(QStringLiteral("UPDATE initiatives SET target_date = '2027-03-01' WHERE id = 'in-1'"));
    // The size of both lists and the value of the single watch are awaited together, since all
    // three have to recover without being opened again.
    ASSERT_TRUE(test::processUntil(
        [&] { return sprints->value().size() == 2 && goals->value().size() == 2 && one->value(); }, kPatience));
    EXPECT_EQ(sprints->unreadable(), 0);
    // in-1 returns to its place by rank, a before b, and is not appended at the end.
    EXPECT_EQ(idsOf(goals->value()), QStringList({"in-1", "in-2"}));
    EXPECT_FALSE(one->relay()->error());
}

}  // namespace
}  // namespace vantery::work
