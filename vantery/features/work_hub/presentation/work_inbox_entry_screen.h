#pragma once

// One inbox entry at "/work/inbox/<id>": its headline and what it is about, with the buttons
// that lead on. The first time it shows the entry, the entry is marked read (online only).

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/work/inbox_entry.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/channels/application/channel_providers.h"

class QLabel;
class QVBoxLayout;

namespace vantery::work {
class WorkQueryWatch;
class WorkProjectController;
class WorkProjectConfigController;
}


namespace vantery::work_hub {

class WorkInboxEntryScreen final : public QWidget {
    Q_OBJECT
public:
    WorkInboxEntryScreen(ProviderContainer &container, QString entryId, std::function<void(QString)> go,
                         std::function<void()> back, QWidget *parent = nullptr);
    ~WorkInboxEntryScreen() override;
    bool markedOpened() const { return _opened; }
    // The filter "Show unassigned items" of a member-left entry leaves on the project's view.
    static void showUnassignedItems(ProviderContainer &container, const work::Project &project,
                                    const std::function<void(QString)> &go);

private:
    void show(const std::optional<work::InboxEntry> &entry);
    // The items the entry names (its own, a bulk change's, a leaver's), their project and its
    // configuration, watched on the device while the entry names them.
    void watchItems(const std::optional<work::InboxEntry> &entry);
    void watchChannelMembers(const QString &channelId);
    void bulkRows(const work::BulkChangeDetail &bulk, QWidget *parent, class QVBoxLayout *into);
    void memberLeftRows(const work::MemberLeftDetail &left, QWidget *parent, class QVBoxLayout *into);
    void assign(const QString &itemId, const std::optional<QString> &current);

    ProviderContainer &_container;
    QString _entryId;
    std::function<void(QString)> _go;
    QWidget *_body = nullptr;
    QVBoxLayout *_column;
    bool _opened = false;
    std::unique_ptr<QObject> _watch;
    std::unique_ptr<work::WorkQueryWatch> _items;
    QStringList _itemIds;
    std::optional<QString> _projectId;
    std::shared_ptr<work::WorkProjectController> _project;
    std::shared_ptr<work::WorkProjectConfigController> _config;
    std::shared_ptr<channels::ChannelMembersStream> _channelMembers;
    QString _channelId;
    std::vector<ProviderSubscription> _projectSubs;
    std::vector<ProviderSubscription> _subs;
    std::optional<work::InboxEntry> _entry;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::work_hub
