/*
 * Wires the local database, the sync engine and the remote repository into providers that channel
 * code can watch or read. Reads flow from the current organisation's database through query
 * streams, and permissions are worked out from those streams together with the loaded conversation
 * list. Writes go through the online repository, which is handed a callback that makes a running
 * sync engine pull. Stream values have three cases that callers must keep apart: a null stream, a
 * stream still loading, and a loaded value that may be empty.
 */
#include "vantery/features/channels/application/channel_providers.h"

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/channels/data/channel_repository.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery::channels {

namespace {
// The current organisation's engine when it is running; never creates one.
std::shared_ptr<sync::SyncEngine> runningEngine(ProviderContainer &c, const QString &orgId) {
    // Asking whether the provider exists has to come first, because reading it would create the
    // engine. An organisation id that is unset or differs from orgId also gives null, so a change
    // is not synced through another organisation's engine.
    if (!c.exists(sync::currentOrgSyncProvider)) return nullptr;
    if (c.read(currentOrgIdProvider) != orgId) return nullptr;
    return c.read(sync::currentOrgSyncProvider);
}

// Takes the engine and the id by value, so both live in the coroutine's frame across its
// suspensions. A null engine ends it at once without syncing.
QCoro::Task<void> afterChange(std::shared_ptr<sync::SyncEngine> engine, QString conversationId, bool mine) {
    if (!engine) co_return;
    if (mine) {
        auto pull = engine->pullNow(QStringLiteral("membership_changed"));
        co_await std::move(pull);
        // Runs only once the pull has finished, so the conversation is ensured after the
        // membership change has been asked for.
        auto ensure = engine->ensureConversation(conversationId);
        co_await std::move(ensure);
    } else {
        auto pull = engine->pullNow(QStringLiteral("channel_left"));
        co_await std::move(pull);
    }
}
}  // namespace

QCoro::Task<std::vector<ChannelMember>> membersNow(ProviderContainer &container, QString conversationId) {
    ProviderSubscription keep = container.listen<std::shared_ptr<ChannelMembersStream>>(
        conversationMembersProvider(conversationId), [](const auto &) {});
    std::shared_ptr<ChannelMembersStream> stream = container.read(conversationMembersProvider(conversationId));
    // Waits for a single change and only when nothing is loaded yet. If the stream is null, or
    // still has no value after that signal, the result is an empty list, so callers cannot tell
    // "no members" from "not loaded" here; loadedMembers keeps that difference.
    if (stream && !stream->state()) co_await nextSignal(stream.get(), &ControllerBase::changed);
    std::vector<ChannelMember> members = stream && stream->state() ? *stream->state() : std::vector<ChannelMember>{};
    co_return members;
}

QCoro::Task<std::optional<ChannelProjectInfo>> projectNow(ProviderContainer &container, QString channelId) {
    ProviderSubscription keep = container.listen<std::shared_ptr<ChannelProjectStream>>(
        channelProjectInfoProvider(channelId), [](const auto &) {});
    std::shared_ptr<ChannelProjectStream> stream = container.read(channelProjectInfoProvider(channelId));
    if (stream && !stream->state()) co_await nextSignal(stream.get(), &ControllerBase::changed);
    // Unwraps only the outer optional. None can therefore mean no organisation, nothing loaded, or
    // a channel that has no project.
    std::optional<ChannelProjectInfo> project = stream && stream->state() ? *stream->state() : std::nullopt;
    co_return project;
}

std::optional<std::vector<ChannelMember>> loadedMembers(const std::shared_ptr<ChannelMembersStream> &stream) {
    // A null stream counts as loaded with nobody in it, while a stream that is still loading
    // passes its none through.
    if (!stream) return std::vector<ChannelMember>{};
    return stream->state();
}

std::optional<QSet<QString>> loadedMemberIds(const std::shared_ptr<ChannelMembersStream> &stream) {
    const std::optional<std::vector<ChannelMember>> members = loadedMembers(stream);
    if (!members) return std::nullopt;
    QSet<QString> ids;
    for (const ChannelMember &m : *members) ids.insert(m.userId);
    return ids;
}

const ProviderFamily<std::shared_ptr<ChannelMembersStream>, QString> conversationMembersProvider(
    QStringLiteral("channelConversationMembersProvider"),
    [](Ref &ref, const QString &conversationId) -> std::shared_ptr<ChannelMembersStream> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) return nullptr;
        auto db = ref.watch(local_db::orgDbProvider(*orgId));
        return std::make_shared<ChannelMembersStream>(db, channelMembersSql(), local_db::SqlArgs{conversationId},
                                                      channelMembersTables(), &channelMembersFrom);
    });

const Provider<std::shared_ptr<ChannelMatesStream>> channelMatesProvider(
    QStringLiteral("channelMatesProvider"), [](Ref &ref) -> std::shared_ptr<ChannelMatesStream> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        const std::optional<QString> me = ref.watch(currentUserIdProvider);
        if (!orgId || !me) return nullptr;
        auto db = ref.watch(local_db::orgDbProvider(*orgId));
        // The user's id is passed twice because the query has two placeholders: one finds the
        // user's own memberships, the other leaves the user out of the result.
        return std::make_shared<ChannelMatesStream>(db, channelMatesSql(), local_db::SqlArgs{*me, *me},
                                                    channelMatesTables(), &channelMatesFrom);
    });

const ProviderFamily<std::optional<conversations::Conversation>, QString> listedConversationProvider(
    QStringLiteral("listedConversationProvider"),
    [](Ref &ref, const QString &id) -> std::optional<conversations::Conversation> {
        const conversations::ConversationListPtr list = ref.watch(conversations::conversationListProvider)->current();
        // The first match wins: the list's own lookup, then joinable channels, then archived ones.
        // An id found in none of them gives none, with no query to the database.
        if (const auto *s = list->byId(id)) return s->conversation;
        for (const auto &c : list->joinable) {
            if (c.id == id) return c;
        }
        for (const auto &c : list->archived) {
            if (c.id == id) return c;
        }
        return std::nullopt;
    });

const ProviderFamily<std::optional<ChannelPermissions>, QString> channelPermissionsProvider(
    QStringLiteral("channelPermissionsProvider"),
    [](Ref &ref, const QString &id) -> std::optional<ChannelPermissions> {
        const std::optional<OrgMembership> org = ref.watch(currentOrgProvider);
        const std::optional<QString> me = ref.watch(currentUserIdProvider);
        const std::optional<conversations::Conversation> conversation = ref.watch(listedConversationProvider(id));
        const auto stream = ref.watch(conversationMembersProvider(id));
        // All four values are watched before this test, so each is a dependency even when another
        // is missing. A loaded but empty member list passes and is judged by
        // ChannelPermissions::of.
        if (!org || !me || !conversation || !stream || !stream->state()) return std::nullopt;
        return ChannelPermissions::of(*conversation, *stream->state(), *me, org->role);
    });

ChannelProjectStream::ChannelProjectStream(std::unique_ptr<work::WorkRowWatch<work::Project>> watch)
    : Controller(std::nullopt), watch_(std::move(watch)) {
    const auto publish = [this] {
        const std::optional<work::Project> &project = watch_->value();
        std::optional<ChannelProjectInfo> info;
        if (project) {
            info = ChannelProjectInfo{project->id, project->key, project->archivedAt.has_value()};
        }
        // The outer optional says whether anything has loaded, the inner one whether a project
        // exists. The first publish thus sets a state even when there is no project, moving from
        // none to a present outer value holding none. Later calls with an equal id, key and
        // archived flag set nothing.
        if (!state() || *state() != info) {
            setState(std::optional<std::optional<ChannelProjectInfo>>(std::move(info)));
        }
    };
    QObject::connect(watch_->relay(), &work::WorkWatchBase::changed, this, publish);
    // The watch may already hold a value before the connection is made, and no signal would
    // announce it, so it is published here.
    if (watch_->relay()->hasValue()) {
        publish();
    }
}

// Defined here because the header only forward-declares WorkRowWatch, and destroying the
// unique_ptr needs the complete type.
ChannelProjectStream::~ChannelProjectStream() = default;

const ProviderFamily<std::shared_ptr<ChannelProjectStream>, QString> channelProjectInfoProvider(
    QStringLiteral("channelProjectInfoProvider"),
    [](Ref &ref, const QString &channelId) -> std::shared_ptr<ChannelProjectStream> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) return nullptr;
        return std::make_shared<ChannelProjectStream>(ref.watch(work::projectRepositoryProvider)->watchProjectForChannel(channelId));
    });

const ProviderFamily<bool, QString> channelHasProjectProvider(
    QStringLiteral("channelHasProjectProvider"), [](Ref &ref, const QString &channelId) {
        const auto stream = ref.watch(channelProjectInfoProvider(channelId));
        // Tests the stream, then the loaded state, then the project itself. A project with its
        // archived flag set still gives true.
        return stream && stream->state() && stream->state()->has_value();
    });

const Provider<std::shared_ptr<ChannelRepository>> remoteChannelRepositoryProvider(
    QStringLiteral("remoteChannelRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<ChannelRepository> {
        ProviderContainer *c = &ref.container();
        // The client is looked up when the getter is called, not when the repository is built. The
        // captured pointer requires the container to outlive the repository.
        return std::make_shared<SupabaseChannelRepository>([c] { return c->read(supabaseClientProvider); });
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<ChannelRepository>> channelRepositoryProvider(
    QStringLiteral("channelRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<ChannelRepository> {
        ProviderContainer *c = &ref.container();
        auto connectivity = [c] { return c->read(connectivityProvider); };
        // Reads the organisation at the time of the change, so a switch after the repository was
        // built is respected. The lambda is a plain function that returns afterChange's task, so
        // its captures are not needed once that task exists.
        AfterChannelChange after = [c](QString conversationId, bool mine) -> QCoro::Task<void> {
            const std::optional<QString> orgId = c->read(currentOrgIdProvider);
            if (!orgId) return afterChange(nullptr, conversationId, mine);
            return afterChange(runningEngine(*c, *orgId), conversationId, mine);
        };
        return std::make_shared<OnlineChannelRepository>(ref.watch(remoteChannelRepositoryProvider), connectivity,
                                                         after);
    },
    ProviderLifetime::KeepAlive);

const Provider<std::function<void(QString)>> channelGoProvider(
    QStringLiteral("channelGoProvider"), [](Ref &) -> std::function<void(QString)> {
        // Default until the app binds a router: the location is dropped and only a log line is
        // written.
        return [](QString) { logSafe(QStringLiteral("channels: no router bound")); };
    });

const Provider<std::function<void(QString)>> channelProjectOpenProvider(
    QStringLiteral("channelProjectOpenProvider"), [](Ref &) -> std::function<void(QString)> {
        return [](QString) { logSafe(QStringLiteral("channels: no opener of a channel's project bound")); };
    });

}  // namespace vantery::channels
