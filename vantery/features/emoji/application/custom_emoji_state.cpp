/*
 * Wires the organisation database and the backend into providers for custom emoji. Reads flow one
 * way: a followed query turns rows into a catalog or a policy, hands the value to a controller,
 * and the controller announces it if it changed. Changes go through a repository made for an
 * organisation, which puts the local database in front of the one remote repository. Without an
 * open database the controllers stay at none and the repository is null, so users of these
 * providers must handle both.
 */
#include "vantery/features/emoji/application/custom_emoji_state.h"

#include "vantery/core/files/signed_link_client.h"

#include <QtCore/QJsonObject>
#include <QtCore/QPointer>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/features/emoji/data/custom_emoji_repository.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/data/local_query.h"

namespace vantery {

namespace {

// Integers, doubles and text keep their type. Anything else, SQL NULL included, becomes JSON null,
// so a column without a value is still present in the object.
QJsonValue jsonOf(const local_db::SqlValue &v) {
    if (const auto *i = std::get_if<qint64>(&v)) {
        return QJsonValue(*i);
    }
    if (const auto *d = std::get_if<double>(&v)) {
        return QJsonValue(*d);
    }
    if (const auto *s = std::get_if<QString>(&v)) {
        return QJsonValue(*s);
    }
    return QJsonValue::Null;
}

CustomEmojiCatalog catalogOf(const local_db::SqlResultSet &rs) {
    QList<CustomEmoji> emoji;
    for (const auto &row : rs.rows) {
        QJsonObject o;
        // Stops at the shorter of the column list and the row, so a short row leaves its last
        // columns out instead of being read past its end.
        for (qsizetype c = 0; c < rs.columns.size() && size_t(c) < row.size(); ++c) {
            o.insert(rs.columns[c], jsonOf(row[size_t(c)]));
        }
        emoji.append(CustomEmoji::fromRow(o));
    }
    return CustomEmojiCatalog(emoji);
}

// Ties a followed query to the life of a provider. Values reach the controller through a guarded
// pointer, so one that arrives after the controller is gone is dropped. Errors are swallowed,
// which leaves the controller at the last value it had.
template <class T, class Controller, class Apply>
void follow(Ref &ref, const LocalQuery<T> &query, const std::shared_ptr<Controller> &controller, Apply apply) {
    QPointer<Controller> guard(controller.get());
    // The subscription sits in a shared box because a `unique_ptr` captured directly would make
    // the dispose callback impossible to copy. Resetting the box ends the subscription even if
    // copies of the callback remain.
    auto holder = std::make_shared<std::unique_ptr<QObject>>(query.follow(
        [guard, apply](const T &value) {
            if (guard) {
                apply(*guard, value);
            }
        },
        [](std::exception_ptr) {}));
    ref.onDispose([holder] { holder->reset(); });
}

}  // namespace

void CustomEmojiCatalogController::set(CustomEmojiCatalog catalog) {
    // The first catalog is announced even when it is empty, because the state is still none then.
    // That is how "read, but no emoji" differs from "not read yet".
    if (state() && *state() == catalog) {
        return;
    }
    setState(std::move(catalog));
}

void EmojiPolicyController::set(EmojiPolicy policy) {
    // A state of none equals no policy, so the first policy read passes this test and is
    // announced.
    if (state() == policy) {
        return;
    }
    setState(policy);
}

const ProviderFamily<std::shared_ptr<CustomEmojiCatalogController>, QString> customEmojiCatalogStreamProvider(
    QStringLiteral("customEmojiCatalogStreamProvider"), [](Ref &ref, const QString &orgId) {
        auto controller = std::make_shared<CustomEmojiCatalogController>();
        std::shared_ptr<local_db::OrgDatabase> db = ref.watch(local_db::orgDbProvider(orgId));
        // The controller is returned without a query and stays at none. The database is watched,
        // so this runs again with a new controller when it becomes available.
        if (!db) {
            return controller;
        }
        const LocalQuery<CustomEmojiCatalog> query(
            db,
            QStringLiteral("SELECT id, org_id, name, animated, still_key, anim_key, width, height, bytes, created_by, "
                           "created_at, renamed_at, retired_at, retired_by, purged_at, purged_by FROM custom_emoji"),
            {}, {QStringLiteral("custom_emoji")}, catalogOf, true);
        follow(ref, query, controller,
               [](CustomEmojiCatalogController &c, const CustomEmojiCatalog &catalog) { c.set(catalog); });
        return controller;
    });

const Provider<CustomEmojiCatalog> customEmojiCatalogProvider(
    QStringLiteral("customEmojiCatalogProvider"), [](Ref &ref) -> CustomEmojiCatalog {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) {
            return CustomEmojiCatalog::empty();
        }
        const std::shared_ptr<CustomEmojiCatalogController> stream = ref.watch(customEmojiCatalogStreamProvider(*orgId));
        // Merges "still loading" into "empty" for readers that only draw the emoji. Code that must
        // tell them apart reads the stream provider's state instead.
        return stream->state().value_or(CustomEmojiCatalog::empty());
    });

const ProviderFamily<std::shared_ptr<EmojiPolicyController>, QString> emojiPolicyRowProvider(
    QStringLiteral("emojiPolicyRowProvider"), [](Ref &ref, const QString &orgId) {
        auto controller = std::make_shared<EmojiPolicyController>();
        std::shared_ptr<local_db::OrgDatabase> db = ref.watch(local_db::orgDbProvider(orgId));
        if (!db) {
            return controller;
        }
        const LocalQuery<EmojiPolicy> query(
            db, QStringLiteral("SELECT emoji_policy FROM org WHERE id = ?1"), {orgId}, {QStringLiteral("org")},
            [](const local_db::SqlResultSet &rs) {
                // No row for this organisation counts as the `members` policy. A row whose value
                // is not text takes the other path: the parser receives none and chooses.
                if (rs.rows.empty()) {
                    return EmojiPolicy::members;
                }
                const auto *text = std::get_if<QString>(&rs.rows.front().at(0));
                return parseEmojiPolicy(text ? std::optional<QString>(*text) : std::nullopt);
            },
            true);
        follow(ref, query, controller, [](EmojiPolicyController &c, EmojiPolicy policy) { c.set(policy); });
        return controller;
    });

// Emoji pictures go up through the app's one signed-link client.
const Provider<std::shared_ptr<SignedLinkClient>> customEmojiUploadHttpProvider(
    QStringLiteral("customEmojiUploadHttpProvider"),
    [](Ref &ref) -> std::shared_ptr<SignedLinkClient> { return ref.watch(r2HttpClientProvider); });

// One remote repository serves whichever organisation is asked for; the organisation id travels
// with the calls that need it, such as `upload` and `setPolicy`.
const Provider<std::shared_ptr<CustomEmojiRepository>> customEmojiRemoteProvider(
    QStringLiteral("customEmojiRemoteProvider"), [](Ref &ref) -> std::shared_ptr<CustomEmojiRepository> {
        return std::make_shared<SupabaseCustomEmojiRepository>(ref.watch(supabaseClientProvider),
                                                               ref.watch(customEmojiUploadHttpProvider));
    });

const ProviderFamily<std::shared_ptr<CustomEmojiRepository>, QString> customEmojiRepositoryProvider(
    QStringLiteral("customEmojiRepositoryProvider"),
    [](Ref &ref, const QString &orgId) -> std::shared_ptr<CustomEmojiRepository> {
        std::shared_ptr<local_db::OrgDatabase> db = ref.watch(local_db::orgDbProvider(orgId));
        if (!db) {
            return nullptr;
        }
        NowFn now = ref.watch(clockProvider);
        // The clock is copied into the callback, so the repository can still tell the time after
        // this provider's function has returned.
        return std::make_shared<LocalCustomEmojiRepository>(ref.watch(customEmojiRemoteProvider), db,
                                                            [now] { return now(); });
    });

}  // namespace vantery
