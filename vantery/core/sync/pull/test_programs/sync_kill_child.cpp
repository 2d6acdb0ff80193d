// The receiving client of the kill test: signs in, opens its encrypted organisation database
// and pulls rounds until the copy is current, then prints "done". With "init" it only takes
// the starting cursor of a new copy.
//   sync_kill_child <db> <url> <anon key> <email> <password> <org id> [init]
// While it pulls it prints "asking" before each page is asked for (every page before it is
// committed) and "fetched" when the page arrived (before it is applied), so that a test can
// kill it at a chosen point of a round.

#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <cstdio>
#include <cstring>

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/core/supabase/session_storage.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/core/sync/pull/pull_round.h"
#include "vantery/core/sync/pull/sync_state_store.h"

using namespace vantery;

namespace {

void report(const char *line) {
    // One write(2) a line, unbuffered, so that the test sees it before the kill.
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, line, std::strlen(line));
}

// The real API, reporting each page of the change log.
class ReportingSyncApi final : public sync::SyncApi {
public:
    explicit ReportingSyncApi(sync::SyncApi &api) : _api(api) {}
    QCoro::Task<sync::SyncPullPage> pull(QString orgId, std::optional<QString> cursor, std::optional<QString> upto,
                                         std::optional<QString> after, bool delta) override {
        report("asking\n");
        auto pulling = _api.pull(std::move(orgId), std::move(cursor), std::move(upto), std::move(after), delta);
        sync::SyncPullPage page = co_await std::move(pulling);
        report("fetched\n");
        co_return page;
    }
    QCoro::Task<QList<sync::ServerRow>> rows(QString table, QStringList ids) override {
        return _api.rows(std::move(table), std::move(ids));
    }
    QCoro::Task<sync::HistoryRows> threadPage(QString rootId, std::optional<sync::MessagePageCursor> cursor) override {
        return _api.threadPage(std::move(rootId), std::move(cursor));
    }
    QCoro::Task<sync::HistoryRows> messagesAround(QString messageId, int after, int before,
                                                  std::optional<QStringList> kinds) override {
        return _api.messagesAround(std::move(messageId), after, before, std::move(kinds));
    }
    QCoro::Task<std::optional<QString>> ownMembershipStatus(QString orgId, QString userId) override {
        return _api.ownMembershipStatus(std::move(orgId), std::move(userId));
    }

private:
    sync::SyncApi &_api;
};

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 7) {
        std::fprintf(stderr, "usage: sync_kill_child <db> <url> <anon key> <email> <password> <org id> [init]\n");
        return 2;
    }
    SupabaseClientOptions o;
    o.url = QUrl(args[2]);
    o.anonKey = args[3];
    o.http = std::make_shared<QtHttpClient>();
    o.storage = std::make_shared<MemorySessionStorage>();
    o.timers = systemTimerFactory();
    o.now = [] { return QDateTime::currentDateTimeUtc(); };
    o.autoRefreshToken = false;
    SupabaseClient client(std::move(o));
    const QString orgId = args[6];
    try {
        test::await(client.auth().signInWithPassword(args[4], args[5]));
        local_db::OrgDatabase db(local_db::openEncryptedExecutor(args[1], QByteArray(32, '\x17')), std::nullopt);
        test::await(db.ensureOpen());
        sync::SupabaseSyncApi backendApi(&client);
        if (args.size() > 7 && args[7] == QLatin1String("init")) {
            const sync::SyncPullPage first = test::await(backendApi.pull(orgId, std::nullopt));
            local_db::SyncStateCompanion state;
            state.cursor = local_db::Value<std::optional<QString>>(first.cursor);
            test::await(sync::writeSyncState(db, state));
            std::printf("done\n");
            return 0;
        }
        ReportingSyncApi api(backendApi);
        sync::PurgeConversation purge = [](local_db::OrgDatabase &d, QString id, local_db::Transaction *outer) {
            return local_db::purgeConversationRows(d, std::move(id), outer);
        };
        for (;;) {
            const sync::RoundOutcome outcome =
                test::await(sync::runPullRound(api, db, {}, orgId, purge, nullptr, QStringLiteral("child")));
            if (std::holds_alternative<sync::RoundDone>(outcome)) {
                break;
            }
        }
    } catch (...) {
        std::fprintf(stderr, "sync_kill_child: the pull failed\n");
        return 1;
    }
    report("done\n");
    return 0;
}
