/*
 * Keeps the list of app access requests in step with the system messages stored on the device. A
 * database watch reduces those messages to a short token; a new token starts a fetch from the
 * repository, and the fetched list becomes the controller's state. An answer to a request goes to
 * the repository first and then through the same fetch. Fetches may overlap, so a generation
 * number lets only the newest one set the state.
 */
#include "vantery/features/apps/application/app_access_providers.h"

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::apps {

AppAccessController::AppAccessController(std::shared_ptr<AppAccessRepository> repository,
                                         std::shared_ptr<local_db::OrgDatabase> db, QString orgId, bool guest)
    : Controller(QList<AppAccessRequest>{}), _repository(std::move(repository)), _db(std::move(db)), _orgId(std::move(orgId)),
      _guest(guest) {
    // Without a watch the controller starts no fetch by itself and keeps the empty list given to
    // the base class.
    if (!_db || _orgId.isEmpty() || _guest) return;
    // The kind is written out, not bound: only then is the count read from the system lines' index
    // instead of every message, on every change to the messages.
    _watch = _db->watch(QStringLiteral("SELECT count(*) AS n, max(created_at) AS t FROM messages WHERE kind = 'system' "
                                       "AND json_extract(event, '$.type') IN (?1, ?2, ?3)"),
                        {QStringLiteral("app_access_requested"), QStringLiteral("app_access_allowed"),
                         QStringLiteral("app_access_denied")},
                        {QStringLiteral("messages")});
    connect(_watch.get(), &local_db::QueryWatch::resultChanged, this, [this] {
        const local_db::SqlResultSet &result = _watch->result();
        QString token;
        if (!result.rows.empty() && result.rows.front().size() == 2) {
            const auto &row = result.rows.front();
            const qint64 n = std::holds_alternative<qint64>(row[0]) ? std::get<qint64>(row[0]) : 0;
            // max() over no rows is SQL NULL, which holds no qint64 and so becomes no time.
            const std::optional<qint64> t =
                std::holds_alternative<qint64>(row[1]) ? std::optional<qint64>(std::get<qint64>(row[1])) : std::nullopt;
            token = linesToken(n, t);
        }
        // The generation test lets the first result through even when its shape is unexpected and
        // the token stays empty, equal to the initial one.
        if (token == _token && _generation > 0) return;
        _token = token;
        fetch();
    });
}

AppAccessController::~AppAccessController() = default;

// Three messages with the latest at 1700 give "3:1700"; none give "0:". The count also catches the
// removal of an older message, which leaves the latest time as it was.
QString AppAccessController::linesToken(qint64 count, std::optional<qint64> latest) {
    return QString::number(count) + QLatin1Char(':') + (latest ? QString::number(*latest) : QString());
}

void AppAccessController::fetch() {
    if (_guest || _orgId.isEmpty() || !_repository) return;
    auto running = run(QPointer<AppAccessController>(this), ++_generation);
    Q_UNUSED(running);
}

QCoro::Task<void> AppAccessController::run(QPointer<AppAccessController> self, int generation) {
    QList<AppAccessRequest> requests;
    try {
        auto asking = self->_repository->requests(self->_orgId);
        requests = co_await std::move(asking);
    } catch (...) {
        // A failure shows no asks rather than an error.
        requests.clear();
    }
    // The controller may have gone during the wait. With fetches 1 and 2 both running, a late
    // reply to 1 finds the generation at 2 and is dropped, so it can't overwrite newer data.
    if (!self || generation != self->_generation) co_return;
    if (self->state() != requests) self->setState(std::move(requests));
}

QCoro::Task<bool> AppAccessController::answer(bool allow, QString appId, QString conversationId) {
    QPointer<AppAccessController> self(this);
    // Held locally because the controller, and its own pointer with it, may go while the answer is
    // awaited.
    const std::shared_ptr<AppAccessRepository> repository = _repository;
    std::exception_ptr failure;
    bool changed = false;
    try {
        auto confirming = repository->confirm(appId, conversationId, allow);
        changed = co_await std::move(confirming);
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is kept until here so that the list is fetched in both cases. The fetch isn't
    // awaited: the caller may get its result before the new list is in.
    if (self) self->fetch();
    if (failure) std::rethrow_exception(failure);
    co_return changed;
}

const Provider<std::shared_ptr<AppAccessRepository>> appAccessRepositoryProvider(
    QStringLiteral("appAccessRepositoryProvider"),
    [](Ref &ref) -> std::shared_ptr<AppAccessRepository> {
        ProviderContainer *c = &ref.container();
        return std::make_shared<SupabaseAppAccessRepository>([c] { return c->read(supabaseClientProvider); });
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<AppAccessController>> appAccessRequestsProvider(
    QStringLiteral("appAccessRequestsProvider"),
    [](Ref &ref) -> std::shared_ptr<AppAccessController> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        const std::optional<OrgMembership> org = ref.watch(currentOrgProvider);
        // No membership counts as guest, so no database is opened and no request is sent until
        // there is one.
        const bool guest = !org || org->role == OrgRole::guest;
        std::shared_ptr<local_db::OrgDatabase> db = orgId && !guest ? ref.watch(local_db::orgDbProvider(*orgId)) : nullptr;
        return std::make_shared<AppAccessController>(ref.watch(appAccessRepositoryProvider), std::move(db),
                                                     orgId.value_or(QString()), guest);
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::apps
