#pragma once

// Which of the organisation's apps the current user may add to a channel, and why not; and what
// an added app may do there.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/models/apps/app_directory.h"
#include "vantery/core/models/orgs/org_models.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::apps {

enum class AppAddBlock { notChannel, archived, guest, notMember, orgWideAdminsOnly, appAdminsOnly, appUnavailable };

struct ChannelFacts {
    bool isChannel = true;
    bool isPrivate = false;
    bool isOrgWide = false;
    bool isArchived = false;
    QString name;
};

struct AppChoice {
    OrgApp app;
    std::optional<AppAddBlock> block;  // none: the user can add it
};

// The first rule that applies wins; an admin is an owner or admin of the organisation.
std::optional<AppAddBlock> appAddBlock(const OrgApp &app, const ChannelFacts &channel,
                                       const std::optional<AppInstallation> &installation, bool member, OrgRole role);
QString appAddBlockText(const AppLocalizations &l, AppAddBlock block, const QString &safeName);
// One line per thing the app may do in the channel, each starting with its safe name.
QStringList appChannelAbilities(const AppLocalizations &l, const QString &safeName,
                                const std::optional<AppInstallation> &installation, const ChannelFacts &channel);
// The apps that could be added (bots with an installation, not deleted, not in the channel yet),
// each with its block; sorted by lower-cased name. Empty for guests and for direct messages.
QList<AppChoice> channelAppChoices(const AppDirectory &directory, const QString &conversationId, const ChannelFacts &channel,
                                   bool member, std::optional<OrgRole> role);

}  // namespace vantery::apps
