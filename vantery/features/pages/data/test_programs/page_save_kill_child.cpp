// A process that queues page saves again and again, to be killed at random moments by
// page_save_kill_test.
//   page_save_kill_child <db file> <log file>
// Log lines (each one write(2), so a kill never leaves half a line):
//   "saved <n>"  the save of body "edit <n>" committed

#include <fcntl.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <cstdio>

#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/features/pages/data/local_page_repository.h"

namespace {

using namespace vantery;
using namespace vantery::pages;

int logFd = -1;

void logLine(const QString &line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    [[maybe_unused]] const ssize_t n = ::write(logFd, bytes.constData(), size_t(bytes.size()));
}

QCoro::Task<int> run(QStringList args) {
    auto executor = local_db::openEncryptedExecutor(args.at(1), QByteArray(32, 'p'));
    auto db = std::make_shared<local_db::OrgDatabase>(executor, QStringLiteral("me"));
    co_await db->ensureOpen();
    co_await db->customStatement(QStringLiteral(
        "INSERT INTO pages (id, org_id, conversation_id, title, body, position, version, local_state, fetched_at) "
        "VALUES ('page-1', 'org', 'c-1', 'Notes', 'edit 0', 0, 1, 'synced', 1) ON CONFLICT (id) DO NOTHING"));
    // Not started: entries only accumulate, none is replayed or coalesced.
    auto queue = std::make_shared<outbox::OutboxQueue>(db, outbox::OutboxHandlerList{}, QStringLiteral("org"));
    std::shared_ptr<outbox::Outbox> box = queue;
    auto store = std::make_shared<LocalPageRepository>(LocalPageDeps{db, [box] { return box; }, nullptr, {}, nullptr});
    const auto last = co_await db->customSelect(QStringLiteral("SELECT count(*) FROM outbox"));
    int n = int(std::get<qint64>(last.rows.front().front()));
    while (true) {
        ++n;
        auto reading = store->fetchPage(QStringLiteral("page-1"));
        const std::optional<WikiPage> page = co_await std::move(reading);
        auto saving = store->queueSave(QStringLiteral("page-1"), *page,
                                       PageEdit{QStringLiteral("Notes"), QStringLiteral("edit %1").arg(n)});
        co_await std::move(saving);
        logLine(QStringLiteral("saved %1").arg(n));
    }
    co_return 0;
}

QCoro::Task<void> main2(QStringList args) {
    int rc = 0;
    try {
        rc = co_await run(std::move(args));
    } catch (...) {
        std::fprintf(stderr, "page save child: failed\n");
        rc = 1;
    }
    QCoreApplication::exit(rc);
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: page_save_kill_child <db> <log>\n");
        return 2;
    }
    logFd = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0) {
        return 2;
    }
    QTimer::singleShot(0, &app, [&] { main2(app.arguments()); });
    return app.exec();
}
