#include "vantery/features/messages/presentation/composer/composer_wiring.h"

#include <QtCore/QJsonArray>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/messages/application/message_repository_provider.h"
#include "vantery/features/messages/application/timeline/room_timeline_controller.h"

namespace vantery::composer {

ComposerServices composerServicesFrom(ProviderContainer &container) {
    ComposerServices services;
    services.timers = container.read(timerFactoryProvider);
    if (std::shared_ptr<messages::LocalMessageRepository> local = container.read(messages::localMessageRepositoryProvider)) {
        services.drafts = std::make_shared<LocalComposerDraftStore>(local);
    }
    return services;
}

TimelineComposerHost::TimelineComposerHost(std::shared_ptr<messages::RoomTimelineController> timeline)
    : _timeline(std::move(timeline)) {}

void TimelineComposerHost::send(ComposerSend m) {
    std::shared_ptr<const QJsonArray> links;
    if (m.linkPreviews) links = std::make_shared<const QJsonArray>(QJsonArray::fromStringList(*m.linkPreviews));
    // Not awaited: the timeline shows the send as pending, then sent or failed.
    _timeline->send(m.body, m.file, m.gif, m.image, links, m.mentions, m.photos, m.replyToId, m.alsoToChannel);
}

QCoro::Task<void> TimelineComposerHost::edit(QString messageId, QString body, QStringList mentions,
                                             std::optional<QStringList> linkPreviews) {
    std::shared_ptr<messages::RoomTimelineController> timeline = _timeline;
    auto editing = timeline->edit(std::move(messageId), std::move(body), std::move(mentions), std::move(linkPreviews));
    co_await std::move(editing);
}

}  // namespace vantery::composer
