/*
 * Checks how stored layouts are read and how WorkViewState moves from one state to the next, using
 * fixed JSON and hand-built keys. The state tests start from WorkViewState::initial for an
 * organisation-wide or a project key and compare what a transition returns, so the key decides
 * much of the expected result.
 */
#include "vantery/core/models/work/work_view.h"

#include <gtest/gtest.h>

namespace vantery::work {
namespace {

TEST(WorkViewSpecJson, ReadsTolerantlyAndWritesOnlyWhatIsSet) {
    // Json built from a literal holds a JSON string, not a parsed object, so this takes the text
    // path of fromStored. The dump compared below fixes the key order as well as the absence of
    // unset members.
    const auto noSort = WorkViewSpec::fromStored(Json(R"({"kind": "board"})"));
    ASSERT_TRUE(noSort);
    EXPECT_EQ(noSort->sort, WorkSort::rank());
    EXPECT_EQ(noSort->toJson().dump(), R"({"kind":"board","sort":[{"field":"rank","dir":"asc"}]})");

    // The sort is a non-empty array whose numbers are skipped, so no keys are left instead of the
    // rank fallback; isRankSort still counts that as rank order.
    const WorkViewSpec numbers = WorkViewSpec::fromJson(Json::parse(R"({"kind": "nope", "sort": [1, 2]})"));
    EXPECT_EQ(numbers.kind, WorkViewKind::list);
    EXPECT_TRUE(numbers.sort.keys.isEmpty());
    EXPECT_TRUE(isRankSort(numbers.sort));

    // The direction is matched by case: "DESC" and a missing dir both read as ascending.
    const WorkSort dirs = WorkSort::fromJson(Json::parse(R"([{"field": "title", "dir": "DESC"}, {"field": "number"},
                                                              {"field": "due_date", "dir": "desc"}])"));
    EXPECT_EQ(dirs.keys, (QList<WorkSortKey>{{"title", false}, {"number", false}, {"due_date", true}}));
    EXPECT_THROW(WorkViewSpec::fromJson(Json::parse(R"({"group_by": 3})")), WorkFormatException);
    EXPECT_FALSE(WorkViewSpec::fromStored(Json("[]")));
}

TEST(WorkViewState, InitialStatesTextAndKinds) {
    const WorkViewKey org{std::nullopt, WorkViewKind::table, std::nullopt};
    const WorkViewState start = WorkViewState::initial(org);
    EXPECT_EQ(start.layout.kind, WorkViewKind::list);
    EXPECT_EQ(start.layout.sort.keys, (QList<WorkSortKey>{{"updated_at", true}}));
    EXPECT_EQ(WorkViewState::initial({QStringLiteral("p"), WorkViewKind::list, std::nullopt}).layout.groupBy,
              QStringLiteral("status"));

    EXPECT_EQ(start.withText(QStringLiteral("   ")), start);
    const WorkViewState typed = start.withText(QStringLiteral("  login "));
    EXPECT_EQ(typed.filter.text, QStringLiteral("login"));
    EXPECT_FALSE(typed.withText(QString()).filter.text);

    // The organisation-wide key takes the table kind but ignores board, while a project key keeps
    // the kind it was made for.
    EXPECT_EQ(start.withKind(org, WorkViewKind::table).layout.kind, WorkViewKind::table);
    EXPECT_EQ(start.withKind(org, WorkViewKind::board), start);
    const WorkViewKey board{QStringLiteral("p"), WorkViewKind::board, std::nullopt};
    EXPECT_EQ(WorkViewState::initial(board).withKind(board, WorkViewKind::table).layout.kind, WorkViewKind::board);
    EXPECT_EQ(board.toString(), QStringLiteral("WorkViewKey(p, board)"));
}

TEST(WorkViewState, ApplyingSavedViews) {
    WorkViewSpec savedSpec{WorkViewKind::board, {}, QStringLiteral("assignee"), QStringLiteral("priority"),
                           WorkSort::rank()};
    SavedWorkView saved{QStringLiteral("v1"), WorkFilter{}, savedSpec};
    saved.filter.projects = {QStringLiteral("p")};

    const WorkViewKey org{std::nullopt, WorkViewKind::list, std::nullopt};
    const WorkViewState search = WorkViewState::initial(org).applied(org, saved);
    EXPECT_EQ(search.layout.kind, WorkViewKind::list);                                  // a board layout is not taken
    EXPECT_EQ(search.layout.sort, WorkViewState::initial(org).layout.sort);               // nor a rank sort
    EXPECT_FALSE(search.layout.groupBy);
    EXPECT_EQ(search.savedViewId, QStringLiteral("v1"));

    const WorkViewKey board{QStringLiteral("p"), WorkViewKind::board, std::nullopt};
    // A table layout sorted by title is applied to a board key: grouping, swimlane and sort come
    // over, but the kind stays board.
    saved.layout->kind = WorkViewKind::table;
    saved.layout->sort = WorkSort{{{QStringLiteral("title"), true}}};
    const WorkViewState onBoard = WorkViewState::initial(board).applied(board, saved);
    EXPECT_EQ(onBoard.layout.kind, WorkViewKind::board);
    EXPECT_EQ(onBoard.layout.groupBy, QStringLiteral("assignee"));
    EXPECT_EQ(onBoard.layout.swimlane, QStringLiteral("priority"));
    EXPECT_EQ(onBoard.layout.sort, saved.layout->sort);
    EXPECT_EQ(onBoard.filter, saved.filter);
}

}  // namespace
}  // namespace vantery::work
