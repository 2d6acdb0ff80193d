/*
 * Reads app fields from their text form and answers who owns which agent and which apps belong to
 * a conversation. Lookups go through the directory's maps by id; the list queries skip what does
 * not qualify and sort by name. Results are copies, so callers may keep them when the directory
 * changes.
 */
#include "vantery/core/models/apps/app_directory.h"

#include <algorithm>

namespace vantery {

namespace {

// Lower-cased names compared code unit by code unit; equal names fall back to the id so the
// order does not follow the hash.
bool byName(const OrgApp &a, const OrgApp &b) {
    // Lowering puts "alpha" before "Zed"; by raw code units the capital Z would come first.
    const QString left = a.name.toLower();
    const QString right = b.name.toLower();
    if (left != right) return left < right;
    return a.id < b.id;
}

}  // namespace

AppKind parseAppKind(const std::optional<QString> &text) {
    // Missing or unknown text falls back to bot.
    return text && *text == QLatin1String("agent") ? AppKind::agent : AppKind::bot;
}

std::optional<AppPlatformKind> parseAppPlatformKind(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    if (*text == QLatin1String("feedback")) return AppPlatformKind::feedback;
    if (*text == QLatin1String("feedback_host")) return AppPlatformKind::feedbackHost;
    // Unknown text gives no kind, just as missing text does, so callers cannot tell the two apart.
    return std::nullopt;
}

std::optional<AgentMode> parseAgentMode(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    if (*text == QLatin1String("personal")) return AgentMode::personal;
    if (*text == QLatin1String("org")) return AgentMode::org;
    return std::nullopt;
}

AppInstallStatus parseAppInstallStatus(const QString &text) {
    if (text == QLatin1String("paused")) return AppInstallStatus::paused;
    if (text == QLatin1String("disabled")) return AppInstallStatus::disabled;
    // Anything unrecognised counts as active, so a new status value would not block an app.
    return AppInstallStatus::active;
}

bool OrgApp::isPersonalAgentOf(const std::optional<QString> &memberId) const {
    // The check on `memberId` keeps an absent member from matching an agent with no owner.
    return kind == AppKind::agent && mode == AgentMode::personal && memberId && ownerUserId == memberId && !deletedAt;
}

bool OrgApp::isAgentOwnedBy(const std::optional<QString> &memberId) const {
    // Unlike `isPersonalAgentOf`, this does not look at `deletedAt`, so deleted agents still count
    // as owned.
    return kind == AppKind::agent && mode == AgentMode::personal && ownerUserId == memberId;
}

std::optional<OrgApp> AppDirectory::app(const std::optional<QString> &id) const {
    if (!id) return std::nullopt;
    const auto it = apps.constFind(*id);
    if (it == apps.constEnd()) return std::nullopt;
    return *it;
}

std::optional<AppInstallation> AppDirectory::installationOf(const QString &appId) const {
    const auto it = installations.constFind(appId);
    if (it == installations.constEnd()) return std::nullopt;
    return *it;
}

QList<OrgApp> AppDirectory::personalAgentsOf(const std::optional<QString> &memberId) const {
    QList<OrgApp> out;
    // No member means an empty list, not every agent.
    if (!memberId) return out;
    for (const OrgApp &a : apps) {
        if (a.isPersonalAgentOf(memberId)) out.append(a);
    }
    std::sort(out.begin(), out.end(), byName);
    return out;
}

QList<OrgApp> AppDirectory::mentionableIn(const QString &conversationId) const {
    QList<OrgApp> out;
    for (const QString &id : channelApps.value(conversationId)) {
        const auto found = apps.constFind(id);
        // A conversation may list an id the directory does not know; it is skipped like a deleted
        // app.
        if (found == apps.constEnd() || found->deletedAt) continue;
        const auto installation = installations.constFind(id);
        // Only a disabled installation hides the app. A paused one, or an app with no installation
        // record, can still be mentioned.
        if (installation != installations.constEnd() && installation->status == AppInstallStatus::disabled) continue;
        out.append(*found);
    }
    std::sort(out.begin(), out.end(), byName);
    return out;
}

QList<ChannelApp> AppDirectory::inChannel(const QString &conversationId) const {
    QList<ChannelApp> out;
    // Held in a named list because `first` below is an iterator into it.
    const QList<AppChannelMembership> rows = channelMemberships.value(conversationId);
    for (const QString &id : channelApps.value(conversationId)) {
        const auto found = apps.constFind(id);
        // Installation status is not consulted here, so a disabled app is left out of
        // `mentionableIn` but still listed in the channel.
        if (found == apps.constEnd() || found->deletedAt) continue;
        ChannelApp entry{*found, std::nullopt};
        const auto first =
            std::find_if(rows.begin(), rows.end(), [&id](const AppChannelMembership &m) { return m.appId == id; });
        // The first matching row wins if there are several; without one the app is listed with no
        // membership.
        if (first != rows.end()) entry.membership = *first;
        out.append(std::move(entry));
    }
    std::sort(out.begin(), out.end(), [](const ChannelApp &a, const ChannelApp &b) { return byName(a.app, b.app); });
    return out;
}

}  // namespace vantery
