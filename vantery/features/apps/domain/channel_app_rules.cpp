/*
 * Decides whether a user may add an app to a channel and words the answer, from values passed in
 * and without keeping state. appAddBlock runs an ordered chain of checks whose first hit is the
 * answer, and channelAppChoices applies it to the directory's candidate apps after dropping those
 * that should not be listed. Blocked apps stay in that list with their reason, which
 * appAddBlockText turns into a sentence. appChannelAbilities separately derives what an app may do
 * from the scopes of its installation.
 */
#include "vantery/features/apps/domain/channel_app_rules.h"

#include "vantery/l10n/app_localizations.h"

namespace vantery::apps {

namespace {
bool isAdmin(OrgRole role) { return role == OrgRole::owner || role == OrgRole::admin; }
}  // namespace

std::optional<AppAddBlock> appAddBlock(const OrgApp &app, const ChannelFacts &channel,
                                       const std::optional<AppInstallation> &installation, bool member, OrgRole role) {
    if (!channel.isChannel) return AppAddBlock::notChannel;
    if (role == OrgRole::guest) return AppAddBlock::guest;
    // Admins may add apps to public channels they have not joined.
    if (!member && (!isAdmin(role) || channel.isPrivate)) return AppAddBlock::notMember;
    // Members and unjoined admins of public channels get this far. A plain member of an archived
    // organisation-wide channel is told about the admin rule, not the archive, because this check
    // comes first.
    if (channel.isOrgWide && !isAdmin(role)) return AppAddBlock::orgWideAdminsOnly;
    if (channel.isArchived) return AppAddBlock::archived;
    // Must stay ahead of the policy check below, which dereferences the installation.
    if (!installation || app.deletedAt || app.disabledAt || installation->status == AppInstallStatus::disabled)
        return AppAddBlock::appUnavailable;
    // The policy is compared as text: a value other than "admins" adds no restriction.
    if (installation->channelPolicy == QLatin1String("admins") && !isAdmin(role)) return AppAddBlock::appAdminsOnly;
    return std::nullopt;
}

QString appAddBlockText(const AppLocalizations &l, AppAddBlock block, const QString &safeName) {
    switch (block) {
    case AppAddBlock::notChannel: return l.appsErrorChannelDm();
    case AppAddBlock::archived: return l.appsAddBlockArchived();
    case AppAddBlock::guest: return l.appsErrorGuest();
    case AppAddBlock::notMember: return l.appsErrorChannelNotAllowed();
    case AppAddBlock::orgWideAdminsOnly: return l.appsChannelOrgWideNote();
    case AppAddBlock::appAdminsOnly: return l.appsAddAdminsOnly(safeName);
    case AppAddBlock::appUnavailable: return l.appsErrorAppDisabled();
    }
    return {};
}

QStringList appChannelAbilities(const AppLocalizations &l, const QString &safeName,
                                const std::optional<AppInstallation> &installation, const ChannelFacts &channel) {
    // Without an installation the scopes are empty, so the result is just the line about seeing
    // the channel.
    const QStringList scopes = installation ? installation->scopes : QStringList{};
    QStringList out{l.appsAddCanSeeChannel(safeName)};
    // Reading messages takes precedence over mentions: an app with both scopes gets the history
    // and message lines but no mentions line.
    if (scopes.contains(QStringLiteral("messages:read"))) {
        out << l.appsAddCanReadHistory(safeName);
        out << (channel.isPrivate ? l.appsAddSeesEveryMessage(safeName) : l.appsAddSeesNewMessages(safeName));
    } else if (scopes.contains(QStringLiteral("mentions:read"))) {
        out << l.appsAddSeesMentions(safeName);
    }
    if (scopes.contains(QStringLiteral("messages:write"))) out << l.appsAddCanPost(safeName);
    if (scopes.contains(QStringLiteral("calls:read"))) out << l.appsAddSeesCalls(safeName);
    if (scopes.contains(QStringLiteral("projects:read"))) out << l.appsAddSeesWork(safeName);
    return out;
}

QList<AppChoice> channelAppChoices(const AppDirectory &directory, const QString &conversationId, const ChannelFacts &channel,
                                   bool member, std::optional<OrgRole> role) {
    QList<AppChoice> out;
    // The role must be known before it is dereferenced here and in the loop.
    if (!role || !channel.isChannel || *role == OrgRole::guest) return out;
    const QSet<QString> in = directory.channelApps.value(conversationId);
    for (const OrgApp &app : directory.apps) {
        if (app.deletedAt || app.kind == AppKind::agent || in.contains(app.id)) continue;
        const std::optional<AppInstallation> installation = directory.installationOf(app.id);
        // Skipping these means appUnavailable in the list stands for a disabled app or
        // installation, not a missing one.
        if (!installation) continue;
        out.append(AppChoice{app, appAddBlock(app, channel, installation, member, *role)});
    }
    // Lower-casing puts "alpha" before "Zed", which a plain comparison would reverse. Names equal
    // after lower-casing have no guaranteed order.
    std::sort(out.begin(), out.end(), [](const AppChoice &a, const AppChoice &b) {
        return QString::compare(a.app.name.toLower(), b.app.name.toLower()) < 0;
    });
    return out;
}

}  // namespace vantery::apps
