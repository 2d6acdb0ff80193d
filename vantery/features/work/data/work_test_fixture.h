/*
 * Builds the world that the work data tests share: a signed-in organisation, a remote, an outbox
 * queue with its handlers, and a repository on top of them. The same project, type, workflow and
 * statuses are written to the device's database and to the backend under equal ids, so an entry
 * made locally refers to rows the server knows. Edits go through the repository into the outbox,
 * where a test looks up an entry by its sequence number and replays it through the matching
 * handler. The members depend on one another, so their declaration order and the order of the
 * constructor's steps both matter.
 */
#pragma once

// Bob's device with one project on it and on the stand-in backend, the work item repository
// over an offline outbox queue, and the four work handlers to replay its entries by hand.

#include <gtest/gtest.h>

#include <map>

#include "tests/support/fixture_ids.h"
#include "tests/support/signed_in_org.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_handlers.h"
#include "vantery/features/work/data/work_remote.h"

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::work {

inline const QString kProjectId = QStringLiteral("dddddddd-dddd-4ddd-8ddd-000000000001");
inline const QString kChannelId = test::kGeneralId;
// The project's one type, its workflow and the workflow's three statuses.
inline const QString kTaskType = test::fixtureId(u"t-task");
inline const QString kProjectTypeId = test::fixtureId(u"pt1");
inline const QString kWorkflowId = test::fixtureId(u"w1");
inline const QString kTodo = test::fixtureId(u"s-todo");
inline const QString kDoing = test::fixtureId(u"s-doing");
inline const QString kDone = test::fixtureId(u"s-done");

// A queue whose every insert fails, to show that the local write goes with it.
class FailingOutbox final : public outbox::Outbox {
public:
    QCoro::Task<qint64> enqueue(outbox::OutboxOp, QString, QString, outbox::JsonMap, std::optional<outbox::JsonMap>,
                                std::optional<QString>, std::optional<qint64>, local_db::Transaction *) override {
        throw std::runtime_error("outbox insert failed");
        // Not reached, but it makes this function a coroutine. The exception is therefore carried
        // by the task and surfaces when that is awaited, as with a real failed insert.
        co_return 0;
    }
    // The remaining operations succeed without doing anything, so enqueue is the single point of
    // failure.
    QCoro::Task<void> retry(qint64) override { co_return; }
    QCoro::Task<void> discard(qint64, local_db::Transaction *) override { co_return; }
    outbox::OutboxSummary summary() const override { return {}; }
};

class WorkDataTest : public ::testing::Test {
protected:
    WorkDataTest() {
        // A plain pointer is enough for the lambda, because org owns the client and is destroyed
        // after remote.
        SupabaseClient *client = org.client.get();
        remote = std::make_shared<SupabaseWorkRemote>([client] { return client; }, RequestLimits(nullptr, org.time),
                                                      org.time->nowFn());
        auto context = std::make_shared<WorkHandlerContext>();
        context->database = org.db;
        context->remote = remote;
        context->clock = org.time->nowFn();
        outbox::OutboxHandlerList list = buildWorkHandlers(context);
        // The handlers are indexed by operation, so that replay can pick one from an entry. The
        // queue below gets the same handler objects.
        for (const auto &h : list) {
            handlers[h->op()] = h;
        }
        queue = std::make_shared<outbox::OutboxQueue>(org.db, list, test::kOrgId, org.time->nowFn(), nullptr, org.time);
        // Going offline comes before the start, so that entries wait in the outbox for a test to
        // replay them by hand.
        queue->setOnline(false);
        test::await(queue->start());
        repo = std::make_unique<LocalWorkItemRepository>(deps(queue));
        // Seeding needs the database and backend of org, which exist before this body runs. Tests
        // find the project in place.
        seedProject();
    }
    // The queue is disposed while the members are all still alive, since they are destroyed after
    // this body. Its database and handlers are therefore there until it has stopped.
    ~WorkDataTest() override { test::await(queue->dispose()); }

    // The outbox is a parameter so that a test can build a repository over another one, such as
    // FailingOutbox. The box is captured by value and shares ownership, while actor and offline
    // are read through the fixture on each call, so a later change to them takes effect.
    WorkRepositoryDeps deps(std::shared_ptr<outbox::Outbox> box) {
        return WorkRepositoryDeps{org.db,
                                  [box] { return box; },
                                  [this] { return std::shared_ptr<WorkRemote>(remote); },
                                  test::kOrgId,
                                  [this] { return actor; },
                                  [this] { return offline; },
                                  org.time->nowFn(),
                                  {},
                                  {}};
    }

    // One project with one type and an open workflow of three statuses, here and at the server.
    void seedProject() {
        // The device's rows come first, then the server's copies with the same ids. The server
        // rows also name the organisation where some local ones, such as the type and the
        // workflow, do not.
        org.exec(QStringLiteral("INSERT INTO projects (id, org_id, channel_id, key, estimate_scale) "
                                "VALUES (?, ?, ?, 'ENG', 'points')"),
                 {kProjectId, test::kOrgId, kChannelId});
        org.exec(QStringLiteral("INSERT INTO work_item_types (id, name) VALUES (?, 'Task')"), {kTaskType});
        org.exec(QStringLiteral("INSERT INTO project_types (id, project_id, type_id, workflow_id) VALUES (?, ?, ?, ?)"),
                 {kProjectTypeId, kProjectId, kTaskType, kWorkflowId});
        org.exec(QStringLiteral("INSERT INTO workflows (id, project_id) VALUES (?, ?)"), {kWorkflowId, kProjectId});
        auto &world = org.backend.world();
        world.insert(QStringLiteral("projects"), QJsonObject{{QStringLiteral("id"), kProjectId},
                                                             {QStringLiteral("org_id"), test::kOrgId},
                                                             {QStringLiteral("channel_id"), kChannelId},
                                                             {QStringLiteral("key"), QStringLiteral("ENG")}});
        world.insert(QStringLiteral("work_item_types"),
                     QJsonObject{{QStringLiteral("id"), kTaskType}, {QStringLiteral("org_id"), test::kOrgId}});
        world.insert(QStringLiteral("workflows"), QJsonObject{{QStringLiteral("id"), kWorkflowId},
                                                              {QStringLiteral("org_id"), test::kOrgId},
                                                              {QStringLiteral("project_id"), kProjectId}});
        world.insert(QStringLiteral("project_types"), QJsonObject{{QStringLiteral("id"), kProjectTypeId},
                                                                  {QStringLiteral("org_id"), test::kOrgId},
                                                                  {QStringLiteral("project_id"), kProjectId},
                                                                  {QStringLiteral("type_id"), kTaskType},
                                                                  {QStringLiteral("workflow_id"), kWorkflowId}});
        int position = 0;
        for (const auto &[id, name, category] : std::vector<std::tuple<QString, const char *, const char *>>{
                 {kTodo, "s-todo", "not_started"}, {kDoing, "s-doing", "started"}, {kDone, "s-done", "done"}}) {
            org.exec(QStringLiteral("INSERT INTO workflow_statuses (id, project_id, workflow_id, name, category, "
                                    "position, is_initial) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                     {id, kProjectId, kWorkflowId, QString::fromLatin1(name), QString::fromLatin1(category),
                      qint64(position), qint64(position == 0 ? 1 : 0)});
            world.insert(QStringLiteral("workflow_statuses"),
                         QJsonObject{{QStringLiteral("id"), id},
                                     {QStringLiteral("org_id"), test::kOrgId},
                                     {QStringLiteral("project_id"), kProjectId},
                                     {QStringLiteral("workflow_id"), kWorkflowId},
                                     {QStringLiteral("name"), QString::fromLatin1(name)},
                                     {QStringLiteral("category"), QString::fromLatin1(category)},
                                     {QStringLiteral("position"), position},
                                     {QStringLiteral("is_initial"), position == 0}});
            ++position;
        }
    }

    // Sets just the project, the type and the title, and leaves the other fields of the draft at
    // their defaults. A test that needs more can change the returned draft before creating the
    // item.
    WorkItemDraft draftOf(const QString &title) {
        WorkItemDraft d;
        d.projectId = kProjectId;
        d.typeId = kTaskType;
        d.title = title;
        return d;
    }
    QString create(const QString &title) { return test::await(repo->create(draftOf(title))); }
    // The expression becomes part of the SQL text, so it may be a column name or a function over
    // columns. The id is bound as a parameter.
    QString itemText(const QString &id, const char *expression) {
        return org.text(QStringLiteral("SELECT ") + QString::fromLatin1(expression) +
                            QStringLiteral(" FROM work_items WHERE id = ?"),
                        {id});
    }
    // An item can have several entries of one operation. Sorting by seq with a limit of one picks
    // the oldest that is still in the outbox.
    qint64 seqOf(const QString &id, const char *op) {
        return org.count(QStringLiteral("SELECT seq FROM outbox WHERE entity_id = ? AND op = ? ORDER BY seq LIMIT 1"),
                         {id, QString::fromLatin1(op)});
    }
    // Replays one entry and removes it when it ended, as the queue does.
    QString replay(qint64 seq) {
        const local_db::$OutboxEntriesTable table;
        const auto rows = test::await(org.db->select(table, QStringLiteral("seq = ?"), {seq}));
        // The entry is parsed into its own object first, so it stays usable after its row is
        // deleted. The seq must belong to an existing row, because the first result is taken
        // without a check.
        const outbox::OutboxEntry e = outbox::OutboxEntry::fromRow(rows.at(0));
        // An operation without a registered handler makes at() throw, which fails the test instead
        // of passing over the entry.
        const OutboxResult result = test::await(handlers.at(e.op)->replay(e));
        // A transient result leaves the row in place, so the same seq can be replayed again, for
        // example once a fault is gone. Any other result removes it.
        if (result.kind != OutboxResult::Kind::transient) {
            org.exec(QStringLiteral("DELETE FROM outbox WHERE seq = ?"), {seq});
        }
        if (result.kind == OutboxResult::Kind::permanent) {
            // A permanent failure is returned with its text, in the form Permanent(text), so a
            // test can compare the reason as well as the kind.
            return QStringLiteral("Permanent(") + result.text + QLatin1Char(')');
        }
        return result.toString();
    }
    std::optional<QJsonObject> serverItem(const QString &id) {
        return org.backend.world().row(QStringLiteral("work_items"), id);
    }

    // Declared first because the constructor and the members below use its database, client and
    // clock. Members are destroyed in reverse order, so org goes last.
    test::SignedInOrg org{test::bobEmail(), QStringLiteral("bob-pass-1"), test::kBobId};
    std::shared_ptr<SupabaseWorkRemote> remote;
    std::map<outbox::OutboxOp, std::shared_ptr<outbox::OutboxHandler>> handlers;
    std::shared_ptr<outbox::OutboxQueue> queue;
    std::unique_ptr<LocalWorkItemRepository> repo;
    WorkActor actor{test::kBobId, false, false};
    // This is what the repositories are told when they ask. Changing it does not touch the queue,
    // whose own state was set by setOnline in the constructor.
    bool offline = false;
};

}  // namespace vantery::work
