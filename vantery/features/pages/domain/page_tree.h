#pragma once

// One tree of pages per channel, rebuilt from the organisation's page list on every change;
// answers every structural question the screens ask. No I/O.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <optional>
#include <vector>

#include "vantery/features/pages/domain/page_models.h"

namespace vantery::pages {

// Position, then creation time when both have one, then lower-cased titles in code-unit order.
bool compareSiblings(const PageSummary &a, const PageSummary &b);

struct PageNode {
    PageSummary summary;
    QList<PageNode> children;
};

// A row of the drawn tree (not the local database's row of the same name).
struct PageRow {
    const PageNode *node = nullptr;
    int depth = 0;
    bool hasChildren() const { return node && !node->children.isEmpty(); }
};

struct MoveTarget {
    int depth = 0;
    std::optional<PageSummary> parent;  // none: top level
};

class PageForest {
public:
    PageForest() = default;
    // A later summary with the same id replaces the earlier one in its place.
    explicit PageForest(const QList<PageSummary> &summaries);

    // In the order given.
    const QList<PageSummary> &summaries() const { return ordered_; }
    const PageSummary *find(const QString &id) const;
    QList<PageNode> rootsOf(const QString &conversationId) const;
    // Depth first; descends only into expanded pages. The rows point into this forest.
    std::vector<PageRow> visibleRows(const QString &conversationId, const QSet<QString> &expanded) const;
    // The pages under it as the tree places them: a page on a cycle of parent links sits at the
    // top level, so it is neither its own subpage nor its ancestor's.
    QList<PageSummary> childrenOf(const QString &id) const;
    QList<PageSummary> siblingsOf(const QString &id) const;
    // The root first, the page itself left out, as the tree places it.
    QList<PageSummary> ancestorsOf(const QString &id) const;
    QSet<QString> subtreeOf(const QString &id) const;
    QList<MoveTarget> moveTargets(const QString &id) const;
    qint64 nextPosition(const QString &conversationId, const std::optional<QString> &parentId) const;
    std::optional<PageSummary> homeOf(const QString &conversationId) const;

private:
    bool hangsUnderParent(const PageSummary &s) const;
    PageNode build(qsizetype i, const std::vector<std::vector<qsizetype>> &kids, std::vector<char> &onPath) const;

    QList<PageSummary> ordered_;
    QHash<QString, qsizetype> index_;
    QHash<QString, QList<qsizetype>> byParent_;    // every page naming a parent, in list order
    std::vector<qsizetype> placedParent_;          // the parent the tree places each page under, -1 at the top
    std::vector<std::vector<qsizetype>> placedKids_;  // the pages the tree places under each, in sibling order
    QHash<QString, QList<PageNode>> roots_;
};

}  // namespace vantery::pages
