/*
 * Supplies link preview settings, access answers and fresh cards to screens, and wires them
 * together through providers. The user's switch starts from a remembered copy and is then
 * corrected by the backend, while the organisation's switches follow the local org row and count
 * as on until a value is read. The access cache and the GitHub cards share one pattern: a call
 * answers at once from a hash, starts a request when no usable entry exists, and a changed signal
 * tells listeners to ask again. Removing a preview goes to the server first and then to the local
 * database.
 */
#include "vantery/features/link_previews/application/link_preview_state.h"

#include <QCoroFuture>
#include <QtCore/QPointer>
#include <QtCore/QPromise>
#include <QtNetwork/QNetworkAccessManager>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/l10n/l10n_providers.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/link_previews/data/link_preview_settings_repository.h"
#include "vantery/features/link_previews/domain/internal_links.h"
#include "vantery/features/link_previews/domain/link_preview_settings.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/data/local_query.h"
#include "vantery/l10n/app_localizations.h"

#ifndef VANTERY_WEB_APP_HOST
// Fallback for builds that do not define the host themselves; appLinkHostsProvider lower-cases
// whichever value is used.
#define VANTERY_WEB_APP_HOST "app.vantery.app"
#endif

namespace vantery {

// ---- The user's switch ----------------------------------------------------------------------

ShowLinkPreviewsController::ShowLinkPreviewsController(std::optional<QString> userId, std::shared_ptr<PrefsStore> prefs,
                                                       std::shared_ptr<LinkPreviewSettingsRepository> repository)
    : Controller<bool>(true), _userId(std::move(userId)), _prefs(std::move(prefs)), _repository(std::move(repository)) {
    // Without a user the switch stays at the true given to the base class, nothing is fetched, and
    // _refresh stays a default-constructed future, which refreshed() takes as nothing to wait for.
    if (!_userId) {
        return;
    }
    const std::optional<QString> remembered = _prefs->getString(link_previews::showLinkPreviewsPrefsKey(*_userId));
    // Only the exact text "false" turns the switch off here. A missing entry or any other text
    // leaves the initial true until the backend answers.
    if (remembered == QLatin1String("false")) {
        setState(false);
    }
    // The promise is shared with the coroutine below, so the future can still finish if this
    // controller is destroyed during the refresh.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    _refresh = promise->future();
    // The lambda captures nothing on purpose: its closure dies when the constructor returns, while
    // the coroutine may still be waiting. Parameters are copied into the coroutine frame and last
    // as long as it does.
    auto running = [](ShowLinkPreviewsController *self, std::shared_ptr<bool> alive,
                      std::shared_ptr<QPromise<void>> promise) -> QCoro::Task<void> {
        auto task = self->refresh();
        co_await std::move(task);
        Q_UNUSED(alive);
        promise->finish();
    };
    running(this, _alive, promise);
}

// Pending coroutines hold their own reference to this flag, so they can read it after the
// controller is gone and stop before touching a member.
ShowLinkPreviewsController::~ShowLinkPreviewsController() { *_alive = false; }

QCoro::Task<void> ShowLinkPreviewsController::refreshed() {
    // Waits on a copy, because the await moves from its operand; _refresh stays intact and several
    // callers can wait for the same refresh.
    QFuture<void> f = _refresh;
    if (f.isValid()) {
        co_await std::move(f);
    }
}

QCoro::Task<void> ShowLinkPreviewsController::refresh() {
    // The flag and the user id are copied before the first wait. After it, members may be used
    // only once the flag has been checked.
    std::shared_ptr<bool> alive = _alive;
    const QString userId = *_userId;
    try {
        auto fetching = _repository->fetchShow(userId);
        const bool value = co_await std::move(fetching);
        if (!*alive) {
            co_return;  // rebuilt or disposed meanwhile: a newer controller answers
        }
        // The state moves before the remembered copy is written, so listeners do not wait for
        // storage. A failed write is caught below and leaves the new state in place.
        setState(value);
        auto writing = remember(value);
        co_await std::move(writing);
    } catch (...) {
        // A failed fetch is only logged: the remembered value, or true if there was none, stays in
        // force, and refreshed() still completes normally.
        logSafe(QStringLiteral("link previews: the setting was not read"), std::current_exception());
    }
}

// Stores the switch as the text "true" or "false" under a key made from the user id, the form the
// constructor reads back. The members are used before the wait only, so a caller may be destroyed
// while the write runs.
QCoro::Task<void> ShowLinkPreviewsController::remember(bool value) {
    if (!_userId) {
        co_return;
    }
    auto writing = _prefs->setString(link_previews::showLinkPreviewsPrefsKey(*_userId),
                                     value ? QStringLiteral("true") : QStringLiteral("false"));
    co_await std::move(writing);
}

// Applies the value in three steps: state, remembered copy, backend. With the switch on,
// set(false) shows off at once and remembers "false"; if the backend then throws, the state
// returns to true, "true" is remembered again and the caller gets the exception. Without a user
// the call changes nothing.
QCoro::Task<void> ShowLinkPreviewsController::set(bool value) {
    if (!_userId) {
        co_return;
    }
    std::shared_ptr<bool> alive = _alive;
    const bool old = state();
    setState(value);
    auto remembering = remember(value);
    co_await std::move(remembering);
    if (!*alive) {
        co_return;
    }
    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block, and undoing the remembered copy has to wait.
    std::exception_ptr error;
    try {
        auto storing = _repository->setShow(*_userId, value);
        co_await std::move(storing);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // The undo needs a living controller, but the error is raised either way, so the caller
        // still learns that the backend call failed.
        if (*alive) {
            setState(old);
            auto undoing = remember(old);
            co_await std::move(undoing);
        }
        std::rethrow_exception(error);
    }
}

// ---- In-app link access ---------------------------------------------------------------------

QCoro::Task<std::optional<bool>> InternalLinkAccess::canSee(InternalTarget target, QString id) {
    try {
        auto looking = _lookup(link_previews::internalTargetTable(target), id);
        const bool found = co_await std::move(looking);
        co_return found;
    } catch (...) {
        co_return std::nullopt;
    }
}

InternalLinkAccessCache::State InternalLinkAccessCache::state(InternalTarget target, const QString &id) {
    // The table name is part of the key, so equal ids in different tables do not share an answer.
    // run() must build its key in the same way.
    const QString key = link_previews::internalTargetTable(target) + QLatin1Char('/') + id;
    if (const auto it = _states.constFind(key); it != _states.constEnd()) {
        return *it;
    }
    // The running mark goes in before run() starts. A coroutine runs at once up to its first real
    // wait, so an immediate answer would otherwise be overwritten by running; the mark also stops
    // repeated calls from sending more requests.
    _states.insert(key, State::running);
    run(target, id);
    return State::running;
}

QCoro::Task<void> InternalLinkAccessCache::run(InternalTarget target, QString id) {
    std::shared_ptr<bool> alive = _alive;
    auto asking = _access->canSee(target, id);
    const std::optional<bool> answer = co_await std::move(asking);
    if (!*alive) {
        co_return;
    }
    // Replaces the running mark: an empty answer becomes failed, true becomes yes and false
    // becomes no. A failed entry is kept like the others, so state() does not ask again for that
    // target.
    _states.insert(link_previews::internalTargetTable(target) + QLatin1Char('/') + id,
                   !answer ? State::failed : *answer ? State::yes : State::no);
    // The signal does not say which target was answered; listeners call state() again for the ones
    // they show.
    Q_EMIT changed();
}

// ---- Fresh code-host cards --------------------------------------------------------------------

GitHubFreshCards::GitHubFreshCards(std::shared_ptr<LinkPreviewRepository> repository, NowFn now, QObject *parent)
    : QObject(parent), _repository(std::move(repository)), _now(std::move(now)) {}

// Returns without waiting: the fresh card if one has arrived for this link, otherwise the stored
// preview. One entry serves all links of a message, so several cards of the same message cause one
// request.
LinkPreview GitHubFreshCards::freshOf(const QString &messageId, const LinkPreview &stored) {
    const QDateTime now = _now();
    auto it = _entries.find(messageId);
    // Only a finished entry can expire, so a slow request is not started twice. An answer that
    // came at 12:00:00 is reused at 12:04:59 (299 seconds) and fetched again at 12:05:00 (300
    // seconds).
    if (it == _entries.end() || (it->done && it->fetchedAt.secsTo(now) >= kKeepSecs)) {
        Entry entry;
        entry.fetchedAt = now;
        // The new entry replaces an expired one together with its cards, so the stored preview
        // shows again until the next answer. It must be in the hash before fetch() starts, because
        // fetch() may finish at once and mark it done.
        _entries.insert(messageId, entry);
        fetch(messageId);
        // Looked up again because fetch() may already have changed the hash, which can invalidate
        // the iterator.
        it = _entries.find(messageId);
    }
    if (it->done) {
        const auto fresh = it->cards.constFind(stored.url);
        if (fresh != it->cards.constEnd() && fresh->isCard()) {
            return *fresh;
        }
    }
    return stored;
}

QCoro::Task<void> GitHubFreshCards::fetch(QString messageId) {
    std::shared_ptr<bool> alive = _alive;
    QHash<QString, LinkPreview> cards;
    try {
        auto asking = _repository->gitHubCards({messageId});
        const GitHubCards answer = co_await std::move(asking);
        // A message absent from the answer gives an empty map, the same result as a failed
        // request.
        cards = answer.value(messageId);
    } catch (...) {
        // Offline or refused: the stored preview stays.
    }
    if (!*alive) {
        co_return;
    }
    Entry &entry = _entries[messageId];
    // Failures are marked done as well, so an unreachable backend is asked again after kKeepSecs
    // and not at each repaint. The time is set anew, which makes the 300 seconds run from the
    // answer and not from the request.
    entry.done = true;
    entry.fetchedAt = _now();
    entry.cards = cards;
    // Emitted last: a slot may call freshOf() and insert into the hash, after which the entry
    // reference must not be used.
    Q_EMIT changed(messageId);
}

// ---- Providers --------------------------------------------------------------------------------

namespace {

// Asks for the id column alone, since only the presence of a row matters. No row gives a value
// that is not an object, and so false; request errors pass through to canSee().
QCoro::Task<bool> lookupRow(SupabaseClient *client, QString table, QString id) {
    auto reading = client->from(table).select(QStringLiteral("id")).eq(QStringLiteral("id"), id).maybeSingle().execute();
    const QJsonValue row = co_await std::move(reading);
    co_return row.isObject();
}

// Builds a controller that mirrors one boolean column of the org row. It is returned empty when
// there is no database, and orgSwitch() reads empty as on.
std::shared_ptr<OrgSwitchRowController> orgSwitchRow(Ref &ref, const QString &orgId, const QString &column) {
    auto controller = std::make_shared<OrgSwitchRowController>();
    std::shared_ptr<local_db::OrgDatabase> db = ref.watch(local_db::orgDbProvider(orgId));
    if (!db) {
        return controller;
    }
    // A column name cannot be bound as an SQL parameter, so it is put into the text; the callers
    // here pass fixed literals. The organisation id is bound as ?1.
    const LocalQuery<std::optional<bool>> query(
        db, QStringLiteral("SELECT %1 FROM org WHERE id = ?1").arg(column), {orgId}, {QStringLiteral("org")},
        [](const local_db::SqlResultSet &rs) -> std::optional<bool> {
            if (rs.rows.empty()) {
                return std::nullopt;
            }
            // A NULL column gives none rather than false, so an unset switch keeps its default. Of
            // the integers, 0 is off and any other value is on.
            const auto *i = std::get_if<qint64>(&rs.rows.front().at(0));
            return i ? std::optional<bool>(*i != 0) : std::nullopt;
        },
        true);
    // The callback holds a weak pointer because the controller owns the follower; a strong one
    // would let the two keep each other alive.
    QPointer<OrgSwitchRowController> weak(controller.get());
    controller->follower = query.follow(
        [weak](const std::optional<bool> &value) {
            if (weak) weak->set(value);
        },
        [](std::exception_ptr error) { logSafe(QStringLiteral("link previews: org switch not read"), error); });
    return controller;
}

bool orgSwitch(Ref &ref, const ProviderFamily<std::shared_ptr<OrgSwitchRowController>, QString> &family) {
    const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
    if (!orgId) {
        return true;
    }
    const std::shared_ptr<OrgSwitchRowController> row = ref.watch(family(*orgId));
    return row->state().value_or(true);
}

}  // namespace

const Provider<QSet<QString>> appLinkHostsProvider(
    QStringLiteral("appLinkHostsProvider"),
    [](Ref &) { return QSet<QString>{QStringLiteral(VANTERY_WEB_APP_HOST).toLower()}; }, ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<LinkPreviewRepository>> linkPreviewRepositoryProvider(
    QStringLiteral("linkPreviewRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<LinkPreviewRepository> {
        SupabaseClient *client = ref.watch(supabaseClientProvider);
        // The language function keeps a plain pointer, so the container must outlive any call that
        // asks for the language.
        ProviderContainer *container = &ref.container();
        // The language is read at each call, so a change of language needs no new repository.
        return std::make_shared<SupabaseLinkPreviewRepository>(client, [container] {
            return appLanguage::tag(appLanguage::serverLanguage(container->read(appLocaleProvider).language));
        });
    });

const Provider<std::shared_ptr<LinkPreviewSettingsRepository>> linkPreviewSettingsRepositoryProvider(
    QStringLiteral("linkPreviewSettingsRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<LinkPreviewSettingsRepository> {
        return std::make_shared<SupabaseLinkPreviewSettingsRepository>(ref.watch(supabaseClientProvider));
    });

const Provider<std::shared_ptr<ShowLinkPreviewsController>> showLinkPreviewsProvider(
    QStringLiteral("showLinkPreviewsProvider"),
    [](Ref &ref) {
        // Watching the user id ties each controller to one user: a change of user builds a new
        // one, and the old one's late answer is dropped through its flag.
        return std::make_shared<ShowLinkPreviewsController>(ref.watch(currentUserIdProvider), ref.watch(prefsStoreProvider),
                                                            ref.watch(linkPreviewSettingsRepositoryProvider));
    },
    ProviderLifetime::KeepAlive);

const ProviderFamily<std::shared_ptr<OrgSwitchRowController>, QString> orgLinkPreviewsEnabledRowProvider(
    QStringLiteral("orgLinkPreviewsEnabledRowProvider"),
    [](Ref &ref, const QString &orgId) { return orgSwitchRow(ref, orgId, QStringLiteral("link_previews_enabled")); });

const ProviderFamily<std::shared_ptr<OrgSwitchRowController>, QString> orgEmbedsEnabledRowProvider(
    QStringLiteral("orgEmbedsEnabledRowProvider"),
    [](Ref &ref, const QString &orgId) { return orgSwitchRow(ref, orgId, QStringLiteral("embeds_enabled")); });

const Provider<bool> orgLinkPreviewsEnabledProvider(
    QStringLiteral("orgLinkPreviewsEnabledProvider"),
    [](Ref &ref) { return orgSwitch(ref, orgLinkPreviewsEnabledRowProvider); });

const Provider<bool> orgEmbedsEnabledProvider(QStringLiteral("orgEmbedsEnabledProvider"),
                                              [](Ref &ref) { return orgSwitch(ref, orgEmbedsEnabledRowProvider); });

const Provider<LinkPreviewDownload> linkPreviewDownloadProvider(
    QStringLiteral("linkPreviewDownloadProvider"),
    [](Ref &) -> LinkPreviewDownload {
        // The returned function shares ownership of the network manager, which therefore lives as
        // long as any copy of that function.
        auto network = std::make_shared<QNetworkAccessManager>();
        return [network](QUrl url) { return downloadCapped(network.get(), url, kMaxPreviewImageBytes); };
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<LinkPreviewImageCache>> linkPreviewImageCacheProvider(
    QStringLiteral("linkPreviewImageCacheProvider"),
    [](Ref &) -> std::shared_ptr<LinkPreviewImageCache> { return nullptr; });

const Provider<std::shared_ptr<LinkPreviewImages>> linkPreviewImagesProvider(
    QStringLiteral("linkPreviewImagesProvider"), [](Ref &ref) -> std::shared_ptr<LinkPreviewImages> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) {
            return nullptr;
        }
        return std::make_shared<LinkPreviewImages>(*orgId, ref.watch(linkPreviewRepositoryProvider),
                                                   ref.watch(linkPreviewDownloadProvider),
                                                   ref.watch(linkPreviewImageCacheProvider));
    });

const Provider<std::shared_ptr<LinkPreviewImageStore>> linkPreviewImageStoreProvider(
    QStringLiteral("linkPreviewImageStoreProvider"),
    [](Ref &ref) { return std::make_shared<LinkPreviewImageStore>(ref.watch(linkPreviewImagesProvider)); });

const Provider<std::shared_ptr<InternalLinkAccess>> internalLinkAccessProvider(
    QStringLiteral("internalLinkAccessProvider"),
    [](Ref &ref) {
        SupabaseClient *client = ref.watch(supabaseClientProvider);
        return std::make_shared<InternalLinkAccess>(
            [client](QString table, QString id) { return lookupRow(client, table, id); });
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<InternalLinkAccessCache>> internalLinkAccessCacheProvider(
    QStringLiteral("internalLinkAccessCacheProvider"),
    [](Ref &ref) { return std::make_shared<InternalLinkAccessCache>(ref.watch(internalLinkAccessProvider)); });

const Provider<std::shared_ptr<GitHubFreshCards>> gitHubFreshCardsProvider(
    QStringLiteral("gitHubFreshCardsProvider"), [](Ref &ref) {
        return std::make_shared<GitHubFreshCards>(ref.watch(linkPreviewRepositoryProvider), ref.watch(clockProvider));
    });

QCoro::Task<void> writeOrgLinkPreviewsEnabled(std::shared_ptr<local_db::OrgDatabase> db, QString orgId, bool value) {
    auto writing = db->customUpdate(QStringLiteral("UPDATE org SET link_previews_enabled = ?1 WHERE id = ?2"),
                                    {qint64(value ? 1 : 0), orgId});
    co_await std::move(writing);
}

QCoro::Task<void> writeOrgEmbedsEnabled(std::shared_ptr<local_db::OrgDatabase> db, QString orgId, bool value) {
    auto writing = db->customUpdate(QStringLiteral("UPDATE org SET embeds_enabled = ?1 WHERE id = ?2"),
                                    {qint64(value ? 1 : 0), orgId});
    co_await std::move(writing);
}

// await-safe: `container` is read after a wait only once `held` says it lives (a quit may let it go meanwhile)
QCoro::Task<void> removeLinkPreview(QWidget *context, ProviderContainer *container, QString messageId, QString url) {
    QPointer<QWidget> screen(context);
    QPointer<ProviderContainer> held(container);
    try {
        std::shared_ptr<LinkPreviewRepository> repository = container->read(linkPreviewRepositoryProvider);
        // The server goes first: if it refuses, the exception skips the local write and the
        // message keeps its preview on this device.
        auto removing = repository->remove(messageId, url);
        const std::optional<QList<LinkPreview>> previews = co_await std::move(removing);
        if (!held) co_return;
        const std::optional<QString> orgId = container->read(currentOrgIdProvider);
        if (orgId) {
            std::shared_ptr<local_db::OrgDatabase> db = container->read(local_db::orgDbProvider(*orgId));
            auto writing = writeMessageLinkPreviews(db, messageId, previews);
            co_await std::move(writing);
            // Checked again because the local write was another wait. exists() comes before read()
            // so that an engine is not created just for this pull.
            if (held && container->exists(sync::syncEngineProvider(*orgId))) {
                if (std::shared_ptr<sync::SyncEngine> engine = container->read(sync::syncEngineProvider(*orgId))) {
                    // The engine is passed as a parameter, which keeps it alive in the coroutine
                    // frame after this block ends. The pull is not awaited, so the toast does not
                    // wait for it, and its errors are swallowed because the removal has already
                    // succeeded.
                    auto pull = [](std::shared_ptr<sync::SyncEngine> engine) -> QCoro::Task<void> {
                        try {
                            const QString reason = QStringLiteral("link_preview_removed");
                            auto pulling = engine->pullNow(reason);
                            co_await std::move(pulling);
                        } catch (...) {
                        }
                    };
                    pull(engine);
                }
            }
        }
        if (screen) {
            showToast(screen, AppLocalizations::of(screen).messagesLinkPreviewRemoved());
        }
    } catch (...) {
        if (screen) {
            showErrorToast(screen, std::current_exception());
        }
    }
}

}  // namespace vantery
