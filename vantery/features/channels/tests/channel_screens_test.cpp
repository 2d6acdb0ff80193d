// The channel screens over a seeded organisation database: the details panel of a channel and
// of a DM, the settings rows, the pinned list and the directory, rendered light and dark to
// PNG under the build folder (gallery/) so a person can look at them; and what each shows
// and does, with the backend calls recorded by a fake repository.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/open_menus.h"
#include "tests/support/reader_rows.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/media/motion_environment.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/channels/data/channel_repository.h"
#include "vantery/features/channels/presentation/channel_dialogs.h"
#include "vantery/features/channels/presentation/channel_members_section.h"
#include "vantery/features/channels/presentation/channel_settings_section.h"
#include "vantery/features/channels/presentation/conversation_details.h"
#include "vantery/features/channels/presentation/pinned_messages_view.h"
#include "vantery/features/channels/presentation/start_dialogs.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/conversations/data/conversation_repository.h"
#include "vantery/features/conversations/presentation/people_picker_list.h"
#include "vantery/features/messages/application/message_pin_providers.h"
#include "vantery/features/messages/application/message_repository_provider.h"
#include "vantery/features/messages/data/local_message_repository.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::channels {
namespace {

using vantery::test::await;
using vantery::test::processUntil;

// Microseconds, the unit of the time columns filled below: milliseconds times 1000. An age of
// 3'600'000'000 is therefore one hour, and 86'400'000'000 is one day.
const qint64 kNow = QDateTime::currentMSecsSinceEpoch() * 1000;

// Stands in for the service behind the channel changes. Each override turns its arguments into one
// line of text and hands it to step(), so a test compares plain strings to check what was sent, in
// which order, and that nothing else was.
class RecordingChannels final : public ChannelRepository {
public:
    QStringList calls;
    std::optional<QString> refuse;  // a reason word every call fails with
    QCoro::Task<void> step(QString what) {
        // Written down before the refusal is looked at, so a refused call still appears in the
        // list. A QCoro task starts running when it is called, so the line is there even before
        // the task is awaited.
        calls << what;
        // Goes through the same mapping as a real service error. P0001 is the PostgreSQL code for
        // an exception raised by a database function, with the reason word as its message.
        if (refuse) throw mapChannelError(std::make_exception_ptr(PostgrestException(*refuse, QStringLiteral("P0001"))));
        co_return;
    }
    QCoro::Task<void> update(QString id, std::optional<QString> name, std::optional<QString> description) override {
        // A dash stands for a value that was not given, which differs from one given as empty
        // text. A rename reads "name=leadership description=-", so a test sees that the
        // description was left alone.
        return step(QStringLiteral("update %1 name=%2 description=%3")
                        .arg(id, name.value_or(QStringLiteral("-")), description.value_or(QStringLiteral("-"))));
    }
    // The flag is written as a number, so on reads 1 and off reads 0 in the expected strings.
    QCoro::Task<void> setPrivate(QString id, bool on) override { return step(QStringLiteral("setPrivate %1 %2").arg(id).arg(on)); }
    QCoro::Task<void> setOrgWide(QString id, bool on) override { return step(QStringLiteral("setOrgWide %1 %2").arg(id).arg(on)); }
    QCoro::Task<void> setArchived(QString id, bool on) override {
        return step(QStringLiteral("setArchived %1 %2").arg(id).arg(on));
    }
    // The brackets make blanks around the name visible, so the delete test can tell a trimmed name
    // from an untrimmed one.
    QCoro::Task<void> remove(QString id, QString name) override { return step(QStringLiteral("delete %1 [%2]").arg(id, name)); }
    QCoro::Task<void> leave(QString id) override { return step(QStringLiteral("leave ") + id); }
    // Answers with the ids it was given, as if each person had been added. A refusal thrown by
    // step() passes through the await, so no ids come back then.
    QCoro::Task<QStringList> addMembers(QString id, QStringList ids) override {
        auto s = step(QStringLiteral("add %1 %2").arg(id, ids.join(QLatin1Char(','))));
        co_await std::move(s);
        co_return ids;
    }
    QCoro::Task<void> removeMember(QString id, QString user) override { return step(QStringLiteral("remove %1 %2").arg(id, user)); }
    QCoro::Task<void> setManager(QString id, QString user, bool on) override {
        return step(QStringLiteral("setManager %1 %2 %3").arg(id, user).arg(on));
    }
};

// Counts the seen marks and stores nothing in the database. A pin that was new before a mark thus
// stays new in the rows, and a second pass over the same seed starts from the same state.
class RecordingPins final : public messages::MessagePinRepository {
public:
    int marks = 0;
    QStringList unpinned;
    QCoro::Task<messages::PinResult> setPinned(QString, QString messageId, bool) override {
        unpinned << messageId;
        co_return messages::PinResult{};
    }
    QCoro::Task<void> setPolicy(QString, messages::PinPolicy) override { co_return; }
    QCoro::Task<std::optional<QDateTime>> markSeen(QString) override {
        ++marks;
        co_return std::nullopt;
    }
};

// Joins by adding the membership row, as the backend's answer followed by a pull would.
class JoiningRemote final : public conversations::ConversationRemote {
public:
    // Holds the same database the screens watch, so a join reaches them through the data, as a row
    // that appears, and not through a signal from the test.
    explicit JoiningRemote(std::shared_ptr<local_db::OrgDatabase> db) : _db(std::move(db)) {}
    QStringList joined;
    QCoro::Task<void> setConversationPin(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> setNotifyLevel(QString, conversations::NotifyLevel) override { co_return; }
    QCoro::Task<void> joinChannel(QString conversationId) override {
        // Noted before the write begins, so the list shows the attempt even if the insert fails.
        joined << conversationId;
        // The parameter is numbered, so the single bound id fills both the row id and the
        // conversation: joining c-lunch stores the id "c-lunch-me". Joining the same channel a
        // second time would produce that same row id again.
        auto write = _db->customStatement(
            QStringLiteral("INSERT INTO conversation_members (id, conversation_id, org_id, user_id, role, joined_at) "
                           "VALUES (?1 || '-me', ?1, 'org', 'me', 'member', 1)"),
            {conversationId});
        co_await std::move(write);
    }
    // Whoever is asked for, the answer is the seeded conversation with Ann, so following it leads
    // to a row that exists.
    QCoro::Task<QString> getOrCreateDm(QString, QStringList) override { co_return QStringLiteral("d-ann"); }
    QCoro::Task<conversations::Conversation> createChannel(QString, QString, bool, QString) override {
        co_return conversations::Conversation{};
    }

private:
    std::shared_ptr<local_db::OrgDatabase> _db;
};

class Presence final : public OrgPresenceController {};

// Puts the finished map into the state while it is being constructed, so a reader finds the
// members loaded at once and no request is made.
class LoadedMembers final : public OrgMembersController {
public:
    explicit LoadedMembers(MemberMap map) { setState(AsyncValue<MemberMap>::data(std::move(map))); }
};

// Lets the real message store be built without a queue behind it: each entry is accepted under the
// same id, 1, and then forgotten.
class NullOutbox final : public outbox::Outbox {
public:
    QCoro::Task<qint64> enqueue(outbox::OutboxOp, QString, QString, local_db::JsonMap, std::optional<local_db::JsonMap>,
                                std::optional<QString>, std::optional<qint64>, local_db::Transaction *) override {
        co_return 1;
    }
    QCoro::Task<void> retry(qint64) override { co_return; }
    QCoro::Task<void> discard(qint64, local_db::Transaction *) override { co_return; }
    outbox::OutboxSummary summary() const override { return {}; }
};

// GoogleTest builds a new fixture for each test, so the database, the recorders and the settings
// below start fresh every time. The usual order in a test is to set the fields, add rows with
// exec(), call container(), build a window and then wait for the data. Most fields are copied by
// container(), so changing one later has no effect on a container that already exists.
class ChannelScreens : public ::testing::Test {
protected:
    void SetUp() override {
        // Without animations a widget reaches its final place at once, so pictures and geometry
        // checks do not catch it half way.
        setAnimationsDisabled(true);
        executor = await(local_db::openMemoryExecutor());
        db = std::make_shared<local_db::OrgDatabase>(executor, QStringLiteral("org"));
        // The schema has to be in place before seed() inserts into its tables.
        await(db->ensureOpen());
        seed();
    }
    // Waits for the statement to finish, so the next line of a test can rely on the row. The
    // screens learn of it through their own watches, which need turns of the event loop, hence the
    // processUntil() calls after a change.
    void exec(const QString &sql, const local_db::SqlArgs &args = {}) { await(db->customStatement(sql, args)); }
    // An empty description is stored as NULL, the state in which the details say "No description
    // yet." The creation time is 40 days back, so the channel is not a brand new one.
    void channel(const QString &id, const QString &name, const QString &visibility = QStringLiteral("public"),
                 bool orgWide = false, bool archived = false, const QString &description = {}) {
        exec("INSERT INTO conversations (id, org_id, kind, name, description, visibility, is_org_wide, is_archived, "
             "created_by, created_at) VALUES (?, 'org', 'channel', ?, ?, ?, ?, ?, 'me', ?)",
             {id, name, description.isEmpty() ? local_db::SqlValue(nullptr) : local_db::SqlValue(description), visibility,
              qint64(orgWide), qint64(archived), kNow - 86'400'000'000LL * 40});
    }
    void join(const QString &conversationId, const QString &userId, const QString &role = QStringLiteral("member"),
              bool withState = false) {
        // Shared by all tests in the process, so the ids stay unique and joined_at grows with each
        // call: members come in the order in which a test added them. Nothing should depend on the
        // number itself, which changes with the tests run before.
        static int n = 0;
        exec("INSERT INTO conversation_members (id, conversation_id, org_id, user_id, role, joined_at) VALUES (?, ?, 'org', ?, ?, ?)",
             {QStringLiteral("cm%1").arg(++n), conversationId, userId, role, qint64(n)});
        // The state row holds what one user keeps for a conversation. The seed asks for it only
        // where the user is the viewer.
        if (withState) {
            exec("INSERT INTO conversation_state (conversation_id, org_id, user_id) VALUES (?, 'org', ?)", {conversationId, userId});
        }
    }
    // The age counts back from kNow in microseconds, and the message is made 1000 of them, one
    // millisecond, older than its pin, so no message is pinned before it exists.
    void pin(const QString &conversationId, const QString &messageId, const QString &by, qint64 ago, const QString &body) {
        exec("INSERT INTO messages (id, conversation_id, sender_id, kind, body, created_at) VALUES (?, ?, ?, 'text', ?, ?)",
             {messageId, conversationId, by, body, kNow - ago - 1000});
        exec("INSERT INTO message_pins (id, message_id, org_id, conversation_id, pinned_by, pinned_at) VALUES (?, ?, 'org', ?, ?, ?)",
             {"p-" + messageId, messageId, conversationId, by, kNow - ago});
    }
    // The memberships decide what the tests see. c-design has three members and c-big nine, on
    // either side of the limit of eight rows; c-board is private with one guest beside the viewer;
    // c-open and c-lunch have no members, so they are the two that the directory offers. c-old is
    // archived and joined. Adding a channel here can change row counts in several tests.
    void seed() {
        channel("c-design", "design", "public", false, false, "Where the product takes shape.\nCritiques on Thursdays.");
        join("c-design", "me", "member", true);
        join("c-design", "ann", "manager");
        join("c-design", "bob");
        channel("c-board", "board", "private");
        join("c-board", "me", "manager", true);
        join("c-board", "gina");
        channel("c-general", "general", "public", true);
        join("c-general", "me", "member", true);
        channel("c-old", "launch-2024", "public", false, true);
        join("c-old", "me", "manager", true);
        channel("c-big", "everyone-nine");
        join("c-big", "me", "member", true);
        for (int i = 1; i <= 8; ++i) join("c-big", QStringLiteral("p%1").arg(i));
        channel("c-open", "open-source", "public", false, false, "Our public repositories");
        channel("c-lunch", "lunch");
        exec("INSERT INTO conversations (id, org_id, kind) VALUES ('d-ann', 'org', 'dm')");
        join("d-ann", "me", "member", true);
        join("d-ann", "ann");
        exec("INSERT INTO conversations (id, org_id, kind) VALUES ('d-group', 'org', 'dm')");
        join("d-group", "me", "member", true);
        join("d-group", "ann");
        join("d-group", "bob");
        pin("c-design", "m1", "ann", 3'600'000'000, "Release checklist: freeze on Monday, notes by Wednesday.");
        pin("c-design", "m2", "me", 7'200'000'000, "My own pin is never new.");
        // Four lines, one more than a collapsed row shows, which is what makes this the only row
        // with a "Show more" button.
        pin("c-design", "m3", "bob",
            10'800'000'000,
            "Line one of a long note\nline two\nline three\nline four that makes the row collapsible");
    }
    // Built anew on each call from the role and bobName of that moment. The viewer's org role
    // therefore comes from the same field as the membership given to the container, and the two
    // cannot disagree.
    Profiles members() const {
        Profiles m;
        m.insert("me", MemberProfile{"org", "me", role, true, "Ada Lovelace", std::nullopt,
                                     QStringLiteral("ada@example.test")});
        m.insert("ann", MemberProfile{"org", "ann", OrgRole::member, true, "Ann Lee", std::nullopt,
                                      QStringLiteral("ann@example.test")});
        m.insert("bob", MemberProfile{"org", "bob", OrgRole::admin, true, bobName});
        m.insert("gina", MemberProfile{"org", "gina", OrgRole::guest, true, "Gina Guest"});
        m.insert("gus", MemberProfile{"org", "gus", OrgRole::guest, true, "Gus Outside"});
        // These are the eight who share c-big with the viewer. The sixteen that follow are in no
        // channel; they exist to go one past the fifteen a new direct message can hold.
        for (int i = 1; i <= 8; ++i) {
            const QString id = QStringLiteral("p%1").arg(i);
            m.insert(id, MemberProfile{"org", id, OrgRole::member, true, QStringLiteral("Person %1").arg(i)});
        }
        for (int i = 1; i <= 16; ++i) {
            const QString id = QStringLiteral("q%1").arg(i);
            // Two digits keep the order by name equal to the order by number; without the zero,
            // "Quinn 10" would sort before "Quinn 2".
            m.insert(id, MemberProfile{"org", id, OrgRole::member, true, QStringLiteral("Quinn %1").arg(i, 2, 10, QLatin1Char('0'))});
        }
        return m;
    }
    // Wires the real list controller, conversation repository and message store to the in-memory
    // database, and replaces what would reach the network, the session or the router. The result
    // is that a screen under test reads real rows while its changes end in the recorders.
    std::unique_ptr<ProviderContainer> container() {
        // A local copy, so the closures below share ownership of the database and do not reach it
        // through the fixture.
        auto database = db;
        conversations::RepositoryServices services;
        services.database = [database](const QString &) { return database; };
        services.remote = remote ? remote : std::make_shared<JoiningRemote>(database);
        // This closure does read the field through the fixture, so the container must not outlive
        // the test. The connectivity provider further down gets a copy instead and keeps the value
        // from this moment.
        services.connectivity = [this] { return connectivity; };
        services.currentOrgId = [] { return std::optional<QString>(QStringLiteral("org")); };
        services.currentUserId = [] { return std::optional<QString>(QStringLiteral("me")); };
        auto repo = std::make_shared<conversations::LocalConversationRepository>(services);
        const Profiles profiles = members();
        auto channelsRepo = channels;
        auto pinsRepo = pins;
        auto goTo = went;
        auto presence = std::make_shared<Presence>();
        MemberMap map;
        for (const MemberProfile &p : profiles) map.insert(p.userId, p);
        auto orgMembers = std::make_shared<LoadedMembers>(map);
        messages::LocalMessageRepositoryConfig store;
        store.db = database;
        store.outbox = std::make_shared<NullOutbox>();
        store.orgId = QStringLiteral("org");
        store.userId = QStringLiteral("me");
        auto messageStore = std::make_shared<messages::LocalMessageRepository>(store);
        const OrgRole myRole = role;
        const ConnectivityState state = connectivity;
        return std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org"))),
            local_db::localDataCurrentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org"))),
            currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))),
            currentOrgProvider.overrideWithValue(std::optional<OrgMembership>(OrgMembership{"org", "Acme", myRole})),
            connectivityProvider.overrideWithValue(state),
            conversations::conversationActionsNeedConnectionProvider.overrideWithValue(state == ConnectivityState::offline),
            conversations::conversationMembersProvider.overrideWithValue(profiles),
            local_db::orgDbProvider.overrideWith([database](Ref &, const QString &) { return database; }),
            orgPresenceProvider.overrideWith([presence, fails = presenceFails](Ref &, const QString &) {
                // Fails when the provider is first read, so the error comes up while a section is
                // being built and not later as an error state.
                if (fails) throw std::runtime_error("no presence");
                return std::static_pointer_cast<OrgPresenceController>(presence);
            }),
            orgMembersProvider.overrideWith([orgMembers](Ref &, const QString &) {
                return std::static_pointer_cast<OrgMembersController>(orgMembers);
            }),
            conversations::conversationListProvider.overrideWith([database, repo](Ref &) {
                // A real controller that watches the database. This is why a plain SQL update in a
                // test shows up in the list, and why the list is still empty right after the
                // container is made.
                return std::make_shared<conversations::ConversationListController>(
                    "org", "me", database, sync::watchThreadTotals(database), nullptr, repo, conversations::ListHooks{});
            }),
            channelRepositoryProvider.overrideWithValue(
                refreshNotStored ? std::make_shared<OnlineChannelRepository>(
                                       channelsRepo, [] { return ConnectivityState::online; },
                                       [](QString, bool) -> QCoro::Task<void> { return refreshOnAFullDisk(); })
                                 : std::static_pointer_cast<ChannelRepository>(channelsRepo)),
            messages::messagePinRepositoryProvider.overrideWithValue(
                std::static_pointer_cast<messages::MessagePinRepository>(pinsRepo)),
            messages::localMessageRepositoryProvider.overrideWithValue(messageStore),
            messages::messagePinSourceProvider.overrideWithValue(
                std::static_pointer_cast<messages::MessagePinSource>(std::make_shared<messages::LocalMessagePinSource>(database))),
            channelGoProvider.overrideWithValue(std::function<void(QString)>([goTo](QString l) { goTo->append(l); })),
        });
    }
    // A window with texts and a theme, for a widget under test.
    std::unique_ptr<QWidget> window(bool dark = false, QSize size = {420, 900}) {
        auto w = std::make_unique<QWidget>();
        // Texts and theme are set on the top widget before anything is put into it, so a child can
        // find both while it is being constructed.
        L10nScope::install(w.get(), {});
        AppTheme::applyTo(w.get(), dark ? AppTheme::dark() : AppTheme::light());
        w->setAutoFillBackground(true);
        auto *column = new QVBoxLayout(w.get());
        column->setContentsMargins(0, 0, 0, 0);
        w->resize(size);
        return w;
    }
    // Tells whether the list has loaded this conversation. Tests wait on it before they take
    // byId(id)->conversation, because byId gives null until then and the arrow would follow a null
    // pointer.
    bool listed(ProviderContainer &c, const QString &id) {
        return c.read(conversations::conversationListProvider)->current()->byId(id) != nullptr;
    }
    // Creates the folder when it is missing. mkpath also succeeds when the folder is there
    // already, so any test may be the first to call it.
    static QString gallery() {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        return dir;
    }
    // Saves the window and checks that the widget's area is not blank.
    static void shoot(QWidget *w, const QString &name) {
        // Runs pending layout and paint requests first, so the picture shows the state the test
        // has just waited for.
        QCoreApplication::processEvents();
        const QImage shot = w->grab().toImage();
        ASSERT_TRUE(shot.save(gallery() + "/" + name + ".png")) << name.toStdString();
        // Looks at every third pixel in both directions, 140 by 300 samples in a window of 420 by
        // 900. An empty widget has one or a few colours, while smoothed text alone brings more
        // than eight.
        QSet<QRgb> colours;
        for (int x = 0; x < shot.width(); x += 3) {
            for (int y = 0; y < shot.height(); y += 3) colours.insert(shot.pixel(x, y));
        }
        EXPECT_GT(colours.size(), 8) << name.toStdString() << " looks blank";
    }

    // What a refresh after a change brings cannot be stored, as on a full disk.
    static QCoro::Task<void> refreshOnAFullDisk() {
        // The co_return after the throw is never reached, but it makes the function a coroutine.
        // The exception is then kept in the task and comes out where the task is awaited, as a
        // failed refresh would, and not at the call.
        throw AppException(ErrorTextKey::DiskFull, QStringLiteral("disk_full"));
        co_return;
    }

    // The viewer's role in the organisation. It is separate from the role in a channel, which
    // comes from the seeded membership row.
    OrgRole role = OrgRole::member;
    bool presenceFails = false;  // the member rows' presence cannot be read: their section throws
    bool refreshNotStored = false;  // the channel changes go through the online wrapper, whose refresh fails
    QString bobName = QStringLiteral("bob Stone");
    // Left null, container() makes its own JoiningRemote. A test that wants to read the joins sets
    // one here first and keeps a pointer to it.
    std::shared_ptr<conversations::ConversationRemote> remote;
    ConnectivityState connectivity = ConnectivityState::online;
    std::shared_ptr<RecordingChannels> channels = std::make_shared<RecordingChannels>();
    std::shared_ptr<RecordingPins> pins = std::make_shared<RecordingPins>();
    // The places a screen asked the app to go to, in order. It is shared with the go provider, so
    // entries arrive while a test waits.
    std::shared_ptr<QStringList> went = std::make_shared<QStringList>();
    std::shared_ptr<local_db::QueryExecutor> executor;
    std::shared_ptr<local_db::OrgDatabase> db;
};

TEST_F(ChannelScreens, RendersTheDetailsPinnedListAndDirectoryLightAndDark) {
    role = OrgRole::admin;
    for (const bool dark : {false, true}) {
        const QString mode = dark ? "dark" : "light";
        for (const QString id : {"c-design", "d-group", "d-ann"}) {
            // Declared before the window, so it is destroyed after it: the widgets were handed a
            // reference to the container and must go first.
            auto c = container();
            auto w = window(dark, {420, 1100});
            auto *panel = new ConversationDetailsPanel(*c, id, DetailsSection::about, {}, {}, {}, w.get());
            w->layout()->addWidget(panel);
            w->show();
            // Each kind of conversation has its own last sign of readiness: the member list for a
            // channel, a profile for the DM with one person, a list of people for the group.
            ASSERT_TRUE(processUntil([&] { return panel->findChild<QWidget *>(id.startsWith("d-") ? (id == "d-ann" ? "dm-profile" : "dm-people") : "channel-members"); }));
            // The preview widget exists before its data does, so the wait also asks for a label
            // inside it. Without that the picture could show an empty box.
            ASSERT_TRUE(processUntil([&] { return panel->findChild<QWidget *>("pinned-preview") && panel->findChild<QWidget *>("pinned-preview")->findChild<QLabel *>(); }));
            const auto *title = panel->findChild<QLabel *>("conversation-details-title");
            ASSERT_TRUE(processUntil([&] {
                return title->text() == (id.startsWith("d-") ? "Conversation details" : "Channel details");
            }));
            shoot(w.get(), "details_" + id + "_" + mode);
        }
        {
            auto c = container();
            auto w = window(dark, {420, 760});
            ASSERT_TRUE(processUntil([&] { return listed(*c, "c-design"); }));
            auto *panel = new ConversationDetailsPanel(*c, "c-design", DetailsSection::pinned, {}, {}, {}, w.get());
            w->layout()->addWidget(panel);
            w->show();
            // Looked up again on every turn, because the panel may replace its content while data
            // arrives and an earlier pointer would then be stale.
            PinnedRowsView *rows = nullptr;
            ASSERT_TRUE(processUntil([&] {
                rows = panel->findChild<PinnedRowsView *>();
                return rows && rows->rows().size() == 3 && !rows->rows()[0].loading;
            }));
            shoot(w.get(), "pinned_" + mode);
        }
        {
            auto c = container();
            auto w = window(dark, {720, 520});
            auto *directory = new ChannelDirectoryScreen(*c, w.get());
            w->layout()->addWidget(directory);
            w->show();
            // Of the seeded channels only lunch and open-source are public, active and not joined.
            // They come in the order of their names, so lunch is first.
            ASSERT_TRUE(processUntil([&] { return directory->list()->rows().size() == 2; }));
            EXPECT_EQ(directory->list()->rows()[0].key, "directory-c-lunch");
            EXPECT_EQ(directory->list()->rows()[0].button, "Join");
            shoot(w.get(), "directory_" + mode);
        }
    }
}

// Each role sees only the settings it may use; the rows are the permissions' answers.
TEST_F(ChannelScreens, SettingsRowsFollowTheRole) {
    // The keys are compared as a list, so the order of the rows on the screen is part of what is
    // checked.
    struct Case {
        OrgRole role;
        const char *channel;
        QStringList keys;
    };
    // The viewer manages c-board, yet as an org guest gets no row at all. The admin rows show how
    // the channel's state picks among the switches: private c-board offers make-public but no
    // org-wide, and org-wide c-general offers org-wide but no make-private. Archived c-old leaves
    // unarchive, plus delete for an owner.
    const std::vector<Case> cases{
        {OrgRole::member, "c-design", {"settings-description"}},
        {OrgRole::guest, "c-board", {}},
        {OrgRole::admin, "c-design",
         {"settings-rename", "settings-description", "settings-make-private", "settings-pin-policy", "settings-org-wide",
          "settings-archive", "settings-delete"}},
        {OrgRole::admin, "c-board",
         {"settings-rename", "settings-description", "settings-make-public", "settings-pin-policy", "settings-archive",
          "settings-delete"}},
        {OrgRole::admin, "c-general", {"settings-rename", "settings-description", "settings-pin-policy", "settings-org-wide",
                                       "settings-archive", "settings-delete"}},
        {OrgRole::member, "c-old", {"settings-unarchive"}},
        {OrgRole::owner, "c-old", {"settings-unarchive", "settings-delete"}},
    };
    for (const Case &k : cases) {
        // Set before container(), which copies the role; the other way round each case would run
        // with the role of the one before it.
        role = k.role;
        auto c = container();
        auto w = window();
        ASSERT_TRUE(processUntil([&] { return listed(*c, k.channel); }));
        auto *section = new ChannelSettingsSection(*c, k.channel, w.get());
        w->layout()->addWidget(section);
        // The permissions have no value until the members are loaded, and a section read earlier
        // would look like that of someone without rights. The drain after it lets the section
        // rebuild with the answer.
        ASSERT_TRUE(processUntil([&] { return c->read(channelPermissionsProvider(k.channel)).has_value(); }));
        test::drainEvents();
        EXPECT_EQ(section->rowKeys(), k.keys) << k.channel << " as " << orgRoleName(k.role).toStdString();
        if (k.role == OrgRole::admin && QString(k.channel) == "c-design") shoot(w.get(), "settings_admin_light");
    }
}

TEST_F(ChannelScreens, ADeleteRowIsBlockedWhileTheChannelHasAProjectEvenAnArchivedOne) {
    role = OrgRole::admin;
    // The archive time makes this an archived project. If the check looked at active projects
    // alone, the ordinary delete row would appear and the wait below would run out.
    exec("INSERT INTO projects (id, org_id, channel_id, key, archived_at) VALUES ('pr', 'org', 'c-design', 'ENG', 5)");
    auto c = container();
    auto w = window();
    ASSERT_TRUE(processUntil([&] { return listed(*c, "c-design"); }));
    auto *section = new ChannelSettingsSection(*c, "c-design", w.get());
    w->layout()->addWidget(section);
    // The blocked row takes the place of the normal one, so the test asks for one key and for the
    // absence of the other.
    ASSERT_TRUE(processUntil([&] { return section->rowKeys().contains("settings-delete-blocked"); }));
    EXPECT_FALSE(section->rowKeys().contains("settings-delete"));
}

TEST_F(ChannelScreens, MembersShowSearchAndSeeAllFromNineOn) {
    auto c = container();
    auto w = window();
    ASSERT_TRUE(processUntil([&] { return listed(*c, "c-big") && listed(*c, "c-design"); }));
    // Returns a copy of the conversation, so the sections do not depend on the list keeping the
    // same entry.
    const auto conversationOf = [&](const QString &id) {
        return c->read(conversations::conversationListProvider)->current()->byId(id)->conversation;
    };
    auto *three = new ChannelMembersSection(*c, conversationOf("c-design"), w.get());
    auto *nine = new ChannelMembersSection(*c, conversationOf("c-big"), w.get());
    w->layout()->addWidget(three);
    w->layout()->addWidget(nine);
    w->show();
    // c-big has nine members but starts with eight rows, the collapsed state. The check on three
    // rows shows that a short list is complete from the start.
    ASSERT_TRUE(processUntil([&] { return nine->list()->rows().size() == 8 && three->list()->rows().size() == 3; }));
    // isVisibleTo() asks whether the widget would show if the window did, so a control that was
    // hidden on purpose is told apart from one whose window is not on the screen yet.
    EXPECT_FALSE(three->search()->isVisibleTo(w.get()));
    EXPECT_FALSE(three->seeAll()->isVisibleTo(w.get()));
    EXPECT_TRUE(nine->search()->isVisibleTo(w.get()));
    EXPECT_EQ(nine->seeAll()->text(), "See all 9");
    nine->seeAll()->click();
    EXPECT_EQ(nine->list()->rows().size(), 9u);
    EXPECT_EQ(nine->seeAll()->text(), "Show fewer");
    nine->seeAll()->click();
    // The search trims its text and ignores case. "Person 1" is the only hit because the people in
    // this channel end at Person 8; a tenth person would match as well.
    nine->search()->setText("  PERSON 1 ");
    EXPECT_EQ(nine->list()->rows().size(), 1u);
    EXPECT_FALSE(nine->seeAll()->isVisibleTo(w.get()));
    // Managers first, the viewer's own row in the you-form, tags under the name.
    const auto &rows = three->list()->rows();
    EXPECT_EQ(rows[0].member.userId, "ann");
    EXPECT_EQ(rows[0].tags, QStringList{"Manager"});
    const auto *me = three->list()->rowOfKey("member-me");
    ASSERT_TRUE(me);
    EXPECT_EQ(me->title, isolatedName(QStringLiteral("Ada Lovelace")) + " (you)");
    // The viewer is a plain member here, so the own row has no actions. Leaving is not one of
    // them.
    EXPECT_TRUE(me->actions.empty());
    EXPECT_EQ(three->list()->rowOfKey("member-bob")->tags, QStringList{"Admin"});
}

TEST_F(ChannelScreens, AManagerRemovesAMemberAfterTheConfirmationThatCountsOpenItems) {
    exec("INSERT INTO projects (id, org_id, channel_id, key) VALUES ('pr', 'org', 'c-board', 'ENG')");
    // Five items for Gina, of which three count: i1 is not started, i2 and i3 are started. i4 is
    // done and i5 is deleted although its status says started, so both the status and the deletion
    // mark have to be looked at.
    for (const auto &[id, status, deleted] : std::vector<std::tuple<QString, QString, bool>>{
             {"i1", "not_started", false}, {"i2", "started", false}, {"i3", "started", false},
             {"i4", "done", false}, {"i5", "started", true}}) {
        exec("INSERT INTO work_items (id, org_id, project_id, assignee_id, status_category, deleted_at) VALUES (?, 'org', 'pr', 'gina', ?, ?)",
             {id, status, deleted ? local_db::SqlValue(qint64(1)) : local_db::SqlValue(nullptr)});
    }
    auto c = container();
    auto w = window();
    ASSERT_TRUE(processUntil([&] { return listed(*c, "c-board"); }));
    auto *section = new ChannelMembersSection(
        *c, c->read(conversations::conversationListProvider)->current()->byId("c-board")->conversation, w.get());
    w->layout()->addWidget(section);
    w->show();
    ASSERT_TRUE(processUntil([&] { return section->list()->rowOfKey("member-gina") != nullptr; }));
    const auto *gina = section->list()->rowOfKey("member-gina");
    // A guest is never made manager; the viewer, a manager, may remove.
    EXPECT_EQ(gina->actions, (std::vector<MemberAction>{MemberAction::message, MemberAction::remove}));
    // Starts the action and comes back before the user has answered. The dialog appears on a later
    // turn, which is why it is waited for.
    section->runAction("gina", MemberAction::remove);
    QDialog *dialog = nullptr;
    ASSERT_TRUE(processUntil([&] { return (dialog = openDialog("member-remove-dialog")) != nullptr; }));
    QStringList texts;
    for (auto *l : dialog->findChildren<QLabel *>()) texts << l->text();
    EXPECT_TRUE(texts.contains(isolatedName(QStringLiteral("Gina Guest")) +
                               " will no longer be in #" + isolatedName(QStringLiteral("board")) +
                               ". They can be added back later.\n\n"
                               "They have 3 open items in ENG: they will be unassigned."))
        << texts.join(" | ").toStdString();
    dialog->findChild<QPushButton *>("member-remove-confirm")->click();
    // The call is made only after the confirm click; until then the list has stayed empty, and the
    // exact comparison that follows would show an earlier call.
    ASSERT_TRUE(processUntil([&] { return !channels->calls.isEmpty(); }));
    EXPECT_EQ(channels->calls, QStringList{"remove c-board gina"});
}

TEST_F(ChannelScreens, TheDeleteDialogTakesTheNameInAnyCaseAndSendsItTrimmed) {
    role = OrgRole::admin;
    auto c = container();
    auto w = window();
    w->show();
    ASSERT_TRUE(processUntil([&] { return listed(*c, "c-design"); }));
    const Conversation design = c->read(conversations::conversationListProvider)->current()->byId("c-design")->conversation;
    deleteChannelFlow(w.get(), *c, design);
    DeleteChannelDialog *dialog = nullptr;
    ASSERT_TRUE(processUntil([&] { return (dialog = qobject_cast<DeleteChannelDialog *>(openDialog("delete-dialog"))); }));
    // Opens with the button disabled, so nothing can be deleted before something has been typed.
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    dialog->nameField()->setText("desig");
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    dialog->nameField()->setText("  DeSign ");
    ASSERT_TRUE(dialog->confirmButton()->isEnabled());
    dialog->confirmButton()->click();
    // Waits for the navigation because it comes after the service has answered. By then the delete
    // call must be in the list.
    ASSERT_TRUE(processUntil([&] { return !went->isEmpty(); }));
    // The text sent is what the user typed, with the outer blanks gone but the letter case kept,
    // and not the channel's stored name.
    EXPECT_EQ(channels->calls, QStringList{"delete c-design [DeSign]"});
    EXPECT_EQ(*went, QStringList{"/conversations"});
}

TEST_F(ChannelScreens, TheTextDialogSubmitsOnEnterOnlyWithOneLineAndRenameChecksTheName) {
    auto w = window();
    // One line and several lines behave differently on Return: in a single line it submits, in a
    // longer text it belongs to the text and must not close the dialog.
    for (const int lines : {1, 5}) {
        TextDialogForm form;
        form.key = "text";
        form.maxLines = lines;
        auto *dialog = new ChannelTextDialog(form, w.get());
        dialog->open();
        dialog->setText("notes");
        // Sent to the dialog itself and not to its field, so this checks how the dialog handles
        // the key when it arrives there.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog, &enter);
        EXPECT_EQ(dialog->result() == QDialog::Accepted, lines == 1) << lines;
        dialog->close();
    }
    // Keys typed into a dialog opened on a text land at its end, leading space and all.
    for (const int lines : {1, 5}) {
        TextDialogForm form;
        form.key = "text";
        form.maxLines = lines;
        form.maxLength = 250;
        form.initial = "t2-mnopqrs";
        auto *dialog = new ChannelTextDialog(form, w.get());
        dialog->open();
        QWidget *field = dialog->findChild<QWidget *>("channel-text-field");
        ASSERT_TRUE(field);
        // Typed as real key events and not set as text, because the position of the cursor is what
        // matters: with the cursor at the start or with the old text selected, the result would
        // differ.
        QTest::keyClicks(field, " t3-mnopqrst");
        EXPECT_EQ(dialog->text(), "t2-mnopqrs t3-mnopqrst") << lines;
        dialog->close();
    }
    auto c = container();
    ASSERT_TRUE(processUntil([&] { return listed(*c, "c-board"); }));
    const Conversation board = c->read(conversations::conversationListProvider)->current()->byId("c-board")->conversation;
    // The returned task is not kept. QCoro starts it at once, and it goes on running up to its
    // dialog even though nobody awaits it.
    renameChannel(w.get(), *c, board);
    ChannelTextDialog *rename = nullptr;
    ASSERT_TRUE(processUntil([&] { return (rename = qobject_cast<ChannelTextDialog *>(openDialog("rename-dialog"))); }));
    rename->setText("   ");
    // Three blanks are no name once trimmed. The dialog shows the error and stays open, and since
    // the final list holds a single call, this attempt sent nothing.
    rename->save();
    EXPECT_EQ(rename->errorLabel()->text(), "Enter a name.");
    rename->setText(QString(101, QLatin1Char('x')));
    EXPECT_EQ(rename->text().size(), 100);  // the field holds at most 100
    rename->setText("  leadership ");
    rename->save();
    ASSERT_TRUE(processUntil([&] { return !channels->calls.isEmpty(); }));
    EXPECT_EQ(channels->calls, QStringList{"update c-board name=leadership description=-"});
}

TEST_F(ChannelScreens, ADescriptionTheServiceSavedShowsInTheDetailsWhileTheDeviceCannotStoreIt) {
    // Must be set before container(). The change then runs through the online repository: the
    // recorder accepts it, and the refresh that should bring it back to the device fails with the
    // full disk error.
    refreshNotStored = true;
    auto c = container();
    auto w = window();
    auto *panel = new ConversationDetailsPanel(*c, "c-board", DetailsSection::about, {}, {}, {}, w.get());
    w->layout()->addWidget(panel);
    w->show();
    auto shown = [&] {
        const auto *label = panel->findChild<QLabel *>("details-description");
        // Removes the two isolate marks that wrap the text of others, U+2068 and U+2069, so the
        // comparisons use plain words. The label is looked up on each call because the panel may
        // have been rebuilt, and an absent label gives an empty text.
        return label ? label->text().remove(QChar(0x2068)).remove(QChar(0x2069)) : QString();
    };
    ASSERT_TRUE(processUntil([&] { return shown() == "No description yet."; }));
    const Conversation board = c->read(conversations::conversationListProvider)->current()->byId("c-board")->conversation;
    editChannelDescription(w.get(), *c, board);
    ChannelTextDialog *dialog = nullptr;
    ASSERT_TRUE(processUntil([&] { return (dialog = qobject_cast<ChannelTextDialog *>(openDialog("description-dialog"))); }));
    dialog->setText("Where the board meets");
    dialog->save();
    ASSERT_TRUE(processUntil([&] { return !channels->calls.isEmpty(); }));
    EXPECT_EQ(channels->calls, QStringList{"update c-board name=- description=Where the board meets"});
    // No row in the database holds this text, as the refresh failed. It can only come from what
    // the app remembers of the accepted change.
    ASSERT_TRUE(processUntil([&] { return shown() == "Where the board meets"; })) << shown().toStdString();
    // The editor opens on what was saved, not on the device's old copy.
    EXPECT_EQ(c->read(conversations::conversationListProvider)->current()->byId("c-board")->conversation.description,
              std::optional<QString>("Where the board meets"));

    // Once the device stores a newer description (someone else's), that one shows.
    exec("UPDATE conversations SET description = 'Moved to Fridays' WHERE id = 'c-board'");
    // The remembered text must give way once the stored row changes. If it stayed on top, this
    // user would go on seeing an old description after someone else's edit.
    ASSERT_TRUE(processUntil([&] { return shown() == "Moved to Fridays"; })) << shown().toStdString();
}

TEST_F(ChannelScreens, AnExitWithTheDescriptionDialogOpenSavesWhatItHolds) {
    auto c = container();
    auto w = window();
    w->show();
    ASSERT_TRUE(processUntil([&] { return listed(*c, "c-board"); }));
    const Conversation board =
        c->read(conversations::conversationListProvider)->current()->byId("c-board")->conversation;
    const std::shared_ptr<UnsavedEdits> edits = c->read(unsavedEditsProvider);
    // Unchanged, nothing is saved; typed, the exit saves it and the dialog stays as it was.
    const QString initial = board.description.value_or(QString());
    // Two rounds over the same channel: the unchanged text, for which no call is expected, and a
    // changed one with blanks around it, which goes out trimmed.
    for (const QString &typed : QStringList{initial, QStringLiteral("  Where the board meets ")}) {
        channels->calls.clear();
        editChannelDescription(w.get(), *c, board);
        ChannelTextDialog *dialog = nullptr;
        ASSERT_TRUE(processUntil(
            [&] { return (dialog = qobject_cast<ChannelTextDialog *>(openDialog("description-dialog"))); }));
        // An open dialog is registered even before anything is typed; whether there is something
        // to save is decided at the exit.
        EXPECT_FALSE(edits->empty());
        dialog->setText(typed);
        bool kept = false;
        // The coroutine gets what it needs as parameters and captures nothing. Captures live in
        // the lambda object, which is gone at the end of this statement, while parameters are
        // copied into the coroutine's own frame and survive a suspension. The same form is used
        // wherever keepAll() is awaited below.
        auto keeping = [](std::shared_ptr<UnsavedEdits> e, bool *done) -> QCoro::Task<void> {
            co_await e->keepAll(UnsavedExit::quit, kKeepUnsavedLimit);
            *done = true;
        }(edits, &kept);
        ASSERT_TRUE(processUntil([&] { return kept; }));
        if (typed == initial) {
            EXPECT_TRUE(channels->calls.isEmpty());
        } else {
            EXPECT_EQ(channels->calls, QStringList{"update c-board name=- description=Where the board meets"});
        }
        EXPECT_TRUE(dialog->isVisible());
        // Closing the dialog removes its entry. The next round waits for the empty set, or its
        // first check could be satisfied by the old dialog.
        dialog->reject();
        ASSERT_TRUE(processUntil([&] { return edits->empty(); }));
    }
}

// The service ends the session with the description or the Rename dialog open: the text is kept
// on the device, not sent with no session and not lost, and the dialog opens with it when the
// account is back; a Cancel then lets go of it.
TEST_F(ChannelScreens, ADialogOpenWhenTheSessionEndsComesBackWithItsText) {
    // The app's dialogs are counted by the session they were first shown in.
    installDialogChrome();
    auto c = container();
    auto w = window();
    w->show();
    ASSERT_TRUE(processUntil([&] { return listed(*c, "c-board"); }));
    const Conversation board =
        c->read(conversations::conversationListProvider)->current()->byId("c-board")->conversation;
    const std::shared_ptr<UnsavedEdits> edits = c->read(unsavedEditsProvider);
    // Both dialogs are opened by functions of the same shape, so a function pointer lets one body
    // test them. "typed" is the text that has to survive and "before" what the channel holds.
    struct Case {
        const char *key;
        QCoro::Task<void> (*open)(QPointer<QWidget>, ProviderContainer &, Conversation);
        QString typed;
        QString before;
    };
    const QList<Case> cases{
        {"description-dialog", &editChannelDescription, QStringLiteral("Where the board meets"),
         board.description.value_or(QString())},
        {"rename-dialog", &renameChannel, QStringLiteral("board-room"), board.name.value_or(QString())},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.key);
        // Uses EXPECT and not ASSERT, since an ASSERT returns without a value and this lambda
        // returns the dialog. On a timeout the caller gets null and its own ASSERT stops the test.
        const auto open = [&](QWidget *in) {
            k.open(in, *c, board);
            ChannelTextDialog *dialog = nullptr;
            EXPECT_TRUE(processUntil([&] { return (dialog = qobject_cast<ChannelTextDialog *>(openDialog(k.key))); }));
            return dialog;
        };
        ChannelTextDialog *dialog = open(w.get());
        ASSERT_TRUE(dialog);
        dialog->setText(k.typed);
        channels->calls.clear();
        // From here on a call would be refused as coming from nobody, as it would be without a
        // session. The recorder lists refused calls too, so the empty list further down shows that
        // none was tried.
        channels->refuse = QStringLiteral("not_authenticated");
        // Empty while keepAll() is still running; afterwards it holds how many texts could not be
        // kept. Starting from a number could make an unfinished exit look like a good one.
        std::optional<int> notKept;
        auto keeping = [](std::shared_ptr<UnsavedEdits> e, std::optional<int> *out) -> QCoro::Task<void> {
            *out = co_await e->keepAll(UnsavedExit::sessionEnded, kKeepUnsavedLimit);
        }(edits, &notKept);
        ASSERT_TRUE(processUntil([&] { return notKept.has_value(); }));
        EXPECT_EQ(*notKept, 0) << "the exit heard the text was not kept";
        // With no session left, nothing goes to the service as no one.
        EXPECT_TRUE(channels->calls.isEmpty()) << channels->calls.join(", ").toStdString();
        // As in the app: the account's change closes its dialogs while their screen still
        // stands, and the screens go after.
        endAccountSessionDialogs();
        ASSERT_TRUE(processUntil([&] { return edits->empty(); }));
        // Destroyed after the dialogs were closed and their entries released, so no dialog of the
        // old session is left when the next window opens.
        w.reset();

        channels->refuse.reset();
        w = window();
        w->show();
        // Opened with the same conversation value as before, whose description and name are still
        // the old ones. The typed text can therefore only come from what was kept at the exit.
        dialog = open(w.get());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->text(), k.typed);
        // Cancelling is the user's decision to drop the text, so it has to clear the kept copy and
        // not just close the window. The third opening checks that.
        dialog->reject();
        ASSERT_TRUE(processUntil([&] { return edits->empty(); }));
        // Lets the cancelled dialog and its coroutine finish, so that the next lookup by name
        // finds the new dialog and not the closing one.
        test::drainEvents();
        dialog = open(w.get());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->text(), k.before) << "a cancelled text came back";
        dialog->reject();
        ASSERT_TRUE(processUntil([&] { return edits->empty(); }));
        test::drainEvents();
    }
}

// The Rename dialog open at an exit: a name a channel may take is saved as Save would save it; a
// blank one is no name: nothing is sent, and it waits on the device with the rest.
TEST_F(ChannelScreens, AnExitWithTheRenameDialogOpenSavesAValidName) {
    auto c = container();
    auto w = window();
    w->show();
    ASSERT_TRUE(processUntil([&] { return listed(*c, "c-board"); }));
    const Conversation board =
        c->read(conversations::conversationListProvider)->current()->byId("c-board")->conversation;
    const std::shared_ptr<UnsavedEdits> edits = c->read(unsavedEditsProvider);
    struct Case {
        QString typed;
        QStringList calls;
        int notKept;
    };
    // All three rows expect 0 texts left over, for different reasons: the first has no change, the
    // second is sent with its blanks trimmed, and the third cannot be sent but is kept on the
    // device, which also counts as kept.
    const QList<Case> cases{
        {board.name.value_or(QString()), {}, 0},
        {QStringLiteral(" board-room "), {QStringLiteral("update c-board name=board-room description=-")}, 0},
        {QStringLiteral("   "), {}, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.typed.toStdString());
        channels->calls.clear();
        renameChannel(w.get(), *c, board);
        ChannelTextDialog *dialog = nullptr;
        ASSERT_TRUE(processUntil([&] { return (dialog = qobject_cast<ChannelTextDialog *>(openDialog("rename-dialog"))); }));
        EXPECT_FALSE(edits->empty());
        // Only sets the text; Save is not pressed. What is sent afterwards comes from the exit
        // alone.
        dialog->setText(k.typed);
        std::optional<int> left;
        auto keeping = [](std::shared_ptr<UnsavedEdits> e, std::optional<int> *out) -> QCoro::Task<void> {
            *out = co_await e->keepAll(UnsavedExit::quit, kKeepUnsavedLimit);
        }(edits, &left);
        ASSERT_TRUE(processUntil([&] { return left.has_value(); }));
        EXPECT_EQ(*left, k.notKept);
        EXPECT_EQ(channels->calls, k.calls);
        // The exit saves without closing the dialog, so a quit that does not go through leaves the
        // user where they were.
        EXPECT_TRUE(dialog->isVisible());
        dialog->reject();
        ASSERT_TRUE(processUntil([&] { return edits->empty(); }));
    }
}

TEST_F(ChannelScreens, PinnedListMarksNewPinsAndSkipsMarkingOffline) {
    for (const auto state : {ConnectivityState::offline, ConnectivityState::online}) {
        connectivity = state;
        // The recorder is shared by both rounds, so the count has to start at zero again for the
        // second.
        pins->marks = 0;
        auto c = container();
        auto w = window();
        ASSERT_TRUE(processUntil([&] { return listed(*c, "c-design"); }));
        const Conversation design = c->read(conversations::conversationListProvider)->current()->byId("c-design")->conversation;
        auto *view = new PinnedMessagesView(*c, design, {}, w.get());
        w->layout()->addWidget(view);
        w->show();
        // Waits until no row is still loading, as the order of arrival is not fixed and the checks
        // below look at all three.
        ASSERT_TRUE(processUntil([&] {
            const auto &rows = view->list()->rows();
            return rows.size() == 3 && std::none_of(rows.begin(), rows.end(), [](const auto &r) { return r.loading; });
        }));
        test::drainEvents();
        // One mark for one opening of the view when online. Offline none is tried, but the rows
        // below must look the same.
        EXPECT_EQ(pins->marks, state == ConnectivityState::online ? 1 : 0);
        if (state == ConnectivityState::online) shoot(w.get(), "pinned_view_light");
        // Never seen: others' pins are new, the viewer's own never.
        EXPECT_TRUE(view->list()->rowOfKey("pinned-row-m1")->isNew);
        EXPECT_FALSE(view->list()->rowOfKey("pinned-row-m2")->isNew);
        // Compares just the first 16 characters, up to the blank after the dot, because the text
        // behind it depends on the time.
        EXPECT_EQ(view->list()->rowOfKey("pinned-row-m2")->pinnedBy.left(16), "Pinned by you · ");
        // Three lines fit; the fourth makes the row collapsible.
        const auto &rows = view->list()->rows();
        const int m3 = int(std::find_if(rows.begin(), rows.end(), [](const auto &r) { return r.key == "pinned-row-m3"; }) -
                           rows.begin());
        EXPECT_TRUE(view->list()->collapsible(m3));
        QMenu *menu = view->openMenu(0);
        QAction *unpin = menu->findChild<QAction *>("pinned-menu-unpin");
        ASSERT_TRUE(unpin);
        // Offline the entry stays in the menu but is disabled, so it is looked up in both rounds
        // and only its state differs.
        EXPECT_EQ(unpin->isEnabled(), state == ConnectivityState::online);
        menu->close();
        // The filter also finds the name of the person and ignores case: "ANN" leaves the one pin
        // that Ann Lee made, whose text does not contain those letters.
        view->filter()->setText("ANN");
        EXPECT_EQ(view->list()->rows().size(), 1u);
        view->filter()->setText("nothing like it");
        EXPECT_TRUE(view->findChild<QLabel *>("pinned-no-match")->isVisibleTo(w.get()));
    }
}

// The buttons painted on pinned and member rows are buttons inside the rows for a reader, named
// as their tooltips and menus say; each press does what its click does, a menu opening at its
// button, and the keyboard reaches the same actions from the row.
TEST_F(ChannelScreens, PaintedRowButtonsAreTheRowsAccessibleChildrenAndPressAsTheirClicks) {
    auto c = container();
    // Each in a window of its own, both on the screen: a menu opens on it.
    auto w = window(false, {420, 560});
    auto people = window(false, {420, 360});
    ASSERT_TRUE(processUntil([&] { return listed(*c, "c-design"); }));
    const Conversation design = c->read(conversations::conversationListProvider)->current()->byId("c-design")->conversation;
    QStringList jumped;
    // The callback records the message id, so a jump can be checked without a conversation on the
    // screen.
    auto *pinned = new PinnedMessagesView(*c, design, [&](const QString &id) { jumped << id; }, w.get());
    auto *members = new ChannelMembersSection(*c, design, people.get());
    w->layout()->addWidget(pinned);
    people->layout()->addWidget(members);
    w->show();
    people->show();
    PinnedRowsView *pins = pinned->list();
    ASSERT_TRUE(processUntil([&] {
        const auto &rows = pins->rows();
        return rows.size() == 3 && std::none_of(rows.begin(), rows.end(), [](const auto &r) { return r.loading; }) &&
               members->list()->rows().size() == 3;
    }));
    test::drainEvents();
    // Rows are found by key, as their order is not what this test is about. A missing row gives
    // -1, which the check in the loop below reports.
    const auto rowOf = [&](const QString &key) {
        for (int i = 0; i < int(pins->rows().size()); ++i)
            if (pins->rows()[size_t(i)].key == key) return i;
        return -1;
    };
    const auto memberOf = [&](const QString &id) {
        for (int i = 0; i < int(members->list()->rows().size()); ++i)
            if (members->list()->rows()[size_t(i)].member.userId == id) return i;
        return -1;
    };
    const auto openMenu = [](QWidget *owner) { return test::activeMenuOf(owner); };
    // A row of this table names a list, a row in it and the buttons a reader should find there, in
    // order. The later steps pick buttons by position, so that order matters to them as well.
    struct Case {
        const char *what;
        QWidget *list;
        int row;
        QStringList buttons;  // name: action, as painted
    };
    const std::vector<Case> cases{
        {"a pinned row", pins, rowOf("pinned-row-m1"), {"More actions: ShowMenu", "Jump: Press"}},
        {"a long pinned row", pins, rowOf("pinned-row-m3"), {"More actions: ShowMenu", "Show more: Press", "Jump: Press"}},
        {"another member", members->list(), memberOf("ann"),
         {QStringLiteral("Actions for ") + accessibleText(members->list()->rows()[size_t(memberOf("ann"))].title) + ": ShowMenu"}},
        {"the viewer's own row", members->list(), memberOf("me"), {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_GE(k.row, 0);
        const QList<test::ReadRow> rows = test::readRows(k.list);
        ASSERT_GT(rows.size(), k.row);
        EXPECT_EQ(test::buttonsSaid(rows[k.row]), k.buttons);
        // The row takes no click of its own: its buttons do.
        EXPECT_TRUE(rows[k.row].actions.isEmpty()) << rows[k.row].actions.join(",").toStdString();
        for (const test::ReadButton &b : rows[k.row].buttons) {
            EXPECT_EQ(b.node->role(), QAccessible::Button);
            // The button lies inside its row on the screen, so a tool that looks up the element at
            // a point finds the row first and then the button.
            EXPECT_TRUE(rows[k.row].node->rect().contains(b.node->rect())) << b.name.toStdString();
            // Only a button that opens a menu may announce a popup. A reader tells its user what
            // to expect from this flag.
            EXPECT_EQ(b.node->state().hasPopup, b.actions == QStringList{QAccessibleActionInterface::showMenuAction()});
        }
    }

    // Jump goes to its message; "Show more" opens the row and then reads "Show less".
    const int m1 = rowOf("pinned-row-m1");
    // Index 1 is Jump for this row, as the table above lists the menu button first. The rows are
    // read again so that the node belongs to the current state of the list.
    test::readRows(pins)[m1].buttons[1].node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(jumped.isEmpty()) << "a reader's press runs after its call has its answer";
    ASSERT_TRUE(processUntil([&] { return !jumped.isEmpty(); }));
    EXPECT_EQ(jumped, QStringList{"m1"});
    const int m3 = rowOf("pinned-row-m3");
    test::readRows(pins)[m3].buttons[1].node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(processUntil([&] { return pins->rows()[size_t(m3)].expanded; }));
    // The button keeps its place when the row opens and only its name changes, so index 1 is still
    // the right one.
    EXPECT_EQ(test::readRows(pins)[m3].buttons[1].name, "Show less");

    // A menu shown by a reader opens below its button, wherever the pointer is.
    struct Menu {
        // Both lists go through the same steps, since their menus are built by different views but
        // must open in the same way.
        const char *what;
        QWidget *window;
        QWidget *list;
        int row;
        QString menu;
    };
    for (const Menu &k : std::vector<Menu>{{"pinned", w.get(), pins, m1, "pinned-menu-m1"},
                                           {"member", people.get(), members->list(), memberOf("ann"), "member-menu-ann"}}) {
        SCOPED_TRACE(k.what);
        QAccessibleInterface *button = test::readRows(k.list)[k.row].buttons[0].node;
        const QRect at = button->rect();
        // Puts the pointer in the far corner of the window. A menu that opened at the pointer
        // would then miss the position check clearly.
        QCursor::setPos(k.window->mapToGlobal(QPoint(k.window->width() - 5, k.window->height() - 5)));
        button->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QMenu *menu = nullptr;
        ASSERT_TRUE(processUntil([&] { return (menu = openMenu(k.window)) != nullptr; }));
        EXPECT_EQ(menu->objectName(), k.menu);
        // Allows two pixels between the button's lower edge and the menu, as frames may shift it
        // slightly; the left edges have to agree exactly.
        EXPECT_LE(std::abs(menu->geometry().top() - at.bottom()), 2) << menu->geometry().top() << " vs " << at.bottom();
        EXPECT_EQ(menu->geometry().left(), at.left());
        menu->close();
        ASSERT_TRUE(processUntil([&] { return test::shownMenuOf(k.window) == nullptr; }));
        // The keyboard: the row's context-menu key, or Shift+F10, opens the same menu.
        auto *view = static_cast<QListView *>(k.list);
        view->setFocus();
        view->setCurrentIndex(view->model()->index(k.row, 0));
        // Two ways to ask for a context menu by keyboard. Each round closes its menu and waits
        // until it is gone, or the second could pass on the menu of the first.
        for (const auto &[key, modifiers] : std::vector<std::pair<int, Qt::KeyboardModifiers>>{
                 {Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}}) {
            QKeyEvent press(QEvent::KeyPress, key, modifiers);
            QCoreApplication::sendEvent(view, &press);
            ASSERT_TRUE(processUntil([&] { return (menu = openMenu(k.window)) != nullptr; }));
            EXPECT_EQ(menu->objectName(), k.menu);
            menu->close();
            ASSERT_TRUE(processUntil([&] { return test::shownMenuOf(k.window) == nullptr; }));
        }
    }
    // Return on a pinned row jumps, as its Jump does.
    pins->setCurrentIndex(pins->model()->index(rowOf("pinned-row-m2"), 0));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(pins, &enter);
    // Checked without waiting: Return jumps while the key is being handled, unlike the reader's
    // press above.
    EXPECT_EQ(jumped, (QStringList{"m1", "m2"}));
}

TEST_F(ChannelScreens, AddingPeopleCapsTheSelectionAndToastsTheCount) {
    auto c = container();
    auto w = window();
    w->show();
    ASSERT_TRUE(processUntil([&] { return listed(*c, "c-design"); }));
    const Conversation design = c->read(conversations::conversationListProvider)->current()->byId("c-design")->conversation;
    // The ids are the people already in the channel. They are left out of the picker, which the
    // loop below checks for Ann.
    auto *dialog = new AddPeopleDialog(*c, design, {"me", "ann", "bob"}, w.get());
    EXPECT_EQ(dialog->submitButton()->text(), "Add");
    EXPECT_FALSE(dialog->submitButton()->isEnabled());
    // Gina is a guest of the organisation, so choosing her brings up the warning. The viewer sees
    // it before submitting, not after.
    dialog->toggle("gina", true);
    EXPECT_TRUE(dialog->guestWarning()->isVisibleTo(dialog));
    dialog->toggle("p1", true);
    EXPECT_EQ(dialog->submitButton()->text(), "Add 2 people");
    for (const auto &row : dialog->picker()->rows()) EXPECT_NE(row.member.userId, "ann");
    dialog->submit();
    // The dialog closes as accepted only after the call has succeeded, so the count is final by
    // then.
    ASSERT_TRUE(processUntil([&] { return dialog->result() == QDialog::Accepted; }));
    EXPECT_EQ(dialog->added(), 2);
    // One call carries both people, in the order in which they were chosen.
    EXPECT_EQ(channels->calls, QStringList{"add c-design gina,p1"});
}

TEST_F(ChannelScreens, ANewDirectMessageTakesAtMostFifteenAndKeepsOutsideGuestsUnavailable) {
    for (const bool dark : {true, false}) {
        auto c = container();
        auto w = window(dark);
        auto *dialog = new NewDmDialog(*c, {}, w.get());
        // The picker stays hidden while the members are loading, so both its rows and its
        // visibility are waited for.
        ASSERT_TRUE(processUntil([&] { return !dialog->picker()->rows().empty() && !dialog->picker()->isHidden(); }));
        EXPECT_FALSE(dialog->startButton()->isEnabled());
        // Gives a pointer into the picker's current rows, which may be replaced with each toggle.
        // For that reason it is called again for every check and the result is not kept.
        const auto rowOf = [&](const QString &id) -> const conversations::PickerRow * {
            for (const auto &row : dialog->picker()->rows()) {
                if (row.member.userId == id) return &row;
            }
            return nullptr;
        };
        EXPECT_FALSE(rowOf("me"));
        // Gina, a guest, shares #board with the viewer; Gus, a guest, shares nothing.
        ASSERT_TRUE(rowOf("gina") && rowOf("gus"));
        EXPECT_TRUE(rowOf("gina")->enabled);
        EXPECT_FALSE(rowOf("gus")->enabled);
        EXPECT_EQ(rowOf("gus")->subtitle, "Not in any of your channels");
        // Sixteen attempts for fifteen places. The last one has no effect, so the selection holds
        // q1 to q15 and q16 turns grey.
        for (int i = 1; i <= 16; ++i) dialog->toggle(QStringLiteral("q%1").arg(i), true);
        EXPECT_EQ(dialog->chosen().size(), 15);
        EXPECT_FALSE(rowOf("q16")->enabled);
        // People already chosen stay enabled in a full picker; otherwise nobody could be taken out
        // to make room.
        EXPECT_TRUE(rowOf("q15")->enabled);
        // The full picker says why the other rows are greyed.
        EXPECT_TRUE(dialog->chosenLabel()->isVisibleTo(dialog));
        EXPECT_EQ(dialog->chosenLabel()->text(), "15 chosen");
        dialog->show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog->grab().save(gallery() + (dark ? "/new_dm_full_dark.png" : "/new_dm_full_light.png")));
        // One fewer than the limit, and the label goes again: the count is shown only while the
        // limit is what blocks the other rows.
        dialog->toggle("q15", false);
        EXPECT_EQ(dialog->chosen().size(), 14);
        EXPECT_FALSE(dialog->chosenLabel()->isVisibleTo(dialog));
        EXPECT_TRUE(dialog->startButton()->isEnabled());
        dialog->close();
    }
}

TEST_F(ChannelScreens, ASoleManagerHandsOverAndTheLastStaffOfAPrivateChannelArchives) {
    auto c = container();
    auto w = window();
    w->show();
    ASSERT_TRUE(processUntil([&] { return listed(*c, "c-board"); }));
    const Conversation board = c->read(conversations::conversationListProvider)->current()->byId("c-board")->conversation;
    // The viewer is the only manager of this private channel, and Gina, a guest, is the one other
    // member. Nobody can take over, so the flow offers to archive it instead of leaving.
    leaveChannelFlow(w.get(), *c, board);
    QDialog *last = nullptr;
    ASSERT_TRUE(processUntil([&] { return (last = openDialog("leave-last-dialog")); }));
    last->findChild<QPushButton *>("leave-last-archive")->click();
    ASSERT_TRUE(processUntil([&] { return !channels->calls.isEmpty(); }));
    EXPECT_EQ(channels->calls, QStringList{"setArchived c-board 1"});
    // A manager of a public channel with a regular member names a successor first.
    auto keep = c->listen<std::shared_ptr<ChannelMembersStream>>(conversationMembersProvider("c-design"), [](const auto &) {});
    // Swaps the seeded roles: the viewer becomes manager and Ann, who was one, a plain member.
    // That makes the viewer the sole manager, with two others who could follow.
    exec("UPDATE conversation_members SET role = CASE user_id WHEN 'me' THEN 'manager' ELSE 'member' END "
         "WHERE conversation_id = 'c-design'");
    // Waits for the change to arrive in the loaded members and for the viewer to be the one
    // manager. Starting the flow earlier would use the old roles and ask for a plain confirmation.
    ASSERT_TRUE(processUntil([&] {
        auto m = loadedMembers(c->read(conversationMembersProvider("c-design")));
        return m && std::count_if(m->begin(), m->end(), [](const auto &x) {
                        return x.role == ChannelRole::manager && x.userId == "me";
                    }) == 1 &&
               std::count_if(m->begin(), m->end(), [](const auto &x) { return x.role == ChannelRole::manager; }) == 1;
    }));
    const Conversation design = c->read(conversations::conversationListProvider)->current()->byId("c-design")->conversation;
    leaveChannelFlow(w.get(), *c, design);
    HandOverDialog *hand = nullptr;
    ASSERT_TRUE(processUntil([&] { return (hand = qobject_cast<HandOverDialog *>(openDialog("leave-hand-over-dialog"))); }));
    // There is no preselected successor, so the button stays disabled until someone is chosen.
    EXPECT_FALSE(hand->findChild<QPushButton *>("leave-hand-over-confirm")->isEnabled());
    hand->choose("ann");
    hand->findChild<QPushButton *>("leave-hand-over-confirm")->click();
    ASSERT_TRUE(processUntil([&] { return channels->calls.size() == 3; }));
    // The first call is the archiving from above and is skipped. The hand-over has to come before
    // the leaving, or the channel would be without a manager in between.
    EXPECT_EQ(channels->calls.mid(1), (QStringList{"setManager c-design ann 1", "leave c-design"}));
    // A single entry after both flows: leaving goes back to the conversations, while archiving
    // stayed where it was.
    EXPECT_EQ(*went, QStringList{"/conversations"});
}

TEST_F(ChannelScreens, CreateChannelChecksTheNameAndOfflineShowsTheErrorAboveTheFields) {
    connectivity = ConnectivityState::offline;
    auto c = container();
    auto w = window();
    auto *dialog = new CreateChannelDialog(*c, w.get());
    auto *name = dialog->findChild<QLineEdit *>("channel-name");
    ASSERT_TRUE(name);
    // The name is checked before the connection, so even offline a blank name gets its own message
    // at the field.
    name->setText("   ");
    dialog->submit();
    EXPECT_EQ(dialog->nameError()->text(), "Enter a name.");
    name->setText("launch");
    dialog->submit();
    // With a valid name the attempt goes on and fails for lack of a connection. That error arrives
    // on a later turn, hence the wait, and has a label of its own.
    ASSERT_TRUE(processUntil([&] { return dialog->errorLabel()->text() == "Needs a connection"; }));
}

// The new channel's form open at an exit is kept on the device, no channel made unasked; the next
// open starts with it, and once the user closes the dialog it is gone. Blank fields keep nothing.
TEST_F(ChannelScreens, TheNewChannelFormOpenAtAnExitOpensAgainWithWhatWasTyped) {
    auto c = container();
    const std::shared_ptr<UnsavedEdits> edits = c->read(unsavedEditsProvider);
    // Plays the end of a session for whatever is open. The result must be 0, meaning that nothing
    // was lost; value_or(-1) keeps a timeout from reading an empty optional.
    const auto exit = [&] {
        std::optional<int> left;
        auto keeping = [](std::shared_ptr<UnsavedEdits> e, std::optional<int> *out) -> QCoro::Task<void> {
            *out = co_await e->keepAll(UnsavedExit::sessionEnded, kKeepUnsavedLimit);
        }(edits, &left);
        EXPECT_TRUE(processUntil([&] { return left.has_value(); }));
        EXPECT_EQ(left.value_or(-1), 0);
    };
    auto w = window();
    auto *dialog = new CreateChannelDialog(*c, w.get());
    dialog->findChild<QLineEdit *>("channel-name")->setText("launch");
    dialog->findChild<QPlainTextEdit *>("channel-description")->setPlainText("Where we ship");
    dialog->findChild<QCheckBox *>("channel-private")->setChecked(true);
    exit();
    EXPECT_TRUE(channels->calls.isEmpty());
    w.reset();  // the session's screens go

    // A new window and a new form on the same container. What is shown next can only come from the
    // kept form, as the first dialog went with its window.
    auto again = window();
    dialog = new CreateChannelDialog(*c, again.get());
    EXPECT_EQ(dialog->findChild<QLineEdit *>("channel-name")->text(), "launch");
    EXPECT_EQ(dialog->findChild<QPlainTextEdit *>("channel-description")->toPlainText(), "Where we ship");
    EXPECT_TRUE(dialog->findChild<QCheckBox *>("channel-private")->isChecked());
    // Clears the two texts but leaves the private box ticked. An exit in this state has to remove
    // the form kept before, so a tick alone is not worth keeping.
    dialog->findChild<QLineEdit *>("channel-name")->clear();
    dialog->findChild<QPlainTextEdit *>("channel-description")->clear();
    exit();
    // Deleted and not rejected, so the third form being empty is due to the exit with blank fields
    // and not to a cancel.
    delete dialog;
    dialog = new CreateChannelDialog(*c, again.get());
    EXPECT_TRUE(dialog->findChild<QLineEdit *>("channel-name")->text().isEmpty()) << "blank fields kept an old form";
}

TEST_F(ChannelScreens, OfflineEveryJoinButtonNeedsAConnection) {
    // Has to come before container(), which copies it and also derives from it that conversation
    // actions need a connection.
    connectivity = ConnectivityState::offline;
    auto c = container();
    auto w = window();
    auto *directory = new ChannelDirectoryScreen(*c, w.get());
    ASSERT_TRUE(processUntil([&] { return directory->list()->rows().size() == 2; }));
    for (const auto &row : directory->list()->rows()) {
        // The reason takes the place of "Join" on the button itself, so a disabled row explains
        // itself.
        EXPECT_EQ(row.button, "Needs a connection");
        EXPECT_FALSE(row.enabled);
    }
    // The only archived channel of the seed is one the viewer has joined, and the directory lists
    // channels still to join, so nothing is left to show.
    directory->showArchived(true);
    ASSERT_EQ(directory->list()->rows().size(), 0u);
    EXPECT_EQ(directory->emptyLabel()->text(), "No archived channels.");
}

// Join refreshes the rows while the click is being handled: the id must outlive them (this
// crashed the app). Both the mouse and the keyboard join.
TEST_F(ChannelScreens, JoinByClickOrKeyOpensTheChannel) {
    // Kept in a local of its own type, because the fixture's field is a pointer to the interface
    // and does not show the list of joins.
    auto joining = std::make_shared<JoiningRemote>(db);
    remote = joining;
    auto c = container();
    auto w = window();
    auto *directory = new ChannelDirectoryScreen(*c, w.get());
    w->layout()->addWidget(directory);
    w->show();
    DirectoryRowsView *list = directory->list();
    ASSERT_TRUE(processUntil([&] { return list->rows().size() == 2 && list->isVisible(); }));
    ASSERT_EQ(list->rows()[0].channel.id, "c-lunch");
    // A reader finds the row's Join as a button inside it, pressed as it is clicked.
    const QList<test::ReadRow> read = test::readRows(list);
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(test::buttonsSaid(read[0]), QStringList{"Join: Press"});
    EXPECT_TRUE(read[0].actions.isEmpty());
    // Taken from the view's own geometry, so the click hits the painted button wherever the layout
    // puts it.
    const QPoint centre = list->buttonRect(0).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, list->viewport()->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, list->viewport()->mapToGlobal(centre), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // List views get their mouse events through the viewport, and the position is in its
    // coordinates. Press and release are both sent, as a click needs the pair.
    QCoreApplication::sendEvent(list->viewport(), &press);
    QCoreApplication::sendEvent(list->viewport(), &release);
    ASSERT_TRUE(processUntil([&] { return went->size() == 1; }));
    EXPECT_EQ(went->at(0), Routes::conversation("c-lunch"));
    // The joined channel leaves the directory, and the other becomes usable again once the join is
    // over. Pressing keys before that could meet a disabled row.
    ASSERT_TRUE(processUntil([&] { return list->rows().size() == 1 && list->rows()[0].enabled; }));
    // By keyboard: focus the list, move to the row, Enter joins it.
    list->setFocus();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(list, &down);
    // Down on a list without a current row goes to the first one, which is now open-source.
    ASSERT_EQ(list->currentIndex().row(), 0);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(list, &enter);
    ASSERT_TRUE(processUntil([&] { return went->size() == 2; }));
    EXPECT_EQ(went->at(1), Routes::conversation("c-open"));
    // Both ways end in one join for each channel, in the order in which they were made.
    EXPECT_EQ(joining->joined, (QStringList{"c-lunch", "c-open"}));
}

// A name, channel name or topic another member wrote, wherever the header, the details and the
// member lists draw or name it: the text as typed in a run of its own (its override, isolates and
// NUL gone, so it cannot turn the text around it), and named to a screen reader without controls.
TEST_F(ChannelScreens, OthersNamesAndTopicsKeepTheirDirectionToThemselves) {
    // The name holds an override that turns the text after it around, an isolate that is not
    // closed, markup and a zero-width space. Left alone, the first two would also change the words
    // drawn after the name.
    const QString hostile = QStringLiteral("Bob \u202E<img src=\"file:///etc/hosts\"><b>x</b>\u2066\u200Bend");
    // What should remain: the override and the isolate are gone, but the markup stays as typed
    // characters and so does the zero-width space, which does not change the direction.
    const QString typed = QStringLiteral("Bob <img src=\"file:///etc/hosts\"><b>x</b>\u200Bend");
    // Adds a NUL for the places that show a person. It is set before container(), since the
    // profiles are built there.
    bobName = hostile + QStringLiteral("\u0000");
    channel("c-evil", hostile, "public", false, false, QStringLiteral("Topic \u202Egnp.exe\u202C then more"));
    join("c-evil", "me", "member", true);
    join("c-evil", "bob");
    auto c = container();
    auto w = window(false, {420, 1100});
    ASSERT_TRUE(processUntil([&] { return listed(*c, "c-evil") && listed(*c, "d-group"); }));

    auto *section = new ChannelMembersSection(
        *c, c->read(conversations::conversationListProvider)->current()->byId("c-evil")->conversation, w.get());
    w->layout()->addWidget(section);
    auto *about = new ConversationDetailsPanel(*c, "c-evil", DetailsSection::about, {}, {}, {}, w.get());
    w->layout()->addWidget(about);
    auto *people = new ConversationDetailsPanel(*c, "d-group", DetailsSection::about, {}, {}, {}, w.get());
    w->layout()->addWidget(people);
    auto *picker = new conversations::PeoplePickerList({}, w.get());
    picker->setInput({.keyPrefix = "pick", .members = members().values()});
    const conversations::Conversation evil =
        c->read(conversations::conversationListProvider)->current()->byId("c-evil")->conversation;
    // The header gets the raw texts, and its topic has a line break where the stored one has a
    // blank. The header has a single line for it, so the expected text has a blank there as well.
    auto *header = new ConversationTitleButton(evil.name.value_or(QString()),
                                               QStringLiteral("Topic \u202Egnp.exe\u202C then\nmore"), {}, {}, w.get());
    w->show();
    ASSERT_TRUE(processUntil([&] {
        return section->list()->rowOfKey("member-bob") && about->findChild<QLabel *>("details-name") &&
               people->findChild<QToolButton *>("dm-person-bob");
    }));
    // Looks up the model index, because the name for a reader is a data role of the item and is
    // not part of the row structure.
    auto memberRow = [&]() -> QModelIndex {
        for (int i = 0; i < section->list()->model()->rowCount(); ++i) {
            if (section->list()->rows()[size_t(i)].member.userId == "bob") return section->list()->model()->index(i, 0);
        }
        return {};
    };
    auto pickerRow = [&]() -> QModelIndex {
        for (int i = 0; i < picker->model()->rowCount(); ++i) {
            if (picker->rows()[size_t(i)].member.userId == "bob") return picker->model()->index(i, 0);
        }
        return {};
    };
    auto *dmPerson = people->findChild<QToolButton *>("dm-person-bob");
    const QString topic = QStringLiteral("Topic gnp.exe then more");
    // One entry per place where the text appears. All texts are read once the screens are filled,
    // and the checks that follow treat them alike.
    struct Case {
        const char *place;
        QString shown;
        QString expected;  // inside one isolate of its own
        QString named;     // for a screen reader; empty when the place names nothing itself
    };
    const std::vector<Case> cases{
        {"header title", header->shownTitle(), typed, header->accessibleName()},
        {"header topic", header->shownDescription().value_or(QString()), QStringLiteral("Topic gnp.exe then more"), {}},
        {"member list row", section->list()->rowOfKey("member-bob")->title, typed,
         memberRow().data(Qt::AccessibleTextRole).toString()},
        {"details name", about->findChild<QLabel *>("details-name")->text(), typed,
         about->findChild<QLabel *>("details-name")->accessibleName()},
        {"details topic", about->findChild<QLabel *>("details-description")->text(), topic, {}},
        {"conversation people", dmPerson->text(), typed, dmPerson->accessibleName()},
        {"people picker", pickerRow().data(Qt::DisplayRole).toString(), typed,
         pickerRow().data(Qt::AccessibleTextRole).toString()},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.place);
        // U+2068 and U+2069 enclose the text in an isolate that takes its direction from its own
        // content, so it cannot affect its surroundings. The expected text has to stand directly
        // between the two marks.
        EXPECT_TRUE(k.shown.contains(QChar(0x2068) + k.expected + QChar(0x2069))) << k.shown.toStdString();
        for (const QChar ch : k.shown) {
            EXPECT_FALSE(ch == QChar(0x202E) || ch == QChar(0x202C) || ch == QChar(0x2066) || ch == QChar(0))
                << "U+" << QString::number(ch.unicode(), 16).toStdString();
        }
        if (k.named.isEmpty()) continue;
        EXPECT_TRUE(k.named.contains(k.expected)) << k.named.toStdString();
        for (const QChar ch : k.named) {
            // The rule for a reader is stricter: the isolate marks that are right on the screen
            // must be absent here too, as are control characters other than a line break.
            EXPECT_FALSE((ch.category() == QChar::Other_Control && ch != QLatin1Char('\n')) ||
                         (ch >= QChar(0x2066) && ch <= QChar(0x2069)) || ch == QChar(0x202E));
        }
    }
    // Drawn as text, never as markup.
    EXPECT_EQ(about->findChild<QLabel *>("details-name")->textFormat(), Qt::PlainText);
}

TEST_F(ChannelScreens, TheMembersButtonCountsEveryoneAndStacksThreeOthers) {
    auto c = container();
    auto w = window();
    auto *button = new ConversationMembersButton(*c, "c-big", {}, w.get());
    // The viewer and the eight others. The count includes the viewer, while the pictures beside it
    // are of other people.
    ASSERT_TRUE(processUntil([&] { return button->memberCount() == 9; }));
    EXPECT_EQ(button->toolTip(), "Show members (9)");
    // Three overlapping pictures: the first is 22 wide and each of the two others adds 15.4, which
    // makes 52.8. The tolerance is for the floating-point sum.
    EXPECT_NEAR(button->stack()->stackSize().width(), 22 + 2 * 15.4, 0.01);
}

TEST_F(ChannelScreens, TheBodyScrollsOnceToItsSectionAndShowsOnlyWhatTheUserMaySee) {
    auto c = container();
    // Low enough for the content not to fit, as without a scroll range there would be nothing to
    // test.
    auto w = window(false, {420, 360});
    auto *body = new ConversationDetailsBody(*c, "c-design", DetailsSection::members, {}, {}, w.get());
    w->layout()->addWidget(body);
    w->show();
    // The members below may arrive after the scroll; it follows them to the section.
    ASSERT_TRUE(processUntil([&] { return body->scrolled() && body->verticalScrollBar()->value() > 0; }));
    // Archiving rebuilds the sections; the body stays where the user was, not at the top, and
    // not where a section shrinking for a while before the rebuild (its list reloading) pulled
    // the bar up to.
    QScrollBar *bar = body->verticalScrollBar();
    // Goes to the very end, the position most easily lost when the content gets shorter for a
    // moment.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    const int at = bar->value();
    ASSERT_GT(at, 20);
    // Makes the content just 20 pixels taller than the visible part, so the bar is forced to 20 or
    // less. This plays a section that shrinks while its list reloads, and it needs the earlier
    // position to be above 20.
    body->widget()->setFixedHeight(body->viewport()->height() + 20);
    ASSERT_TRUE(processUntil([&] { return bar->value() < at; })) << bar->value() << " of " << bar->maximum();
    exec("UPDATE conversations SET is_archived = 1 WHERE id = 'c-design'");
    ASSERT_TRUE(processUntil([&] { return body->findChild<QWidget *>("details-archived") != nullptr; }));
    // The rebuilt content may be shorter than before. The old position is expected if it still
    // exists, and otherwise the new end.
    EXPECT_TRUE(processUntil([&] { return bar->maximum() > 0 && bar->value() == std::min(at, bar->maximum()); }))
        << bar->value() << " of " << bar->maximum() << ", was " << at;
    // A public channel the user has not joined: about and the copy-link chip only.
    auto *browse = new ConversationDetailsBody(*c, "c-open", DetailsSection::about, {}, {}, w.get());
    w->layout()->addWidget(browse);
    ASSERT_TRUE(processUntil([&] { return browse->findChild<QWidget *>("details-about") != nullptr; }));
    EXPECT_TRUE(browse->findChild<QWidget *>("details-copy-link"));
    // These sections need a membership. Finding one of them here would offer a setting, or show
    // pins and people, to someone who has not joined.
    for (const char *absent : {"details-notify", "details-pin", "pinned-preview", "channel-members", "channel-settings", "channel-leave"}) {
        EXPECT_FALSE(browse->findChild<QWidget *>(absent)) << absent;
    }
    // A section that throws leaves no half-built set of sections behind (it held chips beside
    // the next build's).
    presenceFails = true;
    // The flag is copied when a container is made, so the one above goes on working and a second
    // is needed for the failure.
    auto failing = container();
    auto *broken = new ConversationDetailsBody(*failing, "c-design", DetailsSection::about, {}, {}, w.get());
    ASSERT_TRUE(processUntil([&] { return listed(*failing, "c-design"); }));
    // The rebuild on the list's change runs on the next turn.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(broken->findChild<QWidget *>("details-notify"));
    // Exactly one content widget: the failed build was taken away, and a later one did not put a
    // second beside it.
    EXPECT_EQ(broken->findChildren<QWidget *>("conversation-details-content").size(), 1);
    // An id that no row has. The body says that the conversation is not available instead of
    // staying empty or waiting on.
    auto *missing = new ConversationDetailsBody(*c, "nowhere", DetailsSection::about, {}, {}, w.get());
    w->layout()->addWidget(missing);
    ASSERT_TRUE(processUntil([&] { return missing->findChild<QLabel *>("details-unavailable") != nullptr; }));
    EXPECT_EQ(missing->findChild<QLabel *>("details-unavailable")->text(), "This conversation is not available.");
    // Anything inside a conversation screen finds the screen's opener.
    QWidget screen;
    QList<DetailsSection> opened;
    new ConversationDetailsOpener(&screen, [&](DetailsSection s) { opened << s; });
    // Two levels below the screen, so the lookup has to climb through a widget that knows nothing
    // of the opener.
    auto *inner = new QWidget(new QWidget(&screen));
    ConversationDetailsOpener::maybeOf(inner)->open(DetailsSection::pinned);
    EXPECT_EQ(opened, QList<DetailsSection>{DetailsSection::pinned});
    // A window without an opener above it gives null, so a caller has to check the result before
    // using it.
    EXPECT_EQ(ConversationDetailsOpener::maybeOf(w.get()), nullptr);
}

}  // namespace
}  // namespace vantery::channels
