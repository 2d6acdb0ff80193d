/*
 * Writes work items to a CSV file from three starting points: a project's items, a saved filter
 * and hub results. Each public entry runs a private flow behind a QPointer to the asking widget
 * and a catch for failures. A flow gets its items from the device, from server pages or from its
 * caller, loads the records that the columns and sorting look up, builds the bytes and ends in
 * saveWorkExport. The flows are coroutines, so the widget can go away during a wait and is tested
 * again afterwards. The container is not tested and must outlive the export.
 */
#include "vantery/features/work_transfer/application/work_export.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work_transfer/data/work_csv_files.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_transfer {

using namespace vantery::work;

// Emits over() once, either when ready() turns true or when limitMs runs out; _over shuts out
// whichever comes second. With a null controller no change is heard, so ready() is tried a single
// time, from the event loop.
ControllerWait::ControllerWait(ControllerBase *controller, std::function<bool()> ready, int limitMs)
    : _ready(std::move(ready)) {
    if (controller) connect(controller, &ControllerBase::changed, this, &ControllerWait::check);
    QTimer::singleShot(limitMs, this, [this] {
        if (_over) return;
        _over = true;
        Q_EMIT over();
    });
    // The first test is queued, not run here, so that over() can't fire before the caller has
    // connected to it. It also catches a state that became ready with no further change signal.
    QTimer::singleShot(0, this, &ControllerWait::check);
}

void ControllerWait::check() {
    if (_over || !_ready()) return;
    // _met tells a true condition from a timeout. It must be set before over() wakes the waiter,
    // which reads it.
    _met = true;
    _over = true;
    Q_EMIT over();
}

QCoro::Task<bool> waitForController(ControllerBase *controller, std::function<bool()> ready, int limitMs) {
    // The result is true when ready() held and false on a timeout. This early test saves a trip
    // through the event loop, and it has to come before ready is moved into the wait.
    if (ready()) co_return true;
    auto wait = std::make_unique<ControllerWait>(controller, std::move(ready), limitMs);
    co_await nextSignal(wait.get(), &ControllerWait::over);
    const bool met = wait->met();
    co_return met;
}

QCoro::Task<void> saveWorkExport(QWidget *context, ProviderContainer *container, QByteArray bytes, int count,
                                 QString fileName) {
    // Taken before the wait, as the widget may be gone when the save ends; nothing after the
    // co_await touches context.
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

// Collects records by id for the columns and the sorting. The results of the waits are not looked
// at: when one runs out, the export goes on with what has loaded so far, so callers must cope with
// missing entries.
QCoro::Task<WorkExportData> loadWorkExportData(ProviderContainer *container, QStringList projectIds,
                                               QList<WorkItemSummary> items) {
    WorkExportData data;
    // The caller's items go in first, and the project's own items below only fill ids not yet
    // present, so an exported item keeps the caller's copy.
    for (const WorkItemSummary &i : items) data.items.insert(i.id, i);
    // Read once; the subscriptions keep the readers alive while they load.
    std::vector<ProviderSubscription> subs;
    const auto keep = [&subs, container](const auto &provider) {
        using Value = std::decay_t<decltype(container->read(provider))>;
        subs.push_back(container->listen<Value>(provider, [](const Value &) {}));
        return container->read(provider);
    };
    QSet<QString> seen;
    for (const QString &projectId : projectIds) {
        // Empty and repeated ids are skipped, so configOrder holds each project at most once, in
        // the caller's order.
        if (projectId.isEmpty() || seen.contains(projectId)) continue;
        seen.insert(projectId);
        // All five readers are started before the first wait, so they can load side by side. Each
        // wait still has its own limit, so a project that never loads can take five limits in a
        // row.
        auto project = keep(workProjectProvider(projectId));
        auto config = keep(workProjectConfigProvider(projectId));
        auto allItems = keep(workViewItemsProvider(WorkItemsQuery{projectId, WorkFilter{}, std::nullopt}));
        auto sprints = keep(workSprintsProvider(projectId));
        auto releases = keep(workReleasesProvider(projectId));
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
        for (const WorkItemSummary &i : allItems->state())
            if (!data.items.contains(i.id)) data.items.insert(i.id, i);
    }
    // Members come from the organisation of the first item, so the list is taken to belong to one
    // organisation. With no items there is none to ask, and members stay empty.
    if (!items.isEmpty()) {
        const QString orgId = items.first().orgId;
        try {
            auto members = keep(orgMembersProvider(orgId));
            auto w6 = waitForController(members.get(), [members] { return !members->state().isLoading(); });
            co_await std::move(w6);
            // A load error is rethrown into the catch below, so it is logged like a thrown one and
            // the export goes on without members.
            if (members->state().hasError()) std::rethrow_exception(members->state().error);
            if (members->state().value) data.members = *members->state().value;
        } catch (...) {
            logSafe(QStringLiteral("work export: members unavailable"), std::current_exception());
        }
    }
    co_return data;
}

// Reads pages until the last one, the cap or a cancel. nullopt means cancelled, while an empty
// list means that the server had nothing. An exception from fetch passes to the caller.
QCoro::Task<std::optional<QList<WorkItemSummary>>> gatherServerItems(WorkExportPageFetch fetch,
                                                                    std::function<bool()> cancelled,
                                                                    std::function<void(int)> progress) {
    QList<WorkItemSummary> gathered;
    std::optional<QString> cursor;
    while (true) {
        if (cancelled && cancelled()) co_return std::nullopt;
        auto asking = fetch(cursor, kWorkExportPage);
        const WorkQueryPage page = co_await std::move(asking);
        // Asked again because the cancel can come while the page is on its way; that page is then
        // dropped.
        if (cancelled && cancelled()) co_return std::nullopt;
        gathered.append(page.items);
        // The last page may pass the cap, so the count shown is held to it and the list is cut
        // after the loop. Were the cap 1,000 with 950 gathered, a page of 100 would show 1,000 and
        // then lose 50 rows.
        if (progress) progress(int(std::min<qsizetype>(gathered.size(), kWorkExportMax)));
        // A page without a next cursor is the last; an empty one too, whatever it claims.
        if (!page.nextCursor || page.items.isEmpty() || gathered.size() >= kWorkExportMax) break;
        cursor = page.nextCursor;
    }
    if (gathered.size() > kWorkExportMax) gathered.resize(kWorkExportMax);
    co_return gathered;
}

namespace {

// Today by the app's clock, in local time: the file name's date.
WorkDate exportToday(ProviderContainer *container) {
    const NowFn now = container->read(clockProvider);
    // The date is taken after the change to local time: 23:30 UTC on the 4th is already the 5th
    // two hours further east. An empty clock function falls back to the system clock.
    return WorkDate::fromDateTime((now ? now() : QDateTime::currentDateTimeUtc()).toLocalTime());
}

WorkSortContext sortContextOf(const WorkExportData &data) {
    WorkSortContext sortContext;
    for (auto it = data.configs.begin(); it != data.configs.end(); ++it) sortContext.configs.insert(it.key(), it.value());
    sortContext.members = data.members;
    sortContext.sprints = data.sprints.values();
    sortContext.releases = data.releases.values();
    return sortContext;
}

// Lists each project once, in order of first appearance, which loadWorkExportData carries on into
// configOrder. Items from projects B, A, B give B, A.
QStringList projectIdsOf(const QList<WorkItemSummary> &items) {
    QStringList out;
    for (const WorkItemSummary &i : items)
        if (!out.contains(i.projectId)) out.append(i.projectId);
    return out;
}

// Reads one project's filtered items through the same provider the views use. Both calls must pass
// the same query, so that the subscription holds the controller being read.
QCoro::Task<QList<WorkItemSummary>> deviceItems(ProviderContainer *container, QString projectId, WorkFilter filter) {
    const WorkItemsQuery query{projectId, filter, std::nullopt};
    auto viewItems = container->read(workViewItemsProvider(query));
    ProviderSubscription sub =
        container->listen<std::shared_ptr<WorkViewItemsController>>(workViewItemsProvider(query), [](const auto &) {});
    auto itemsLoaded = waitForController(viewItems.get(), [viewItems] { return viewItems->loaded(); });
    co_await std::move(itemsLoaded);
    const QList<WorkItemSummary> items = viewItems->state();
    co_return items;
}

QCoro::Task<void> exportFlow(QPointer<QWidget> context, ProviderContainer *container, QStringList columns,
                             WorkFilter filter, QString projectId, WorkExportScope scope, WorkSort sort) {
    auto reading = deviceItems(container, projectId, filter);
    const QList<WorkItemSummary> items = co_await std::move(reading);
    if (!context) co_return;
    const AppLocalizations l = AppLocalizations::of(context);
    if (items.isEmpty()) {
        if (const auto t = Toaster::maybeOf(context)) t->show(l.workExportNothing());
        co_return;
    }
    auto loading = loadWorkExportData(container, {projectId}, items);
    const WorkExportData data = co_await std::move(loading);
    if (!context) co_return;
    // The project may not have loaded in time; the file name is then built from an empty key.
    const QString key = data.projects.contains(projectId) ? data.projects.value(projectId).key : QString();
    const WorkDate today = exportToday(container);
    const QString fileName = workExportFileName(key, today);
    const QList<CsvColumn> csvColumns = workExportColumns(l, data, scope, columns);
    const QByteArray bytes = workExportCsv(csvColumns, sortWorkItems(items, sort, sortContextOf(data)));
    auto saving = saveWorkExport(context, container, bytes, int(items.size()), fileName);
    co_await std::move(saving);
}

// The server read's progress: the count so far and Cancel, over the screen that asked.
class ExportProgressDialog final : public QDialog {
public:
    explicit ExportProgressDialog(QWidget *parent) : QDialog(parent) {
        setObjectName(QStringLiteral("work-export-progress"));
        const AppLocalizations l = AppLocalizations::of(parent);
        setWindowTitle(l.workExportFilterTooltip());
        auto *column = new QVBoxLayout(this);
        _text = new QLabel(l.workExportReading(0), this);
        _text->setObjectName(QStringLiteral("work-export-progress-text"));
        column->addWidget(_text);
        _bar = new QProgressBar(this);
        _bar->setRange(0, kWorkExportMax);
        _bar->setTextVisible(false);
        column->addWidget(_bar);
        auto *cancel = new QPushButton(l.commonCancel(), this);
        cancel->setObjectName(QStringLiteral("work-export-cancel"));
        column->addWidget(cancel, 0, Qt::AlignRight);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        // Cancel, Escape and the window's close button all end in reject(), so this one connection
        // sets the flag for each of them.
        connect(this, &QDialog::rejected, this, [this] { *_cancelled = true; });
    }
    void setCount(int count) {
        _text->setText(AppLocalizations::of(this).workExportReading(count));
        _bar->setValue(count);
    }
    std::shared_ptr<bool> cancelledFlag() const { return _cancelled; }

private:
    QLabel *_text;
    QProgressBar *_bar;
    // Shared, so that the gathering loop can still read it after the dialog has been deleted.
    std::shared_ptr<bool> _cancelled = std::make_shared<bool>(false);
};

QCoro::Task<void> savedFilterFlow(QPointer<QWidget> context, ProviderContainer *container, SavedFilter saved,
                                  WorkExportScope scope) {
    const WorkSort sort = saved.view ? saved.view->sort : WorkSort::rank();
    // A filter with a project is answered from the device. One without spans the organisation and
    // is read from the server, page by page, which needs a connection and a progress dialog.
    const bool orgWide = !saved.projectId;
    QList<WorkItemSummary> items;
    try {
        if (!orgWide) {
            auto reading = deviceItems(container, *saved.projectId, saved.filter);
            items = co_await std::move(reading);
        } else {
            if (container->read(connectivityProvider) == ConnectivityState::offline) {
                if (const auto t = Toaster::maybeOf(context))
                    t->show(AppLocalizations::of(context).localDataNeedsConnection());
                co_return;
            }
            const std::shared_ptr<WorkItemRepository> repository = container->read(workItemRepositoryProvider);
            if (!repository) throw WorkNeedsConnection();
            // A QPointer, because WA_DeleteOnClose deletes the dialog when the user cancels, which
            // can be in the middle of a fetch.
            QPointer<ExportProgressDialog> progress = new ExportProgressDialog(context->window());
            progress->setAttribute(Qt::WA_DeleteOnClose);
            progress->show();
            const std::shared_ptr<bool> cancelled = progress->cancelledFlag();
            const WorkFilter filter = saved.filter;
            WorkExportPageFetch fetch = [repository, filter, sort](std::optional<QString> cursor, int limit) {
                return repository->query(filter, std::move(cursor), limit, sort);
            };
            std::optional<QList<WorkItemSummary>> gathered;
            std::exception_ptr failed;
            try {
                // The asking widget going away counts as a cancel too, so no further pages are
                // fetched for it.
                auto gathering = gatherServerItems(
                    fetch, [cancelled, context] { return *cancelled || !context; },
                    [progress](int count) {
                        if (progress) progress->setCount(count);
                    });
                gathered = co_await std::move(gathering);
            } catch (...) {
                // Held until the dialog is closed, so that success, failure and cancel all pass
                // through the same close below.
                failed = std::current_exception();
            }
            // close() on a visible dialog also ends in reject() and sets the flag. By now gathered
            // is decided, so a finished read is not turned into a cancel.
            if (progress) progress->close();
            if (failed) std::rethrow_exception(failed);
            // Stopped by the user: nothing more to say.
            if (!gathered) co_return;
            items = *gathered;
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!WorkError::from(error)) logSafe(QStringLiteral("work export: reading items failed"), error);
        if (context)
            if (const auto t = Toaster::maybeOf(context)) t->showError(WorkException::map(error));
        co_return;
    }
    if (!context) co_return;
    const AppLocalizations l = AppLocalizations::of(context);
    if (items.isEmpty()) {
        if (const auto t = Toaster::maybeOf(context)) t->show(l.workExportNothing());
        co_return;
    }
    auto loading = loadWorkExportData(container, projectIdsOf(items), items);
    const WorkExportData data = co_await std::move(loading);
    if (!context) co_return;
    const WorkDate today = exportToday(container);
    const QString fileName = workExportFileName(saved.name, today);
    // A filter with no view, or a view with no columns, takes the columns of the default list
    // view.
    const QStringList viewColumns =
        saved.view && !saved.view->columns.isEmpty() ? saved.view->columns : defaultWorkViewSpec(WorkViewKind::list).columns;
    const QList<CsvColumn> csvColumns = workExportColumns(l, data, scope, workExportViewColumns(viewColumns));
    // A project's filter in its sort; the server's answer in the server's order.
    const QList<WorkItemSummary> rows = orgWide ? items : sortWorkItems(items, sort, sortContextOf(data));
    const QByteArray bytes = workExportCsv(csvColumns, rows);
    auto saving = saveWorkExport(context, container, bytes, int(items.size()), fileName);
    co_await std::move(saving);
}

// The caller's list is written in its own order, with no read and no sort; only the looked-up
// records are loaded.
QCoro::Task<void> hubResultsFlow(QPointer<QWidget> context, ProviderContainer *container, QString name,
                                 QList<WorkItemSummary> items) {
    auto loading = loadWorkExportData(container, projectIdsOf(items), items);
    const WorkExportData data = co_await std::move(loading);
    if (!context) co_return;
    const AppLocalizations l = AppLocalizations::of(context);
    const QString fileName = workExportFileName(name, exportToday(container));
    const QByteArray bytes = workExportCsv(workExportColumns(l, data, WorkExportScope::all), items);
    auto saving = saveWorkExport(context, container, bytes, int(items.size()), fileName);
    co_await std::move(saving);
}

// Failures outside the steps that report their own: logged, and the user hears the error.
void reportExportFailure(const QPointer<QWidget> &guard, const std::exception_ptr &error) {
    logSafe(QStringLiteral("work export: export failed"), error);
    if (guard)
        if (const auto t = Toaster::maybeOf(guard)) t->showError(error);
}

}  // namespace

// Failures end in the log and a toast, not in the returned task, so a caller can't learn the
// outcome by awaiting it.
QCoro::Task<void> exportProjectItemsCsv(QWidget *context, ProviderContainer *container, QStringList columns,
                                        WorkFilter filter, QString projectId, WorkExportScope scope, WorkSort sort) {
    QPointer<QWidget> guard(context);
    try {
        auto flow = exportFlow(guard, container, columns, filter, projectId, scope, sort);
        co_await std::move(flow);
    } catch (...) {
        reportExportFailure(guard, std::current_exception());
    }
}

QCoro::Task<void> exportSavedFilterCsv(QWidget *context, ProviderContainer *container, SavedFilter savedFilter,
                                       WorkExportScope scope) {
    QPointer<QWidget> guard(context);
    try {
        auto flow = savedFilterFlow(guard, container, savedFilter, scope);
        co_await std::move(flow);
    } catch (...) {
        reportExportFailure(guard, std::current_exception());
    }
}

// name is used for the file name only. It and items are taken by value, so the hub's own list may
// change while the export waits.
QCoro::Task<void> exportWorkHubResults(QWidget *context, ProviderContainer *container, QString name,
                                       QList<WorkItemSummary> items) {
    QPointer<QWidget> guard(context);
    try {
        auto flow = hubResultsFlow(guard, container, name, items);
        co_await std::move(flow);
    } catch (...) {
        reportExportFailure(guard, std::current_exception());
    }
}

}  // namespace vantery::work_transfer
