#include "vantery/features/messages/presentation/timeline/row_content.h"

#include "vantery/core/providers/provider_container.h"

namespace vantery::timeline {

const Provider<RowContentFactory> rowContentFactoryProvider(QStringLiteral("rowContentFactoryProvider"), [](Ref &) {
    return RowContentFactory([](ProviderContainer &) { return RowContentSources(); });
});

const Provider<TimelineMediaFactory> timelineMediaFactoryProvider(
    QStringLiteral("timelineMediaFactoryProvider"), [](Ref &) { return TimelineMediaFactory(); });

}  // namespace vantery::timeline
