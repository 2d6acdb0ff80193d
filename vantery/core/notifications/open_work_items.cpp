/*
 * Keeps one lower-cased item id per owner pointer and offers the ids as a set.
 */
#include "vantery/core/notifications/open_work_items.h"

#include "vantery/core/providers/provider_container.h"

namespace vantery {

void OpenWorkItems::registerItem(const void *owner, const std::optional<QString> &itemId) {
    if (itemId && !itemId->isEmpty())
        _items.insert(owner, itemId->toLower());
    else
        _items.remove(owner);
}

QSet<QString> OpenWorkItems::visibleIds() const {
    QSet<QString> ids;
    // Two owners may show the same item: the set holds it once, until the last of them lets go.
    for (const QString &id : _items) ids.insert(id);
    return ids;
}

const Provider<std::shared_ptr<OpenWorkItems>> openWorkItemsProvider(
    QStringLiteral("openWorkItemsProvider"),
    [](Ref &) { return std::make_shared<OpenWorkItems>(); });

}  // namespace vantery
