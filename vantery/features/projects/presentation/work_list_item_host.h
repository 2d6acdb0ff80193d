#pragma once

// The List tab's own item host. Inside another host (the shell's) it hands every open on to that
// one, naming the list as where it came from: the card steps through the list's rows and the
// list's selection follows the card. With no host around it, the tab shows the card over itself.

#include <QtCore/QPointer>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work/application/item_opener.h"

namespace vantery::work {
class ItemCardHost;
}

namespace vantery::projects {

class WorkListItemHost final : public work::ItemOverlayHost {
    Q_OBJECT
public:
    // `tab` owns the host; `list` is the widget whose "workItemOrder" gives the rows' order.
    WorkListItemHost(ProviderContainer &container, QWidget *tab, QWidget *list);

    bool fits() const override;
    bool isInOverlay(const QWidget *context) const override;
    void openedFrom(const QWidget *context) override;
    void open(const QString &itemId, const std::optional<QString> &channelId, const std::optional<QString> &commentId,
              bool fromOverlay) override;
    bool command(work::WorkItemCommand command) override;
    // The item the card shows, or none.
    std::optional<QString> itemId() const override;

    // The host an enclosing screen provides, or none (then the tab is the root).
    work::ItemOverlayHost *outer() const;
    // The card host the tab made for itself, none while another host takes its opens.
    work::ItemCardHost *own() const;

private:
    work::ItemOverlayHost *current() const;

    ProviderContainer &_container;
    QPointer<QWidget> _list;
    QPointer<const QWidget> _from;
    QPointer<work::ItemOverlayHost> _own;
};

}  // namespace vantery::projects
