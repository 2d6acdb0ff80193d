#pragma once

// Channels as the screens reach them: the members of a conversation, the people the user
// shares a live channel with, what the user may do in a conversation, a channel's project,
// and the channel repository (online only, refreshing the local copy after each change).

#include <QCoroTask>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/sync/counters/query_stream.h"
#include "vantery/features/channels/data/channel_queries.h"
#include "vantery/features/channels/domain/channel_permissions.h"

namespace vantery {
class ProviderContainer;
}
namespace vantery::work {
struct Project;
template <class T>
class WorkRowWatch;
}  // namespace vantery::work

namespace vantery::channels {

class ChannelRepository;
class SupabaseChannelRepository;

using ChannelMembersStream = sync::QueryStream<std::vector<ChannelMember>>;
using ChannelMatesStream = sync::QueryStream<QSet<QString>>;
// The channel's project (the live one, else the archived one with the smallest id) as the work
// project repository watches it; the value is none while loading.
class ChannelProjectStream final : public Controller<std::optional<std::optional<ChannelProjectInfo>>> {
public:
    explicit ChannelProjectStream(std::unique_ptr<work::WorkRowWatch<work::Project>> watch);
    ~ChannelProjectStream() override;

private:
    std::unique_ptr<work::WorkRowWatch<work::Project>> watch_;
};

// Null without an organisation (read as an empty list); the stream's value is none while loading.
extern const ProviderFamily<std::shared_ptr<ChannelMembersStream>, QString> conversationMembersProvider;
// Null without an organisation or a user (read as an empty set).
extern const Provider<std::shared_ptr<ChannelMatesStream>> channelMatesProvider;
// The conversation as the loaded list knows it (member conversations, then joinable channels).
extern const ProviderFamily<std::optional<conversations::Conversation>, QString> listedConversationProvider;
// None while the organisation, the user or the members are missing: permission for nothing.
extern const ProviderFamily<std::optional<ChannelPermissions>, QString> channelPermissionsProvider;
// The channel's project row, live or archived; null without an organisation.
extern const ProviderFamily<std::shared_ptr<ChannelProjectStream>, QString> channelProjectInfoProvider;
// True while the channel has a project (archived ones count); false while loading.
extern const ProviderFamily<bool, QString> channelHasProjectProvider;

extern const Provider<std::shared_ptr<ChannelRepository>> remoteChannelRepositoryProvider;
extern const Provider<std::shared_ptr<ChannelRepository>> channelRepositoryProvider;

// Goes to an in-app location. The router sits above the features, so the app binds it.
extern const Provider<std::function<void(QString)>> channelGoProvider;

// Opens the project of a channel (by the channel's id) where its user works in it; the app binds it.
extern const Provider<std::function<void(QString)>> channelProjectOpenProvider;

// The members or the project once loaded, kept alive while they load (flows read them once).
QCoro::Task<std::vector<ChannelMember>> membersNow(ProviderContainer &container, QString conversationId);
QCoro::Task<std::optional<ChannelProjectInfo>> projectNow(ProviderContainer &container, QString channelId);

// The members' value, empty while loading or without an organisation.
std::optional<std::vector<ChannelMember>> loadedMembers(const std::shared_ptr<ChannelMembersStream> &stream);
// Their user ids, none while loading.
std::optional<QSet<QString>> loadedMemberIds(const std::shared_ptr<ChannelMembersStream> &stream);

}  // namespace vantery::channels
