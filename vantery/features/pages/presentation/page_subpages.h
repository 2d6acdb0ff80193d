#pragma once

// How many subpages a page has, and a list to jump to one: a popup menu on wide windows,
// else a sheet with each subpage's own child count. Key "page-subpages".

#include <QtWidgets/QToolButton>
#include <functional>

#include "vantery/features/pages/domain/page_models.h"

class QMenu;

namespace vantery::pages {

class PageSubpagesButton final : public QToolButton {
    Q_OBJECT
public:
    PageSubpagesButton(QList<PageSummary> subpages, std::function<void(PageSummary)> onOpen,
                       std::function<int(const PageSummary &)> childCount, QWidget *parent = nullptr);
    // The list as it opens for a window of `windowWidth` (not shown).
    QMenu *buildList(double windowWidth);
    void showList();

private:
    QList<PageSummary> subpages_;
    std::function<void(PageSummary)> onOpen_;
    std::function<int(const PageSummary &)> childCount_;
};

}  // namespace vantery::pages
