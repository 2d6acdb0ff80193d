/*
 * Merges title and body independently with `pick`, and reports a conflict if either one clashes.
 */
#include "vantery/core/models/pages/page_merge.h"

namespace vantery::pages {

MergeResult mergePageEdit(const PageEdit &base, const PageEdit &mine, const PageEdit &theirs) {
    MergeConflict conflict;
    // Trimmed titles go in, so a clean result carries a trimmed title. Both picks run before the
    // check, so one conflict can flag both values.
    const QString title = pick(base.title.trimmed(), mine.title.trimmed(), theirs.title.trimmed(),
                               [&conflict] { conflict.titleConflict = true; });
    const QString body = pick(base.body, mine.body, theirs.body, [&conflict] { conflict.bodyConflict = true; });
    if (conflict.titleConflict || conflict.bodyConflict) {
        return conflict;
    }
    return MergeClean{PageEdit{title, body}};
}

}  // namespace vantery::pages
