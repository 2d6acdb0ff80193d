/*
 * Turns a work item's id into the address of its channel with the item in the query, or into
 * nothing when the link should stay as it is. The free functions choose the tab and build the
 * address from their arguments alone. The resolver feeds them by reading the feature switch, the
 * item and the project in that order, each read starting only once the one before has given a
 * value. One timer is restarted for each read, and every outcome goes through finish, which emits
 * done at most once.
 */
#include "vantery/features/work_hub/application/item_link.h"

#include <QtCore/QTimer>
#include <QtCore/QUrlQuery>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/work/work_keys.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery::work_hub {

using projects::ChannelTab;

ChannelTab itemLinkTab(ChannelTab tab, const work::Project &project) {
    // Tested before the switch, so it wins over the remembered tab: board in an archived project
    // gives chat.
    if (project.archivedAt) return ChannelTab::chat;
    switch (tab) {
    case ChannelTab::board:
    case ChannelTab::table:
    case ChannelTab::docs: return tab;
    // Backlog and sprints need sprintsEnabled while list needs it off, so turning sprints on sends
    // a remembered list to board.
    case ChannelTab::backlog:
    case ChannelTab::sprints:
        if (project.sprintsEnabled) return tab;
        break;
    case ChannelTab::list:
        if (!project.sprintsEnabled) return tab;
        break;
    case ChannelTab::releases:
        if (project.releasesEnabled) return tab;
        break;
    case ChannelTab::calendar:
        if (project.calendarEnabled) return tab;
        break;
    case ChannelTab::reports:
        if (project.sprintsEnabled || project.releasesEnabled) return tab;
        break;
    case ChannelTab::chat:
    case ChannelTab::settings: break;
    }
    return ChannelTab::board;
}

// Items keep the order they are added in: board, c1, ENG-12 and m9 give
// /conversations/c1/board?item=ENG-12&comment=m9.
QString itemLinkLocation(ChannelTab tab, const QString &channelId, const QString &itemKey,
                         const std::optional<QString> &comment) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("item"), itemKey);
    if (comment) query.addQueryItem(QStringLiteral("comment"), *comment);
    return projects::channelTab::location(tab, channelId) + QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
}

bool itemLinkMayRedirect(const std::optional<QString> &extra, std::optional<int> windowWidth) {
    // An empty extra never equals the constant, so an ordinary link goes on to the width test,
    // where an unknown width counts as too narrow.
    if (extra == work::kItemFullScreenExtra) return false;
    return windowWidth && *windowWidth >= work::kItemCardMinWidth;
}

namespace {
// The limit is per read, so a slow link can take up to about 9 s in all.
constexpr int kReadLimitMs = 3000;
}

ItemLinkResolver::ItemLinkResolver(ProviderContainer &container, QString itemId, std::optional<QString> comment,
                                   QObject *parent)
    : QObject(parent), _container(container), _itemId(std::move(itemId)), _comment(std::move(comment)) {}

// Defined here because the header only declares the watch templates, and unique_ptr needs their
// full types to delete them.
ItemLinkResolver::~ItemLinkResolver() = default;

void ItemLinkResolver::finish(const std::optional<QString> &location) {
    if (_finished) return;
    // Set before the signal, so a slot or a late watch that comes back here finds the work done.
    _finished = true;
    if (_timer) _timer->stop();
    Q_EMIT done(location);
}

void ItemLinkResolver::fail() {
    logSafe(QStringLiteral("work: an item link not opened over its channel"));
    finish(std::nullopt);
}

void ItemLinkResolver::start() {
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    if (!orgId || _itemId.isEmpty()) {
        // This emits done from inside start, so callers must connect before they call it.
        finish(std::nullopt);
        return;
    }
    // Each of the three reads has 3 s.
    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, [this] { fail(); });
    _timer->start(kReadLimitMs);
    _feature = _container.read(work::projectRepositoryProvider)->watchFeatureOn(*orgId);
    auto check = [this] {
        if (_finished || !_feature || !_feature->hasValue()) return;
        if (_feature->value() != true) {
            finish(std::nullopt);
            return;
        }
        // The next read waits for the event loop instead of starting inside the watch's own
        // signal. Several changes may queue several calls; readItem lets only the first through,
        // as _item is then set.
        QTimer::singleShot(0, this, [this] { readItem(); });
    };
    connect(_feature->relay(), &work::WorkWatchBase::changed, this, check);
    connect(_feature->relay(), &work::WorkWatchBase::failed, this, [this] { fail(); });
    check();
}

void ItemLinkResolver::readItem() {
    if (_finished || _item) return;
    _timer->start(kReadLimitMs);
    _item = _container.read(work::workItemRepositoryProvider)->watchItem(_itemId);
    auto check = [this] {
        if (_finished || !_item || !_item->hasValue()) return;
        const std::optional<std::optional<work::WorkItem>> &value = _item->value();
        if (!value || !*value) {
            finish(std::nullopt);
            return;
        }
        const work::WorkItem item = **value;
        QTimer::singleShot(0, this, [this, item] { readProject(item.projectId, item.id); });
        // Later changes or failures of the item no longer count, but the watch stays alive because
        // readProject takes the number from it.
        _item->disconnect(this);
    };
    connect(_item.get(), &work::WorkWatchBase::changed, this, check);
    connect(_item.get(), &work::WorkWatchBase::failed, this, [this] { fail(); });
    check();
}

void ItemLinkResolver::readProject(const QString &projectId, const QString &itemId) {
    if (_finished || _project) return;
    _timer->start(kReadLimitMs);
    std::optional<qint64> number;
    if (_item && _item->value() && *_item->value()) number = (*_item->value())->number;
    _project = _container.read(work::projectRepositoryProvider)->watchProject(projectId);
    auto check = [this, itemId, number] {
        if (_finished || !_project || !_project->hasValue()) return;
        if (!_project->value()) {
            finish(std::nullopt);
            return;
        }
        const work::Project project = *_project->value();
        // The tab memory is keyed by channel, which is known only once the project is read.
        const ChannelTab remembered = _container.read(projects::channelTabMemoryProvider)->lastTab(project.channelId);
        const QString key = work::formatWorkKey(project.key, number).value_or(itemId);
        finish(itemLinkLocation(itemLinkTab(remembered, project), project.channelId, key, _comment));
    };
    connect(_project->relay(), &work::WorkWatchBase::changed, this, check);
    connect(_project->relay(), &work::WorkWatchBase::failed, this, [this] { fail(); });
    check();
}

}  // namespace vantery::work_hub
