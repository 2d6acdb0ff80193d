#pragma once

// The screens of a channel's project tabs: a registry that the work views fill. A tab without
// a screen shows a plain note that it is not available yet.

#include <QtCore/QMap>
#include <QtCore/QString>
#include <functional>
#include <optional>

#include "vantery/features/projects/application/channel_tabs.h"

class QWidget;

namespace vantery {
class ProviderContainer;
}

namespace vantery::projects {

using ProjectTabScreenFactory =
    std::function<QWidget *(const QString &conversationId, const QString &projectId, QWidget *parent)>;

void registerProjectTabScreen(ChannelTab tab, ProjectTabScreenFactory factory);

// The docs tab's screen, which the wiki pages fill.
using DocsTabScreenFactory =
    std::function<QWidget *(ProviderContainer &container, const QString &conversationId,
                            const std::optional<QString> &pageId, bool edit, std::function<void(QString)> go,
                            QWidget *parent)>;
void registerDocsTabScreen(DocsTabScreenFactory factory);
// None when no screen is registered for the tab.
QWidget *projectTabScreen(ChannelTab tab, const QString &conversationId, const QString &projectId, QWidget *parent);
// The docs tab; the note while no screen is registered.
QWidget *docsTabScreen(ProviderContainer &container, const QString &conversationId,
                       const std::optional<QString> &pageId, bool edit, std::function<void(QString)> go,
                       QWidget *parent);
QWidget *tabNotAvailableNote(QWidget *parent);

// A conversation route opened without a message, thread or details to show: the last tab
// of the channel may come back.
bool opensChannelPlainly(const QMap<QString, QString> &query);

}  // namespace vantery::projects
