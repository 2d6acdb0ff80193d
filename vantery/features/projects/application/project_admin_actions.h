#pragma once

// One project administration write for a screen: refused while offline, reported by a toast,
// followed by a sync pull. Writes to one project run one at a time.

#include <QCoroTask>
#include <QtCore/QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/projects/data/project_admin_remote.h"

class QWidget;

namespace vantery {
class AppLocalizations;
class ProviderContainer;
}  // namespace vantery

namespace vantery::projects {

// The user text of a failed administration write; custom fields are named from `config`.
QString projectAdminErrorText(const AppLocalizations &texts, const std::exception_ptr &error,
                              const work::ProjectConfig *config = nullptr);

struct ProjectAdminRun {
    // Writes with the same key (the project id) run one after another; "" runs at once.
    QString projectId;
    const work::ProjectConfig *config = nullptr;
    std::optional<QString> done;
};

namespace detail {
// What the run took before its first wait: the toaster, the texts, the remote and the sync
// engine. None when offline (the toast is shown then).
struct AdminRunStart {
    std::optional<Toaster> toaster;
    std::shared_ptr<const AppLocalizations> texts;
    std::shared_ptr<ProjectAdminRemote> remote;
    // A pull of the current organisation, with its reason.
    std::function<void(const QString &)> pull;
};
std::optional<AdminRunStart> startAdminRun(QWidget *context, ProviderContainer &container);
void adminRunSucceeded(const AdminRunStart &start, const ProjectAdminRun &run);
void adminRunFailed(const AdminRunStart &start, const ProjectAdminRun &run, const std::exception_ptr &error);
QCoro::Task<void> enterProjectLine(QString projectId);
void leaveProjectLine(const QString &projectId);
}  // namespace detail

// The action's result, or none when it was refused or failed. Never throws.
template <typename T>
QCoro::Task<std::optional<T>> runProjectAdmin(QWidget *context, ProviderContainer &container,
                                              std::function<QCoro::Task<T>(ProjectAdminRemote &)> action,
                                              ProjectAdminRun run = {}) {
    std::optional<detail::AdminRunStart> start = detail::startAdminRun(context, container);
    if (!start) co_return std::nullopt;
    auto entering = detail::enterProjectLine(run.projectId);
    co_await std::move(entering);
    std::exception_ptr error;
    std::optional<T> result;
    try {
        auto acting = action(*start->remote);
        T value = co_await std::move(acting);
        result = std::move(value);
    } catch (...) {
        error = std::current_exception();
    }
    detail::leaveProjectLine(run.projectId);
    if (error) {
        detail::adminRunFailed(*start, run, error);
        co_return std::nullopt;
    }
    detail::adminRunSucceeded(*start, run);
    co_return result;
}

}  // namespace vantery::projects
