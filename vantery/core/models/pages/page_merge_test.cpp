/*
 * Runs a table of three-way merges and compares each whole result, so a clean merge must carry the
 * right values and a conflict must flag the right fields.
 */
#include <gtest/gtest.h>

#include "vantery/core/models/pages/page_merge.h"

namespace vantery::pages {
namespace {

TEST(PageMerge, ChoosesPerValueAndFlagsEachConflict) {
    struct Case {
        const char *name;
        PageEdit base, mine, theirs;
        MergeResult expected;
    };
    // In the first row " T " trims to the base title, so mine counts as unchanged and "U" wins.
    // Bodies are not trimmed: "m" against "m " is a conflict.
    const Case cases[] = {
        {"spaces around my title are no change", {"T", "b"}, {" T ", "b"}, {"U", "b"}, MergeClean{{"U", "b"}}},
        {"only mine changed the body", {"T", "b"}, {"T", "m"}, {"T", "b"}, MergeClean{{"T", "m"}}},
        {"only theirs changed the body", {"T", "b"}, {"T", "b"}, {"T", "t"}, MergeClean{{"T", "t"}}},
        {"same change on both sides", {"T", "b"}, {"T", "x"}, {"T", "x"}, MergeClean{{"T", "x"}}},
        {"different bodies", {"T", "b"}, {"T", "m"}, {"T", "t"}, MergeConflict{false, true}},
        {"trailing space is a different body", {"T", "b"}, {"T", "m"}, {"T", "m "}, MergeConflict{false, true}},
        {"both titles changed", {"T", "b"}, {"A", "b"}, {"B", "b"}, MergeConflict{true, false}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mergePageEdit(c.base, c.mine, c.theirs), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace vantery::pages
