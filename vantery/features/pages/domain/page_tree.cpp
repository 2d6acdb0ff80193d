/*
 * Turns a flat list of page summaries into one ordered forest per conversation and answers
 * structural questions about it. The constructor does all the shaping: it drops repeated ids,
 * resolves parents to list positions, cuts cycles, sorts siblings and builds the nested nodes; the
 * other methods only read the result. Most of the stored members hold positions in ordered_, so
 * that list must not change after construction. Two notions of parent live side by side: the
 * placed one, used for display, and the raw parentId links, which subtreeOf and nextPosition
 * follow.
 */
#include "vantery/features/pages/domain/page_tree.h"

#include <algorithm>
#include <functional>

namespace vantery::pages {

bool compareSiblings(const PageSummary &a, const PageSummary &b) {
    if (a.position != b.position) {
        return a.position < b.position;
    }
    if (a.createdAt && b.createdAt && *a.createdAt != *b.createdAt) {
        return *a.createdAt < *b.createdAt;
    }
    return a.title.written().toLower() < b.title.written().toLower();
}

PageForest::PageForest(const QList<PageSummary> &summaries) {
    index_.reserve(summaries.size());
    // Inserting a key that is already there replaces its value and leaves the hash's size as it
    // was, which is how a repeated id shows. Ids a, b, a give sizes 1, 2, 2, so the loop stops at
    // the third.
    bool repeated = false;
    for (qsizetype i = 0; i < summaries.size() && !repeated; ++i) {
        const qsizetype before = index_.size();
        index_.insert(summaries.at(i).id, i);
        repeated = index_.size() == before;
    }
    if (!repeated) {
        ordered_ = summaries;  // shared, not copied
    } else {
        // The positions gathered so far refer to summaries and would be wrong once repeats are
        // merged, so the index starts afresh. For a, b and a newer a, ordered_ becomes the newer a
        // at 0 and b at 1.
        index_.clear();
        ordered_.reserve(summaries.size());
        for (const PageSummary &s : summaries) {
            const auto found = index_.constFind(s.id);
            if (found != index_.cend()) {
                ordered_[*found] = s;
            } else {
                index_.insert(s.id, ordered_.size());
                ordered_.push_back(s);
            }
        }
    }
    const size_t n = size_t(ordered_.size());
    // Children by index, so building the nodes needs no lookups by id.
    std::vector<std::vector<qsizetype>> kids(n);
    std::vector<qsizetype> rootGroup;
    byParent_.reserve(ordered_.size());
    std::vector<qsizetype> parentOf(n, -1);
    for (qsizetype i = 0; i < ordered_.size(); ++i) {
        const PageSummary &s = ordered_.at(i);
        if (!s.parentId) continue;
        // Recorded before the parent is looked up, so a link to an absent page or to one in
        // another conversation is kept here too; subtreeOf walks these raw links.
        byParent_[*s.parentId].push_back(i);
        const auto parent = index_.constFind(*s.parentId);
        // A parent in another conversation is not used for placing: the page keeps -1 and becomes
        // a root of its own conversation.
        if (parent != index_.cend() && ordered_.at(*parent).conversationId == s.conversationId) parentOf[size_t(i)] = *parent;
    }
    // A page on a cycle of parent links (itself its own parent, or its parent's ancestor) no root
    // reaches: it is shown at the top level, with the pages under it.
    std::vector<char> state(n, 0);  // 0 not seen, 1 on the walk being made, 2 placed
    std::vector<qsizetype> walk;
    // Follows the parents from each page until the top or a page already seen. Meeting state 1
    // means this very walk has closed on itself; state 2 means it joined a chain settled earlier,
    // so each page is walked only once.
    for (size_t start = 0; start < n; ++start) {
        walk.clear();
        qsizetype at = qsizetype(start);
        while (at >= 0 && state[size_t(at)] == 0) {
            state[size_t(at)] = 1;
            walk.push_back(at);
            at = parentOf[size_t(at)];
        }
        if (at >= 0 && state[size_t(at)] == 1) {
            // Pages before the meeting point merely lead into the cycle and keep their parents.
            // With d under a, a under b and b under a, the walk is d, a, b and meets a again: a
            // and b become roots, d stays under a.
            for (auto it = std::find(walk.begin(), walk.end(), at); it != walk.end(); ++it) parentOf[size_t(*it)] = -1;
        }
        for (qsizetype w : walk) state[size_t(w)] = 2;
    }
    for (qsizetype i = 0; i < ordered_.size(); ++i) {
        if (parentOf[size_t(i)] >= 0) {
            kids[size_t(parentOf[size_t(i)])].push_back(i);
        } else {
            rootGroup.push_back(i);
        }
    }
    // compareSiblings with titles lower-cased once each, and only when a tie needs them.
    std::vector<QString> lowered(n);
    std::vector<char> isLowered(n, 0);
    // Returns a reference into lowered, which is sized up front and never grows, so the two
    // references held during one comparison stay valid.
    const auto lowerOf = [this, &lowered, &isLowered](qsizetype i) -> const QString & {
        if (!isLowered[size_t(i)]) {
            lowered[size_t(i)] = ordered_.at(i).title.written().toLower();
            isLowered[size_t(i)] = 1;
        }
        return lowered[size_t(i)];
    };
    // The same rules as compareSiblings, restated for positions: a change to one has to be made in
    // the other.
    const auto bySiblings = [this, &lowerOf](qsizetype a, qsizetype b) {
        const PageSummary &x = ordered_.at(a);
        const PageSummary &y = ordered_.at(b);
        if (x.position != y.position) {
            return x.position < y.position;
        }
        if (x.createdAt && y.createdAt && *x.createdAt != *y.createdAt) {
            return *x.createdAt < *y.createdAt;
        }
        const int titles = QString::compare(lowerOf(a), lowerOf(b));
        // Equal by every rule: the order given, as a stable sort keeps it.
        return titles != 0 ? titles < 0 : a < b;
    };
    for (std::vector<qsizetype> &group : kids) {
        if (group.size() > 1) {
            std::sort(group.begin(), group.end(), bySiblings);
        }
    }
    // One sort covers the roots of all conversations; splitting them by conversation below keeps
    // the sorted order within each.
    std::sort(rootGroup.begin(), rootGroup.end(), bySiblings);
    placedParent_ = std::move(parentOf);
    // Copied rather than moved, because build still reads kids below.
    placedKids_ = kids;
    std::vector<char> onPath(n, 0);
    for (qsizetype i : rootGroup) {
        roots_[ordered_.at(i).conversationId].push_back(build(i, kids, onPath));
    }
}

bool PageForest::hangsUnderParent(const PageSummary &s) const {
    const auto at = index_.constFind(s.id);
    return at != index_.cend() && placedParent_[size_t(*at)] >= 0;
}

// Copies the page and, by recursion, everything below it. onPath marks the pages between the root
// and this one, and a page met again on that path comes back without children, which ends the
// recursion.
PageNode PageForest::build(qsizetype i, const std::vector<std::vector<qsizetype>> &kids, std::vector<char> &onPath) const {
    PageNode node{ordered_.at(i), {}};
    if (onPath[size_t(i)]) {
        return node;  // a cycle in the parent links
    }
    onPath[size_t(i)] = 1;
    const std::vector<qsizetype> &children = kids[size_t(i)];
    node.children.reserve(qsizetype(children.size()));
    for (qsizetype c : children) {
        node.children.push_back(build(c, kids, onPath));
    }
    onPath[size_t(i)] = 0;
    return node;
}

// The pointer refers into ordered_, so it is good only while this forest lives unchanged; an
// unknown id gives null.
const PageSummary *PageForest::find(const QString &id) const {
    const auto found = index_.constFind(id);
    return found == index_.cend() ? nullptr : &ordered_.at(*found);
}

QList<PageNode> PageForest::rootsOf(const QString &conversationId) const { return roots_.value(conversationId); }

std::vector<PageRow> PageForest::visibleRows(const QString &conversationId, const QSet<QString> &expanded) const {
    std::vector<PageRow> rows;
    const auto roots = roots_.constFind(conversationId);
    if (roots == roots_.cend()) {
        return rows;
    }
    std::function<void(const PageNode &, int)> walk = [&](const PageNode &node, int depth) {
        rows.push_back(PageRow{&node, depth});
        // The page's own row is already in the list, so a collapsed page shows without its
        // children, and an expanded page below a collapsed one does not show at all.
        if (expanded.contains(node.summary.id)) {
            for (const PageNode &child : node.children) {
                walk(child, depth + 1);
            }
        }
    };
    for (const PageNode &root : *roots) {
        walk(root, 0);
    }
    return rows;
}

QList<PageSummary> PageForest::childrenOf(const QString &id) const {
    QList<PageSummary> out;
    const auto at = index_.constFind(id);
    if (at == index_.cend()) {
        return out;
    }
    for (qsizetype i : placedKids_[size_t(*at)]) {
        out.push_back(ordered_.at(i));
    }
    return out;
}

// The page itself is part of the result.
QList<PageSummary> PageForest::siblingsOf(const QString &id) const {
    const PageSummary *page = find(id);
    if (!page) {
        return {};
    }
    if (hangsUnderParent(*page)) {
        // find has succeeded, so index_.value gives the page's real position and not its default
        // of 0.
        return childrenOf(ordered_.at(placedParent_[size_t(index_.value(id))]).id);
    }
    QList<PageSummary> out;
    for (const PageNode &root : roots_.value(page->conversationId)) {
        out.push_back(root.summary);
    }
    return out;
}

QList<PageSummary> PageForest::ancestorsOf(const QString &id) const {
    QList<PageSummary> out;
    const auto at = index_.constFind(id);
    if (at == index_.cend()) {
        return out;
    }
    // The placed parents hold no cycle: the constructor cut every one.
    for (qsizetype parent = placedParent_[size_t(*at)]; parent >= 0; parent = placedParent_[size_t(parent)]) {
        // The climb meets the nearest ancestor first, so prepending puts the root at the front.
        out.prepend(ordered_.at(parent));
    }
    return out;
}

// The result holds the id itself, even an unknown one. Raw links may form cycles; the check
// against out is what ends the walk.
QSet<QString> PageForest::subtreeOf(const QString &id) const {
    QSet<QString> out{id};
    // Breadth first over the parent links: the same set as repeated passes, in one walk.
    const QHash<QString, QList<qsizetype>> &byParent = byParent_;
    QList<QString> queue{id};
    while (!queue.isEmpty()) {
        const QString next = queue.takeFirst();
        for (qsizetype i : byParent.value(next)) {
            const QString &child = ordered_.at(i).id;
            if (!out.contains(child)) {
                out.insert(child);
                queue.push_back(child);
            }
        }
    }
    return out;
}

QList<MoveTarget> PageForest::moveTargets(const QString &id) const {
    const PageSummary *page = find(id);
    if (!page) {
        return {};
    }
    // The top level comes first at depth 0, so root pages are listed at depth 1.
    QList<MoveTarget> out{MoveTarget{0, std::nullopt}};
    const QSet<QString> subtree = subtreeOf(id);
    std::function<void(const PageNode &, int)> walk = [&](const PageNode &node, int depth) {
        // Returning here prunes the whole branch, so a page is not offered itself or its
        // descendants as a new parent.
        if (subtree.contains(node.summary.id)) {
            return;
        }
        out.push_back(MoveTarget{depth, node.summary});
        for (const PageNode &child : node.children) {
            walk(child, depth + 1);
        }
    };
    for (const PageNode &root : roots_.value(page->conversationId)) {
        walk(root, 1);
    }
    return out;
}

// Compares raw parentId values, so pages naming an absent parent still form a group. Positions 3
// and 7 give 8; an empty group gives 0.
qint64 PageForest::nextPosition(const QString &conversationId, const std::optional<QString> &parentId) const {
    std::optional<qint64> largest;
    for (const PageSummary &s : ordered_) {
        if (s.conversationId == conversationId && s.parentId == parentId) {
            largest = largest ? std::max(*largest, s.position) : s.position;
        }
    }
    return largest ? *largest + 1 : 0;
}

// The first page flagged as home in list order wins; without one it is the first root in sibling
// order, and none for a conversation without pages.
std::optional<PageSummary> PageForest::homeOf(const QString &conversationId) const {
    for (const PageSummary &s : ordered_) {
        if (s.conversationId == conversationId && s.isHome) {
            return s;
        }
    }
    const auto roots = roots_.constFind(conversationId);
    if (roots == roots_.cend() || roots->isEmpty()) {
        return std::nullopt;
    }
    return roots->first().summary;
}

}  // namespace vantery::pages
