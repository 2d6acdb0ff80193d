#pragma once

// A link to a work item on a wide window opens over the item's channel (the tab the user last
// used there, the item as a card) instead of full screen. Every missing piece, failure or read
// that takes longer than 3 s leaves the link as it was, so the item opens full screen.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/models/work/project_config.h"
#include "vantery/features/projects/application/channel_tabs.h"

namespace vantery {
class ProviderContainer;
}
namespace vantery::work {
class WorkItem;
template <class T>
class WorkRowWatch;
template <class T>
class WorkTablesWatch;
}  // namespace vantery::work

namespace vantery::work_hub {

// The tab an item link opens in `project` when the user's remembered tab is `tab`.
projects::ChannelTab itemLinkTab(projects::ChannelTab tab, const work::Project &project);
// The channel's tab location with "item" = the item's key (its id without a number) and the
// "comment" carried over.
QString itemLinkLocation(projects::ChannelTab tab, const QString &channelId, const QString &itemKey,
                         const std::optional<QString> &comment);
// Whether a link may open over its channel at all: not when asked for full screen, not narrower
// than 840.
bool itemLinkMayRedirect(const std::optional<QString> &extra, std::optional<int> windowWidth);

// Reads the feature, the item and its project from the device, each within 3 s, then says
// where the link goes (`done` with none: stay).
class ItemLinkResolver final : public QObject {
    Q_OBJECT
public:
    ItemLinkResolver(ProviderContainer &container, QString itemId, std::optional<QString> comment, QObject *parent = nullptr);
    ~ItemLinkResolver() override;
    void start();

Q_SIGNALS:
    void done(const std::optional<QString> &location);

private:
    void finish(const std::optional<QString> &location);
    void fail();
    void readItem();
    void readProject(const QString &projectId, const QString &key);

    ProviderContainer &_container;
    QString _itemId;
    std::optional<QString> _comment;
    std::unique_ptr<work::WorkRowWatch<bool>> _feature;
    std::unique_ptr<work::WorkTablesWatch<std::optional<work::WorkItem>>> _item;
    std::unique_ptr<work::WorkRowWatch<work::Project>> _project;
    class QTimer *_timer = nullptr;
    bool _finished = false;
};

}  // namespace vantery::work_hub
