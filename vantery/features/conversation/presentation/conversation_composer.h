#pragma once

// The composer as a conversation or a thread hosts it: sends and edits go to the room's timeline
// controller, typing to the conversation's typing controller, and the emoji picker, the GIF
// picker and the poll sheet open over the screen.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/messages/presentation/composer/composer.h"
#include "vantery/features/messages/presentation/composer/composer_wiring.h"

namespace vantery {

class ProviderContainer;
class ProviderSubscription;

namespace composer {
class Composer;
}

class ConversationComposerHost final : public composer::TimelineComposerHost {
public:
    // `timeline` gives the room's current controller (it is rebuilt after a failed load).
    // `used` runs when the user types (the screen's read marks follow it).
    ConversationComposerHost(ProviderContainer &container, QString conversationId,
                             std::function<std::shared_ptr<messages::RoomTimelineController>()> timeline,
                             QWidget *screen, std::function<void()> used = {});
    ~ConversationComposerHost() override;

    bool send(composer::ComposerSend message) override;
    // Takes a send before it goes (a reply that first asks something): true when `gate` took
    // it; it then runs `go` itself, later.
    using SendGate = std::function<bool(std::function<void()> go)>;
    void setSendGate(SendGate gate) { _gate = std::move(gate); }
    QCoro::Task<void> edit(QString messageId, QString body, QStringList mentions,
                           std::optional<QStringList> linkPreviews) override;
    void typing(const QString &text) override;
    void typingStopped() override;
    std::optional<Message> lookupMessage(const QString &id) const override;
    bool pollsAvailable() const override;
    QCoro::Task<bool> openPoll(QString question) override;
    bool gifsAvailable() const override;
    QCoro::Task<std::optional<MessageGif>> pickGif(QRect anchor) override;
    void noteGifSent(const MessageGif &gif) override;
    QCoro::Task<std::optional<QString>> pickEmoji(QRect anchor) override;
    QList<composer::ComposerApp> mentionableApps() const override;
    bool projectsOn() const override;
    std::optional<QString> channelProjectId() const override;
    QCoro::Task<composer::ComposerWorkKeys> suggestWorkKeys(WorkKeyQuery query,
                                                            std::optional<QString> projectId) override;

private:
    std::shared_ptr<messages::RoomTimelineController> timeline() const;

    ProviderContainer &_container;
    QString _conversationId;
    std::function<std::shared_ptr<messages::RoomTimelineController>()> _timeline;
    QPointer<QWidget> _screen;
    std::function<void()> _used;
    SendGate _gate;
    // The projects flag and the channel's project stay followed while the composer lives.
    std::unique_ptr<ProviderSubscription> _projectsOn;
    std::unique_ptr<ProviderSubscription> _project;
};

struct ConversationComposerInputs {
    QString conversationId;
    std::optional<QString> rootId;  // a thread's composer
    QHash<QString, MemberProfile> members;
    QString myId;
    std::optional<QString> hint;
    // Threads offer to send the reply to the channel too.
    bool alsoToChannel = false;
    std::optional<QString> channelName;
    // Personal agents among the mention candidates (an item's thread, for a member of its channel).
    bool allowAgentMentions = false;
};

// The composer with its services from the app; it keeps `host` for as long as it lives.
composer::Composer *buildConversationComposer(ProviderContainer &container, const ConversationComposerInputs &in,
                                              std::unique_ptr<composer::ComposerHost> host, QWidget *parent);

// The GIF button and chip and the emoji list with pictures, from the features above the composer.
composer::ComposerParts composerParts(ProviderContainer &container);

// The work keys the composer offers for a typed key or "#" search (the conversation's project).
QCoro::Task<composer::ComposerWorkKeys> composerWorkKeys(ProviderContainer *container, WorkKeyQuery query,
                                                         std::optional<QString> projectId);

// The composer's members from the organisation's, by display name.
QList<composer::ComposerMember> composerMembers(const QHash<QString, MemberProfile> &members);

}  // namespace vantery
