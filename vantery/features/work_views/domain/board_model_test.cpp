/*
 * Checks the board functions against one small hand-built configuration with two workflows and
 * four columns. The helpers build items and statuses from plain strings and reduce models to lists
 * of ids, so that an expectation shows order as well as content. Most cases build a model first
 * and then read its lanes, or pass its columns on to the move and create functions. The
 * done-window cases pass a fixed time instead of reading the clock.
 */
#include "vantery/features/work_views/domain/board_model.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>
#include <gtest/gtest.h>

using namespace vantery::work;

namespace {

// The trailing Z in the strings makes Qt parse them as UTC, so the results don't depend on the
// machine's time zone. Milliseconds times 1000 give the microseconds of WorkTime.
WorkTime at(const char *iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toMSecsSinceEpoch() * 1000;
}

WorkflowStatus status(const char *id, const char *workflow, const char *column, WorkStatusCategory category,
                      int position) {
    WorkflowStatus s;
    s.id = QString::fromLatin1(id);
    s.workflowId = QString::fromLatin1(workflow);
    s.name = s.id;
    s.category = category;
    // An empty column string leaves the column unset, which is how "hidden" stays off the board.
    if (*column) s.boardColumnId = QString::fromLatin1(column);
    s.position = position;
    return s;
}

// Two workflows: "w" for tasks and epics (todo, doing, review + qa in one column, done), "b"
// for bugs whose only status sits in the "doing" column.
ProjectConfig config() {
    // Returns a fresh copy each time, so a test can change its configuration without touching the
    // others.
    ProjectConfig c;
    c.projectId = QStringLiteral("p");
    WorkItemType task, epic, bug;
    task.id = QStringLiteral("task");
    epic.id = QStringLiteral("epic");
    epic.level = WorkItemLevel::epic;
    bug.id = QStringLiteral("bug");
    c.types = {task, epic, bug};
    // The type-to-workflow link lives here and not in the item type: tasks and epics follow "w",
    // bugs follow "b".
    c.projectTypes = {ProjectType{"task", "w", 0, {}, "p"}, ProjectType{"epic", "w", 1, {}, "p"},
                      ProjectType{"bug", "b", 2, {}, "p"}};
    Workflow w, b;
    w.id = QStringLiteral("w");
    b.id = QStringLiteral("b");
    c.workflows = {w, b};
    // The order matters to the tests: "doing" stands before "bugdoing" in c2 and "review" before
    // "qa" in c3, and several expectations depend on which comes first.
    c.statuses = {status("todo", "w", "c1", WorkStatusCategory::notStarted, 0),
                  status("doing", "w", "c2", WorkStatusCategory::started, 1),
                  status("review", "w", "c3", WorkStatusCategory::started, 2),
                  status("qa", "w", "c3", WorkStatusCategory::started, 3),
                  status("done", "w", "c4", WorkStatusCategory::done, 4),
                  status("hidden", "w", "", WorkStatusCategory::notStarted, 5),
                  status("bugdoing", "b", "c2", WorkStatusCategory::started, 6)};
    c.statuses[0].isInitial = true;
    for (int i = 0; i < 4; ++i) {
        BoardColumn col;
        // The ids c1 to c4 must match the column strings given to the statuses above.
        col.id = QStringLiteral("c%1").arg(i + 1);
        col.position = i;
        c.boardColumns.append(col);
    }
    return c;
}

// Leaves the status category, priority, parent and times at their defaults; a test that needs them
// sets them itself.
WorkItemSummary item(const char *id, const char *statusId, const char *type = "task") {
    WorkItemSummary i;
    i.id = QString::fromLatin1(id);
    i.statusId = QString::fromLatin1(statusId);
    i.typeId = QString::fromLatin1(type);
    return i;
}

// A lane id is the swimlane and the value joined by a colon, so the single lane of a board without
// swimlanes reads ":".
QStringList laneIds(const BoardModel &m) {
    QStringList out;
    for (const BoardLane &l : m.lanes) out << l.id();
    return out;
}

QStringList ids(const QList<WorkItemSummary> &items) {
    QStringList out;
    for (const WorkItemSummary &i : items) out << i.id;
    return out;
}

}  // namespace

// "b" is in qa and "d" in review, yet "b" comes first in their shared cell because it comes first
// in the input. "c" has a status without a column and "e" a status that doesn't exist, which makes
// two off the board.
TEST(BoardModel, SplitsItemsIntoColumnsAndCountsTheOnesOffTheBoard) {
    const QList<WorkItemSummary> items{item("a", "todo"), item("b", "qa"), item("c", "hidden"), item("d", "review"),
                                       item("e", "gone")};
    const BoardModel m = buildBoardModel(items, config(), {}, std::nullopt, {}, std::nullopt);
    ASSERT_EQ(m.columns.size(), 4);
    EXPECT_EQ(m.columns[2].statuses.size(), 2);
    EXPECT_EQ(laneIds(m), QStringList{":"});
    EXPECT_EQ(ids(m.lanes[0].cells[2]), (QStringList{"b", "d"}));  // the given order
    EXPECT_EQ(m.offBoardCount, 2);
    EXPECT_EQ(m.columnCounts.value("c3"), 2);
    EXPECT_EQ(m.columnCounts.value("c2"), 0);
    EXPECT_EQ(ids(m.ordered()), (QStringList{"a", "b", "d"}));

    // A swimlane and no items still shows the columns in one lane.
    const BoardModel empty = buildBoardModel({}, config(), {}, std::nullopt, {}, QStringLiteral("assignee"));
    EXPECT_EQ(laneIds(empty), QStringList{":"});
    EXPECT_EQ(empty.lanes[0].cells.size(), 4);
    // With no columns at all the build still has to return a model, although no item can be
    // placed.
    ProjectConfig noColumns = config();
    noColumns.boardColumns.clear();
    EXPECT_TRUE(buildBoardModel(items, noColumns, {}, std::nullopt, {}, std::nullopt).columns.isEmpty());
}

// The input order differs from the expected order in both halves, so a build that kept first-seen
// order would fail.
TEST(BoardModel, LaneOrderOfEachSwimlane) {
    auto withAssignee = [](const char *id, const char *user) {
        WorkItemSummary i = item(id, "todo");
        if (*user) i.assigneeId = QString::fromLatin1(user);
        return i;
    };
    const QList<WorkItemSummary> people{withAssignee("a", "u3"), withAssignee("b", ""), withAssignee("c", "u2"),
                                        withAssignee("d", "me"), withAssignee("e", "u4"), withAssignee("f", "u1")};
    // "Ada" and "ada" are equal without case, so u2 comes before u3 by id. u4 is missing here,
    // gets an empty name and is sorted by its id, after "bea".
    const QHash<QString, QString> names{{"u1", "bea"}, {"u2", "Ada"}, {"u3", "ada"}, {"me", "Zed"}};
    const BoardModel byPerson = buildBoardModel(people, config(), {}, QStringLiteral("me"),
                                                [&](const QString &id) { return names.value(id); },
                                                QStringLiteral("assignee"));
    // Me first; names case-insensitively, ties by id; no known name sorts by id; unassigned last.
    EXPECT_EQ(laneIds(byPerson), (QStringList{"assignee:me", "assignee:u2", "assignee:u3", "assignee:u1",
                                              "assignee:u4", "assignee:"}));

    // "b" keeps the default priority and lands in the "none" lane, which is an ordinary lane with
    // a value, not one for items without a value.
    QList<WorkItemSummary> prioritised{item("a", "todo"), item("b", "todo"), item("c", "todo")};
    prioritised[0].priority = WorkPriority::low;
    prioritised[2].priority = WorkPriority::urgent;
    const BoardModel byPriority =
        buildBoardModel(prioritised, config(), {}, std::nullopt, {}, QStringLiteral("priority"));
    EXPECT_EQ(laneIds(byPriority), (QStringList{"priority:urgent", "priority:low", "priority:none"}));
}

// The epics are passed as e2, e1 while the items start with e1, which shows that lanes follow the
// epics list. e2 isn't among the items at all and still gets a lane through "via".
TEST(BoardModel, EpicLanesHoldChildrenAndGrandchildren) {
    WorkItemSummary e1 = item("e1", "doing", "epic"), e2 = item("e2", "todo", "epic");
    WorkItemSummary child = item("child", "todo"), grand = item("grand", "review"), orphan = item("orphan", "todo");
    WorkItemSummary loose = item("loose", "done"), hiddenParent = item("hp", "hidden");
    child.parentId = QStringLiteral("e1");
    grand.parentId = QStringLiteral("child");
    hiddenParent.parentId = QStringLiteral("e2");
    WorkItemSummary viaHidden = item("via", "todo");
    viaHidden.parentId = QStringLiteral("hp");  // the parent is off the board but handed over
    orphan.parentId = QStringLiteral("missing");  // a grandchild whose parent is not there
    const BoardModel m = buildBoardModel({e1, child, grand, orphan, loose, hiddenParent, viaHidden}, config(),
                                         {e2, e1}, std::nullopt, {}, QStringLiteral("epic"));
    EXPECT_EQ(laneIds(m), (QStringList{"epic:e2", "epic:e1", "epic:"}));
    EXPECT_EQ(ids(m.lanes[1].cells[0]) + ids(m.lanes[1].cells[1]) + ids(m.lanes[1].cells[2]),
              (QStringList{"child", "e1", "grand"}));
    EXPECT_EQ(ids(m.lanes[0].cells[0]), QStringList{"via"});
    EXPECT_EQ(ids(m.lanes[2].cells[0]) + ids(m.lanes[2].cells[3]), (QStringList{"orphan", "loose"}));
    // Only "hp" is off the board. It has no card, yet it carried "via" to e2 above.
    EXPECT_EQ(m.offBoardCount, 1);
}

// Covers two different limits: boardClosedSince works in whole UTC days, boardShowsClosed to the
// microsecond.
TEST(BoardModel, DoneWindowInWholeUtcDaysAndExactly) {
    Project p;
    // The expected date is 15 days back: the default window of 14 days plus one.
    EXPECT_EQ(boardClosedSince(p, at("2024-05-20T10:00:00Z")), at("2024-05-05T00:00:00Z"));
    // Crosses the end of a leap February: 15 days before 2 March 2024 is 16 February. One second
    // before midnight still counts as the same day.
    EXPECT_EQ(boardClosedSince(p, at("2024-03-02T23:59:59Z")), at("2024-02-16T00:00:00Z"));
    p.boardDoneDays = 0;
    // A window of zero days still reaches back to the midnight that began yesterday, here across
    // the turn of the year.
    EXPECT_EQ(boardClosedSince(p, at("2024-01-01T08:00:00Z")), at("2023-12-31T00:00:00Z"));

    Project fortnight;
    const WorkTime now = at("2024-05-20T10:00:00Z");
    WorkItemSummary done = item("d", "done");
    done.statusCategory = WorkStatusCategory::done;
    // Exactly on the limit, so the item still shows. The next step moves it one microsecond
    // earlier, and it disappears.
    done.completedAt = now - 14LL * 24 * 3600 * 1000000;
    EXPECT_TRUE(boardShowsClosed(done, fortnight, now));
    done.completedAt = *done.completedAt - 1;
    EXPECT_FALSE(boardShowsClosed(done, fortnight, now));
    // Canceled and updated times stand in; without any the item stays; open items always do.
    done.completedAt.reset();
    done.canceledAt = now;
    EXPECT_TRUE(boardShowsClosed(done, fortnight, now));
    done.canceledAt.reset();
    EXPECT_TRUE(boardShowsClosed(done, fortnight, now));
    done.updatedAt = at("2024-01-01T00:00:00Z");
    EXPECT_FALSE(boardShowsClosed(done, fortnight, now));
    WorkItemSummary open = item("o", "todo");
    // An old completion time on an open item is ignored, since the status category decides whether
    // it counts as closed.
    open.completedAt = at("2020-01-01T00:00:00Z");
    EXPECT_TRUE(boardShowsClosed(open, fortnight, now));
}

TEST(BoardModel, MovesOfferOnlyStatusesOfTheItemsWorkflow) {
    ProjectConfig c = config();
    const BoardModel m = buildBoardModel({}, c, {}, std::nullopt, {}, std::nullopt);
    const WorkItemSummary task = item("t", "todo");
    const WorkItemSummary bug = item("b", "bugdoing", "bug");
    // needsConnection stands here for a move that was not refused, so an unexpected success shows
    // up as a wrong code instead of an exception from std::get.
    auto code = [](const BoardMove &move) {
        return std::holds_alternative<BoardMoveRefused>(move) ? std::get<BoardMoveRefused>(move).error.code()
                                                              : WorkErrorCode::needsConnection;
    };
    auto options = [](const BoardMove &move) {
        QStringList out;
        if (const auto *o = std::get_if<BoardMoveOptions>(&move))
            for (const StatusOption &s : o->options) out << s.status.id;
        return out;
    };
    // c2 also holds "bugdoing", which must not be offered to a task because it belongs to the
    // other workflow.
    EXPECT_EQ(options(boardMoveTo(task, m.columns[1], c, false, false, std::nullopt)), QStringList{"doing"});
    EXPECT_EQ(options(boardMoveTo(task, m.columns[2], c, false, false, std::nullopt)),
              (QStringList{"review", "qa"}));
    // A guest is refused first, even where nothing of its workflow is.
    EXPECT_EQ(code(boardMoveTo(bug, m.columns[0], c, true, false, std::nullopt)), WorkErrorCode::guestField);
    EXPECT_EQ(code(boardMoveTo(bug, m.columns[0], c, false, false, std::nullopt)),
              WorkErrorCode::transitionNotAllowed);
    // Its own column offers nothing new.
    EXPECT_EQ(code(boardMoveTo(bug, m.columns[1], c, false, false, std::nullopt)),
              WorkErrorCode::transitionNotAllowed);
    // A restricted workflow: the refusal of the first candidate is the answer; admins-only
    // transitions are refused to others.
    c.workflows[0].restrictTransitions = true;
    // The only transition in the list leads to qa and is for admins, so review has none leading to
    // it.
    WorkflowTransition toQa;
    toQa.workflowId = QStringLiteral("w");
    toQa.toStatusId = QStringLiteral("qa");
    toQa.adminsOnly = true;
    c.transitions = {toQa};
    const BoardModel restricted = buildBoardModel({}, c, {}, std::nullopt, {}, std::nullopt);
    // Both candidates are refused. Review comes first in the column, so its plain refusal is
    // reported and not the admins-only one of qa.
    EXPECT_EQ(code(boardMoveTo(task, restricted.columns[2], c, false, false, std::nullopt)),
              WorkErrorCode::transitionNotAllowed);
    // For an admin review is still refused, but qa passes, and one allowed status is enough to
    // offer the move.
    EXPECT_EQ(options(boardMoveTo(task, restricted.columns[2], c, false, true, std::nullopt)), QStringList{"qa"});
}

TEST(BoardModel, CreateStatusFollowsTheDefaultTypesWorkflow) {
    const ProjectConfig c = config();
    const BoardModel m = buildBoardModel({}, c, {}, std::nullopt, {}, std::nullopt);
    EXPECT_EQ(boardCreateStatus(m.columns[1], c, QStringLiteral("bug"))->id, "bugdoing");
    EXPECT_EQ(boardCreateStatus(m.columns[1], c, QStringLiteral("task"))->id, "doing");
    EXPECT_EQ(boardCreateStatus(m.columns[1], c, std::nullopt)->id, "doing");
    EXPECT_EQ(boardCreateStatus(m.columns[0], c, QStringLiteral("bug"))->id, "todo");
    BoardColumnModel none;
    EXPECT_FALSE(boardCreateStatus(none, c, std::nullopt));
    EXPECT_EQ(boardEpicTypeIds(c), QSet<QString>{"epic"});
}
