/*
 * Follows the user's notification level for a project and changes it. Reading goes through a watch
 * on the repository, which the controller copies into its state. Writing goes to the backend
 * first, and the row it answers with is then stored in the organisation's local database.
 */
#include "vantery/features/projects/application/project_notify.h"

#include <QtCore/QDateTime>
#include <QtCore/QDebug>
#include <QtCore/QPointer>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/projects/data/work_notify_remote.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

ProjectNotifyKey ProjectNotifyKey::fromText(const QString &text) {
    // Splits at the first bar: "p1|o1" gives "p1" and "o1". The text needs that bar, since without
    // one both parts would be the whole text.
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    return ProjectNotifyKey{text.left(bar), text.mid(bar + 1)};
}

QString notifyLevelLabel(const AppLocalizations &l, work::ProjectNotifyLevel level) {
    switch (level) {
        case work::ProjectNotifyLevel::all: return l.workNotifyLevelAll();
        case work::ProjectNotifyLevel::mine: return l.workNotifyLevelMine();
        case work::ProjectNotifyLevel::none: return l.workNotifyLevelNone();
    }
    return {};
}

QString notifyLevelHint(const AppLocalizations &l, work::ProjectNotifyLevel level) {
    switch (level) {
        case work::ProjectNotifyLevel::all: return l.workNotifyLevelAllHint();
        case work::ProjectNotifyLevel::mine: return l.workNotifyLevelMineHint();
        case work::ProjectNotifyLevel::none: return l.workNotifyLevelNoneHint();
    }
    return {};
}

MyProjectNotifyController::MyProjectNotifyController(std::unique_ptr<work::WorkRowWatch<work::ProjectNotifyLevel>> watch)
    : watch_(std::move(watch)) {
    auto follow = [this] {
        // Nothing is set until the watch has a value. A value that holds no level counts as `all`.
        if (watch_->hasValue()) setState(watch_->value().value_or(work::ProjectNotifyLevel::all));
    };
    QObject::connect(watch_->relay(), &work::WorkWatchBase::changed, this, follow);
    // The signal tells of later changes only, so a value the watch already holds is taken over
    // here.
    follow();
}

const ProviderFamily<std::shared_ptr<MyProjectNotifyController>, QString> myProjectNotifyProvider(
    QStringLiteral("myProjectNotifyProvider"), [](Ref &ref, const QString &keyText) {
        const ProjectNotifyKey key = ProjectNotifyKey::fromText(keyText);
        return std::make_shared<MyProjectNotifyController>(
            ref.watch(work::projectRepositoryProvider)->watchMyNotify(key.projectId, key.orgId));
    });

// Being offline, or a failed request, reaches the caller as an exception. Without a signed-in user
// the call ends quietly and sends nothing.
QCoro::Task<void> ProjectNotifyActions::set(ProjectNotifyKey key, work::ProjectNotifyLevel level) {
    // The container may go while the backend answers (a quit): looked at before it is read again.
    QPointer<ProviderContainer> container(container_);
    if (container->read(connectivityProvider) == ConnectivityState::offline) throw work::WorkNeedsConnection();
    const std::optional<QString> userId = container->read(currentUserIdProvider);
    if (!userId) co_return;
    // Database and remote are read before the wait, so the shared pointers keep them alive while
    // the backend answers.
    std::shared_ptr<local_db::OrgDatabase> db = container->read(local_db::orgDbProvider(key.orgId));
    std::shared_ptr<WorkNotifyRemote> remote = container->read(workNotifyRemoteProvider);
    auto setting = remote->setProjectNotify(key.projectId, level);
    const QJsonObject row = co_await std::move(setting);
    if (!container) co_return;
    // The user may have changed during the wait. The row belongs to the one who asked, so it must
    // not be written under the next.
    if (container->read(currentUserIdProvider) != userId) {
        qDebug("work: another user's notification level was not stored");
        co_return;
    }
    // The backend has taken the level by now; without a local database there is just no copy to
    // update.
    if (!db) co_return;
    try {
        auto writing = local_db::upsertRows(*db, QStringLiteral("project_user_settings"), QList<QJsonObject>{row},
                                            QDateTime::currentDateTimeUtc());
        co_await std::move(writing);
    } catch (...) {
        // Logged and not thrown, because the level is already set on the backend and an exception
        // would tell the caller that the change had failed.
        logSafe(QStringLiteral("work: notification level not stored"), std::current_exception());
    }
}

const Provider<std::shared_ptr<ProjectNotifyActions>> projectNotifyActionsProvider(
    QStringLiteral("projectNotifyActionsProvider"),
    [](Ref &ref) { return std::make_shared<ProjectNotifyActions>(&ref.container()); });

}  // namespace vantery::projects
