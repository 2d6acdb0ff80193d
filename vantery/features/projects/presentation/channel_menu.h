#pragma once

// The channel menu beside a channel's tabs: the channel's details and the project entries
// (turn on, settings, turn off, turn back on, work notifications), each action reporting by
// toasts.

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>
#include <functional>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/work/application/project_providers.h"

class QWidget;

namespace vantery {
class ProviderContainer;
}

namespace vantery::projects {

struct ChannelMenuContext {
    QString conversationId;
    QString orgId;
    bool projectsOn = false;
    std::optional<work::ChannelProject> project;  // the live project
    std::function<void(QString)> go;               // navigation; none without a router
    std::function<void()> openDetails;             // none without a details opener
};

// What the menu knows of the channel besides the context.
struct ChannelMenuFacts {
    bool offline = false;
    std::optional<OrgRole> role;
    std::optional<QString> channelName;  // none: the channel is not listed
    bool orgWide = false;
    bool archivedChannel = false;
    bool anyProjectKnown = false;                 // the channel's project in any state was read
    std::optional<work::Project> anyProject;      // in any state, turned off included
    std::optional<QList<work::ProjectAdmin>> admins;  // of a turned-off project; none while loading
    bool adminOrOwnerInChannel = false;
    QString userId;
    std::optional<work::ProjectNotifyLevel> notifyLevel;
};

struct ChannelMenuEntry {
    QString key;
    QString title;
    QString subtitle;
    bool enabled = true;
    bool dividerBefore = false;
    std::function<void()> action;
};

// The entries in order; actions run against `context` and `container`.
QList<ChannelMenuEntry> channelMenuItems(QWidget *context, ProviderContainer &container, const ChannelMenuContext &menu,
                                         const ChannelMenuFacts &facts);

QCoro::Task<void> turnOnProject(QWidget *context, ProviderContainer &container, QString channelId, QString channelName,
                                QString orgId, std::function<void(QString)> go);
QCoro::Task<void> turnOffProject(QWidget *context, ProviderContainer &container, QString projectId, QString channelId,
                                 std::function<void(QString)> go);
QCoro::Task<void> restoreProject(QWidget *context, ProviderContainer &container, work::Project project);
QCoro::Task<void> showProjectNotifyDialog(QWidget *context, ProviderContainer &container, QString orgId, QString projectId);

}  // namespace vantery::projects
