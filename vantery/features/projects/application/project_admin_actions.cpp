/*
 * Takes one administration write from its offline check to its closing toast. runProjectAdmin
 * calls startAdminRun first, then waits in enterProjectLine, runs the action, calls
 * leaveProjectLine and ends in adminRunSucceeded or adminRunFailed. The queue is a set of busy
 * project ids shared by the whole process, so writes from different screens to one project also
 * wait for each other.
 */
#include "vantery/features/projects/application/project_admin_actions.h"

#include <QtCore/QHash>
#include <QtCore/QObject>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/l10n/app_l10n_provider.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

namespace {

// Projects with a write running; a waiter is woken whenever one ends.
class ProjectLine final : public QObject {
    Q_OBJECT
public:
    QSet<QString> busy;
Q_SIGNALS:
    // Carries no project id, so each waiter has to look in `busy` again for its own.
    void released();
};

ProjectLine &projectLine() {
    static ProjectLine line;
    return line;
}

// The caller drops the returned task, so parameters are taken by value to live as long as the
// coroutine. Errors end here: the write has already succeeded, and a failed pull must not change
// its result.
QCoro::Task<void> pullAfterAdmin(std::shared_ptr<sync::SyncEngine> engine, QString reason) {
    try {
        auto pulling = engine->pullNow(reason);
        co_await std::move(pulling);
    } catch (...) {
    }
}

}  // namespace

QString projectAdminErrorText(const AppLocalizations &texts, const std::exception_ptr &error,
                              const work::ProjectConfig *config) {
    const std::optional<work::WorkError> workError = work::WorkError::from(error);
    // Errors that are not work errors, and a missing connection, get the app's general wording;
    // the remaining work codes go on to workErrorText.
    if (!workError || workError->code() == work::WorkErrorCode::needsConnection)
        return AppException::from(error)->messageIn(texts);
    const auto fieldName = [config](const QString &fieldId) -> std::optional<QString> {
        if (!config) return std::nullopt;
        for (const work::CustomFieldDef &field : config->fields)
            if (field.id == fieldId) return field.name;
        return std::nullopt;
    };
    return work::workErrorText(texts, *workError, fieldName);
}

namespace detail {

// Everything the run needs later is read here, before the first wait, so neither `context` nor
// `container` is used after it. An offline return comes before enterProjectLine, so there is
// nothing to leave.
std::optional<AdminRunStart> startAdminRun(QWidget *context, ProviderContainer &container) {
    AdminRunStart start;
    start.toaster = context ? Toaster::maybeOf(context) : std::nullopt;
    start.texts = std::make_shared<const AppLocalizations>(container.read(appL10nProvider));
    if (container.read(connectivityProvider) == ConnectivityState::offline) {
        if (start.toaster) start.toaster->show(start.texts->localDataNeedsConnection());
        return std::nullopt;
    }
    start.remote = container.read(projectAdminRemoteProvider);
    std::shared_ptr<sync::SyncEngine> engine = container.read(sync::currentOrgSyncProvider);
    if (engine) start.pull = [engine](const QString &reason) { pullAfterAdmin(engine, reason); };
    return start;
}

void adminRunSucceeded(const AdminRunStart &start, const ProjectAdminRun &run) {
    if (start.pull) start.pull(QStringLiteral("project_admin"));
    if (run.done && start.toaster) start.toaster->show(*run.done);
}

void adminRunFailed(const AdminRunStart &start, const ProjectAdminRun &run, const std::exception_ptr &error) {
    // logSafe writes the error's code and kind, never the values of the rows sent.
    if (!work::WorkError::from(error)) logSafe(QStringLiteral("projects: admin action failed"), error);
    if (start.toaster) start.toaster->show(projectAdminErrorText(*start.texts, error, run.config));
}

QCoro::Task<void> enterProjectLine(QString projectId) {
    if (projectId.isEmpty()) co_return;
    ProjectLine &line = projectLine();  // await-safe: the process's one line (a function's static)
    while (line.busy.contains(projectId)) co_await nextSignal(&line, &ProjectLine::released);
    line.busy.insert(projectId);
}

void leaveProjectLine(const QString &projectId) {
    if (projectId.isEmpty()) return;
    ProjectLine &line = projectLine();
    // Removed before the signal, or a woken waiter would still find the id busy and go back to
    // waiting.
    line.busy.remove(projectId);
    Q_EMIT line.released();
}

}  // namespace detail

}  // namespace vantery::projects

#include "project_admin_actions.moc"
