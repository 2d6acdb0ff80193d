#pragma once

// An organisation's bot apps and agents as the client knows them: one record per app, its
// installation, the channels it was added to, and the directory every screen resolves an app
// id through. An app's name and description are as the app supplied them: pass them through
// appLabel / isolateAppText before showing them.

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

namespace vantery {

enum class AppKind { bot, agent };
enum class AppPlatformKind { feedback, feedbackHost };
enum class AgentMode { personal, org };
enum class AppInstallStatus { active, paused, disabled };

// Exactly "agent" is an agent; anything else, or none, a bot.
AppKind parseAppKind(const std::optional<QString> &text);
// "feedback" or "feedback_host"; anything else none.
std::optional<AppPlatformKind> parseAppPlatformKind(const std::optional<QString> &text);
// "personal" or "org"; anything else none.
std::optional<AgentMode> parseAgentMode(const std::optional<QString> &text);
// "paused" or "disabled"; anything else active.
AppInstallStatus parseAppInstallStatus(const QString &text);

struct OrgApp {
    QString id;
    QString orgId;
    QString name;
    std::optional<QString> description;
    std::optional<QString> avatarKey;
    std::optional<QString> createdBy;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> disabledAt;
    std::optional<QDateTime> deletedAt;
    std::optional<AppPlatformKind> platformKind;
    AppKind kind = AppKind::bot;
    std::optional<AgentMode> mode;
    std::optional<QString> ownerUserId;

    // A live personal agent owned by this member.
    bool isPersonalAgentOf(const std::optional<QString> &memberId) const;
    // A personal agent of this owner, deleted or not (an absent owner equals an absent id).
    bool isAgentOwnedBy(const std::optional<QString> &memberId) const;
    friend bool operator==(const OrgApp &, const OrgApp &) = default;
};

struct AppInstallation {
    QString id;
    QString appId;
    AppInstallStatus status = AppInstallStatus::active;
    QString channelPolicy = QStringLiteral("members");  // "admins": only owners and admins add it
    QStringList scopes;
    std::optional<QString> installedBy;
    std::optional<QDateTime> installedAt;
    friend bool operator==(const AppInstallation &, const AppInstallation &) = default;
};

struct AppChannelMembership {
    QString appId;
    QString conversationId;
    std::optional<QString> addedBy;
    std::optional<QDateTime> addedAt;
    friend bool operator==(const AppChannelMembership &, const AppChannelMembership &) = default;
};

struct ChannelApp {
    OrgApp app;
    std::optional<AppChannelMembership> membership;  // its first row in the channel's list
    friend bool operator==(const ChannelApp &, const ChannelApp &) = default;
};

class AppDirectory {
public:
    QHash<QString, OrgApp> apps;                                     // every app, deleted ones included
    QHash<QString, AppInstallation> installations;                   // by app id
    QHash<QString, QSet<QString>> channelApps;                       // conversation id -> app ids
    QHash<QString, QList<AppChannelMembership>> channelMemberships;  // in row order

    std::optional<OrgApp> app(const std::optional<QString> &id) const;
    std::optional<AppInstallation> installationOf(const QString &appId) const;
    // Live personal agents of the member by lower-cased name (disabled ones included).
    QList<OrgApp> personalAgentsOf(const std::optional<QString> &memberId) const;
    // Known apps added to the conversation, not deleted, whose installation is missing or not
    // disabled (paused apps stay mentionable); by lower-cased name.
    QList<OrgApp> mentionableIn(const QString &conversationId) const;
    // Known, not deleted apps added to the conversation with their membership; by lower-cased name.
    QList<ChannelApp> inChannel(const QString &conversationId) const;

    friend bool operator==(const AppDirectory &, const AppDirectory &) = default;
};

}  // namespace vantery
