#pragma once

// Three-way merge of a page edit: decides whether an edit made on an older version can be
// combined with the version now stored. Titles compare trimmed; the body is one whole value.

#include <QtCore/QString>
#include <functional>
#include <variant>

namespace vantery::pages {

struct PageEdit {
    QString title;
    QString body;
    friend bool operator==(const PageEdit &, const PageEdit &) = default;
};

struct MergeClean {
    PageEdit edit;
    friend bool operator==(const MergeClean &, const MergeClean &) = default;
};

struct MergeConflict {
    bool titleConflict = false;
    bool bodyConflict = false;
    friend bool operator==(const MergeConflict &, const MergeConflict &) = default;
};

using MergeResult = std::variant<MergeClean, MergeConflict>;

// Mine unchanged: theirs; theirs unchanged or equal to mine: mine; else onConflict and mine.
template <class T>
T pick(const T &base, const T &mine, const T &theirs, const std::function<void()> &onConflict) {
    if (mine == base) {
        return theirs;
    }
    if (theirs == base || theirs == mine) {
        return mine;
    }
    onConflict();
    return mine;
}

MergeResult mergePageEdit(const PageEdit &base, const PageEdit &mine, const PageEdit &theirs);

}  // namespace vantery::pages
