/*
 * Holds the default list of parts for a screen reader and the two providers an app overrides to
 * add contents and media to the rows.
 */
#include "vantery/features/messages/presentation/timeline/row_content.h"

#include <algorithm>

#include "vantery/core/providers/provider_container.h"

namespace vantery::timeline {

std::vector<RowContentAccessiblePart> RowContent::accessibleParts() const {
    const std::vector<RowWidgetSlot> slots = widgetSlots();
    std::vector<RowContentAccessiblePart> out;
    for (const RowContentPart &part : parts()) {
        if (!part.interactive || part.tooltip.trimmed().isEmpty()) continue;
        // A slot covers a part when it contains the part's centre, so one that only touches an
        // edge does not silence the part.
        const bool covered = std::any_of(slots.begin(), slots.end(), [&](const RowWidgetSlot &slot) {
            return slot.rect.contains(part.rect.center());
        });
        if (covered) continue;
        out.push_back(RowContentAccessiblePart{part.key, part.tooltip, false, true, part.enabled});
    }
    return out;
}

// The default factory can be called and returns an empty list, while the media default below is an
// empty function, which must be tested before it is called.
const Provider<RowContentFactory> rowContentFactoryProvider(QStringLiteral("rowContentFactoryProvider"), [](Ref &) {
    return RowContentFactory([](ProviderContainer &) { return RowContentSources(); });
});

const Provider<TimelineMediaFactory> timelineMediaFactoryProvider(
    QStringLiteral("timelineMediaFactoryProvider"), [](Ref &) { return TimelineMediaFactory(); });

}  // namespace vantery::timeline
