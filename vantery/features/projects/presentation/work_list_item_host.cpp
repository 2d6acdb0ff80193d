#include "vantery/features/projects/presentation/work_list_item_host.h"

#include "vantery/features/work_item/presentation/item_overlay_host.h"

namespace vantery::projects {

using work::ItemCardHost;
using work::ItemOverlayHost;

WorkListItemHost::WorkListItemHost(ProviderContainer &container, QWidget *tab, QWidget *list)
    : ItemOverlayHost(tab), _container(container), _list(list) {
    setObjectName(QStringLiteral("work-list-item-host"));
}

ItemOverlayHost *WorkListItemHost::outer() const {
    const QWidget *tab = owner();
    return tab ? ItemOverlayHost::maybeOf(tab->parentWidget()) : nullptr;
}

ItemOverlayHost *WorkListItemHost::current() const {
    if (ItemOverlayHost *o = outer()) return o;
    return _own.data();
}

bool WorkListItemHost::fits() const {
    if (const ItemOverlayHost *o = outer()) return o->fits();
    return ItemOverlayHost::fits();
}

bool WorkListItemHost::isInOverlay(const QWidget *context) const {
    const ItemOverlayHost *h = current();
    return h && h->isInOverlay(context);
}

void WorkListItemHost::openedFrom(const QWidget *context) { _from = context; }

void WorkListItemHost::open(const QString &itemId, const std::optional<QString> &channelId,
                            const std::optional<QString> &commentId, bool fromOverlay) {
    ItemOverlayHost *h = outer();
    if (!h) {
        // The tab is the root: its card covers the tab. Made after this host, so that an open
        // from the tab still finds this one first.
        if (!_own) _own = new ItemCardHost(_container, owner(), {});
        h = _own.data();
    }
    // A link followed inside the card keeps the list as the source; an open from the list names it.
    h->openedFrom(fromOverlay && _from ? _from.data() : static_cast<const QWidget *>(_list ? _list.data() : owner()));
    h->open(itemId, channelId, commentId, fromOverlay);
}

bool WorkListItemHost::command(work::WorkItemCommand command) {
    ItemOverlayHost *h = current();
    return h && h->command(command);
}

ItemCardHost *WorkListItemHost::own() const { return qobject_cast<ItemCardHost *>(_own.data()); }

std::optional<QString> WorkListItemHost::itemId() const {
    if (const auto *card = qobject_cast<const ItemCardHost *>(current())) return card->itemId();
    return std::nullopt;
}

}  // namespace vantery::projects
