#pragma once

// A signed-in device with the message store, the conversation list over the same organisation
// database, a window focus the test turns on and off, and the locations the screen asks for.
// Test code only.

#include <QtWidgets/QApplication>

#include "vantery/core/focus/focus_providers.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/conversations/data/conversation_list_query.h"
#include "vantery/features/emoji/application/custom_emoji_players.h"
#include "vantery/features/emoji/application/custom_emoji_state.h"
#include "vantery/features/link_previews/application/link_preview_state.h"
#include "vantery/features/link_previews/data/link_preview_repository.h"
#include "vantery/features/messages/application/message_pin_providers.h"
#include "vantery/features/messages/application/timeline/timeline_test_support.h"
#include "vantery/features/messages/data/message_pins.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/messages/presentation/timeline/row_content.h"
#include "vantery/features/threads/presentation/thread_summary_row.h"

namespace vantery::screen_test {

using vantery::test::kAliceId;
using vantery::test::kBobId;
using vantery::test::kGeneralId;
using vantery::test::kOrgId;

// A focus the test switches by hand. Being focused and looking move together, while the window
// counts as visible even when nobody is looking.
class FakeFocus final : public AppFocus {
public:
    bool looking = true;
    bool isFocused() const override { return looking; }
    bool isVisible() const override { return true; }
    bool isLooking() const override { return looking; }
    // The value is stored before the listeners run, so they read the new one. They are called even
    // when the value has not changed.
    void set(bool value) {
        looking = value;
        notifyListeners();
    }
};

// An outbox that accepts operations and drops them, so nothing is queued or sent and its summary
// stays empty.
class NoOutbox final : public outbox::Outbox {
public:
    QCoro::Task<qint64> enqueue(outbox::OutboxOp, QString, QString, local_db::JsonMap, std::optional<local_db::JsonMap>,
                                std::optional<QString>, std::optional<qint64>, local_db::Transaction *) override {
        // The same id for each operation: a test cannot tell two queued operations apart by it.
        co_return 1;
    }
    QCoro::Task<void> retry(qint64) override { co_return; }
    QCoro::Task<void> discard(qint64, local_db::Transaction *) override { co_return; }
    outbox::OutboxSummary summary() const override { return {}; }
};

struct ScreenDevice {
    messages::test_support::TimelineDevice t;
    std::shared_ptr<FakeFocus> focus = std::make_shared<FakeFocus>();
    std::shared_ptr<MemoryPrefsStore> prefs = std::make_shared<MemoryPrefsStore>();
    QStringList went;
    // Holds a pointer to this device and records locations in the order they are asked for. The
    // device can be neither copied nor moved, so the pointer stays good for as long as the device
    // lives.
    std::function<void(QString)> go = [this](QString location) { went.append(location); };
    // Made at the end of the constructor, once the overrides are complete, and let go first in the
    // destructor.
    std::unique_ptr<ProviderContainer> c;

    explicit ScreenDevice(std::vector<ProviderOverride> extra = {}) {
        auto r = t.repo;
        auto conn = t.connectivity;
        // A plain pointer into this object, used by the clock below. It is valid because the
        // container is destroyed before the timeline device.
        messages::test_support::TimelineDevice *dev = &t;
        auto db = t.d.org.db;
        conversations::RepositoryServices services;
        auto queue = std::make_shared<NoOutbox>();
        services.database = [db](const QString &) { return db; };
        services.outbox = [queue](const QString &) { return queue; };
        // Reads the shared value at each call, so a change of connectivity shows here at once,
        // unlike in the provider further down, which has to be invalidated.
        services.connectivity = [conn] { return *conn; };
        services.currentOrgId = [] { return std::optional<QString>(kOrgId); };
        // The signed-in user is Bob in the list's services as well as in the user provider below.
        // The two must agree, or the list and the messages would belong to different people.
        services.currentUserId = [] { return std::optional<QString>(kBobId); };
        auto listRepo = std::make_shared<conversations::LocalConversationRepository>(services);
        QHash<QString, MemberProfile> members;
        members.insert(kBobId, MemberProfile{kOrgId, kBobId, OrgRole::member, true, QStringLiteral("Ben Ortiz")});
        members.insert(kAliceId, MemberProfile{kOrgId, kAliceId, OrgRole::member, true, QStringLiteral("Ann Lee")});
        std::vector<ProviderOverride> o;
        // Both repository providers hand out the same object, so code that asks for the local one
        // and code that asks for the general one see the same messages.
        o.push_back(messages::localMessageRepositoryProvider.overrideWith([r](Ref &) { return r; }));
        o.push_back(messages::messageRepositoryProvider.overrideWith(
            [r](Ref &) -> std::shared_ptr<messages::MessageRepository> { return r; }));
        o.push_back(messages::supabaseMessageRepositoryProvider.overrideWithValue(t.d.remote));
        o.push_back(connectivityProvider.overrideWith([conn](Ref &) { return *conn; }));
        o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(kBobId)));
        // The clock is read when asked, not copied now, so a test that moves the device's clock
        // moves the time the widgets see.
        o.push_back(clockProvider.overrideWithValue(NowFn([dev] { return local_db::fromMicros(dev->d.clock); })));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>(kOrgId)));
        // The organisation id is ignored: whichever one is asked for, the answer is the one test
        // database.
        o.push_back(local_db::orgDbProvider.overrideWith([db](Ref &, const QString &) { return db; }));
        o.push_back(local_db::localDataCurrentOrgIdProvider.overrideWithValue(std::optional<QString>(kOrgId)));
        o.push_back(currentOrgProvider.overrideWithValue(
            std::optional<OrgMembership>(OrgMembership{kOrgId, QStringLiteral("Acme"), OrgRole::member})));
        o.push_back(conversations::conversationMembersProvider.overrideWithValue(members));
        o.push_back(prefsStoreProvider.overrideWithValue(std::shared_ptr<PrefsStore>(prefs)));
        // No preview service, and previews switched off for the organisation.
        o.push_back(linkPreviewRepositoryProvider.overrideWithValue(std::shared_ptr<LinkPreviewRepository>()));
        o.push_back(showLinkPreviewsProvider.overrideWithValue(std::shared_ptr<ShowLinkPreviewsController>()));
        o.push_back(orgLinkPreviewsEnabledProvider.overrideWithValue(false));
        // The organisation has no custom emoji.
        o.push_back(customEmojiCatalogProvider.overrideWithValue(CustomEmojiCatalog::empty()));
        o.push_back(customEmojiPlayersProvider.overrideWithValue(std::shared_ptr<CustomEmojiPlayers>()));
        o.push_back(messages::messagePinSourceProvider.overrideWith(
            [db](Ref &) -> std::shared_ptr<messages::MessagePinSource> {
                return std::make_shared<messages::LocalMessagePinSource>(db);
            }));
        // The provider gives out the test's own focus object, so a call to set on it reaches the
        // widgets listening through the container.
        auto f = focus;
        // Let go as the app's is once nobody listens: its listeners go with it.
        o.push_back(windowFocusProvider.overrideWith([f](Ref &ref, const QString &) -> std::shared_ptr<AppFocus> {
            ref.onDispose([f] { f->dispose(); });
            return f;
        }));
        // Works on the database the messages are in, so a row written with exec can change the
        // list and the timeline alike.
        o.push_back(conversations::conversationListProvider.overrideWith([db, listRepo](Ref &) {
            return std::make_shared<conversations::ConversationListController>(
                kOrgId, kBobId, db, sync::watchThreadTotals(db), nullptr, listRepo, conversations::ListHooks{});
        }));
        // Rows show their thread line, as in the app.
        o.push_back(timeline::rowContentFactoryProvider.overrideWithValue(
            timeline::RowContentFactory([](ProviderContainer &container) {
                return timeline::RowContentSources{std::make_shared<threads::ThreadSummaryRows>(container)};
            })));
        // The test's own overrides go in last, after the defaults above. They are moved out of the
        // parameter, which is not used again.
        for (auto &e : extra) o.push_back(std::move(e));
        c = std::make_unique<ProviderContainer>(std::move(o));
    }
    // The order matters: the container goes while the timeline device its overrides point into is
    // still alive, then the events its going leaves behind run before the members are destroyed.
    ~ScreenDevice() {
        c.reset();
        vantery::test::drainEvents();
    }

    // The provider returned a copy of the earlier value, so writing the shared one is not enough:
    // invalidating makes the provider read it again.
    void setConnectivity(ConnectivityState state) {
        *t.connectivity = state;
        c->invalidate(connectivityProvider);
    }

    void exec(const QString &sql, const local_db::SqlArgs &args = {}) { t.d.org.exec(sql, args); }

    // The user's membership of a conversation (the list's rows); `extra` sets state columns.
    void member(const QString &id, const QString &extra = {}) {
        // An existing membership is left as it is, so this can be called again for the same
        // conversation just to set further columns.
        exec(QStringLiteral("INSERT OR IGNORE INTO conversation_state (conversation_id, org_id, user_id) VALUES (?, ?, ?)"),
             {id, kOrgId, kBobId});
        if (!extra.isEmpty()) {
            // The extra text is the body of the SET clause, one or more assignments parted by
            // commas. It must hold no plain placeholders, since the id is the single value bound,
            // as ?1.
            exec(QStringLiteral("UPDATE conversation_state SET ") + extra + QStringLiteral(" WHERE conversation_id = ?1"),
                 {id});
        }
    }
    void channel(const QString &id, const QString &name, bool archived = false, bool joined = true) {
        // A second call with the same id replaces the whole row, so columns not named here go back
        // to their defaults, including any set with exec in between.
        exec(QStringLiteral("INSERT OR REPLACE INTO conversations (id, org_id, kind, name, visibility, is_archived) "
                            "VALUES (?, ?, 'channel', ?, 'public', ?)"),
             {id, kOrgId, name, qint64(archived)});
        // Without a membership row the channel exists in the database but the user has not joined
        // it.
        if (joined) member(id);
    }
    // False as well while the list has no data yet, so it can be polled from the start without a
    // separate check for loading.
    bool listHas(const QString &id) {
        auto list = c->read(conversations::conversationListProvider);
        auto data = list->current();
        return data && data->byId(id);
    }
};

}  // namespace vantery::screen_test
