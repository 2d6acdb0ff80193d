/*
 * Turns the three app tables on the device into one directory value. A watch on the tables
 * triggers reread(), which lets a single readAll() run at a time; that reads all the tables in one
 * transaction, builds the directory and sets it as state if it differs. Two flags shared by
 * reread() and readAll() fold the changes made during a read into one further read. appsProvider
 * hands out the state with the "not read yet" case removed.
 */
#include "vantery/features/apps/application/app_directory_providers.h"

#include <QtCore/QPointer>

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/mappers/record_mappers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {

AppDirectoryController::AppDirectoryController(std::shared_ptr<local_db::OrgDatabase> db)
    : Controller(std::nullopt), _db(std::move(db)) {
    // With no database there is nothing to wait for, so the state is an empty directory at once
    // rather than none.
    if (!_db) {
        setState(AppDirectory{});
        return;
    }
    // The watch's own rows say nothing: it only tells when one of the three tables changed.
    _watch = _db->watch(
        QStringLiteral("SELECT 1"), {},
        {QStringLiteral("apps"), QStringLiteral("app_installations"), QStringLiteral("app_channel_members")});
    connect(_watch.get(), &local_db::QueryWatch::resultChanged, this, [this] { reread(); });
}

AppDirectoryController::~AppDirectoryController() = default;

void AppDirectoryController::reread() {
    // One read at a time, in order: a change during a read asks for one more after it.
    if (_reading) {
        // Three changes during one read set this same flag, so they cost one more read, not three.
        _again = true;
        return;
    }
    // Set before the call, since a QCoro task starts running at once, inside the call.
    _reading = true;
    readAll(QPointer<AppDirectoryController>(this), _db);
}

// The task holds its own share of the database, so the reads can finish after the controller has
// gone; the guarded pointer tells whether it has.
QCoro::Task<void> AppDirectoryController::readAll(QPointer<AppDirectoryController> self,
                                                  std::shared_ptr<local_db::OrgDatabase> db) {
    std::optional<AppDirectory> next;
    try {
        // One read transaction: a commit between the three reads would otherwise pair an app's
        // new state with its old installation (a disabled app still mentionable for a moment).
        std::unique_ptr<local_db::Transaction> tx = db->transaction();
        auto readingApps = tx->select(db->apps());
        const std::vector<local_db::AppRow> apps = co_await std::move(readingApps);
        auto readingInstallations = tx->select(db->appInstallations());
        const std::vector<local_db::AppInstallationRow> installations = co_await std::move(readingInstallations);
        auto readingMembers = tx->select(db->appChannelMembers());
        const std::vector<local_db::AppChannelMemberRow> members = co_await std::move(readingMembers);
        auto ending = tx->commit();
        co_await std::move(ending);
        next = local_db::appDirectoryFromRows(apps, installations, members);
    } catch (...) {
        logSafe(QStringLiteral("apps: reading the app directory failed"), std::current_exception());
    }
    if (!self) co_return;
    // Cleared after a failed read too; otherwise later changes would only set _again and the
    // directory would never be read again.
    self->_reading = false;
    if (next && self->state() != next) self->setState(std::move(next));
    if (self->_again) {
        // Cleared before the new read starts, so that its end doesn't ask for yet another one
        // unless something changed meanwhile.
        self->_again = false;
        self->reread();
    }
}

const Provider<std::shared_ptr<AppDirectoryController>> appDirectoryProvider(
    QStringLiteral("appDirectoryProvider"),
    [](Ref &ref) -> std::shared_ptr<AppDirectoryController> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        std::shared_ptr<local_db::OrgDatabase> db = orgId ? ref.watch(local_db::orgDbProvider(*orgId)) : nullptr;
        return std::make_shared<AppDirectoryController>(std::move(db));
    },
    ProviderLifetime::KeepAlive);

const Provider<AppDirectory> appsProvider(
    QStringLiteral("appsProvider"),
    [](Ref &ref) -> AppDirectory {
        const std::shared_ptr<AppDirectoryController> stream = ref.watch(appDirectoryProvider);
        // A reader of this provider can't tell "not read yet" from "no apps"; the controller's own
        // state keeps that difference.
        return stream->state().value_or(AppDirectory{});
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
