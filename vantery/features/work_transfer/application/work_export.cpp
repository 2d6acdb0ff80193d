#include "vantery/features/work_transfer/application/work_export.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work_transfer/data/work_csv_files.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_transfer {

using namespace vantery::work;

ControllerWait::ControllerWait(ControllerBase *controller, std::function<bool()> ready, int limitMs)
    : _ready(std::move(ready)) {
    if (controller) connect(controller, &ControllerBase::changed, this, &ControllerWait::check);
    QTimer::singleShot(limitMs, this, [this] {
        if (_over) return;
        _over = true;
        Q_EMIT over();
    });
    QTimer::singleShot(0, this, &ControllerWait::check);
}

void ControllerWait::check() {
    if (_over || !_ready()) return;
    _met = true;
    _over = true;
    Q_EMIT over();
}

QCoro::Task<bool> waitForController(ControllerBase *controller, std::function<bool()> ready, int limitMs) {
    if (ready()) co_return true;
    auto wait = std::make_unique<ControllerWait>(controller, std::move(ready), limitMs);
    co_await nextSignal(wait.get(), &ControllerWait::over);
    const bool met = wait->met();
    co_return met;
}

QCoro::Task<void> saveWorkExport(QWidget *context, ProviderContainer *container, QByteArray bytes, int count,
                                 QString fileName) {
    const std::optional<Toaster> toaster = Toaster::maybeOf(context);
    const AppLocalizations l = AppLocalizations::of(context);
    bool saved = false;
    try {
        std::shared_ptr<WorkCsvFiles> files = container->read(workCsvFilesProvider);
        auto saving = files->saveCsv(context, fileName, bytes);
        saved = co_await std::move(saving);
    } catch (...) {
        logSafe(QStringLiteral("work export: saving failed"), std::current_exception());
        if (toaster) toaster->show(l.workExportFailed());
        co_return;
    }
    if (saved && toaster) toaster->show(l.workExportDone(count));
}

namespace {

QCoro::Task<void> exportFlow(QPointer<QWidget> context, ProviderContainer *container, QStringList columns,
                             WorkFilter filter, QString projectId, WorkExportScope scope, WorkSort sort) {
    // Read once; the subscriptions keep the readers alive for the export's length.
    std::vector<ProviderSubscription> subs;
    auto viewItems = container->read(workViewItemsProvider(WorkItemsQuery{projectId, filter, std::nullopt}));
    subs.push_back(container->listen<std::shared_ptr<WorkViewItemsController>>(
        workViewItemsProvider(WorkItemsQuery{projectId, filter, std::nullopt}), [](const auto &) {}));
    auto itemsLoaded = waitForController(viewItems.get(), [viewItems] { return viewItems->loaded(); });
    co_await std::move(itemsLoaded);
    if (!context) co_return;
    const QList<WorkItemSummary> items = viewItems->state();
    const AppLocalizations l = AppLocalizations::of(context);
    if (items.isEmpty()) {
        if (const auto t = Toaster::maybeOf(context)) t->show(l.workExportNothing());
        co_return;
    }
    WorkExportData data;
    auto project = container->read(workProjectProvider(projectId));
    auto config = container->read(workProjectConfigProvider(projectId));
    auto allItems = container->read(workViewItemsProvider(WorkItemsQuery{projectId, WorkFilter{}, std::nullopt}));
    auto sprints = container->read(workSprintsProvider(projectId));
    auto releases = container->read(workReleasesProvider(projectId));
    subs.push_back(container->listen<std::shared_ptr<WorkProjectController>>(workProjectProvider(projectId), [](const auto &) {}));
    subs.push_back(container->listen<std::shared_ptr<WorkProjectConfigController>>(workProjectConfigProvider(projectId),
                                                                                   [](const auto &) {}));
    subs.push_back(container->listen<std::shared_ptr<WorkViewItemsController>>(
        workViewItemsProvider(WorkItemsQuery{projectId, WorkFilter{}, std::nullopt}), [](const auto &) {}));
    subs.push_back(container->listen<std::shared_ptr<WorkListController<Sprint>>>(workSprintsProvider(projectId), [](const auto &) {}));
    subs.push_back(container->listen<std::shared_ptr<WorkListController<Release>>>(workReleasesProvider(projectId), [](const auto &) {}));
    auto w1 = waitForController(project.get(), [project] { return project->loaded(); });
    co_await std::move(w1);
    auto w2 = waitForController(config.get(), [config] { return config->loaded(); });
    co_await std::move(w2);
    auto w3 = waitForController(allItems.get(), [allItems] { return allItems->loaded(); });
    co_await std::move(w3);
    auto w4 = waitForController(sprints.get(), [sprints] { return sprints->loaded(); });
    co_await std::move(w4);
    auto w5 = waitForController(releases.get(), [releases] { return releases->loaded(); });
    co_await std::move(w5);
    if (project->state()) data.projects.insert(projectId, *project->state());
    if (config->state()) {
        data.configs.insert(projectId, *config->state());
        data.configOrder.append(projectId);
    }
    for (const Sprint &s : sprints->state()) data.sprints.insert(s.id, s);
    for (const Release &r : releases->state()) data.releases.insert(r.id, r);
    for (const WorkItemSummary &i : items) data.items.insert(i.id, i);
    for (const WorkItemSummary &i : allItems->state())
        if (!data.items.contains(i.id)) data.items.insert(i.id, i);
    const QString orgId = items.first().orgId;
    try {
        auto members = container->read(orgMembersProvider(orgId));
        subs.push_back(container->listen<std::shared_ptr<OrgMembersController>>(orgMembersProvider(orgId), [](const auto &) {}));
        auto w6 = waitForController(members.get(), [members] { return !members->state().isLoading(); });
        co_await std::move(w6);
        if (members->state().hasError()) std::rethrow_exception(members->state().error);
        if (members->state().value) data.members = *members->state().value;
    } catch (...) {
        logSafe(QStringLiteral("work export: members unavailable"), std::current_exception());
    }
    if (!context) co_return;
    const QString key = data.projects.contains(projectId) ? data.projects.value(projectId).key : QString();
    const WorkDate today = WorkDate::fromDateTime(QDateTime::currentDateTime());
    const QString fileName = workExportFileName(key, today);
    WorkSortContext sortContext;
    for (auto it = data.configs.begin(); it != data.configs.end(); ++it) sortContext.configs.insert(it.key(), it.value());
    sortContext.members = data.members;
    sortContext.sprints = data.sprints.values();
    sortContext.releases = data.releases.values();
    const QList<CsvColumn> csvColumns = workExportColumns(l, data, scope, columns);
    const QByteArray bytes = workExportCsv(csvColumns, sortWorkItems(items, sort, sortContext));
    auto saving = saveWorkExport(context, container, bytes, int(items.size()), fileName);
    co_await std::move(saving);
}

}  // namespace

QCoro::Task<void> exportProjectItemsCsv(QWidget *context, ProviderContainer *container, QStringList columns,
                                        WorkFilter filter, QString projectId, WorkExportScope scope, WorkSort sort) {
    QPointer<QWidget> guard(context);
    try {
        auto flow = exportFlow(guard, container, columns, filter, projectId, scope, sort);
        co_await std::move(flow);
    } catch (...) {
        // Nothing else reports these: log them and tell the user what went wrong.
        logSafe(QStringLiteral("work export: export failed"), std::current_exception());
        if (guard)
            if (const auto t = Toaster::maybeOf(guard)) t->showError(std::current_exception());
    }
}

}  // namespace vantery::work_transfer
