// Renders the channel and DM panes in light and dark at 600 and 1200 px to PNG files under the
// build folder (gallery/), from a store seeded with channels, DMs, pins, muted and archived
// conversations, so a person can look at them; and checks what the rows show.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>
#include <QtTest/QTest>

#include "tests/support/reader_rows.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/media/motion_environment.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/conversations/application/list_order_controller.h"
#include "vantery/features/conversations/data/conversation_list_query.h"
#include "vantery/features/conversations/presentation/conversations_screen.h"
#include "vantery/features/conversations/tests/conversation_test_support.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/features/calls/application/live_meetings.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/features/status/presentation/presence_badge.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::conversations {
namespace {

// Microseconds since the epoch, read once so that all seeded ages count from the same moment. The
// `ago` values use the same unit: 60'000'000 is one minute.
const qint64 kNow = QDateTime::currentMSecsSinceEpoch() * 1000;

// Accepts each write and keeps nothing. A pin moved in these tests is therefore seen only through
// the local database and the streams that watch it.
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

class Gallery : public ::testing::Test {
protected:
    // Animations go off before any widget exists, so that images and repaint counts do not depend
    // on how far an animation has run. The seed comes last, as it needs the open database.
    void SetUp() override {
        setAnimationsDisabled(true);
        executor = vantery::test::await(local_db::openMemoryExecutor());
        db = std::make_shared<local_db::OrgDatabase>(executor, QStringLiteral("org"));
        vantery::test::await(db->ensureOpen());
        seed();
    }
    void exec(const QString &sql, const local_db::SqlArgs &args = {}) {
        vantery::test::await(db->customStatement(sql, args));
    }
    // Also adds a state row, which makes "me" a member. A channel to browse has to be inserted
    // without this helper, as seed() does for c-open and c-lunch. `extra` is SQL text with
    // assignments for the state row.
    void channel(const QString &id, const QString &name, const QString &extra = {}, bool isPrivate = false,
                 bool archived = false, qint64 ago = 0) {
        exec("INSERT INTO conversations (id, org_id, kind, name, visibility, is_archived, last_message_at) VALUES "
             "(?, 'org', 'channel', ?, ?, ?, ?)",
             {id, name, isPrivate ? QStringLiteral("private") : QStringLiteral("public"), qint64(archived), kNow - ago});
        exec("INSERT INTO conversation_state (conversation_id, org_id, user_id) VALUES (?, 'org', 'me')", {id});
        if (!extra.isEmpty()) exec("UPDATE conversation_state SET " + extra + " WHERE conversation_id = ?1", {id});
    }
    // joined_at follows the order of `people`, and the titles name the others in that order. The
    // message gets the same time as last_message_at, so the preview and the row's time belong to
    // the same message.
    void dm(const QString &id, const QStringList &people, const QString &extra, const QString &last, const QString &from,
            qint64 ago) {
        exec("INSERT INTO conversations (id, org_id, kind, last_message_at) VALUES (?, 'org', 'dm', ?)", {id, kNow - ago});
        exec("INSERT INTO conversation_state (conversation_id, org_id, user_id) VALUES (?, 'org', 'me')", {id});
        if (!extra.isEmpty()) exec("UPDATE conversation_state SET " + extra + " WHERE conversation_id = ?1", {id});
        int i = 0;
        for (const QString &p : people) {
            exec("INSERT INTO conversation_members (id, conversation_id, user_id, joined_at) VALUES (?, ?, ?, ?)",
                 {id + p, id, p, qint64(++i)});
        }
        exec("INSERT INTO messages (id, conversation_id, sender_id, kind, body, created_at) VALUES (?, ?, ?, 'text', ?, ?)",
             {id + "-m", id, from, last, kNow - ago});
    }
    // The tests below rely on the exact contents: two pins ranked a and b, one archived channel,
    // two channels not joined, and muted ones both inside and outside the pins. A row added here
    // changes the expected orders and the counts in the titles.
    void seed() {
        channel("c-general", "general", "unread_count = 3, mention_count = 1", false, false, 60'000'000);
        channel("c-design", "design", "pin_rank = 'a'", false, false, 3'600'000'000);
        channel("c-releases", "releases", "pin_rank = 'b', notify_level = 'none'", true);
        // Muted with unread messages, for the rule that a muted channel shows no badge.
        channel("c-random", "random", "notify_level = 'none', unread_count = 2");
        channel("c-support", "support", "has_draft = 1, unread_count = 12");
        channel("c-old", "launch-2024", {}, false, true);
        exec("INSERT INTO conversations (id, org_id, kind, name) VALUES ('c-open', 'org', 'channel', 'open-source')");
        exec("INSERT INTO conversations (id, org_id, kind, name) VALUES ('c-lunch', 'org', 'channel', 'lunch')");
        // The three DMs cover the preview's forms: a message from the other person, one from
        // somebody in a group, and one's own.
        dm("d-ann", {"me", "ann"}, "unread_count = 1", "See you at the review", "ann", 120'000'000);
        dm("d-group", {"me", "ann", "bob"}, "pin_rank = 'a'", "Shipping it today", "bob", 7'200'000'000);
        dm("d-bob", {"me", "bob"}, {}, "thanks!", "me", 86'400'000'000);
        exec("INSERT INTO thread_state (root_id, conversation_id, following, unread_count) VALUES "
             "('t1', 'c-general', 1, 2)");
        // A meeting of three in progress in #design.
        exec("INSERT INTO messages (id, conversation_id, sender_id, kind, body, call_session_id, created_at) VALUES "
             "('meet-1', 'c-design', 'ann', 'meeting', ?, 'call-1', ?)",
             {QStringLiteral(R"({"v":1,"state":"live","joined":["ann","bob","me"]})"), kNow - 300'000'000});
    }
    // Builds the providers for a pane: the list and the last messages come from the seeded
    // database through the real controller and stream, while members, presence and the current org
    // are fixed. Each call makes a new container over the same database, so two containers can
    // show the same data under different conditions.
    std::unique_ptr<ProviderContainer> container(bool offline, OrgRole role = OrgRole::member,
                                                 QSet<QString> awaiting = {}) {
        // `role` does not reach this table: "me" stays a member here, and only the current org's
        // membership below carries the role.
        Members members;
        members.insert("me", MemberProfile{"org", "me", OrgRole::member, true, "Ada Lovelace"});
        members.insert("ann", MemberProfile{"org", "ann", OrgRole::member, true, "Ann Lee"});
        members.insert("bob", MemberProfile{"org", "bob", OrgRole::guest, true, "Bob Stone"});
        // A local copy of the pointer for the lambdas to capture. They then share ownership of the
        // database and do not need the fixture itself.
        auto database = db;
        RepositoryServices services;
        // Made once outside the lambda, so that each request for the outbox gets the same object.
        auto queue = std::make_shared<NullOutbox>();
        services.database = [database](const QString &) { return database; };
        services.outbox = [queue](const QString &) { return queue; };
        // `offline` is used twice: here for the repository's own check, and below for the provider
        // that the controls read. Both must agree, or a button could be enabled for an action that
        // is refused.
        services.connectivity = [offline] { return offline ? ConnectivityState::offline : ConnectivityState::online; };
        services.currentOrgId = [] { return std::optional<QString>(QStringLiteral("org")); };
        services.currentUserId = [] { return std::optional<QString>(QStringLiteral("me")); };
        auto repo = std::make_shared<LocalConversationRepository>(services);
        return std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org"))),
            currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))),
            currentOrgProvider.overrideWithValue(std::optional<OrgMembership>(OrgMembership{"org", "Acme", role})),
            conversationMembersProvider.overrideWithValue(members),
            threadsUnreadCountProvider.overrideWithValue(1),
            conversationActionsNeedConnectionProvider.overrideWithValue(offline),
            conversationListOrderProvider.overrideWith([](Ref &) {
                return std::make_shared<ConversationListOrderController>(std::nullopt, nullptr, nullptr);
            }),
            conversationListProvider.overrideWith([database, repo](Ref &) {
                return std::make_shared<ConversationListController>("org", "me", database,
                                                                    sync::watchThreadTotals(database), nullptr, repo,
                                                                    ListHooks{});
            }),
            local_db::orgDbProvider.overrideWith([database](Ref &, const QString &) { return database; }),
            // Ann is online, Bob is in a call.
            memberPresenceProvider.overrideWith([](Ref &, const MemberKey &key) {
                // Bob counts as online here and is also in a call through the provider below. His
                // row is expected to show the call, so the call takes precedence over being
                // online.
                return key.second == "ann" || key.second == "bob" ? PresenceStatus::online : PresenceStatus::offline;
            }),
            memberInCallProvider.overrideWith([](Ref &, const MemberKey &key) { return key.second == "bob"; }),
            awaitingAnswerConversationsProvider.overrideWithValue(awaiting),
            memberStatusProvider.overrideWith([](Ref &, const MemberKey &) { return std::optional<UserStatus>(); }),
            dmLastMessagesProvider.overrideWith([database](Ref &) {
                return std::make_shared<DmLastMessagesStream>(database, dmLastMessagesSql(),
                                                              local_db::SqlArgs{QStringLiteral("org")},
                                                              dmLastMessagesTables(), &dmLastMessagesFrom);
            }),
        });
    }

    std::shared_ptr<local_db::QueryExecutor> executor;
    std::shared_ptr<local_db::OrgDatabase> db;
};

// Two themes, two widths and two sections give eight images. Besides saving them, the test counts
// pixels, so that an empty or half-painted pane fails without anybody looking at the files.
TEST_F(Gallery, RendersTheChannelAndDmPanes) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    auto prefs = std::make_shared<MemoryPrefsStore>();
    for (const bool dark : {false, true}) {
        for (const int width : {600, 1200}) {
            for (const auto section : {ConversationSection::channels, ConversationSection::dms}) {
                // Declared before the window, so it is destroyed after it: the screen is built on
                // a reference to this container and is deleted as the window's child.
                auto c = container(false);
                QWidget window;
                L10nScope::install(&window, {});
                AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
                window.setAutoFillBackground(true);
                auto *column = new QVBoxLayout(&window);
                column->setContentsMargins(0, 0, 0, 0);
                auto *screen = new ConversationsScreen(*c, section, QStringLiteral("d-ann"), {}, prefs, &window);
                // Gives the screen its width before the window has been shown or laid out, so the
                // choice between one and two columns does not wait for a resize event.
                screen->setWindowWidthOverride(width);
                column->addWidget(screen);
                window.resize(width, 720);
                window.show();
                ConversationListView *view = screen->pane()->view();
                // Rows, presence and the meeting count arrive separately, so the wait covers them
                // all. The first half of each condition also guards the second: the other row is
                // looked at only once the list has been filled.
                ASSERT_TRUE(vantery::test::processUntil([&] {
                    return section == ConversationSection::dms
                               ? view->rowOfKey("row-d-bob") && view->rowOfKey("row-d-ann")->presence.has_value()
                               : view->rowOfKey("row-c-general") && view->rowOfKey("row-c-design")->meetingCount.has_value();
                }));
                QCoreApplication::processEvents();
                // The split starts at 840 pixels, so 600 shows a single pane and 1200 shows two.
                EXPECT_EQ(screen->isSplit(), width >= 840);
                const QString name = QStringLiteral("%1/conversations_%2_%3_%4.png")
                                         .arg(dir, dark ? "dark" : "light",
                                              section == ConversationSection::dms ? "dms" : "channels")
                                         .arg(width);
                const QImage shot = window.grab().toImage();
                EXPECT_TRUE(shot.save(name)) << name.toStdString();
                // Something is drawn where the first conversation row is.
                const QRect row = view->rectOfKey(section == ConversationSection::dms ? "row-d-ann" : "row-c-general")
                                      .translated(view->viewport()->mapTo(&window, QPoint(0, 0)));
                // An empty rectangle would make the pixel loops below run over nothing, and the
                // failure would then look like missing paint.
                ASSERT_FALSE(row.isEmpty());
                // Takes the colour from near the row's bottom right corner, where no text or
                // marker is expected, so the same code works for both themes.
                const QRgb background = shot.pixel(row.right() - 2, row.bottom() - 1);
                int inked = 0;
                // Looks at every second pixel in both directions, so more than 40 hits stand for
                // roughly 160 painted pixels. That is enough to tell text and an avatar from a
                // stray line.
                for (int x = row.left(); x < row.right(); x += 2) {
                    for (int y = row.top(); y < row.bottom(); y += 2) inked += shot.pixel(x, y) != background;
                }
                EXPECT_GT(inked, 40) << name.toStdString();
                // The presence dot on Ann's avatar, and the meeting marker of #design, are painted.
                const QString marked = section == ConversationSection::dms ? "row-d-ann" : "row-c-design";
                // Each section is checked for the marker that only its own row has: the presence
                // dot for Ann, the meeting marker for #design.
                const RowPart part = section == ConversationSection::dms ? RowPart::presence : RowPart::meeting;
                const QColor ink = section == ConversationSection::dms
                                       ? QColor::fromRgba(dotColor(DotLook::active))
                                       : AppTheme::resolve(view)->color(ColorRole::primary);
                const QRect markedRect = view->rectOfKey(marked);
                // partAt() works in viewport coordinates while the image covers the whole window;
                // this offset leads from one to the other.
                const QPoint toWindow = view->viewport()->mapTo(&window, QPoint(0, 0));
                int hits = 0;
                for (int x = markedRect.left(); x <= markedRect.right(); ++x) {
                    for (int y = markedRect.top(); y <= markedRect.bottom(); ++y) {
                        // Counts only inside the marker's own area. Otherwise other things in the
                        // row painted in the same colour could stand in for a missing marker.
                        if (view->rowDelegate()->partAt(*view->rowOfKey(marked), markedRect, QPoint(x, y)) != part) continue;
                        const QColor c = shot.pixelColor(QPoint(x, y) + toWindow);
                        // Adds 1 or 0, since the comparison is evaluated before the +=. The
                        // distance is summed over the three channels: 10 off in each gives 30 and
                        // counts, 15 off in each gives 45 and does not. This lets slightly blended
                        // edges through.
                        hits += std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
                                    std::abs(c.blue() - ink.blue()) < 40;
                    }
                }
                EXPECT_GT(hits, 12) << name.toStdString();
                if (section == ConversationSection::dms) {
                    // Ann's avatar takes its colour from her user id, as in the timeline, not
                    // from her name (which would give another colour).
                    const QColor avatar = QColor::fromRgba(InitialsAvatar::colorFor(QStringLiteral("ann")));
                    // If the id and the name happened to give the same colour, the count below
                    // could not tell which one was used.
                    ASSERT_NE(avatar, QColor::fromRgba(InitialsAvatar::colorFor(QStringLiteral("Ann Lee"))));
                    int tinted = 0;
                    // Stays within the first 81 columns of the row, where the avatar stands. The
                    // colour has to match exactly here, as the avatar's fill is a flat area and
                    // more than 100 such pixels are easily reached.
                    for (int x = markedRect.left(); x <= markedRect.left() + 80; ++x) {
                        for (int y = markedRect.top(); y <= markedRect.bottom(); ++y) {
                            tinted += shot.pixelColor(QPoint(x, y) + toWindow) == avatar;
                        }
                    }
                    EXPECT_GT(tinted, 100) << name.toStdString();
                }
                // A repaint reuses the cached layouts.
                const int layouts = view->rowDelegate()->layouts();
                // repaint() paints before it returns, so the counter compared next already
                // includes this second painting.
                view->viewport()->repaint();
                EXPECT_EQ(view->rowDelegate()->layouts(), layouts);
            }
        }
    }
}

// Reads the row models directly instead of pixels. Both panes share one container, so the later
// changes to the database reach them through the same controller.
TEST_F(Gallery, RowsShowBadgesPinsMutedAndPreviews) {
    auto c = container(false);
    QWidget window;
    L10nScope::install(&window, {});
    auto *channels = new ConversationListPane(*c, ConversationSection::channels, std::nullopt, false, {}, &window);
    auto *dms = new ConversationListPane(*c, ConversationSection::dms, std::nullopt, false, {}, &window);
    // Previews come from a stream of their own and can arrive after the rows, so a row being there
    // is not enough to wait for.
    ASSERT_TRUE(vantery::test::processUntil([&] {
        return channels->view()->rowOfKey("row-c-general") && dms->view()->rowOfKey("row-d-bob") &&
               dms->view()->rowOfKey("row-d-bob")->preview;
    }));
    const ListRow *general = channels->view()->rowOfKey("row-c-general");
    ASSERT_TRUE(general->badge);
    // The number is the unread count, 3, while the single mention only adds the "@". Showing the
    // mention count would give "@1".
    EXPECT_EQ(general->badge->text, "@3");
    const ListRow *random = channels->view()->rowOfKey("row-c-random");
    // #random has two unread messages but is muted, which leaves it without a badge.
    EXPECT_FALSE(random->badge);
    // Names others chose are isolated (the reader gets them without the isolates).
    EXPECT_EQ(random->titleSpoken, QStringLiteral("# \u2068random\u2069, muted"));
    EXPECT_EQ(channels->view()->rowOfKey("row-c-support")->preview, "Draft");
    // Counts c-open and c-lunch, which have no state row for "me".
    EXPECT_EQ(channels->view()->rowOfKey("browse-channels")->title, "Browse channels (2)");
    EXPECT_EQ(channels->view()->rowOfKey("archived-channels")->title, "Archived (1)");
    // Pins follow their rank, so the muted #releases keeps its place there. Among the rest,
    // #general comes before #support although #support has the newer message, so names decide and
    // not times. #random is muted and goes last, even though its name sorts before "support".
    QStringList order;
    for (int i = 0; i < channels->view()->listModel()->rowCount(); ++i) {
        order << channels->view()->listModel()->rowAt(i)->key;
    }
    EXPECT_EQ(order, (QStringList{"threads-row", "pinned-channels", "row-c-design", "row-c-releases", "channels-header",
                                  "row-c-general", "row-c-support", "row-c-random", "archived-channels",
                                  "browse-channels"}));
    // One's own message is marked "You:", and a group names the sender. In a one-to-one DM the
    // other person's message needs no name, as the title already gives it.
    EXPECT_EQ(dms->view()->rowOfKey("row-d-bob")->preview, "You: thanks!");
    EXPECT_EQ(dms->view()->rowOfKey("row-d-group")->preview, "Bob: Shipping it today");
    EXPECT_EQ(dms->view()->rowOfKey("row-d-ann")->preview, "See you at the review");
    EXPECT_EQ(dms->view()->rowOfKey("row-d-group")->title,
              QStringLiteral("\u2068Ann Lee\u2069 and \u2068Bob Stone\u2069"));
    // Presence on one-to-one DMs only; the meeting marker where a meeting is live.
    ASSERT_TRUE(dms->view()->rowOfKey("row-d-ann")->presence);
    EXPECT_EQ(dms->view()->rowOfKey("row-d-ann")->presence->look, DotLook::active);
    ASSERT_TRUE(dms->view()->rowOfKey("row-d-bob")->presence);
    EXPECT_EQ(dms->view()->rowOfKey("row-d-bob")->presence->look, DotLook::inCall);
    // A group has several people and so no single presence to show.
    EXPECT_FALSE(dms->view()->rowOfKey("row-d-group")->presence);
    ASSERT_TRUE(vantery::test::processUntil([&] { return channels->view()->rowOfKey("row-c-design")->meetingCount.has_value(); }));
    // The number of names in the "joined" list of the seeded meeting message.
    EXPECT_EQ(channels->view()->rowOfKey("row-c-design")->meetingCount, 3);
    EXPECT_EQ(channels->view()->rowOfKey("row-c-design")->meetingSpoken, "Meeting in progress, 3 people");
    EXPECT_FALSE(channels->view()->rowOfKey("row-c-general")->meetingCount);
    // Nothing changed: the same rows, no reset.
    const int resets = channels->view()->listModel()->resets();
    // Touches each conversation but changes nothing that a row shows. The watchers fire, and
    // draining the events gives a needless reset the time to happen before the counter is
    // compared.
    exec("UPDATE conversations SET updated_at = 9");
    vantery::test::drainEvents();
    EXPECT_EQ(channels->view()->listModel()->resets(), resets);
    // One conversation changes: its row alone is built again and repainted in place.
    const int updates = channels->view()->listModel()->updates();
    exec("UPDATE conversation_state SET unread_count = 4 WHERE conversation_id = 'c-general'");
    ASSERT_TRUE(vantery::test::processUntil(
        [&] { return channels->view()->rowOfKey("row-c-general")->badge->text == QStringLiteral("@4"); }));
    EXPECT_EQ(channels->view()->listModel()->resets(), resets);
    // Exactly one more update: rebuilding the other rows as well would raise the counter further,
    // and a full reload would show in the resets.
    EXPECT_EQ(channels->view()->listModel()->updates(), updates + 1);
}

// A large organisation's first load: the empty panes show a ring under their headers (no "No
// direct messages" note yet) until rows come; the ring goes once rows or the end of the load come.
TEST_F(Gallery, AnEmptyListWaitingForTheFirstLoadShowsARing) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    // SetUp has already seeded the database, so it is emptied again. The conversations go last, so
    // at no step does a remaining row point to one that is already gone.
    exec("DELETE FROM messages");
    exec("DELETE FROM conversation_members");
    exec("DELETE FROM conversation_state");
    exec("DELETE FROM thread_state");
    exec("DELETE FROM conversations");
    for (const bool dark : {false, true}) {
        auto c = container(false);
        QWidget window;
        L10nScope::install(&window, {});
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.setAutoFillBackground(true);
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        auto *channels = new ConversationListPane(*c, ConversationSection::channels, std::nullopt, false, {}, &window);
        auto *dms = new ConversationListPane(*c, ConversationSection::dms, std::nullopt, false, {}, &window);
        row->addWidget(channels);
        row->addWidget(dms);
        window.resize(720, 480);
        window.show();
        // Waits for the header as well as the ring, since the checks below compare the ring's
        // place with the headers.
        ASSERT_TRUE(vantery::test::processUntil([&] {
            return channels->view()->isLoading() && dms->view()->isLoading() &&
                   dms->view()->rowOfKey("dms-header") != nullptr;
        }));
        // Nothing has been loaded yet, so it would be too early to say that there are no messages.
        EXPECT_EQ(dms->view()->rowOfKey("no-dms"), nullptr);
        auto *ring = channels->view()->findChild<QWidget *>(QStringLiteral("conversation-list-loading"));
        ASSERT_NE(ring, nullptr);
        EXPECT_TRUE(ring->isVisible());
        // Under the headers, not over them.
        EXPECT_GE(ring->geometry().top(), channels->view()->rectOfKey("channels-header").bottom());
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.grab().save(dir + (dark ? QStringLiteral("/conversations_loading_dark.png")
                                                   : QStringLiteral("/conversations_loading_light.png"))));
    }
    // The second half needs no image, so these panes are never shown: the loading state follows
    // the data and not the painting.
    auto c = container(false);
    QWidget scope;
    L10nScope::install(&scope, {});
    auto *channels = new ConversationListPane(*c, ConversationSection::channels, std::nullopt, false, {}, &scope);
    auto *dms = new ConversationListPane(*c, ConversationSection::dms, std::nullopt, false, {}, &scope);
    ASSERT_TRUE(vantery::test::processUntil([&] { return channels->view()->isLoading(); }));
    channel("c-first", "first");
    ASSERT_TRUE(vantery::test::processUntil([&] { return channels->view()->rowOfKey("row-c-first") != nullptr; }));
    EXPECT_FALSE(channels->view()->isLoading());
    // One channel ends the wait for the channels pane alone. The DM pane still cannot know whether
    // it is empty or just not loaded.
    EXPECT_TRUE(dms->view()->isLoading());
    // A stored cursor marks the end of the first load. No DM has come by then, so the ring gives
    // way to the note.
    exec("INSERT INTO sync_state (id, cursor) VALUES (1, '7')");
    ASSERT_TRUE(vantery::test::processUntil([&] { return !dms->view()->isLoading(); }));
    EXPECT_NE(dms->view()->rowOfKey("no-dms"), nullptr);
}

// Compares two windows that differ only in the set of waiting conversations. This finds the marker
// without fixing its colour or shape in the test.
TEST_F(Gallery, ARowWithACardWaitingForAnAnswerShowsTheMarker) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        // #general is unread (marker before its badge); #random is read (marker under its time).
        auto c = container(false, OrgRole::member, {QStringLiteral("c-general"), QStringLiteral("c-random")});
        QWidget window;
        L10nScope::install(&window, {});
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto *channels = new ConversationListPane(*c, ConversationSection::channels, std::nullopt, false, {}, &window);
        column->addWidget(channels);
        window.resize(360, 720);
        window.show();
        ConversationListView *view = channels->view();
        ASSERT_TRUE(vantery::test::processUntil([&] { return view->rowOfKey("row-c-general") != nullptr; }));
        // The flag is checked on the row first, so a failure further down points to the painting
        // and not to the data.
        EXPECT_TRUE(view->rowOfKey("row-c-general")->awaiting);
        EXPECT_TRUE(view->rowOfKey("row-c-random")->awaiting);
        EXPECT_FALSE(view->rowOfKey("row-c-support")->awaiting);
        QCoreApplication::processEvents();
        const QImage shot = window.grab().toImage();
        EXPECT_TRUE(shot.save(dir + (dark ? QStringLiteral("/conversations_awaiting_dark.png")
                                          : QStringLiteral("/conversations_awaiting_light.png"))));
        // The marked rows' ends differ from the same rows unmarked; other rows do not.
        auto plain = container(false);
        // The same size, theme and database as the first window. Any other difference would change
        // pixels outside the marker and break the comparison.
        QWidget other;
        L10nScope::install(&other, {});
        AppTheme::applyTo(&other, dark ? AppTheme::dark() : AppTheme::light());
        other.setAutoFillBackground(true);
        auto *otherColumn = new QVBoxLayout(&other);
        otherColumn->setContentsMargins(0, 0, 0, 0);
        auto *unmarked =
            new ConversationListPane(*plain, ConversationSection::channels, std::nullopt, false, {}, &other);
        otherColumn->addWidget(unmarked);
        other.resize(360, 720);
        other.show();
        ASSERT_TRUE(
            vantery::test::processUntil([&] { return unmarked->view()->rowOfKey("row-c-general") != nullptr; }));
        QCoreApplication::processEvents();
        const QImage without = other.grab().toImage();
        // Counts the pixels that differ within the last 80 columns of a row, where its time, badge
        // and marker stand. The rectangle comes from the first window and is used for both images,
        // which works because the marker does not change the rows' heights.
        auto differs = [&](const QString &key) {
            const QRect row = view->rectOfKey(key).translated(view->viewport()->mapTo(&window, QPoint(0, 0)));
            int changed = 0;
            for (int x = row.right() - 80; x < row.right(); ++x) {
                for (int y = row.top(); y < row.bottom(); ++y) changed += shot.pixel(x, y) != without.pixel(x, y);
            }
            return changed;
        };
        EXPECT_GT(differs(QStringLiteral("row-c-general")), 10);
        EXPECT_GT(differs(QStringLiteral("row-c-random")), 10);
        // The control: an unmarked row has to be identical in both images. Without it, the two
        // counts above could come from any difference between the windows.
        EXPECT_EQ(differs(QStringLiteral("row-c-support")), 0);
    }
}

// The headers are read right after the panes are built, with no wait, so their controls have to be
// correct before any conversation has been loaded.
TEST_F(Gallery, GuestsAndOfflineControls) {
    auto offline = container(true);
    QWidget window;
    L10nScope::install(&window, {});
    auto *channels = new ConversationListPane(*offline, ConversationSection::channels, std::nullopt, false, {}, &window);
    auto *dms = new ConversationListPane(*offline, ConversationSection::dms, std::nullopt, false, {}, &window);
    const ListRow *add = channels->view()->rowOfKey("channels-header");
    ASSERT_TRUE(add);
    // Offline, the control stays in the header but is disabled, and its tooltip gives the reason.
    EXPECT_FALSE(add->addEnabled);
    EXPECT_EQ(add->addTooltip, "Needs a connection");
    EXPECT_FALSE(dms->view()->rowOfKey("dms-header")->addEnabled);
    auto guest = container(false, OrgRole::guest);
    auto *guestChannels = new ConversationListPane(*guest, ConversationSection::channels, std::nullopt, false, {}, &window);
    auto *guestDms = new ConversationListPane(*guest, ConversationSection::dms, std::nullopt, false, {}, &window);
    // An empty key means that the header has no add control at all, unlike the disabled one above.
    // Guests get none for channels but can still start a DM.
    EXPECT_TRUE(guestChannels->view()->rowOfKey("channels-header")->addKey.isEmpty());
    EXPECT_FALSE(guestChannels->view()->rowOfKey("browse-channels"));
    EXPECT_EQ(guestDms->view()->rowOfKey("dms-header")->addKey, "new-dm");
    EXPECT_TRUE(guestDms->view()->rowOfKey("dms-header")->addEnabled);
}

TEST_F(Gallery, RowMenuMovesPinsAndAnnounces) {
    // With the seeded a and b this makes four pins in the order design, releases, general,
    // support. The second one can then move down without reaching the end.
    exec("UPDATE conversation_state SET pin_rank = 'c' WHERE conversation_id = 'c-general'");
    exec("UPDATE conversation_state SET pin_rank = 'd' WHERE conversation_id = 'c-support'");
    auto c = container(false);
    QWidget window;
    L10nScope::install(&window, {});
    // The app always runs under a theme; the menu's rows take their size from its sheet.
    AppTheme::applyTo(&window, AppTheme::light());
    auto *pane = new ConversationListPane(*c, ConversationSection::channels, std::nullopt, false, {}, &window);
    ASSERT_TRUE(vantery::test::processUntil([&] { return pane->view()->rowOfKey("row-c-support") &&
                                                         pane->view()->rowOfKey("row-c-support")->pin; }));
    // A copy and not a pointer, so it stays usable while events run and the list may change.
    const ListRow first = *pane->view()->rowOfKey("row-c-design");
    pane->openRowMenu(first, QPoint(10, 10));
    auto *menu = pane->findChild<QMenu *>("row-menu");
    ASSERT_TRUE(menu);
    QStringList items;
    for (QAction *a : menu->actions()) items << a->objectName();
    // The first pin has nothing above it, so no upward move is offered; "unpin" is there because
    // the row is pinned.
    EXPECT_EQ(items, (QStringList{"row-action-unpin", "row-action-moveDown", "row-action-mute"}));
    // Each item carries its icon and is 48 pixels high.
    ASSERT_TRUE(vantery::test::processUntil([&] { return menu->isVisible(); }));
    for (QAction *a : menu->actions()) {
        EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();
        EXPECT_GE(menu->actionGeometry(a).height(), 48) << a->objectName().toStdString();
    }
    QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/gallery"));
    EXPECT_TRUE(menu->grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/gallery/row_menu.png")));
    // Closed and drained before the next menu opens. Both have the same object name, so the search
    // below could otherwise return the first one.
    menu->close();
    vantery::test::drainEvents();
    // "Move down" on the second of four pins.
    const ListRow second = *pane->view()->rowOfKey("row-c-releases");
    pane->openRowMenu(second, QPoint(10, 10));
    menu = pane->findChild<QMenu *>("row-menu");
    ASSERT_TRUE(menu);
    QAction *down = menu->findChild<QAction *>("row-action-moveDown");
    ASSERT_TRUE(down);
    // Triggers the action directly, so the test does not depend on where the menu stands on the
    // screen.
    down->trigger();
    ASSERT_TRUE(vantery::test::processUntil([&] { return !pane->lastAnnouncement().isEmpty(); }));
    // Positions are announced counting from 1: the second pin of four becomes the third.
    EXPECT_EQ(pane->lastAnnouncement(), "Moved to position 3 of 4");
    // Waited for separately from the announcement, because the list changes only when the new rank
    // comes back from the database. The order is then design, general, releases, support.
    ASSERT_TRUE(vantery::test::processUntil([&] {
        const int releases = pane->view()->listModel()->indexOfKey("row-c-releases");
        return releases == pane->view()->listModel()->indexOfKey("row-c-general") + 1;
    }));
}

TEST_F(Gallery, DraggingAPinByItsGripMovesIt) {
    auto c = container(false);
    QWidget window;
    L10nScope::install(&window, {});
    window.resize(400, 700);
    auto *column = new QVBoxLayout(&window);
    auto *pane = new ConversationListPane(*c, ConversationSection::channels, std::nullopt, false, {}, &window);
    column->addWidget(pane);
    window.show();
    ConversationListView *view = pane->view();
    // Waits for the second pin, as the geometry below needs both of them laid out.
    ASSERT_TRUE(vantery::test::processUntil([&] { return view->rowOfKey("row-c-releases"); }));
    const ListRow design = *view->rowOfKey("row-c-design");
    EXPECT_EQ(design.gripTooltip, "Drag to reorder");
    // Below the last pin is the end of the pinned group.
    const QRect last = view->rectOfKey("row-c-releases");
    // The target is the place the pin will have after the move. With two pins the end is therefore
    // 1 and not 2, because the dragged row no longer counts at its old place.
    EXPECT_EQ(view->pinTargetAt("row-c-design", last.bottom() + 2), 1);
    EXPECT_EQ(view->pinTargetAt("row-c-design", view->rectOfKey("row-c-design").top()), 0);
    pane->dropPin(design, 0);  // its own place: nothing
    vantery::test::drainEvents();
    // A drop on the pin's own place must stay silent; otherwise a reader would hear about a move
    // that never happened.
    EXPECT_TRUE(pane->lastAnnouncement().isEmpty());
    // Calls the drop directly, with the kind of index that pinTargetAt() gives, instead of playing
    // the mouse through a drag.
    pane->dropPin(design, 1);
    ASSERT_TRUE(vantery::test::processUntil([&] {
        return view->listModel()->indexOfKey("row-c-design") > view->listModel()->indexOfKey("row-c-releases");
    }));
    // Index 1 is spoken as position 2.
    EXPECT_EQ(pane->lastAnnouncement(), "Moved to position 2 of 2");
}

}  // namespace
}  // namespace vantery::conversations

namespace vantery::conversations {
namespace {

// The channels pane filling `window`, shown in the light theme.
ConversationListPane *shownChannels(ProviderContainer &c, QWidget &window, QSize size) {
    L10nScope::install(&window, {});
    AppTheme::applyTo(&window, AppTheme::light());
    window.setAutoFillBackground(true);
    window.resize(size);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    // The window owns the pane, so the returned pointer is valid only as long as the window. The
    // container has to outlive both, which is why the callers declare it first.
    auto *pane = new ConversationListPane(c, ConversationSection::channels, std::nullopt, false, {}, &window);
    column->addWidget(pane);
    // The window has to be visible, because the callers need painted buttons, keyboard focus and
    // rectangles on the screen.
    window.show();
    return pane;
}

// A header reads as a heading holding its painted buttons, named as their tooltips: the pinned
// header's reorder opens the reorder screen, the sort shows its menu at the button, and offline
// "add" stays, unavailable, named by why.
TEST_F(Gallery, AHeadersButtonsAreButtonsInsideItsHeadingForAReader) {
    exec("UPDATE conversation_state SET pin_rank = 'c' WHERE conversation_id = 'c-general'");
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        auto c = container(offline);
        QWidget window;
        ConversationListView *list = shownChannels(*c, window, {600, 560})->view();
        // The wait sits inside the lambda so that the index can be const. EXPECT is used because
        // ASSERT returns without a value, which a lambda returning int does not allow.
        const int pinned = [&] {
            EXPECT_TRUE(vantery::test::processUntil([&] { return list->rowOfKey("pinned-channels"); }));
            return list->listModel()->indexOfKey("pinned-channels");
        }();
        const int channels = list->listModel()->indexOfKey("channels-header");
        // The rows can be there before their buttons are, so this waits for both headings'
        // buttons: at least one for the pins, and exactly two, sort and add, for the channels.
        ASSERT_TRUE(vantery::test::processUntil([&] {
            return !list->buttonsOf(pinned).isEmpty() && list->buttonsOf(channels).size() == 2;
        }));
        // The rows as a reader gets them, indexed by their number in the list model. The indices
        // found above therefore fit directly.
        const QList<vantery::test::ReadRow> rows = vantery::test::readRows(list);
        const QString sort = list->rowOfKey("channels-header")->sortTooltip;
        struct Case {
            int row;
            QStringList buttons;
        };
        // Each expected text is the button's name followed by its actions. Offline, the add button
        // still has a name but no action, so nothing follows the colon.
        for (const Case &k : std::vector<Case>{
                 {pinned, {"Reorder pins: Press"}},
                 {channels, {sort + ": ShowMenu", offline ? QStringLiteral("Needs a connection: ")
                                                          : QStringLiteral("Create a channel: Press")}}}) {
            EXPECT_EQ(rows[k.row].node->role(), QAccessible::Heading);
            // A heading has no action of its own; what can be pressed are the buttons inside it.
            EXPECT_TRUE(rows[k.row].actions.isEmpty()) << rows[k.row].actions.join(",").toStdString();
            EXPECT_EQ(vantery::test::buttonsSaid(rows[k.row]), k.buttons);
        }
        EXPECT_EQ(rows[channels].buttons[1].node->state().disabled, offline);
        // The rows under a heading still open their channel by their press.
        const int general = list->listModel()->indexOfKey("row-c-general");
        EXPECT_EQ(rows[general].node->role(), QAccessible::ListItem);
        EXPECT_EQ(rows[general].actions, QStringList{QAccessibleActionInterface::pressAction()});
        // The menu and the reorder screen are opened only in the online pass; the checks that
        // differ by connection are all done by now.
        if (offline) continue;
        QAccessibleInterface *sortButton = rows[channels].buttons[0].node;
        // Puts the pointer in the opposite corner from the button. A menu that opened at the
        // pointer instead of at the button would then fail the distance check.
        QCursor::setPos(window.mapToGlobal(QPoint(5, window.height() - 5)));
        sortButton->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QMenu *menu = nullptr;
        // The menu is looked up again on each try and assigned inside the condition, so `menu` is
        // set once the wait succeeds.
        ASSERT_TRUE(vantery::test::processUntil([&] { return (menu = window.findChild<QMenu *>("sort-channels")) && menu->isVisible(); }));
        EXPECT_LE(std::abs(menu->geometry().top() - sortButton->rect().bottom()), 2);
        menu->close();
        rows[pinned].buttons[0].node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        ASSERT_TRUE(vantery::test::processUntil([&] { return window.findChild<QWidget *>("reorder-pins-screen"); }));
    }
}

// A row's time stands on its name's line at the row's end, never over the name, the channel's
// glyph or the badge under it, and stays inside the row; too narrow for it beside a few letters of
// the name, it is left out.
TEST(ConversationRowGeometry, TheTimeKeepsToItsPlaceBesideTheNameAtEveryWidth) {
    // The delegate works out its boxes from a row, a width and a font alone, so this test needs
    // neither a view nor a database.
    ConversationRowDelegate delegate;
    const QFont font;
    struct Case {
        const char *what;
        bool dm = false, badge = false, preview = false, awaiting = false, muted = false;
    };
    // Each case changes what competes with the time for room: a badge, a draft line, a waiting
    // marker, a muted name or a DM's avatar.
    const std::vector<Case> cases{{"time only"},
                                  {"time and badge", false, true},
                                  {"a draft, time and badge", false, true, true},
                                  {"time and a waiting card", false, false, false, true},
                                  {"muted, time and badge", false, true, false, false, true},
                                  {"a direct message with a badge", true, true}};
    for (const Case &c : cases) {
        ListRow row;
        row.kind = ListRow::Kind::conversation;
        row.key = QStringLiteral("row-") + QString::fromLatin1(c.what);
        row.title = QStringLiteral("general-and-a-long-channel-name");
        row.summary = test::summary(QStringLiteral("c1"), row.title, std::nullopt,
                                    c.muted ? NotifyLevel::none : NotifyLevel::all,
                                    c.dm ? ConversationKind::dm : ConversationKind::channel);
        row.summary->unreadCount = c.badge ? 3 : 0;
        row.time = QStringLiteral("10:16\u202FAM");
        if (c.badge) row.badge = RowBadge{RowBadge::Kind::unread, QStringLiteral("3"), QStringLiteral("3 unread messages")};
        if (c.preview) row.preview = QStringLiteral("Draft");
        row.awaiting = c.awaiting;
        const int h = ConversationRowDelegate::heightOf(row);
        // From 200 up the time must be there, and at 100 it must be gone. At 150 and 120 either is
        // accepted, as long as a time that is shown overlaps nothing.
        for (const int width : {600, 280, 200, 150, 120, 100}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(width));
            const ConversationRowDelegate::Boxes b = delegate.boxesOf(row, width, font);
            const QRect inRow(0, 0, width, h);
            if (width >= 200) {
                EXPECT_FALSE(b.time.isNull()) << "the time left out with room for it";
            }
            if (width <= 100) {
                EXPECT_TRUE(b.time.isNull()) << "the time drawn with no room for it";
            }
            for (const QRect &r : {b.time, b.badge, b.awaiting}) {
                // A null box means that the part is not drawn. It is skipped because contains() is
                // false for a null rectangle.
                if (!r.isNull()) {
                    EXPECT_TRUE(inRow.contains(r)) << "out of the row";
                }
            }
            if (b.time.isNull()) continue;
            // The title box starts at the row's text, so 24 pixels are kept for a channel's glyph
            // and the first letters of the name.
            EXPECT_GE(b.time.left(), b.title.left() + 24) << "over the glyph or the name's first letters";
            EXPECT_FALSE(b.time.intersects(b.title)) << "over the name";
            // Also holds for a row without a badge, since a null rectangle intersects nothing.
            EXPECT_FALSE(b.time.intersects(b.badge)) << "over the badge";
            EXPECT_FALSE(b.time.intersects(b.awaiting)) << "over the waiting marker";
            // Of the cases above only "time only" gets here; the others have something at the
            // row's end that can move the time or the name off a shared line.
            if (!c.dm && !c.badge && !c.awaiting) {
                EXPECT_LE(std::abs(b.time.center().y() - b.title.center().y()), 1) << "off the name's line";
            }
        }
    }
}

// Whether the keyboard's ring is drawn on the top edge of `rect` in the list's viewport.
bool ringAround(ConversationListView *list, const QRect &rect) {
    // Looks at a single line of pixels, one below the top edge, leaving out 8 at each end for the
    // rounded corners. For a button 40 wide that is 23 pixels, and more than 12 must be near the
    // primary colour. A rectangle of 17 pixels or less gives it nothing to look at.
    const QImage shot = list->viewport()->grab().toImage();
    const QColor primary = AppTheme::resolve(list)->color(ColorRole::primary);
    int hits = 0;
    for (int x = rect.left() + 8; x < rect.right() - 8; ++x) {
        const QColor c = shot.pixelColor(x, rect.top() + 1);
        hits += std::abs(c.red() - primary.red()) + std::abs(c.green() - primary.green()) +
                        std::abs(c.blue() - primary.blue()) < 90;
    }
    return hits > (rect.width() - 16) / 2;
}

// Tab goes through the headings' buttons as drawn (the pins' "Reorder pins", then the CHANNELS
// heading's Sort and "Create a channel"), the open
// channel's row in its place after them, and on out of the list; each is the one node a reader
// hears focused and wears the ring; Return and Space press the button Tab is on (the sort menu
// opens at it, and the focus comes back to it), and Down goes on to the rows. Offline, Tab passes
// the greyed "Create a channel".
TEST_F(Gallery, TabReachesTheHeadingsButtonsAndReturnAndSpacePressThem) {
    installFocusRings();  // the keys tell the rings to show, as in the app
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        auto c = container(offline);
        QWidget window;
        ConversationListPane *pane = shownChannels(*c, window, {600, 560});
        ConversationListView *list = pane->view();
        // Gives Tab a place to go after the list. Without another widget that takes focus, leaving
        // the list could not be seen.
        auto *after = new QPushButton(QStringLiteral("after"), &window);
        window.layout()->addWidget(after);
        // Focus and key events need an active window, and a test run cannot count on the desktop
        // to activate it.
        QApplication::setActiveWindow(&window);
        int channels = -1;
        ASSERT_TRUE(vantery::test::processUntil([&] {
            // Looked up on each try, since the heading's index can change while rows are still
            // arriving.
            channels = list->listModel()->indexOfKey("channels-header");
            return list->rowOfKey("row-c-general") && list->buttonsOf(channels).size() == 2;
        }));
        const int general = list->listModel()->indexOfKey("row-c-general");
        // Makes #general the current row and then moves the focus out, so the walks below start
        // from outside with a known row as the list's own stop.
        list->setFocus(Qt::OtherFocusReason);
        list->setCurrentIndex(list->listModel()->index(general));
        after->setFocus(Qt::OtherFocusReason);
        QList<vantery::test::ReadRow> rows = vantery::test::readRows(list);
        // Where the keyboard is: a button of the heading ("sort", "add"), a row's key, or "out".
        const auto where = [&]() -> QString {
            if (!list->hasFocus()) return QStringLiteral("out");
            const auto [row, b] = list->focusedButton();
            // Read again on each call: the focused state changes with each key, and the earlier
            // snapshot may no longer fit.
            rows = vantery::test::readRows(list);
            QStringList heard;
            for (const vantery::test::ReadRow &r : rows) {
                if (r.node->state().focused) heard << r.name;
                for (const vantery::test::ReadButton &button : r.buttons)
                    if (button.node->state().focused) heard << button.name;
            }
            // Looks at rows and buttons together, so a heading that reported focus along with its
            // button would be caught as a second one.
            EXPECT_EQ(heard.size(), 1) << heard.join(u',').toStdString();
            // A negative row means that no button has the focus; the list's current row has it
            // then.
            if (row < 0) return list->listModel()->rowAt(list->currentIndex().row())->key;
            const QRect rect = list->partRectOf(row, list->buttonsOf(row)[b]);
            EXPECT_TRUE(ringAround(list, rect)) << "no ring around the focused button";
            EXPECT_EQ(heard, QStringList{rows[row].buttons[b].name});
            const RowPart part = list->buttonsOf(row)[b];
            return part == RowPart::sort ? QStringLiteral("sort") : part == RowPart::add ? QStringLiteral("add") : QStringLiteral("reorder");
        };
        // Where Tab takes the keyboard from here until it leaves the list.
        const auto walk = [&] {
            QStringList passed{where()};
            // At most eight steps, so a list that held on to the focus would end in a wrong
            // sequence and not in an endless loop.
            for (int i = 0; i < 8 && passed.last() != QStringLiteral("out"); ++i) {
                // The key goes to whichever widget has the focus now, so the walk goes on
                // correctly once the focus has left the list.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                passed << where();
            }
            return passed;
        };
        QTest::keyClick(after, Qt::Key_Backtab);  // round into the list from after it
        QStringList passed = walk();
        // From after the list Backtab lands on its last stop, the open channel's row.
        EXPECT_EQ(passed, (QStringList{"row-c-general", "out"})) << passed.join(u' ').toStdString();
        // Focus given by Tab enters at the first stop, unlike the Backtab above, which entered at
        // the last. The whole order can therefore be read in one walk.
        list->setFocus(Qt::TabFocusReason);
        passed = walk();
        // The pinned heading's "Reorder pins" comes first, as it is drawn above.
        EXPECT_EQ(passed, offline ? QStringList({"reorder", "sort", "row-c-general", "out"})
                                  : QStringList({"reorder", "sort", "add", "row-c-general", "out"}))
            << passed.join(u' ').toStdString();

        QList<RowPart> pressed;
        // Connected only after the walks, so the list holds nothing but the presses made below.
        QObject::connect(list, &ConversationListView::partClicked, list,
                         [&](ListRow, RowPart part, QPoint) { pressed << part; });
        list->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(where(), QStringLiteral("reorder"));
        QTest::keyClick(list, Qt::Key_Tab);
        ASSERT_EQ(where(), QStringLiteral("sort"));
        // Offline the add button is no stop, so its part is skipped and both passes go on from
        // Sort.
        if (!offline) {
            QTest::keyClick(list, Qt::Key_Tab);
            ASSERT_EQ(where(), QStringLiteral("add"));
            QTest::keyClick(list, Qt::Key_Space);
            QTest::keyClick(list, Qt::Key_Return);
            // One entry for Space and one for Return; moving on to the button must not press it.
            EXPECT_EQ(pressed, (QList<RowPart>{RowPart::add, RowPart::add}));
            // Back to Sort, where the offline pass already is, so that the steps below work for
            // both.
            QTest::keyClick(list, Qt::Key_Backtab);
        }
        // Return on Sort opens its menu at the button; closed, the keyboard is back on Sort.
        QTest::keyClick(list, Qt::Key_Return);
        QMenu *menu = nullptr;
        ASSERT_TRUE(vantery::test::processUntil([&] { return (menu = window.findChild<QMenu *>("sort-channels")) && menu->isVisible(); }));
        // The button's rectangle is in viewport coordinates and the menu's is global, so the
        // button's corner is mapped before the two are compared.
        EXPECT_LE(std::abs(menu->geometry().top() - list->viewport()->mapToGlobal(list->partRectOf(channels, RowPart::sort).bottomLeft()).y()), 2);
        menu->close();
        // The menu was a window of its own. Activating the list's window again lets the focus
        // return, which the next wait then sees.
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(vantery::test::processUntil([&] { return list->hasFocus(); }));
        EXPECT_EQ(where(), QStringLiteral("sort"));
        // Down goes on from the heading to its first row.
        QTest::keyClick(list, Qt::Key_Down);
        // -1 says that the keyboard is on a row again and on no heading button. That row is the
        // one directly under the channels heading.
        EXPECT_EQ(list->focusedButton().first, -1);
        EXPECT_EQ(list->currentIndex().row(), channels + 1);
    }
}

TEST_F(Gallery, TheReorderScreenOpensFromThePinnedHeaderAndMovesPins) {
    // Makes a third pin after design and releases, so that a move down and a drop at the end lead
    // to different places.
    exec("UPDATE conversation_state SET pin_rank = 'c' WHERE conversation_id = 'c-general'");
    auto c = container(false);
    QWidget window;
    ConversationListPane *pane = shownChannels(*c, window, {600, 720});
    ConversationListView *list = pane->view();
    // Waits for the pin itself and not just the row, because the reorder screen lists the pins.
    ASSERT_TRUE(vantery::test::processUntil([&] { return list->rowOfKey("row-c-general") && list->rowOfKey("row-c-general")->pin; }));
    // The pinned header carries the control; pressing it opens the screen over the window.
    const ListRow *pinnedHeader = list->rowOfKey("pinned-channels");
    ASSERT_TRUE(pinnedHeader);
    EXPECT_EQ(pinnedHeader->reorderKey, "reorder-pins");
    EXPECT_EQ(pinnedHeader->reorderTooltip, "Reorder pins");
    // Once the header is laid out and painted, its control has a place.
    QPoint spot;
    ASSERT_TRUE(vantery::test::processUntil([&] {
        const QRect headerRect = list->rectOfKey("pinned-channels");
        const ListRow *row = list->rowOfKey("pinned-channels");
        // Walks from the right end of the header to the left, one pixel at a time, until the
        // delegate reports the reorder control. The test thus finds it without knowing its size or
        // margin; while the header is not laid out yet, the next round tries again.
        for (int x = headerRect.right(); row && x > headerRect.left() && spot.isNull(); --x) {
            const QPoint at(x, headerRect.center().y() + 4);
            if (list->rowDelegate()->partAt(*row, headerRect, at) == RowPart::reorder) spot = at;
        }
        return !spot.isNull();
    }));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, spot);
    // Looked up without a wait: the click opens the screen before it returns.
    auto *screen = window.findChild<ReorderPinsScreen *>("reorder-pins-screen");
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->geometry(), window.rect());
    ConversationListView *pins = screen->view();
    // Three rows and no more: the screen shows the pins without headers or other channels.
    ASSERT_TRUE(vantery::test::processUntil([&] { return pins->listModel()->rowCount() == 3; }));
    QStringList keys;
    for (int i = 0; i < pins->listModel()->rowCount(); ++i) keys << pins->listModel()->rowAt(i)->key;
    EXPECT_EQ(keys, (QStringList{"row-c-design", "row-c-releases", "row-c-general"}));
    QCoreApplication::processEvents();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    const QImage shot = window.grab().toImage();
    EXPECT_TRUE(shot.save(dir + "/conversations_reorder_pins_light_600.png"));
    // Grips show without hovering: ink at the leading edge of the first row.
    const QRect first = pins->rectOfKey("row-c-design").translated(pins->viewport()->mapTo(&window, QPoint(0, 0)));
    const QRgb background = shot.pixel(first.right() - 2, first.bottom() - 1);
    int grip = 0;
    // Looks only at the first 14 columns, where the grip stands, so the name further right cannot
    // make the count pass.
    for (int x = first.left(); x < first.left() + 14; ++x) {
        for (int y = first.top(); y < first.bottom(); ++y) grip += shot.pixel(x, y) != background;
    }
    EXPECT_GT(grip, 6);

    // The menu offers only moves; "Move down" on the first of three announces its new place.
    screen->openRowMenu(*pins->rowOfKey("row-c-design"), QPoint(10, 10));
    auto *menu = screen->findChild<QMenu *>("row-menu");
    ASSERT_TRUE(menu);
    QStringList items;
    for (QAction *a : menu->actions()) items << a->objectName();
    // The first pin can only go down. Unpin and mute, which the pane's own menu offers for the
    // same row, are left out here.
    EXPECT_EQ(items, (QStringList{"row-action-moveDown"}));
    menu->findChild<QAction *>("row-action-moveDown")->trigger();
    ASSERT_TRUE(vantery::test::processUntil([&] { return !screen->lastAnnouncement().isEmpty(); }));
    EXPECT_EQ(screen->lastAnnouncement(), "Moved to position 2 of 3");
    // A drag to the end, then the list follows the store.
    ASSERT_TRUE(vantery::test::processUntil([&] { return pins->listModel()->rowAt(0)->key == "row-c-releases"; }));
    // The move has made the order releases, design, general. Dropping the first at index 2 puts it
    // last: design, general, releases.
    screen->dropPin(*pins->rowOfKey("row-c-releases"), 2);
    ASSERT_TRUE(vantery::test::processUntil([&] { return pins->listModel()->rowAt(2)->key == "row-c-releases"; }));
    // The pane underneath follows the same store, so the new order shows there too and not only on
    // the screen above it.
    EXPECT_EQ(list->listModel()->indexOfKey("row-c-releases"), list->listModel()->indexOfKey("row-c-general") + 1);

    // Escape, like the close control, removes the page.
    QPointer<ReorderPinsScreen> weak(screen);
    QTest::keyClick(pins, Qt::Key_Escape);
    // The pointer turns null when the screen is deleted. This is waited for, since the deletion
    // may come only on a later turn of the event loop.
    ASSERT_TRUE(vantery::test::processUntil([&] { return weak.isNull(); }));
}

}  // namespace
}  // namespace vantery::conversations
