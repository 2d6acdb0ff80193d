// The meeting chat beside a call: the button's unread dot against the seen marker, the side
// panel and the sheet, and the panel's empty state and thread.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/calls/application/meeting_chat.h"
#include "vantery/features/calls/presentation/in_call_view.h"
#include "vantery/features/calls/presentation/meeting_chat_panel.h"
#include "vantery/features/calls/tests/fake_video_call.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::calls {
namespace {

using vantery::test::drainEvents;

// Puts an InCallView with a fake call into a plain host window and overrides the providers the
// chat reads: organisation, user, database and thread view. Tests write rows into the in-memory
// database, create a MeetingChatDock on the view, and then watch the button, the panel and the
// seen marker follow.
class MeetingChatTest : public ::testing::Test {
protected:
    QWidget host;
    std::shared_ptr<local_db::OrgDatabase> db;
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<FakeVideoCall> call = std::make_shared<FakeVideoCall>();
    std::shared_ptr<FakeVideoProvider> provider = std::make_shared<FakeVideoProvider>();
    InCallView *view = nullptr;
    // One "conversation/root" entry for each thread view built, so a test sees both which thread
    // was asked for and how often.
    QStringList threadsBuilt;

    void SetUp() override {
        db = std::make_shared<local_db::OrgDatabase>(test::await(local_db::openMemoryExecutor()), QStringLiteral("org"));
        test::await(db->ensureOpen());
        // The local copy lets the override hold the database by its own shared pointer instead of
        // reaching through the fixture.
        auto database = db;
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org"))),
            currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))),
            local_db::orgDbProvider.overrideWith([database](Ref &, const QString &) { return database; }),
            meetingThreadViewProvider.overrideWithValue(
                [this](ProviderContainer &, const MeetingThreadInputs &in, QWidget *parent) -> QWidget * {
                    threadsBuilt << in.conversationId + QLatin1Char('/') + in.rootId;
                    auto *thread = new QLabel(QStringLiteral("thread of ") + in.rootId, parent);
                    thread->setObjectName(QStringLiteral("fake-thread"));
                    return thread;
                }),
        });
        // The width picks the layout: at 1000 the chat opens as a side panel, at 700 as a sheet.
        host.resize(1000, 700);
        view = new InCallView(QStringLiteral("call-1"), provider, InCallView::Actions{}, std::make_shared<test::FakeTime>(),
                              &host);
        // The host has no layout, so the view must be given its size by hand, here and again after
        // each resize in the tests.
        view->setGeometry(host.rect());
        view->setCall(call);
        host.show();
        drainEvents();
    }
    void TearDown() override {
        // The view goes first and pending events run while the container still exists, because the
        // docks made on the view were handed a reference to that container.
        delete view;
        drainEvents();
        container.reset();
    }

    // Every row lands in the channel "general". A meeting gets a live summary as its body, other
    // kinds plain text; an absent call or parent is stored as NULL. A deleted row takes its
    // creation time as deleted_at. The times are small bare numbers, since these tests depend only
    // on their order.
    void insert(const QString &id, const QString &sender, const QString &kind, std::optional<QString> parent,
                qint64 created, std::optional<QString> callId = {}, bool deleted = false) {
        test::await(db->customStatement(
            QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, call_session_id, "
                           "parent_id, created_at, deleted_at, fetched_at) VALUES (?, 'org', 'general', ?, ?, ?, ?, ?, ?, ?, 1)"),
            {id, sender, kind,
             kind == QLatin1String("meeting") ? QStringLiteral(R"({"v":1,"state":"live"})") : QStringLiteral("hi"),
             callId ? local_db::SqlValue(*callId) : local_db::SqlValue(nullptr),
             parent ? local_db::SqlValue(*parent) : local_db::SqlValue(nullptr), created,
             deleted ? local_db::SqlValue(created) : local_db::SqlValue(nullptr)}));
    }
    // The card "m" belongs to call-1; replies hang on it through their parent and carry no call id
    // themselves.
    void meeting() { insert("m", "ada", "meeting", std::nullopt, 10, QStringLiteral("call-1")); }
    void reply(const QString &id, const QString &sender, qint64 created) { insert(id, sender, "text", QStringLiteral("m"), created); }

    CallControlButton *chatButton() const { return host.findChild<CallControlButton *>(QStringLiteral("call-chat")); }
    // The dot is a child widget that exists only while it is shown, so finding it is the test. A
    // missing button also reads as no dot.
    bool dot() const {
        const auto *b = chatButton();
        return b && b->findChild<QWidget *>(QStringLiteral("call-control-dot"));
    }
    std::shared_ptr<MeetingChatSeen> seen() const { return container->read(meetingChatSeenProvider(QStringLiteral("call-1"))); }
    // The default argument is evaluated where until is called, so the location handed on is the
    // line in the test and not this helper.
    bool until(const std::function<bool()> &done, std::source_location where = std::source_location::current()) {
        return test::processUntil(done, std::chrono::seconds(60), where);
    }
    // A fatal assertion needs a function returning void and ends only that function: after a
    // missing button the failure is recorded and the calling test goes on.
    void click(const QString &key) {
        auto *b = host.findChild<QAbstractButton *>(key);
        ASSERT_TRUE(b) << key.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        drainEvents();
    }
};

// The card and the first reply are stored before the dock exists, so the marker starts at 100 and
// only later replies can raise the dot.
TEST_F(MeetingChatTest, RepliesFromOthersRaiseTheDotUntilThePanelShowsThem) {
    meeting();
    reply("old", "ben", 100);
    auto *dock = new MeetingChatDock(*container, QStringLiteral("call-1"), view);
    // The baseline is the newest reply known when the call came on screen.
    ASSERT_TRUE(until([&] { return seen()->state() == 100; }));
    ASSERT_TRUE(chatButton() && chatButton()->isVisible());
    EXPECT_FALSE(dot());

    // (One's own and deleted replies are left out by the newest-reply query, tested with it.)
    reply("own", "me", 150);
    insert("gone", "ben", "text", QStringLiteral("m"), 160, std::nullopt, true);
    reply("new", "ben", 200);
    ASSERT_TRUE(until([&] { return dot(); }));
    EXPECT_EQ(container->read(meetingChatLatestForCallProvider(QStringLiteral("call-1"))), MeetingChatLatest(200));

    click(QStringLiteral("call-chat"));
    ASSERT_TRUE(dock->panel());
    EXPECT_EQ(view->sidePanel(), dock->panel());
    EXPECT_EQ(dock->panel()->width(), MeetingChatDock::kPanelWidth);
    // Exactly one thread is built, for the card "m" in its channel.
    EXPECT_EQ(threadsBuilt, QStringList{"general/m"});
    QAccessibleInterface *title =
        QAccessible::queryAccessibleInterface(host.findChild<QLabel *>(QStringLiteral("call-chat-title")));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->role(), QAccessible::Heading);
    EXPECT_EQ(title->text(QAccessible::Name), QStringLiteral("Meeting chat"));
    // Showing the thread moves the marker from 100 to 200, the newest reply's time, and with
    // nothing newer left the dot goes. Both follow through events, so they are awaited together.
    ASSERT_TRUE(until([&] { return seen()->state() == 200 && !dot(); }));
    EXPECT_EQ(chatButton()->glyph(), CallGlyph::chatFilled);

    // While the panel is open a new reply is seen at once.
    reply("later", "ben", 300);
    ASSERT_TRUE(until([&] { return seen()->state() == 300; }));
    EXPECT_FALSE(container->read(meetingChatUnreadProvider(QStringLiteral("call-1"))));

    click(QStringLiteral("call-chat-close"));
    drainEvents();
    EXPECT_FALSE(dock->panel());
    EXPECT_EQ(chatButton()->glyph(), CallGlyph::chat);
    // Reopening in the same call keeps the baseline.
    EXPECT_EQ(seen()->state(), 300);
}

// An unset marker and a marker of 0 differ: unset means that no card is known yet and nothing can
// be unread, while 0 means a card without replies, against which the reply at 50 is already new.
TEST_F(MeetingChatTest, SeededBeforeTheCardIsKnownEveryReplyCountsUntilSeen) {
    auto *dock = new MeetingChatDock(*container, QStringLiteral("call-1"), view);
    drainEvents();
    // No meeting message yet: nothing seeds, nothing is unread.
    EXPECT_EQ(seen()->state(), std::nullopt);
    click(QStringLiteral("call-chat"));
    ASSERT_TRUE(dock->panel());
    EXPECT_TRUE(host.findChild<QLabel *>(QStringLiteral("call-chat-empty"))->isVisible());
    EXPECT_TRUE(threadsBuilt.isEmpty());
    // The same button closes the panel again. It has to be closed for the last step, since an open
    // panel would mark the reply as seen at once.
    click(QStringLiteral("call-chat"));
    EXPECT_FALSE(dock->panel());

    meeting();  // the card arrives without replies: the baseline is 0
    ASSERT_TRUE(until([&] { return seen()->state() == 0; }));
    reply("r1", "ben", 50);
    ASSERT_TRUE(until([&] { return dot(); }));
}

TEST_F(MeetingChatTest, ThePanelClosesWhenTheWindowNarrowsAndANarrowWindowUsesTheSheet) {
    meeting();
    auto *dock = new MeetingChatDock(*container, QStringLiteral("call-1"), view);
    click(QStringLiteral("call-chat"));
    ASSERT_TRUE(dock->panel());
    host.resize(700, 700);
    view->setGeometry(host.rect());
    // Below the panel's width limit the dock closes it by itself; the resize is handled through
    // events, hence the wait.
    ASSERT_TRUE(until([&] { return !dock->panel(); }));
    host.resize(1000, 700);
    view->setGeometry(host.rect());
    drainEvents();
    EXPECT_FALSE(dock->panel());  // widening does not reopen it

    host.resize(700, 700);
    view->setGeometry(host.rect());
    drainEvents();
    click(QStringLiteral("call-chat"));
    // In a narrow window panel() stays null although the chat is open; open() covers both the
    // panel and the sheet.
    EXPECT_FALSE(dock->panel());
    QDialog *sheet = nullptr;
    // A dialog is a window of its own, so the sheet is looked for among the top-level widgets, and
    // only a visible one counts.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("call-chat-sheet") && w->isVisible()) sheet = qobject_cast<QDialog *>(w);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(dock->open());
    // The sheet takes 85 percent of the window's height: 595 for a window 700 high.
    EXPECT_EQ(sheet->height(), qRound(host.window()->height() * 0.85));
    ASSERT_TRUE(until([&] { return sheet->findChild<QWidget *>(QStringLiteral("fake-thread")) != nullptr; }));
    QTest::mouseClick(sheet->findChild<QToolButton *>(QStringLiteral("call-chat-close")), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return !dock->open(); }));
}

// Writes two pictures for a person to look at; nothing compares them. Without the variable the
// test is skipped before any row is written.
TEST_F(MeetingChatTest, PicturesOfThePanelBesideTheCall) {
    const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "pictures only with VANTERY_SHOT_DIR";
    meeting();
    auto *dock = new MeetingChatDock(*container, QStringLiteral("call-1"), view);
    click(QStringLiteral("call-chat"));
    ASSERT_TRUE(dock->panel());
    for (const bool dark : {false, true}) {
        AppTheme::applyTo(&host, dark ? AppTheme::dark() : AppTheme::light());
        // The call view is set to dark after the host in both rounds, so only the theme around it
        // changes between the pictures.
        AppTheme::applyTo(view, AppTheme::dark());
        drainEvents();
        host.grab().save(QDir(dir).filePath(dark ? "meeting_chat_dark.png" : "meeting_chat_light.png"));
    }
}

}  // namespace
}  // namespace vantery::calls
