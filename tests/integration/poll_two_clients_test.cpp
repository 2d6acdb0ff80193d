// Two signed-in clients against the stand-in server program, each with its own database fed by its
// organisation channel: Ann sends a poll, Ben votes the way his card does (stored pending, queued,
// replayed by his outbox), Ann's card shows the count; Ann closes it and Ben's card shows it closed
// and it leaves his awaiting list.

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtCore/QUuid>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/features/cards/application/local_card_interaction.h"
#include "vantery/features/cards/data/card_answers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/core/realtime/supabase_realtime_feed.h"
#include "vantery/core/sync/api/sync_test_support.h"
#include "vantery/core/sync/realtime/realtime_applier.h"
#include "vantery/features/messages/data/chat_remote.h"
#include "vantery/features/orgs/data/org_event_channels.h"
#include "vantery/features/polls/data/poll_data.h"
#include "vantery/features/polls/domain/poll_draft.h"
#include "vantery/features/polls/presentation/poll_card.h"
#include "tests/support/test_paths.h"

namespace vantery::sync {
namespace {

using test::await;
using sync_test::kGeneral;
using sync_test::kOrg;

// One client: a signed-in backend client, its organisation channel and a database fed only by it.
struct Client {
    sync_test::Client backend;
    std::unique_ptr<SupabaseRealtimeFeed> feed;
    std::shared_ptr<local_db::QueryExecutor> executor;
    std::shared_ptr<local_db::OrgDatabase> db;
    std::unique_ptr<DatabaseRealtimeApplier> applier;
    std::unique_ptr<FeedStream> channel;
    QString userId;
    bool ready = false;

    Client(const QUrl &url, const QString &anonKey, const QString &email, const QString &password)
        : backend(url, anonKey) {
        await(backend.client->auth().signInWithPassword(email, password));
        userId = backend.client->auth().currentSession()->userId();
        executor = await(local_db::openMemoryExecutor());
        db = std::make_shared<local_db::OrgDatabase>(executor, userId);
        await(db->ensureOpen());
        applier = std::make_unique<DatabaseRealtimeApplier>(db, kOrg, userId, RealtimeApplierHooks{});
        feed = std::make_unique<SupabaseRealtimeFeed>(backend.client->realtime(), backend.time);
        channel = watchOrgChannel(*feed, kOrg, userId, OwnPresence{});
        channel->listen([this](const FeedEvent &event) {
            if (std::holds_alternative<FeedReady>(event)) {
                ready = true;
            }
            auto applying = apply(applier.get(), event);
            Q_UNUSED(applying);
        });
        EXPECT_TRUE(test::processUntil([this] { return ready; }));
    }
    ~Client() {
        channel.reset();
        applier.reset();
        db.reset();
    }
    static QCoro::Task<void> apply(DatabaseRealtimeApplier *applier, FeedEvent event) {
        try {
            auto applying = applier->apply(std::move(event));
            co_await std::move(applying);
        } catch (...) {
        }
    }
    SupabaseClient *client() const { return backend.client.get(); }

    // The poll as this device holds it, read into the card the timeline paints.
    std::optional<polls::PollCardModel> card(const QString &id) {
        const auto r = await(db->customSelect(QStringLiteral("SELECT sender_id, card, card_state FROM messages WHERE id = ?"), {id}));
        if (r.rows.empty()) {
            return std::nullopt;
        }
        const auto text = [&](int column) {
            const auto *s = std::get_if<QString>(&r.rows.front()[column]);
            return s ? *s : QString();
        };
        Message m;
        m.id = id;
        m.senderId = text(0);
        m.card = MessageCard::fromJson(QJsonDocument::fromJson(text(1).toUtf8()).object());
        m.cardState = CardState::fromJson(QJsonDocument::fromJson(text(2).toUtf8()).object());
        return polls::PollCardModel::from(m, std::nullopt, QDateTime::currentDateTimeUtc());
    }
};

TEST(PollTwoClients, BensVoteReachesAnnsCardAndAnnsCloseReachesBens) {
    QProcess server;
    const QString seed = qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/stand_in_backend/org_world.json");
    server.start(vantery::test::besideTest(VANTERY_STAND_IN_SERVER), {seed});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(test::processUntil([&] { return server.canReadLine(); }));
    const QJsonObject started = QJsonDocument::fromJson(server.readLine()).object();
    const QUrl url(started.value(QLatin1String("url")).toString());
    const QString anon = started.value(QLatin1String("anon_key")).toString();
    {
        Client ann(url, anon, QStringLiteral("alice@example.test"), QStringLiteral("alice-pass-1"));
        Client ben(url, anon, QStringLiteral("bob@example.test"), QStringLiteral("bob-pass-1"));

        // Ann writes the poll as the sheet gives it and the chat remote sends it.
        polls::PollDraft draft;
        draft.question = QStringLiteral(" Lunch on Friday? ");
        draft.options = {QStringLiteral("Noodles"), QStringLiteral("Pizza")};
        const QDateTime now = QDateTime::currentDateTime();
        ASSERT_TRUE(draft.check(now).isValid());
        const messages::CreatePollPayload payload = draft.toPayload(now);
        SupabaseClient *annClient = ann.client();
        messages::SupabaseChatRemote chat([annClient] { return annClient; }, RequestLimits());
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        await(chat.createPoll(std::nullopt, kGeneral, id, payload));

        ASSERT_TRUE(test::processUntil([&] { return ben.card(id).has_value(); }, std::chrono::seconds(30)));
        EXPECT_EQ(ben.card(id)->question, QStringLiteral("Lunch on Friday?"));
        auto waiting = polls::watchAwaitingRows(*ben.db, ben.userId);
        ASSERT_TRUE(test::processUntil([&] { return waiting->hasValue() && waiting->value().size() == 1; }));

        // Ben votes for pizza as his card does: the vote is his at once, pending, and his outbox
        // carries it to the backend; Ann's card counts it.
        SupabaseClient *benBackend = ben.client();
        auto remote = std::make_shared<cards::SupabaseCardAnswerRemote>([benBackend] { return benBackend; },
                                                                         RequestLimits());
        auto queue = std::make_shared<outbox::OutboxQueue>(
            ben.db, outbox::OutboxHandlerList{std::make_shared<cards::CardAnswerHandler>(remote, ben.db, NowFn())},
            kOrg);
        const auto interaction = std::make_shared<cards::LocalCardInteraction>(
            ben.db, queue, remote, ben.userId, [] { return true; }, NowFn());
        const QJsonObject answer = polls::pollAnswer(*ben.card(id), {QStringLiteral("o2")});
        await(interaction->respond(answer, id, std::nullopt));
        auto mine = polls::watchMyPollAnswers(*ben.db, ben.userId);
        ASSERT_TRUE(test::processUntil([&] { return mine->hasValue() && mine->value().contains(id); }));
        EXPECT_EQ(mine->value().value(id).options, QSet<QString>{QStringLiteral("o2")});
        queue->setOnline(true);
        await(queue->start());
        ASSERT_TRUE(test::processUntil([&] { return !mine->value().value(id).pending; }, std::chrono::seconds(30)))
            << "the replayed vote is confirmed by the backend's row";
        ASSERT_TRUE(test::processUntil(
            [&] {
                const auto card = ann.card(id);
                return card && card->respondents == 1 && card->options.value(1).count == 1;
            },
            std::chrono::seconds(30)));
        EXPECT_TRUE(ann.card(id)->resultsShown);
        ASSERT_TRUE(test::processUntil([&] { return waiting->value().isEmpty(); }, std::chrono::seconds(30)))
            << "Ben's answer should take the poll off his awaiting list";

        // Ben cannot close Ann's poll; Ann can, and Ben's card shows it closed.
        SupabaseClient *benClient = ben.client();
        polls::PollActions bens(std::make_shared<polls::SupabasePollRemote>([benClient] { return benClient; },
                                                                            RequestLimits()),
                                ben.db);
        EXPECT_THROW(await(bens.close(id)), AppException);
        polls::PollActions anns(std::make_shared<polls::SupabasePollRemote>([annClient] { return annClient; },
                                                                            RequestLimits()),
                                ann.db);
        await(anns.close(id));
        // Written locally from the answer; an event of Ben's vote still on its way may carry the
        // older state for a moment, until the close's own event follows it.
        EXPECT_TRUE(test::processUntil([&] { return ann.card(id)->closed; }, std::chrono::seconds(30)));
        EXPECT_TRUE(test::processUntil([&] { return ben.card(id)->closed; }, std::chrono::seconds(30)));
        await(queue->dispose());
    }
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(5000));
}

}  // namespace
}  // namespace vantery::sync
