#pragma once

// The work items whose cards or screens are on screen now, by the host that shows them, so
// that notifications about an item the user already sees can be held back.

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider.h"

namespace vantery {

class OpenWorkItems {
public:
    // `owner` shows `itemId` now; none forgets what it showed.
    void registerItem(const void *owner, const std::optional<QString> &itemId);
    void unregisterItem(const void *owner) { _items.remove(owner); }
    // The lower-cased ids of the items shown now.
    QSet<QString> visibleIds() const;

private:
    QHash<const void *, QString> _items;
};

extern const Provider<std::shared_ptr<OpenWorkItems>> openWorkItemsProvider;

}  // namespace vantery
