/*
 * Checks the patch map through its dumped text, so key order and number form are compared along
 * with the values.
 */
#include "vantery/core/models/work/work_patch.h"

#include <gtest/gtest.h>

namespace vantery::work {
namespace {

TEST(WorkPatch, SettersGiveThePatchMapInTheOrderSet) {
    // The chain returns a reference to the temporary, so the patch is copied into a value here; a
    // reference bound to it would dangle after the statement.
    const WorkPatch due = WorkPatch()
                              .dueDate(WorkDate::parse(QStringLiteral("2025-03-09")))
                              .priority(WorkPriority::high)
                              .estimate(3.0);
    EXPECT_EQ(due.fields().dump(), R"({"due_date":"2025-03-09","priority":"high","estimate":3})");
    const WorkPatch cleared = WorkPatch()
                                  .assignee(std::nullopt)
                                  .estimate(2.5)
                                  .labels({QStringLiteral("l1"), QStringLiteral("l2")})
                                  .custom(QStringLiteral("f1"), Json(4.0))
                                  .custom(QStringLiteral("f2"), Json())
                                  .startDate(std::nullopt)
                                  .title(QStringLiteral("A"))
                                  .title(QStringLiteral("B"));
    // The second title replaces the first, both custom fields share one object, and cleared
    // columns appear as null.
    EXPECT_EQ(cleared.fields().dump(),
              R"({"assignee_id":null,"estimate":2.5,"label_ids":["l1","l2"],"custom":{"f1":4,"f2":null},)"
              R"("start_date":null,"title":"B"})");
    EXPECT_TRUE(WorkPatch().isEmpty());
}

}  // namespace
}  // namespace vantery::work
