// The app's container as start-up makes it, against the stand-in backend: nothing here reads
// or starts a service by hand, so a service the composition forgets to keep alive or a hook it
// forgets to bind shows as missing behaviour.

#include <QtCore/QScopeGuard>
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QTemporaryDir>
#include <QtCore/QPromise>
#include <QtCore/QUuid>
#include <QCoroFuture>
#include <optional>

#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/connectivity/os_network_source.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/lifecycle/launch_checks.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/local_store_test_support.h"
#include "vantery/core/local_db/paths/local_data_paths.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/outbox/blobs/outbox_files.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/local_db/lifecycle/unstored_writes.h"
#include "vantery/core/local_db/wipe/kept_session.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/features/auth/application/account_hooks.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/settings/presentation/settings_shell.h"
#include "vantery/features/signup/application/signup_controller.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/link_previews/application/link_preview_state.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/channels/data/channel_repository.h"
#include "vantery/features/feedback/data/feedback_remote.h"
#include "vantery/features/feedback/domain/feedback_draft.h"
#include "vantery/features/gifs/application/gif_players.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/app/app_router.h"
#include "vantery/features/gifs/application/gif_state.h"
#include "vantery/features/messages/application/message_forwarding_providers.h"
#include "vantery/features/messages/application/message_pin_providers.h"
#include "vantery/features/messages/application/message_repository_provider.h"
#include "vantery/features/messages/data/message_forwarding.h"
#include "vantery/features/messages/application/timeline/thread_read_marker.h"
#include "vantery/features/messages/presentation/body/body_emoji.h"
#include "vantery/core/file_cache/db_file_cache.h"
#include "vantery/core/media/platform_video_compressor.h"
#include "vantery/core/media/video_compressions.h"
#include "vantery/core/media/video_providers.h"
#include "packages/video_tools/video_compression.h"
#include "vantery/features/files/data/video_inspector.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/features/threads/application/thread_inbox_controller.h"
#include "vantery/features/threads/application/thread_providers.h"
#include "vantery/features/messages/data/message_pins.h"
#include "vantery/features/messages/data/chat_payloads.h"
#include "vantery/features/messages/data/local_message_repository.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/outbox_video/video_temp_leftovers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/core/router/routes.h"
#include "vantery/features/member_card/application/member_card_services.h"
#include "vantery/core/widgets/remote_avatar.h"
#include "vantery/features/messages/data/attachment_send_handler.h"
#include "vantery/main/app_bindings.h"
#include "vantery/main/data_container.h"
#include "vantery/app/conversation_screens.h"
#include "vantery/app/screen_registry.h"
#include "vantery/core/router/route_tree.h"
#include "vantery/features/threads/presentation/threads_inbox_screen.h"
#include "vantery/l10n/l10n_scope.h"
#include "vantery/features/polls/application/poll_providers.h"
#include "vantery/features/polls/application/poll_sending.h"
#include "vantery/features/cards/application/card_interaction.h"
#include "vantery/features/messages/presentation/timeline/row_content.h"
#include "vantery/features/messages/presentation/body/body_work_refs.h"

namespace vantery {
namespace {

using namespace std::chrono_literals;
using test::kAliceId;
using test::kOrgId;

constexpr std::chrono::milliseconds kPatience = 120s;
const QString kBoardMessage = QStringLiteral("eeeeeeee-eeee-4eee-8eee-000000000001");

class OnlineNetwork final : public OsNetworkSource {
public:
    std::function<void()> listen(std::function<void(bool)> onChange) override {
        onChange(true);
        return [] {};
    }
};

// The seeded world with the board's message written an hour ago: the organisation keeps 30 days
// on the device, so a message dated further back is evicted right after the load stores it.
QJsonObject recentWorldSeed() {
    QJsonObject seed = test::orgWorldSeed();
    QJsonObject tables = seed.value(QStringLiteral("tables")).toObject();
    QJsonArray messages = tables.value(QStringLiteral("messages")).toArray();
    const QString anHourAgo = QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODateWithMs);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        QJsonObject message = messages.at(i).toObject();
        if (message.value(QStringLiteral("id")).toString() == kBoardMessage) {
            message.insert(QStringLiteral("created_at"), anHourAgo);
            messages.replace(i, message);
        }
    }
    tables.insert(QStringLiteral("messages"), messages);
    seed.insert(QStringLiteral("tables"), tables);
    return seed;
}

// A count of unsent changes a test can hold back, as a quit that stops the event loop would;
// without one held, nothing is unsent.
std::shared_ptr<QPromise<int>> &heldUnsentCount() {
    static std::shared_ptr<QPromise<int>> held;
    return held;
}

QCoro::Task<int> unsentCount() {
    if (const std::shared_ptr<QPromise<int>> held = heldUnsentCount()) {
        QFuture<int> answer = held->future();
        const int n = co_await std::move(answer);
        co_return n;
    }
    co_return 0;
}

// Alice's app without its window, composed by createDataContainer.
class ComposedApp : public ::testing::Test {
protected:
    ComposedApp() {
        // Video leftovers are looked for in the temporary folder; this run started now.
        previousTmp = qEnvironmentVariableIsSet("TMPDIR") ? std::optional<QByteArray>(qgetenv("TMPDIR")) : std::nullopt;
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        markVideoTempRunStart();
        client = std::move(test::WorldClient(backend, test::aliceEmail(), QStringLiteral("alice-pass-1")).client);
        container = createDataContainer(overrides());
        // The launch checks read the container as they go, also a run the next one replaced:
        // the container stays until every run is done.
        checks = container->listen<local_db::SharedTask<local_db::LaunchCheckReport>>(
            local_db::localDataLaunchChecksProvider, [this](const auto &run) { checkRuns.push_back(run); }, true);
    }
    ~ComposedApp() override {
        EXPECT_TRUE(test::processUntil(
            [&] { return std::all_of(checkRuns.begin(), checkRuns.end(), [](const auto &r) { return r.isDone(); }); },
            kPatience));
        checks.close();
        local_db::store_test::closeStore(*container);
        container.reset();
        test::drainEvents();
        // The tests after this one make their folders where the run asked, not in /tmp.
        if (previousTmp) {
            qputenv("TMPDIR", *previousTmp);
        } else {
            qunsetenv("TMPDIR");
        }
    }

    std::vector<ProviderOverride> overrides() {
        const QString localRoot = root();
        return {
            supabaseClientProvider.overrideWithValue(client.get()),
            unsentChangesCounterProvider.overrideWithValue(UnsentChangesCount([] { return unsentCount(); })),
            local_db::nativeSecureValuesProvider.overrideWithValue(keychain),
            local_db::localDbLocationProvider.overrideWith([localRoot](Ref &) {
                return std::make_shared<local_db::LocalDbLocation>(
                    [localRoot] { return local_db::store_test::rootAt(localRoot); });
            }),
            currentOrgIdProvider.overrideWithValue(std::optional<QString>(kOrgId)),
            osNetworkSourceProvider.overrideWithValue(
                std::static_pointer_cast<OsNetworkSource>(std::make_shared<OnlineNetwork>())),
            // No window here: the router's going is recorded.
            navigatorGoProvider.overrideWithValue(
                std::function<void(QString)>([went = went](QString location) { went->append(location); })),
        };
    }
    QString root() const { return dir.filePath(QStringLiteral("localdata")); }
    // What the organisation's database answers now ("" without a row; nothing when it is closed).
    QString text(const QString &sql) {
        try {
            const auto db = container->read(local_db::orgDbProvider(kOrgId));
            const local_db::SqlResultSet r = test::await(db->customSelect(sql));
            if (r.rows.empty() || r.rows.front().empty()) return {};
            const local_db::SqlValue &v = r.rows.front().front();
            if (const auto *s = std::get_if<QString>(&v)) return *s;
            if (const auto *i = std::get_if<qint64>(&v)) return QString::number(*i);
        } catch (...) {
        }
        return {};
    }

    std::optional<QByteArray> previousTmp;
    test::WorldBackend backend{recentWorldSeed()};
    std::shared_ptr<QStringList> went = std::make_shared<QStringList>();
    QTemporaryDir dir;
    QTemporaryDir tmp;
    std::shared_ptr<test::FakeKeychain> keychain = std::make_shared<test::FakeKeychain>();
    std::unique_ptr<SupabaseClient> client;
    std::unique_ptr<ProviderContainer> container;
    ProviderSubscription checks;
    std::vector<local_db::SharedTask<local_db::LaunchCheckReport>> checkRuns;
};

TEST(AppHooks, TheCompositionBindsEveryHookABareContainerLeavesOpen) {
    ProviderContainer bare;
    EXPECT_EQ(unboundAppHooks(bare).size(), 26) << unboundAppHooks(bare).join(QStringLiteral(", ")).toStdString();
}

TEST_F(ComposedApp, BindsEveryHookTheAppMustBind) {
    EXPECT_EQ(unboundAppHooks(*container), QStringList());
}

// An item opened where no host shows cards goes to its full-screen route on the main router.
TEST_F(ComposedApp, AnItemOpenedWithoutAHostGoesFullScreenOnTheMainRouter) {
    const std::shared_ptr<AppRouter> router = container->read(routerProvider);
    container->read(work::itemOpenerProvider)->open(nullptr, QStringLiteral("i1"), QStringLiteral("c1"));
    EXPECT_EQ(router->router().currentMatch().extra, work::kItemFullScreenExtra);
    // Before the app is ready the router waits on the splash screen with the item as its goal.
    const RouteMatch &match = router->router().currentMatch();
    const QString target = match.query(QStringLiteral("from")).value_or(match.location);
    EXPECT_EQ(target, QStringLiteral("/conversations/c1/items/i1")) << match.location.toStdString();
}

// The account screens see the organisations and the sign-up answer as those features hold them.
TEST_F(ComposedApp, TheAccountScreensFollowTheOrganisationsAndSignUp) {
    QList<AsyncValue<QList<OrgMembership>>> seen;
    auto sub = container->listen<AsyncValue<QList<OrgMembership>>>(
        accountOrgsProvider, [&seen](const auto &orgs) { seen << orgs; }, true);
    container->read(myOrgsProvider)->setOrgs({{kOrgId, QStringLiteral("Org")}});
    ASSERT_TRUE(test::processUntil(
        [&] { return !seen.isEmpty() && seen.last().value && seen.last().value->size() == 1; }, kPatience));
    EXPECT_EQ(seen.last().value->front().orgId, kOrgId);

    auto signup = container->listen<SignupAvailability>(accountSignupProvider, [](const auto &) {}, true);
    ASSERT_TRUE(test::processUntil(
        [&] { return container->read(signupAvailabilityProvider) != SignupAvailability::checking; }, kPatience));
    EXPECT_EQ(container->read(accountSignupProvider), container->read(signupAvailabilityProvider));
}

// The engine of the organisation on screen loads it and confirms the membership, without
// anybody asking for the engine.
TEST_F(ComposedApp, TheOrganisationOnScreenIsLoadedByItsSyncEngine) {
    // The cursor is written when the initial load is done.
    ASSERT_TRUE(test::processUntil([&] { return !text(QStringLiteral("SELECT cursor FROM sync_state")).isEmpty(); },
                                   kPatience))
        << "no initial load";
    EXPECT_EQ(text(QStringLiteral("SELECT body FROM messages WHERE id = '") + kBoardMessage + "'"),
              QStringLiteral("board only"));
    EXPECT_EQ(text(QStringLiteral("SELECT count(*) FROM conversations")), QStringLiteral("2"));
    EXPECT_FALSE(backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/sync_pull")).isEmpty());
    const auto userDb = container->read(local_db::userDbProvider);
    ASSERT_TRUE(userDb);
    const auto confirmed = test::await(
        userDb->customSelect(QStringLiteral("SELECT fetched_at FROM memberships WHERE org_id = ?"), {kOrgId}));
    ASSERT_EQ(confirmed.rows.size(), 1u) << "the membership was not recorded";
    EXPECT_TRUE(std::holds_alternative<qint64>(confirmed.rows.front().front()));
}

// A write waiting in the organisation's outbox when its database is reopened is sent by the
// queue built with the new database, although nothing reads that queue.
TEST_F(ComposedApp, TheOutboxComesBackWithAReopenedDatabaseAndSendsWhatWaits) {
    ASSERT_TRUE(test::processUntil([&] { return !text(QStringLiteral("SELECT cursor FROM sync_state")).isEmpty(); },
                                   kPatience));
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        // Written behind the running queue's back: only a queue that starts afresh finds it.
        const auto db = container->read(local_db::orgDbProvider(kOrgId));
        messages::SendMessagePayload payload;
        payload.body = QStringLiteral("waiting in the outbox");
        const messages::ChatWrite write = messages::ChatWrite::send(test::kGeneralId, id, payload);
        auto tx = db->transaction();
        test::await(tx->customStatement(
            QStringLiteral("INSERT INTO messages (id, conversation_id, sender_id, body, created_at, local_state) "
                           "VALUES (?, ?, ?, ?, 1, 'pending')"),
            {id, test::kGeneralId, kAliceId, payload.body}));
        test::await(outbox::insertOutboxEntry(*tx, write.op, write.entityId, write.entityTable, write.payload,
                                              write.base, write.conversationId, std::nullopt, 1));
        test::await(tx->commit());
    }
    test::await(container->read(local_db::localDatabasesProvider)->closeOrg(kOrgId));
    EXPECT_TRUE(test::processUntil([&] { return backend.world().row(QStringLiteral("messages"), id).has_value(); },
                                   kPatience))
        << "the write waits for somebody to read the queue";
}

// The composed app's message store writes locally and its outbox sends the write on.
TEST_F(ComposedApp, AMessageSentThroughTheComposedStoreReachesTheBackend) {
    ASSERT_TRUE(test::processUntil([&] { return !text(QStringLiteral("SELECT cursor FROM sync_state")).isEmpty(); },
                                   kPatience));
    const auto repository = container->read(messages::messageRepositoryProvider);
    auto *store = dynamic_cast<messages::LocalMessageRepository *>(repository.get());
    ASSERT_NE(store, nullptr) << "the app reaches no local message store";
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    MessageDraft draft;
    draft.body = QStringLiteral("sent through the store");
    const Message sent = test::await(store->send(test::kGeneralId, draft, id));
    EXPECT_EQ(sent.body, draft.body);
    EXPECT_TRUE(test::processUntil([&] { return backend.world().row(QStringLiteral("messages"), id).has_value(); },
                                   kPatience))
        << "the queued send never reached the backend";
    EXPECT_TRUE(test::processUntil(
        [&] { return text(QStringLiteral("SELECT local_state FROM messages WHERE id = '") + id + "'") == "synced"; },
        kPatience));
}

// Every op the app can queue has a handler in the composed queue, but for the gaps named here;
// an entry of a gap fails with "no_handler" instead of waiting unseen.
TEST_F(ComposedApp, EveryOpTheAppWritesHasAHandler) {
    const QSet<outbox::OutboxOp> knownGaps;
    QSet<outbox::OutboxOp> handled;
    for (const auto &handler : container->read(outbox::outboxHandlersProvider(kOrgId))) {
        handled.insert(handler->op());
    }
    QStringList missing;
    for (int i = 0; i < outbox::kOutboxOpCount; ++i) {
        const auto op = static_cast<outbox::OutboxOp>(i);
        if (!handled.contains(op) && !knownGaps.contains(op)) {
            missing << outbox::toName(op);
        }
        if (knownGaps.contains(op)) {
            EXPECT_FALSE(handled.contains(op)) << "a gap was filled: " << outbox::toName(op).toStdString();
        }
    }
    EXPECT_EQ(missing, QStringList());
}

// A report queued in the composed outbox is replayed by the feedback handler: refused while the
// organisation has no feedback, with the refusal's code kept; filed once when it has.
TEST_F(ComposedApp, AQueuedReportIsReplayedThroughTheComposedOutbox) {
    ASSERT_TRUE(test::processUntil([&] { return !text(QStringLiteral("SELECT cursor FROM sync_state")).isEmpty(); },
                                   kPatience));
    const auto device = feedback::FeedbackDevice::of(feedback::FeedbackForm::desktop, QStringLiteral("Debian 12"),
                                                     QStringLiteral("1.0.0"), QStringLiteral("187"));
    const auto report = [&](const QString &id) {
        return feedback::FeedbackDraft::fresh(id, work::FeedbackKind::bug, feedback::FeedbackSource::settings)
            .copyWith(QStringLiteral("Crash on start"), QStringLiteral("It crashes."), QString(),
                      feedback::FeedbackSeverity::minor)
            .toPayload(device, kOrgId);
    };
    const auto queue = container->read(outbox::outboxProvider(kOrgId));
    const QString refused = QUuid::createUuid().toString(QUuid::WithoutBraces);
    test::await(feedback::enqueueFeedback(*queue, report(refused)));
    EXPECT_TRUE(test::processUntil(
        [&] { return text(QStringLiteral("SELECT error_code FROM outbox WHERE entity_id = '") + refused + "'") ==
                     QStringLiteral("feedback_unavailable"); },
        kPatience));

    backend.world().insert(QStringLiteral("feedback_orgs"),
                           QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                       {QStringLiteral("org_id"), kOrgId},
                                       {QStringLiteral("app_id"), QStringLiteral("feedback-app")},
                                       {QStringLiteral("channel_id"), test::kGeneralId},
                                       {QStringLiteral("status"), QStringLiteral("active")}});
    // Settled on the device first: no fetch of it is left running when the test ends.
    EXPECT_TRUE(test::processUntil(
        [&] { return text(QStringLiteral("SELECT status FROM feedback_orgs")) == QStringLiteral("active"); }, kPatience));
    const QString sent = QUuid::createUuid().toString(QUuid::WithoutBraces);
    test::await(feedback::enqueueFeedback(*queue, report(sent)));
    EXPECT_TRUE(test::processUntil(
        [&] { return text(QStringLiteral("SELECT count(*) FROM outbox WHERE entity_id = '") + sent + "'") == "0"; },
        kPatience));
    const auto filed = backend.world().row(QStringLiteral("feedback_submissions"), sent);
    ASSERT_TRUE(filed);
    const auto card = backend.world().row(QStringLiteral("messages"), filed->value(QLatin1String("message_id")).toString());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->value(QLatin1String("card")).toObject().value(QLatin1String("source")).toString(),
              QStringLiteral("feedback"));
    // The card comes back to the device like any message of the channel.
    const QString messageId = card->value(QLatin1String("id")).toString().toLower();
    EXPECT_TRUE(test::processUntil(
        [&] { return text(QStringLiteral("SELECT app_id FROM messages WHERE id = '") + messageId + "'") == "feedback-app"; },
        kPatience));
}

// A file sent through the composed store leaves the device: uploaded, completed and sent.
TEST_F(ComposedApp, AFileSentThroughTheComposedStoreReachesTheBackend) {
    ASSERT_TRUE(test::processUntil([&] { return !text(QStringLiteral("SELECT cursor FROM sync_state")).isEmpty(); },
                                   kPatience));
    const auto repository = container->read(messages::messageRepositoryProvider);
    auto *store = dynamic_cast<messages::LocalMessageRepository *>(repository.get());
    ASSERT_NE(store, nullptr);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    messages::OutgoingFile file;
    file.name = QStringLiteral("minutes.pdf");
    // Over two chunks of the cache and of the outbox's blob, none alike.
    for (int i = 0; file.bytes.size() < 2'500'000; ++i) {
        file.bytes.append(QByteArray::number(i)).append(' ');
    }
    file.contentType = QStringLiteral("application/pdf");
    MessageDraft draft;
    draft.body = QStringLiteral("the minutes");
    test::await(store->sendWithAttachment(test::kGeneralId, draft, file, id, std::nullopt));
    EXPECT_TRUE(test::processUntil(
        [&] {
            const auto sent = backend.world().row(QStringLiteral("messages"), id);
            return sent && sent->value(QLatin1String("file_id")).isString();
        },
        kPatience))
        << "the queued file never left: " << text(QStringLiteral("SELECT state || ' ' || coalesce(error_code, '') FROM outbox")).toStdString();
    const QString fileId = backend.world().row(QStringLiteral("messages"), id)->value(QLatin1String("file_id")).toString();
    EXPECT_EQ(backend.world().row(QStringLiteral("files"), fileId)->value(QLatin1String("status")).toString(),
              QStringLiteral("ready"));
    EXPECT_TRUE(test::processUntil(
        [&] { return text(QStringLiteral("SELECT local_state FROM messages WHERE id = '") + id + "'") == "synced"; },
        kPatience));
    // The queue has let go of the entry and its bytes.
    EXPECT_TRUE(test::processUntil(
        [&] { return text(QStringLiteral("SELECT count(*) FROM outbox")) == "0" &&
                     text(QStringLiteral("SELECT count(*) FROM outbox_blobs")) == "0"; },
        kPatience));
    // The sender keeps the file it uploaded: opening it needs no download.
    const auto cache = container->read(fileCacheProvider(test::kOrgId));
    ASSERT_NE(cache, nullptr);
    const std::optional<QByteArray> kept = test::await(cache->read(fileId, FileVariant::full));
    ASSERT_TRUE(kept.has_value()) << "the uploaded file is not in the cache";
    EXPECT_EQ(*kept, file.bytes);
}

// Pins and forwards go online through the composed services; the pin lands on this device at once.
TEST_F(ComposedApp, PinsAndForwardsGoThroughTheComposedServices) {
    ASSERT_TRUE(test::processUntil([&] { return !text(QStringLiteral("SELECT cursor FROM sync_state")).isEmpty(); },
                                   kPatience));
    auto *store = dynamic_cast<messages::LocalMessageRepository *>(
        container->read(messages::messageRepositoryProvider).get());
    ASSERT_NE(store, nullptr);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    MessageDraft draft;
    draft.body = QStringLiteral("worth pinning");
    test::await(store->send(test::kGeneralId, draft, id));
    ASSERT_TRUE(test::processUntil([&] { return backend.world().row(QStringLiteral("messages"), id).has_value(); },
                                   kPatience));

    const auto pins = container->read(messages::messagePinRepositoryProvider);
    const messages::PinResult pinned = test::await(pins->setPinned(test::kGeneralId, id, true));
    EXPECT_TRUE(pinned.pinned);
    EXPECT_EQ(text(QStringLiteral("SELECT count(*) FROM message_pins WHERE message_id = '") + id + "'"), "1");
    ASSERT_NE(container->read(messages::messagePinSourceProvider), nullptr);

    const QString copy = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto forwarding = container->read(messages::messageForwardingProvider);
    EXPECT_EQ(test::await(forwarding->forward(test::kGeneralId, copy, id, QStringLiteral("see this"))), copy);
    const auto origin = test::await(container->read(messages::forwardOriginLoaderProvider)->load(copy));
    ASSERT_TRUE(origin.has_value());
    EXPECT_EQ(origin->originId, id);
}

// The GIF services run from the composition: saved GIFs read from the backend for the user, the
// organisation's row decides whether GIFs are offered, and there is no service without a key.
TEST_F(ComposedApp, GifServicesRunFromTheComposition) {
    backend.world().insert(QStringLiteral("user_gifs"),
                           QJsonObject{{"user_id", test::kAliceId}, {"kind", "favorite"}, {"provider", "klipy"},
                                       {"provider_id", "cat-1"}, {"title", "Cat"}, {"w", 10}, {"h", 10},
                                       {"used_at", "2026-01-01T00:00:00+00:00"}});
    const auto saved = container->read(gifs::savedGifsProvider);
    ASSERT_NE(saved, nullptr);
    test::await(saved->refresh());
    EXPECT_TRUE(saved->state().isFavorite(QStringLiteral("cat-1")));
    const bool keyed = !container->read(gifs::klipyApiKeyProvider).isEmpty();
    EXPECT_EQ(container->read(gifs::gifRepositoryProvider) != nullptr, keyed);
    EXPECT_EQ(container->read(gifs::gifsAvailableProvider), keyed);
    EXPECT_NE(container->read(gifs::gifPlayersProvider), nullptr);
}

// Sign-out runs the store's wipe and its companions: the user's folder and an earlier run's
// video leftovers go.
// The service ended Alice's session: the record of whose copy waits is there before the count of
// her unsent changes answers, and carries the count once it does.
TEST_F(ComposedApp, AnEndedSessionIsKeptBeforeItsUnsentChangesAreCounted) {
    auto held = std::make_shared<QPromise<int>>();
    held->start();
    heldUnsentCount() = held;
    auto ending = container->read(accountSessionEndingProvider)(kAliceId, QStringLiteral("alice@example.test"));
    EXPECT_TRUE(test::processUntil(
        [&] {
            const std::optional<local_db::KeptSession> kept = local_db::keptSession(*container);
            return kept && kept->userId == kAliceId && kept->email == QLatin1String("alice@example.test");
        },
        kPatience));
    held->addResult(2);
    held->finish();
    test::await(std::move(ending));
    heldUnsentCount().reset();
    const std::optional<local_db::KeptSession> kept = local_db::keptSession(*container);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->unsent, std::optional<int>(2));
}

// After a plain sign-out no copy is kept, yet a full disk may keep the account's writes in
// memory for its next sign-in: another address signing in lets go of them, so it is warned of
// them first; the same address (in whatever case) and the screen shown after it are not.
TEST_F(ComposedApp, AnotherAddressSigningInAfterAPlainSignOutIsWarnedOfTheKeptWrites) {
    local_db::appUnstoredWrites().hold(QStringLiteral("alice-kept"), QStringLiteral("Alice's words"),
                                       local_db::UnstoredKind::message, kAliceId, kOrgId);
    const auto letGo = qScopeGuard([] { local_db::appUnstoredWrites().release(QStringLiteral("alice-kept")); });
    // What the sign-out window records once the user goes on.
    local_db::appUnstoredWrites().setOwnerEmail(kAliceId, QStringLiteral("alice@example.test"));
    ASSERT_FALSE(local_db::keptSession(*container));
    const KeptCopyCheck check = container->read(accountKeptCopyProvider);
    const std::optional<KeptCopy> other = check(QStringLiteral("bob@example.test"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->email, QStringLiteral("alice@example.test"));
    EXPECT_EQ(other->unsent, 1);
    EXPECT_FALSE(check(QStringLiteral(" Alice@Example.test ")));
    EXPECT_FALSE(check(QString())) << "the sign-in screen after a plain sign-out tells of no ended session";
}

TEST_F(ComposedApp, SignOutWipesTheUsersDataAndClearsVideoLeftovers) {
    ASSERT_TRUE(test::processUntil([&] { return !text(QStringLiteral("SELECT cursor FROM sync_state")).isEmpty(); },
                                   kPatience));
    const QString userDir = local_db::LocalDataPaths(root()).userDir(kAliceId);
    ASSERT_TRUE(QFileInfo::exists(userDir));
    const QString leftover = QDir(outbox::outboxPrivateTempDir()).filePath(QStringLiteral("video_tools_earlier.mp4"));
    {
        QFile file(leftover);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("left by an earlier run");
        file.flush();
        file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
    }

    test::await(container->read(signOutHooksProvider)->run());
    EXPECT_FALSE(QFileInfo::exists(userDir));
    EXPECT_FALSE(QFileInfo::exists(leftover));
}

// The video services run from the composition: the inspector over the platform's video
// tools, whose temporary files go to the outbox's private folder, and a sign-out that stops
// the user's running compressions.
TEST_F(ComposedApp, VideoToolsAreComposedWithThePrivateFolder) {
    EXPECT_NE(std::dynamic_pointer_cast<files::PlatformVideoInspector>(container->read(videoInspectorProvider)), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<PlatformVideoCompressor>(container->read(videoCompressorProvider)), nullptr);
    EXPECT_EQ(container->read(videoToolsProvider)->folder()(), outbox::outboxPrivateTempDir());
    const files::PickedFile photo{QStringLiteral("a.png"), QByteArray("png"), std::nullopt, 0, false,
                                  QStringLiteral("image/png"), false};
    EXPECT_TRUE(test::await(container->read(videoInspectorProvider)->inspect(photo)).isEmpty());
    const auto compressions = container->read(videoCompressionsProvider);
    const auto cancel = compressions->begin(QStringLiteral("c1"), std::nullopt, QString(test::kAliceId));
    QObject::connect(cancel.get(), &CancelSignal::completed, compressions.get(),
                     [compressions] { compressions->end(QStringLiteral("c1")); });
    test::await(container->read(signOutHooksProvider)->run());
    EXPECT_TRUE(cancel->isCompleted());
}

// The work area reaches the organisation on screen through the composition: its repository
// writes for that organisation, reads its database and knows the signed-in user as "me".
TEST_F(ComposedApp, TheWorkRepositoriesServeTheOrganisationOnScreen) {
    const auto repo =
        std::dynamic_pointer_cast<work::LocalWorkItemRepository>(container->read(work::workItemRepositoryProvider));
    ASSERT_NE(repo, nullptr);
    EXPECT_EQ(repo->orgId(), kOrgId);
    work::WorkFilter mine;
    mine.assignees = {QStringLiteral("me")};
    const work::WorkCondition condition = repo->condition(mine);
    ASSERT_EQ(condition.args.size(), 1u);
    EXPECT_EQ(std::get<QString>(condition.args.front()), kAliceId);
    const QList<work::WorkItemSummary> none =
        test::await(repo->projectItems(QStringLiteral("no-such-project"), condition));
    EXPECT_TRUE(none.isEmpty());

    const auto feedback = container->read(work::feedbackHostRepositoryProvider);
    ASSERT_TRUE((dynamic_cast<const work::LocalFeedbackHostRepository *>(feedback.get()) != nullptr));
    auto any = feedback->watchAny();
    EXPECT_TRUE(test::processUntil([&] { return any->hasValue(); }, kPatience));
}

}  // namespace
}  // namespace vantery

namespace vantery {
namespace {

// The conversation list follows what sync mirrors into the store, without anybody asking for it.
TEST_F(ComposedApp, AMirroredConversationAppearsInTheConversationList) {
    ASSERT_TRUE(test::processUntil(
        [&] {
            auto list = container->read(conversations::conversationListProvider);
            return list->current()->byId(test::kGeneralId) != nullptr;
        },
        kPatience))
        << "the general channel never reached the list";
    EXPECT_TRUE(container->exists(conversations::conversationListProvider));
}

// The member card's seams reach the composed conversation list and the router: opening a
// direct conversation creates it at the backend, and going to it goes through the navigator.
TEST_F(ComposedApp, TheMemberCardOpensTheDirectConversationThroughTheConversationList) {
    ASSERT_TRUE(test::processUntil(
        [&] { return container->read(conversations::conversationListProvider)->current()->byId(test::kGeneralId); },
        kPatience));
    const OpenDirectConversation openDm = container->read(memberCardOpenDmProvider);
    const QString id = test::await(openDm(QStringList{test::kBobId}));
    ASSERT_FALSE(id.isEmpty());
    const auto row = backend.world().row(QStringLiteral("conversations"), id);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->value(QLatin1String("kind")).toString(), QLatin1String("dm"));
    container->read(memberCardGoToProvider)(Routes::dm(id));
    EXPECT_EQ(*went, QStringList{Routes::dm(id)});
}

// A poll sent through the composed store comes back as a card awaiting an answer; closing it
// through the composed poll actions writes the closed state and takes it off the list.
TEST_F(ComposedApp, APollAwaitsAnAnswerUntilItsSenderClosesIt) {
    ASSERT_TRUE(test::processUntil([&] { return !text(QStringLiteral("SELECT cursor FROM sync_state")).isEmpty(); },
                                   kPatience));
    auto *store = dynamic_cast<messages::LocalMessageRepository *>(
        container->read(messages::messageRepositoryProvider).get());
    ASSERT_NE(store, nullptr);
    polls::PollDraft poll;
    poll.question = QStringLiteral("Lunch?");
    poll.options = {QStringLiteral("Tea"), QStringLiteral("Coffee")};
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    MessageDraft draft;
    draft.body = polls::pollFallback(poll.question);
    draft.poll = std::make_shared<const QJsonObject>(polls::pollPayloadJson(poll, QDateTime::currentDateTime()));
    test::await(store->send(test::kGeneralId, draft, id));

    const auto awaiting = [&] {
        const QList<polls::AwaitingCard> cards = container->read(polls::cardsAwaitingMeProvider)->state();
        return std::any_of(cards.begin(), cards.end(), [&](const polls::AwaitingCard &c) { return c.id == id; });
    };
    ASSERT_TRUE(test::processUntil(awaiting, kPatience)) << "the synced poll never showed as awaiting";
    EXPECT_TRUE(container->read(polls::conversationsAwaitingMeProvider).contains(test::kGeneralId));

    // The local row shows its card at once; closing waits until the backend has the poll.
    ASSERT_TRUE(test::processUntil(
        [&] { return text(QStringLiteral("SELECT local_state FROM messages WHERE id = '") + id + "'") == "synced"; },
        kPatience));
    test::await(container->read(polls::pollActionsProvider)->close(id));
    // A pull page read before the close may still land over it; the close's own change follows.
    EXPECT_TRUE(test::processUntil(
        [&] {
            return !text(QStringLiteral("SELECT json_extract(card_state, '$.closed_at') FROM messages WHERE id = '") + id +
                         "'")
                        .isEmpty();
        },
        kPatience));
    EXPECT_TRUE(test::processUntil([&] { return !awaiting(); }, kPatience));
}

// Rows of the composed app paint previews, GIFs and polls, and a vote on a poll goes through the
// organisation's outbox to the backend and comes back confirmed.
TEST_F(ComposedApp, APollVoteGoesThroughTheComposedOutboxAndRowsGetTheirContents) {
    ASSERT_TRUE(test::processUntil([&] { return !text(QStringLiteral("SELECT cursor FROM sync_state")).isEmpty(); },
                                   kPatience));
    auto *store = dynamic_cast<messages::LocalMessageRepository *>(
        container->read(messages::messageRepositoryProvider).get());
    ASSERT_NE(store, nullptr);
    polls::PollDraft poll;
    poll.question = QStringLiteral("Tea or coffee?");
    poll.options = {QStringLiteral("Tea"), QStringLiteral("Coffee")};
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    MessageDraft draft;
    draft.body = polls::pollFallback(poll.question);
    draft.poll = std::make_shared<const QJsonObject>(polls::pollPayloadJson(poll, QDateTime::currentDateTime()));
    test::await(store->send(test::kGeneralId, draft, id));
    ASSERT_TRUE(test::processUntil(
        [&] { return text(QStringLiteral("SELECT local_state FROM messages WHERE id = '") + id + "'") == "synced"; },
        kPatience));

    const timeline::RowContentSources sources = container->read(timeline::rowContentFactoryProvider)(*container);
    // link previews, GIFs, polls, meeting cards, feedback cards, other cards, thread lines, files, work cards
    EXPECT_EQ(sources.size(), 9u);
    EXPECT_TRUE(container->read(workRefChipSourceProvider));
    EXPECT_TRUE(container->read(timeline::timelineMediaFactoryProvider));
    EXPECT_TRUE(container->read(avatarImagesProvider));
    // The sender hands its inspected videos' previews to the views.
    EXPECT_TRUE(bool(container->read(messages::keepVideoPreviewProvider)));

    std::shared_ptr<CardInteraction> interaction = container->read(localCardInteractionProvider);
    ASSERT_NE(interaction, nullptr);
    test::await(interaction->respond(QJsonObject{{"inputs", QJsonObject{{"choice", "o2"}}}}, id, std::nullopt));
    EXPECT_EQ(text(QStringLiteral("SELECT json_extract(answer, '$.inputs.choice') FROM card_responses WHERE "
                                  "message_id = '") + id + "'"),
              QStringLiteral("o2"));
    EXPECT_TRUE(test::processUntil(
        [&] {
            return !text(QStringLiteral("SELECT fetched_at FROM card_responses WHERE message_id = '") + id + "'")
                        .isEmpty() &&
                   text(QStringLiteral("SELECT local_state FROM card_responses WHERE message_id = '") + id + "'") ==
                       "synced";
        },
        kPatience))
        << "the vote should be confirmed by the backend's row";
}

// The composed channel repository reaches the backend and refreshes the local copy: a new
// member added to a channel shows in the channel's member watch; the router binding is the
// navigator's.
TEST_F(ComposedApp, TheChannelRepositoryChangesMembersAndTheMemberWatchFollows) {
    ASSERT_TRUE(test::processUntil(
        [&] { return container->read(conversations::conversationListProvider)->current()->byId(test::kBoardId); },
        kPatience));
    auto members = container->listen<std::shared_ptr<channels::ChannelMembersStream>>(
        channels::conversationMembersProvider(test::kBoardId), [](const auto &) {});
    const QStringList added =
        test::await(container->read(channels::channelRepositoryProvider)->addMembers(test::kBoardId, {test::kBobId}));
    EXPECT_EQ(added, QStringList{test::kBobId});
    ASSERT_TRUE(test::processUntil(
        [&] {
            const auto list = channels::loadedMembers(container->read(channels::conversationMembersProvider(test::kBoardId)));
            return list && std::any_of(list->begin(), list->end(), [](const auto &m) { return m.userId == test::kBobId; });
        },
        kPatience))
        << "the added member never reached the local copy";
    container->read(channels::channelGoProvider)(Routes::conversationsBrowse);
    EXPECT_EQ(*went, QStringList{Routes::conversationsBrowse});
}

}  // namespace
}  // namespace vantery

namespace vantery {
namespace {

// The composed thread store: the inbox pages come from the backend through it, and a thread
// timeline's read mark goes through it into the outbox and on to the backend.
TEST_F(ComposedApp, TheThreadStoreServesTheInboxAndTheTimelinesReadMarks) {
    ASSERT_TRUE(test::processUntil([&] { return !text(QStringLiteral("SELECT cursor FROM sync_state")).isEmpty(); },
                                   kPatience));
    const QString root = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString reply = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-600);
    auto message = [&](const QString &id, const QJsonValue &parent, const QDateTime &time) {
        return QJsonObject{{QStringLiteral("id"), id},
                           {QStringLiteral("org_id"), kOrgId},
                           {QStringLiteral("conversation_id"), test::kGeneralId},
                           {QStringLiteral("sender_id"), test::kBobId},
                           {QStringLiteral("kind"), QStringLiteral("text")},
                           {QStringLiteral("body"), QStringLiteral("thread ") + id},
                           {QStringLiteral("parent_id"), parent},
                           {QStringLiteral("reply_count"), parent.isNull() ? 1 : 0},
                           {QStringLiteral("created_at"), time.toString(Qt::ISODateWithMs)},
                           {QStringLiteral("updated_at"), time.toString(Qt::ISODateWithMs)}};
    };
    backend.world().insert(QStringLiteral("messages"), message(root, QJsonValue(), at));
    backend.world().insert(QStringLiteral("messages"), message(reply, root, at.addSecs(60)));
    backend.world().insert(QStringLiteral("thread_user_state"),
                           QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                       {QStringLiteral("root_id"), root},
                                       {QStringLiteral("user_id"), test::kAliceId},
                                       {QStringLiteral("org_id"), kOrgId},
                                       {QStringLiteral("conversation_id"), test::kGeneralId},
                                       {QStringLiteral("following"), true},
                                       {QStringLiteral("opted_out"), false},
                                       {QStringLiteral("unread_count"), 1},
                                       {QStringLiteral("mention_count"), 0}});

    auto held = container->listen<std::shared_ptr<threads::ThreadInboxController>>(threads::threadInboxProvider,
                                                                                    [](const auto &) {});
    auto inbox = container->read(threads::threadInboxProvider);
    ASSERT_TRUE(test::processUntil(
        [&] { return inbox->state().value && inbox->state().value->order.contains(root); }, kPatience))
        << "the inbox never listed the followed thread";
    EXPECT_EQ(text(QStringLiteral("SELECT following FROM thread_state WHERE root_id = '") + root + "'"),
              QStringLiteral("1"));

    auto marker = container->read(messages::threadReadMarkerProvider);
    test::await(marker->markThreadRead(test::kGeneralId, root, reply));
    EXPECT_EQ(text(QStringLiteral("SELECT unread_count FROM thread_state WHERE root_id = '") + root + "'"),
              QStringLiteral("0"));
    EXPECT_TRUE(test::processUntil(
        [&] {
            const auto state = backend.world().findRow(
                QStringLiteral("thread_user_state"),
                QJsonObject{{QStringLiteral("root_id"), root}, {QStringLiteral("user_id"), test::kAliceId}});
            return state && state->value(QLatin1String("last_read_at")).isString();
        },
        kPatience))
        << "the read mark never reached the backend";
}

// The Threads row's location builds the inbox screen over the composed services.
TEST_F(ComposedApp, TheThreadsLocationBuildsTheInboxScreen) {
    registerConversationScreens();
    const RouteMatch match = matchRoute(appRouteTree(false, [](const QString &) { return std::optional<bool>(); }),
                                        Routes::conversationsThreads);
    QWidget host;
    L10nScope::install(&host, {});
    QWidget *screen = buildScreen(match, *container, &host);
    ASSERT_NE(qobject_cast<threads::ThreadsInboxScreen *>(screen), nullptr);
    EXPECT_NE(screen->findChild<QWidget *>(QStringLiteral("threads-mark-all-read")), nullptr);
}

// Link previews: the user's switch is started by the composition and the preview service
// answers through the composed backend client.
TEST_F(ComposedApp, LinkPreviewsAreComposedAndAnswerThroughTheBackend) {
    EXPECT_TRUE(container->exists(showLinkPreviewsProvider));
    std::shared_ptr<LinkPreviewRepository> previews = container->read(linkPreviewRepositoryProvider);
    EXPECT_TRUE(test::await(previews->imageLinks({})).isEmpty());
    EXPECT_TRUE(container->read(orgEmbedsEnabledProvider));
}

// Message bodies see the organisation's custom emoji: a row of the local table reaches the
// composed source under its current name.
TEST_F(ComposedApp, BodiesSeeTheOrganisationsCustomEmoji) {
    std::shared_ptr<const CustomEmojiSource> source = container->read(customEmojiSourceProvider);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(source->notices(), nullptr);
    ASSERT_TRUE(test::processUntil([&] { return !text(QStringLiteral("SELECT cursor FROM sync_state")).isEmpty(); },
                                   kPatience));
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto db = container->read(local_db::orgDbProvider(kOrgId));
    test::await(db->customStatement(QStringLiteral("INSERT INTO custom_emoji (id, org_id, name, animated, still_key) "
                                                   "VALUES (?1, ?2, 'party', 0, 'k/party')"),
                                    {id, kOrgId}));
    ASSERT_TRUE(test::processUntil([&] { return source->find(id).has_value(); }, kPatience));
    EXPECT_EQ(source->find(id)->name, QStringLiteral("party"));
    EXPECT_TRUE(source->find(id)->hasStill);
}

// The composed file cache keeps custom emoji pictures, and the store's prune drops those no
// emoji refers to any more.
TEST_F(ComposedApp, TheFileCachePrunesPicturesNoEmojiRefersTo) {
    // After the first pull, which makes the local emoji table the server's.
    ASSERT_TRUE(test::processUntil([&] { return !text(QStringLiteral("SELECT cursor FROM sync_state")).isEmpty(); },
                                   kPatience));
    std::shared_ptr<DbFileCache> cache = container->read(fileCacheProvider(kOrgId));
    ASSERT_NE(cache, nullptr);
    const auto db = container->read(local_db::orgDbProvider(kOrgId));
    test::await(db->customStatement(QStringLiteral("INSERT INTO custom_emoji (id, org_id, name, animated, still_key) "
                                                   "VALUES (?1, ?2, 'kept', 0, 'k/kept')"),
                                    {QUuid::createUuid().toString(QUuid::WithoutBraces), kOrgId}));
    test::await(cache->write(QStringLiteral("k/kept"), FileVariant::emoji, QByteArray("kept")));
    test::await(cache->write(QStringLiteral("k/gone"), FileVariant::emoji, QByteArray("gone")));
    auto companions = container->read(local_db::localDataCompanionsProvider);
    ASSERT_TRUE(bool(companions->pruneFileCache));
    test::await(companions->pruneFileCache(kOrgId));
    EXPECT_TRUE(test::await(cache->read(QStringLiteral("k/kept"), FileVariant::emoji)).has_value());
    EXPECT_FALSE(test::await(cache->read(QStringLiteral("k/gone"), FileVariant::emoji)).has_value());
}

}  // namespace
}  // namespace vantery
