#pragma once

// The docs linked to an item: each opens its page, an editor unlinks one, links an existing
// page (the project's channel's first) or creates one in the channel and links it. Online only.

#include <QCoroTask>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/work/work_satellites.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/pages/domain/page_models.h"
#include "vantery/features/work_item/application/item_actions.h"

namespace vantery::pages {
class PageTreeController;
}

namespace vantery::work {

class ItemSectionFrame;
template <class T>
class WorkRowsWatch;

// The pages a doc link may add: not yet linked, the channel's own first, then by title.
QList<pages::PageSummary> linkableDocs(const QList<pages::PageSummary> &pages, const QSet<QString> &linked,
                                       const QString &channelId);
// The picker's filter: the trimmed, lower-cased text inside the lower-cased title.
QList<pages::PageSummary> filterDocs(const QList<pages::PageSummary> &pages, const QString &text);

class ItemDocsSection final : public QWidget {
    Q_OBJECT
public:
    ItemDocsSection(ProviderContainer &container, QString itemId, QWidget *parent = nullptr);
    ~ItemDocsSection() override;
    void setContext(const std::optional<ItemSectionContext> &context);
    QCoro::Task<void> linkDoc();
    QCoro::Task<void> newDoc();
    QCoro::Task<void> unlinkDoc(QString pageId);

private:
    void rebuild();
    bool offline() const;
    std::optional<pages::PageSummary> summaryOf(const QString &pageId) const;

    ProviderContainer &_container;
    QString _itemId;
    std::optional<ItemSectionContext> _context;
    std::unique_ptr<WorkRowsWatch<WorkItemPage>> _watch;
    QList<WorkItemPage> _docs;
    std::shared_ptr<pages::PageTreeController> _tree;
    ItemSectionFrame *_frame = nullptr;
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery::work
