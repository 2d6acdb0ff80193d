#pragma once

// How a conversation or thread view gives its composer the app's services and its timeline:
// drafts in the organisation's local store, the app's timers and custom emoji, toasts, and a
// host that hands sends and edits to the room's timeline controller.

#include <memory>

#include "vantery/features/messages/application/composer/composer_state.h"

namespace vantery {
class ProviderContainer;
}
namespace vantery::messages {
class RoomTimelineController;
}

namespace vantery::composer {

// Drafts are kept only with an organisation database (the local store). The custom emoji
// catalog (`emojiCatalog`) is the caller's to bind: the emoji feature sits above this one.
// Link previews are asked of the app's preview service; links into the app are previewed on
// the device.
ComposerServices composerServicesFrom(ProviderContainer &container);

// Hands a new message to the timeline (not awaited); false when it is refused unstored.
bool sendToTimeline(const std::shared_ptr<messages::RoomTimelineController> &timeline, const ComposerSend &message);

// Sends and edits go to the timeline controller, which stores them locally and queues them.
class TimelineComposerHost : public ComposerHost {
public:
    // `container` (may be null) gives the user's and the organisation's link preview switches.
    explicit TimelineComposerHost(std::shared_ptr<messages::RoomTimelineController> timeline,
                                  ProviderContainer *container = nullptr);
    bool send(ComposerSend message) override;
    QCoro::Task<void> edit(QString messageId, QString body, QStringList mentions,
                           std::optional<QStringList> linkPreviews) override;
    bool previewsOn() const override;

private:
    std::shared_ptr<messages::RoomTimelineController> _timeline;
    ProviderContainer *_container;
};

}  // namespace vantery::composer
