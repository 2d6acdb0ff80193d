#include "vantery/features/conversation/presentation/conversation_view.h"

#include <gtest/gtest.h>

#include <QtGui/QAccessible>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/task_helpers.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/l10n/app_language.h"
#include "vantery/core/focus/user_presence.h"
#include "vantery/core/media/motion_environment.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/covering_view.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/features/channels/presentation/details_blocks.h"
#include "vantery/features/conversation/application/thread_broadcasts.h"
#include "vantery/features/conversation/presentation/inline_thread_reply.h"
#include "vantery/features/conversation/presentation/thread_panel.h"
#include "vantery/features/conversation/tests/screen_test_support.h"
#include "vantery/features/emoji/presentation/emoji_picker.h"
#include "vantery/features/files/data/clipboard_intake.h"
#include "vantery/features/files/presentation/file_intake_widgets.h"
#include "vantery/features/messages/presentation/composer/composer.h"
#include "vantery/features/messages/presentation/composer/composer_text_field.h"
#include "vantery/features/messages/presentation/timeline/message_list.h"
#include "vantery/features/messages/presentation/timeline/message_tile.h"
#include "vantery/features/messages/presentation/timeline/timeline_view.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/features/polls/presentation/poll_sheet.h"
#include "vantery/l10n/app_localizations_lookup.h"
#include "vantery/l10n/l10n_scope.h"

using namespace vantery;
using namespace vantery::screen_test;
using vantery::test::drainEvents;
using vantery::test::processUntil;

namespace {

class Screen : public ::testing::Test {
protected:
    void SetUp() override {
        setAnimationsDisabled(true);
        L10nScope::install(&host, {});
        // The app always runs under a theme; the header's painted controls read it.
        AppTheme::applyTo(&host, AppTheme::light());
    }

    std::unique_ptr<ConversationView> open(const QString &id, double width, std::optional<QString> details = {},
                                           std::optional<QString> message = {}) {
        ConversationViewInputs in;
        in.id = id;
        in.go = d.go;
        in.routeDetails = std::move(details);
        in.message = std::move(message);
        auto view = std::make_unique<ConversationView>(*d.c, in, &host);
        view->setWindowFlag(Qt::Window);
        // A window of its own takes no palette from its parent: give it the host's theme.
        if (ThemePtr theme = AppTheme::of(&host)) AppTheme::applyTo(view.get(), theme);
        view->resize(int(width), 700);
        view->setWidthOverride(width);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        QApplication::setActiveWindow(view.get());
        return view;
    }
    bool loaded(ConversationView &view) {
        return processUntil([&] { return view.composerEnabled(); });
    }
    // The user back in the channel's composer, out of the thread they opened.
    void leaveThread(ConversationView &view) {
        // The thread's composer takes the focus it opens with first.
        ASSERT_TRUE(processUntil([&] { return !view.threadPanel() || !view.threadPanel()->focusPending(); }));
        drainEvents();
        view.composer()->field()->setFocus();
        ASSERT_TRUE(processUntil([&] { return view.composer()->field()->hasFocus(); }));
    }

    // The details' member rows show presence, here with no live feed behind it.
    ScreenDevice d{{orgPresenceProvider.overrideWith(
        [](Ref &, const QString &) { return std::make_shared<OrgPresenceController>(); })}};
    QWidget host;
};

}  // namespace

TEST_F(Screen, SidePanelsFromSevenSixtyPixelsAndPagesBelow) {
    d.channel(kGeneralId, QStringLiteral("general"));
    d.t.rows(QStringLiteral("m"), 3, d.t.d.clock - 10'000'000);
    auto view = open(kGeneralId, 760);
    ASSERT_TRUE(loaded(*view));
    EXPECT_TRUE(view->isWide());

    view->openThread(QStringLiteral("m000"));
    ASSERT_NE(view->threadPanel(), nullptr);
    EXPECT_TRUE(view->threadPanel()->isVisible());
    // Details and thread exclude each other.
    view->openDetails(DetailsSection::pinned);
    EXPECT_EQ(view->openThreadRoot(), std::nullopt);
    EXPECT_EQ(view->openSection(), DetailsSection::pinned);
    ASSERT_NE(view->detailsPanel(), nullptr);
    view->openThread(QStringLiteral("m001"));
    EXPECT_EQ(view->openSection(), std::nullopt);
    EXPECT_EQ(view->openThreadRoot(), QStringLiteral("m001"));

    // One pixel less, the user out of the thread: it stays open but hidden, details open as
    // their own location, and a thread opened now is a page over the whole screen.
    leaveThread(*view);
    view->setWidthOverride(759);
    EXPECT_FALSE(view->isWide());
    EXPECT_FALSE(view->threadPanel() && view->threadPanel()->isVisible());
    EXPECT_EQ(view->threadScreen(), nullptr);
    EXPECT_EQ(view->openThreadRoot(), QStringLiteral("m001"));
    view->openDetails(DetailsSection::members);
    EXPECT_EQ(d.went.value(0), Routes::conversationDetails(kGeneralId, false, QStringLiteral("members")));
    view->openThread(QStringLiteral("m002"));
    ASSERT_NE(view->threadScreen(), nullptr);
    EXPECT_EQ(view->threadScreen()->rootId(), QStringLiteral("m002"));

    // Wide again: the side panel shows that thread, and the page is gone.
    view->setWidthOverride(900);
    EXPECT_EQ(view->threadScreen(), nullptr);
    ASSERT_NE(view->threadPanel(), nullptr);
    EXPECT_EQ(view->threadPanel()->rootId(), QStringLiteral("m002"));
    EXPECT_TRUE(view->threadPanel()->isVisible());
}

// The conversation's own widths beside the channel list in windows of 1280 (about 880) and 1024
// (about 630): a thread open narrow is a page that covers the whole conversation (its header and
// composer do not show through) and follows its size; widened it is the side panel, narrowed
// again the page, and the page's back closes the thread.
TEST_F(Screen, AThreadFollowsTheScreenBetweenPageAndSidePanel) {
    d.channel(kGeneralId, QStringLiteral("general"));
    d.t.rows(QStringLiteral("m"), 3, d.t.d.clock - 10'000'000);
    auto view = open(kGeneralId, 880);
    ASSERT_TRUE(loaded(*view));
    const auto narrowTo = [&](int width) {
        view->resize(width, 700);
        view->setWidthOverride(width);
        drainEvents();
    };

    // Opened in the side panel: a narrower window hides it and keeps it open, a wide one shows it again.
    view->openThread(QStringLiteral("m000"));
    ASSERT_NE(view->threadPanel(), nullptr);
    leaveThread(*view);
    narrowTo(630);
    EXPECT_EQ(view->threadScreen(), nullptr);
    EXPECT_FALSE(view->threadPanel() && view->threadPanel()->isVisible());
    EXPECT_EQ(view->openThreadRoot(), QStringLiteral("m000"));
    narrowTo(880);
    ASSERT_NE(view->threadPanel(), nullptr);
    EXPECT_TRUE(view->threadPanel()->isVisible());
    // Typing in it, the user keeps it in sight: narrower, it goes on its page, the focus with it.
    ASSERT_TRUE(processUntil([&] { return view->threadPanel()->composerEnabled(); }));
    view->threadPanel()->composer()->focusField();
    ASSERT_TRUE(processUntil([&] { return view->threadPanel()->isAncestorOf(QApplication::focusWidget()); }));
    narrowTo(630);
    ASSERT_NE(view->threadScreen(), nullptr);
    EXPECT_TRUE(processUntil([&] {
        QWidget *focused = QApplication::focusWidget();
        return focused && view->threadScreen() && view->threadScreen()->isAncestorOf(focused);
    }));
    narrowTo(880);
    ASSERT_NE(view->threadPanel(), nullptr);
    view->closeThread();

    // Opened narrow (as beside the channel list at 1024 px): a page that covers the conversation
    // and follows its size; widened, the side panel shows it instead.
    narrowTo(630);
    view->openThread(QStringLiteral("m000"));
    for (const int width : {630, 700}) {
        narrowTo(width);
        ThreadPanel *page = view->threadScreen();
        ASSERT_NE(page, nullptr) << width;
        EXPECT_EQ(page->rootId(), QStringLiteral("m000"));
        EXPECT_TRUE(page->isVisible());
        EXPECT_EQ(page->geometry(), view->rect()) << width;
        EXPECT_EQ(view->threadPanel(), nullptr);
        // What the screen shows where the page lies is the page alone.
        ASSERT_TRUE(processUntil([&] { return page->composerEnabled(); }));
        drainEvents();
        EXPECT_TRUE(view->grab(page->geometry()).toImage().convertToFormat(QImage::Format_RGB32) ==
                    page->grab().toImage().convertToFormat(QImage::Format_RGB32))
            << "the conversation shows through the thread's page at " << width;
    }
    narrowTo(880);
    EXPECT_EQ(view->threadScreen(), nullptr);
    ASSERT_NE(view->threadPanel(), nullptr);
    EXPECT_TRUE(view->threadPanel()->isVisible());
    view->closeThread();

    // Back on the page closes the thread.
    narrowTo(630);
    view->openThread(QStringLiteral("m000"));
    ASSERT_NE(view->threadScreen(), nullptr);
    auto *back = view->threadScreen()->findChild<QAbstractButton *>(QStringLiteral("back"));
    ASSERT_NE(back, nullptr);
    back->click();
    drainEvents();
    EXPECT_EQ(view->threadScreen(), nullptr);
    EXPECT_EQ(view->openThreadRoot(), std::nullopt);
    narrowTo(880);
    EXPECT_EQ(view->threadPanel(), nullptr);
}

// At 1024 px a thread opened from the channel is a page in its place: the channel's list and
// composer are hidden (not only drawn over), the thread's composer has the focus, and a line typed
// then goes there; back on the channel, its composer has the focus again and holds nothing.
TEST_F(Screen, AThreadOnItsPageTakesWhatIsTypedAndTheChannelUnderItIsHidden) {
    d.channel(kGeneralId, QStringLiteral("general"));
    d.t.rows(QStringLiteral("m"), 3, d.t.d.clock - 10'000'000);
    auto view = open(kGeneralId, 630);
    ASSERT_TRUE(loaded(*view));
    view->setWidthOverride(630);
    drainEvents();
    view->composer()->field()->setFocus();
    ASSERT_TRUE(view->composer()->field()->hasFocus());
    view->openThread(QStringLiteral("m000"));
    ThreadPanel *page = view->threadScreen();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(view->composer()->field()->isVisible()) << "the channel's composer still shows under the thread";
    EXPECT_FALSE(view->timeline()->isVisible()) << "the channel's messages still show under the thread";
    EXPECT_TRUE(liveUnderCovers(view.get()).isEmpty());
    ASSERT_TRUE(processUntil([&] { return page->composer() && page->composer()->field()->hasFocus(); }));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("zzq"));
    EXPECT_EQ(page->composer()->field()->toPlainText(), QStringLiteral("zzq"));
    EXPECT_TRUE(view->composer()->field()->toPlainText().isEmpty());

    auto *back = page->findChild<QAbstractButton *>(QStringLiteral("back"));
    ASSERT_NE(back, nullptr);
    back->click();
    drainEvents();
    EXPECT_EQ(view->threadScreen(), nullptr);
    EXPECT_TRUE(view->composer()->field()->isVisible());
    EXPECT_TRUE(view->composer()->field()->hasFocus());
}

TEST_F(Screen, RouteValuesAreHandledOnceAndBadOnesIgnored) {
    d.channel(kGeneralId, QStringLiteral("general"));
    auto view = open(kGeneralId, 1000, QStringLiteral("pinned"));
    ASSERT_TRUE(loaded(*view));
    ASSERT_TRUE(processUntil([&] { return view->openSection() == DetailsSection::pinned; }));
    view->closeDetails();
    view->setRoute(std::nullopt, QStringLiteral("pinned"));
    drainEvents();
    EXPECT_EQ(view->openSection(), std::nullopt);

    auto other = open(kGeneralId, 1000, QStringLiteral("everything"), QString());
    ASSERT_TRUE(loaded(*other));
    drainEvents();
    EXPECT_EQ(other->openSection(), std::nullopt);
    EXPECT_EQ(other->threadPanel(), nullptr);
}

TEST_F(Screen, AJumpToAThreadReplyOpensItsThread) {
    d.channel(kGeneralId, QStringLiteral("general"));
    d.t.d.row(QStringLiteral("root"), d.t.d.clock - 5'000'000);
    d.t.d.row(QStringLiteral("reply"), d.t.d.clock - 4'000'000, QStringLiteral("text"), QStringLiteral("root"));
    auto view = open(kGeneralId, 1000, std::nullopt, QStringLiteral("reply"));
    ASSERT_TRUE(loaded(*view));
    ASSERT_TRUE(processUntil([&] { return view->openThreadRoot() == QStringLiteral("root"); }));
}

TEST_F(Screen, EscapeInASidePanelClosesItAndFocusesTheComposer) {
    d.channel(kGeneralId, QStringLiteral("general"));
    d.t.rows(QStringLiteral("m"), 1, d.t.d.clock - 10'000'000);
    auto view = open(kGeneralId, 1100);
    ASSERT_TRUE(loaded(*view));
    view->openThread(QStringLiteral("m000"));
    ThreadPanel *panel = view->threadPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(processUntil([&] { return panel->composer() && panel->composer()->field()->hasFocus(); }));
    QTest::keyClick(panel->composer()->field(), Qt::Key_Escape);
    ASSERT_TRUE(processUntil([&] { return !view->openThreadRoot(); }));
    EXPECT_TRUE(view->composer()->field()->hasFocus());

    // Closing with the mouse while focus is elsewhere leaves focus where it was.
    view->openDetails(DetailsSection::about);
    ASSERT_NE(view->detailsPanel(), nullptr);
    auto *search = view->findChild<QToolButton *>(QStringLiteral("conversation-search"));
    ASSERT_NE(search, nullptr);
    search->setFocus();
    view->detailsPanel()->findChild<QToolButton *>(QStringLiteral("conversation-details-close"))->click();
    EXPECT_EQ(view->openSection(), std::nullopt);
    EXPECT_TRUE(search->hasFocus());
}

TEST_F(Screen, ReadMarksWaitForTheUserToLook) {
    d.channel(kGeneralId, QStringLiteral("general"));
    d.member(kGeneralId, QStringLiteral("unread_count = 2"));
    d.t.rows(QStringLiteral("m"), 2, d.t.d.clock - 10'000'000);
    d.focus->looking = false;
    auto view = open(kGeneralId, 1000);
    ASSERT_TRUE(loaded(*view));
    drainEvents();
    EXPECT_EQ(view->markReads(), 0);

    d.focus->set(true);
    EXPECT_EQ(view->markReads(), 1);
    EXPECT_EQ(view->forcedMarkReads(), 1);  // came back while the conversation still counts unread

    // Typing marks again.
    const int before = view->markReads();
    QTest::keyClicks(view->composer()->field(), QStringLiteral("h"));
    EXPECT_GT(view->markReads(), before);

    // Looking away stops it.
    d.focus->set(false);
    const int away = view->markReads();
    QTest::keyClicks(view->composer()->field(), QStringLiteral("i"));
    EXPECT_EQ(view->markReads(), away);
}

// A conversation left on screen reads nothing while nobody is at the computer; the first sign
// of someone reads it.
TEST_F(Screen, ReadMarksWaitForSomeoneToBeThere) {
    d.channel(kGeneralId, QStringLiteral("general"));
    d.member(kGeneralId, QStringLiteral("unread_count = 2"));
    d.t.rows(QStringLiteral("m"), 2, d.t.d.clock - 10'000'000);
    const std::shared_ptr<UserPresence> presence = d.c->read(userPresenceProvider);
    auto idle = std::make_shared<std::chrono::milliseconds>(std::chrono::minutes(5));
    presence->setSystemIdle([idle] { return std::optional<std::chrono::milliseconds>(*idle); });
    ASSERT_FALSE(presence->isPresent());
    auto view = open(kGeneralId, 1000);
    ASSERT_TRUE(loaded(*view));
    drainEvents();
    EXPECT_EQ(view->markReads(), 0);
    d.focus->set(true);
    EXPECT_EQ(view->markReads(), 0);

    *idle = std::chrono::milliseconds(200);
    presence->poll();
    EXPECT_EQ(view->markReads(), 1);
    EXPECT_EQ(view->forcedMarkReads(), 1);
}

TEST_F(Screen, TheComposerSendsWithItsMentionChipsAndThreadRepliesReachTheThread) {
    d.channel(kGeneralId, QStringLiteral("general"));
    d.t.rows(QStringLiteral("m"), 1, d.t.d.clock - 10'000'000);
    auto view = open(kGeneralId, 1100);
    ASSERT_TRUE(loaded(*view));
    composer::ComposerTextField *field = view->composer()->field();
    field->setFocus();
    // "@Ann" opens the member list; Tab makes the chip, whose id goes with the message.
    QTest::keyClicks(field, QStringLiteral("Ship **it** @Ann"));
    QTest::keyClick(field, Qt::Key_Tab);
    QTest::keyClicks(field, QStringLiteral("now"));
    EXPECT_EQ(view->composer()->state().controller().value().text, QStringLiteral("Ship **it** @Ann Lee now"));
    QTest::keyClick(field, Qt::Key_Return);
    const auto stored = [&](const QString &column, const QString &like) {
        return d.t.d.org.text(QStringLiteral("SELECT ") + column + QStringLiteral(" FROM messages WHERE body LIKE ?"),
                              {like});
    };
    ASSERT_TRUE(processUntil([&] { return !stored(QStringLiteral("id"), QStringLiteral("Ship%")).isEmpty(); }));
    EXPECT_TRUE(stored(QStringLiteral("mention_ids"), QStringLiteral("Ship%")).contains(kAliceId));
    EXPECT_TRUE(view->composer()->state().controller().value().text.isEmpty());

    // The thread's composer writes replies under its root; it offers no GIF button.
    view->openThread(QStringLiteral("m000"));
    ThreadPanel *panel = view->threadPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(processUntil([&] { return panel->composerEnabled(); }));
    EXPECT_FALSE(panel->composer()->findChild<QWidget *>(QStringLiteral("composer-gif"))->isVisible());
    // "Also send to #general": the reply gets its copy in the channel.
    auto *also = panel->composer()->findChild<QCheckBox *>(QStringLiteral("also-to-channel"));
    ASSERT_TRUE(also->isVisible());
    also->click();
    QTest::keyClicks(panel->composer()->field(), QStringLiteral("In the thread"));
    QTest::keyClick(panel->composer()->field(), Qt::Key_Return);
    ASSERT_TRUE(processUntil([&] {
        return d.t.d.org.text(QStringLiteral("SELECT parent_id FROM messages WHERE body = 'In the thread' AND kind = 'text'")) ==
               QStringLiteral("m000");
    }));
    ASSERT_TRUE(processUntil([&] {
        return d.t.d.org.text(QStringLiteral("SELECT COUNT(*) FROM messages WHERE kind = 'thread_broadcast' AND "
                                             "broadcast_root_id = 'm000'")) == QStringLiteral("1");
    }));
    EXPECT_FALSE(also->isChecked());
    // Polls are offered to members in the conversation, never in a thread.
    EXPECT_TRUE(view->composer()->state().canPoll());
    EXPECT_FALSE(panel->composer()->state().canPoll());
}

// Dialogs answered through a wait on their closing: each answer reaches its waiter.
TEST_F(Screen, TheDeleteConfirmationAndTheComposersEmojiPickerAnswer) {
    d.channel(kGeneralId, QStringLiteral("general"));
    auto view = open(kGeneralId, 1100);
    ASSERT_TRUE(loaded(*view));
    Message mine;
    mine.id = QStringLiteral("m1");
    mine.senderId = kBobId;
    for (const bool confirm : {true, false}) {
        auto asking = timeline::confirmDelete(view.get(), mine, kBobId, false);
        QDialog *dialog = nullptr;
        ASSERT_TRUE(processUntil([&] {
            dialog = view->findChild<QDialog *>(QStringLiteral("delete-message-dialog"));
            return dialog && dialog->isVisible();
        }));
        dialog->findChild<QPushButton *>(confirm ? QStringLiteral("confirm-delete") : QStringLiteral("cancel-delete"))
            ->click();
        EXPECT_EQ(vantery::test::await(std::move(asking)), confirm);
    }

    // The composer's emoji button opens the picker over the window; a pick lands at the caret.
    view->composer()->findChild<QToolButton *>(QStringLiteral("composer-emoji"))->click();
    QDialog *sheet = nullptr;
    ASSERT_TRUE(processUntil([&] {
        sheet = view->findChild<QDialog *>(QStringLiteral("emoji-picker-sheet"));
        return sheet && sheet->isVisible();
    }));
    EmojiGrid *grid = sheet->findChild<EmojiPicker *>()->visibleGrids().value(0);
    ASSERT_NE(grid, nullptr);
    const QString first = grid->emoji().value(0);
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellOf(first).center());
    ASSERT_TRUE(processUntil([&] { return view->composer()->state().controller().value().text == first; }));
}

TEST_F(Screen, APollCommandOpensTheSheetAndSendsThePoll) {
    d.channel(kGeneralId, QStringLiteral("general"));
    auto view = open(kGeneralId, 1100);
    ASSERT_TRUE(loaded(*view));
    composer::ComposerTextField *field = view->composer()->field();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("/POLL  Lunch?"));
    QTest::keyClick(field, Qt::Key_Return);
    polls::PollSheet *sheet = nullptr;
    ASSERT_TRUE(processUntil([&] {
        sheet = view->findChild<polls::PollSheet *>();
        return sheet && sheet->isVisible();
    }));
    EXPECT_EQ(sheet->draft().cleanQuestion(), QStringLiteral("Lunch?"));
    sheet->findChild<QLineEdit *>(QStringLiteral("poll-option-0-input"))->setText(QStringLiteral("Soup"));
    sheet->findChild<QLineEdit *>(QStringLiteral("poll-option-1-input"))->setText(QStringLiteral("Salad"));
    sheet->create();
    ASSERT_TRUE(processUntil([&] {
        return d.t.d.org.text(QStringLiteral("SELECT COUNT(*) FROM messages WHERE body LIKE '%Lunch?%'")) ==
               QStringLiteral("1");
    }));
    // The command's text goes once the poll is sent.
    ASSERT_TRUE(processUntil([&] { return view->composer()->state().controller().value().text.isEmpty(); }));
}

TEST_F(Screen, AnArchivedChannelShowsTheNoticeAndRefusesFiles) {
    d.channel(kGeneralId, QStringLiteral("general"), true);
    auto view = open(kGeneralId, 1000);
    ASSERT_TRUE(processUntil([&] { return view->findChild<QLabel *>(QStringLiteral("archived-text")) != nullptr; }));
    EXPECT_EQ(view->composer(), nullptr);
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("archived-text"))->text(),
              QStringLiteral("This channel is archived."));
    EXPECT_FALSE(view->acceptsDrops());
}

TEST_F(Screen, AChannelNotJoinedShowsTheJoinBar) {
    d.channel(kGeneralId, QStringLiteral("general"));
    const QString lunch = QStringLiteral("cccccccc-cccc-4ccc-8ccc-0000000000aa");
    d.channel(lunch, QStringLiteral("lunch"), false, false);
    auto view = open(lunch, 1000);
    ASSERT_TRUE(processUntil([&] { return view->body() && view->body()->objectName() == QLatin1String("not-joined"); }));
    auto *prompt = view->body()->findChild<QLabel *>(QStringLiteral("join-prompt"));
    EXPECT_EQ(prompt->text(), "Join # " + isolatedName(QStringLiteral("lunch")) + " to read and post.");
    auto *button = view->body()->findChild<QPushButton *>(QStringLiteral("join-channel"));
    EXPECT_TRUE(button->isEnabled());
    d.setConnectivity(ConnectivityState::offline);
    EXPECT_TRUE(processUntil([&] { return !button->isEnabled(); }));
}

TEST_F(Screen, AnUnknownConversationSaysItIsNotAvailable) {
    d.channel(kGeneralId, QStringLiteral("general"));
    auto view = open(QStringLiteral("cccccccc-cccc-4ccc-8ccc-0000000000ff"), 1000);
    ASSERT_TRUE(processUntil([&] { return view->body() && view->body()->objectName() == QLatin1String("conversation-unavailable"); }));
}

TEST_F(Screen, PinsShowTheirCountAndANewPinDot) {
    d.channel(kGeneralId, QStringLiteral("general"));
    d.member(kGeneralId, QStringLiteral("pins_seen_at = 1000"));
    d.t.rows(QStringLiteral("m"), 3, d.t.d.clock - 10'000'000);
    for (int i = 0; i < 3; ++i) {
        const QString by = i == 2 ? kAliceId : kBobId;
        d.exec(QStringLiteral("INSERT INTO message_pins (id, message_id, org_id, conversation_id, pinned_by, pinned_at) "
                              "VALUES (?, ?, ?, ?, ?, ?)"),
               {QStringLiteral("p%1").arg(i), QStringLiteral("m00%1").arg(i), kOrgId, kGeneralId, by, qint64(5000 + i)});
    }
    auto view = open(kGeneralId, 1000);
    ASSERT_TRUE(loaded(*view));
    auto *pins = view->findChild<PinnedMessagesButton *>(QStringLiteral("pinned-messages-button"));
    ASSERT_NE(pins, nullptr);
    ASSERT_TRUE(processUntil([&] { return pins->count() == 3; }));
    EXPECT_TRUE(pins->hasNew());
    EXPECT_EQ(pins->text(), QStringLiteral("3 pinned messages, with new pins"));
    // A reader finds a button by that name, whose Press opens the pinned messages as a click does.
    QAccessibleInterface *read = QAccessible::queryAccessibleInterface(pins);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->role(), QAccessible::Button);
    EXPECT_EQ(read->text(QAccessible::Name), pins->text());
    ASSERT_TRUE(read->actionInterface());
    ASSERT_TRUE(read->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    read->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(processUntil([&] { return view->openSection() == DetailsSection::pinned; }));
    EXPECT_TRUE(pins->isActive());
    view->closeDetails();
    ASSERT_TRUE(processUntil([&] { return !pins->isActive(); }));
    pins->setFocus();
    QTest::keyClick(pins, Qt::Key_Space);
    EXPECT_EQ(view->openSection(), DetailsSection::pinned);
    EXPECT_TRUE(pins->isActive());
}

TEST_F(Screen, ChoosingTheCurrentLevelChangesNothing) {
    d.channel(kGeneralId, QStringLiteral("general"));
    auto view = open(kGeneralId, 1000);
    ASSERT_TRUE(loaded(*view));
    auto *button = view->findChild<NotifyLevelButton *>(QStringLiteral("notify-level"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Notifications: All messages"));
    const auto level = [&] {
        return d.t.d.org.text(QStringLiteral("SELECT notify_level FROM conversation_state WHERE conversation_id = ?"),
                              {kGeneralId});
    };
    const QString before = level();
    NotifyLevelButton::picked(view.get(), *d.c, button->summary(), conversations::NotifyLevel::all);
    drainEvents();
    EXPECT_EQ(level(), before);
    NotifyLevelButton::picked(view.get(), *d.c, button->summary(), conversations::NotifyLevel::mentions);
    ASSERT_TRUE(processUntil([&] { return level() == QStringLiteral("mentions"); }));
    ASSERT_TRUE(processUntil([&] { return button->toolTip() == QStringLiteral("Notifications: Mentions and replies"); }));
}

// Each message into the open conversation changes its summary and draws the header's bell again:
// the bell is one icon for its level, where each new one left its pixmaps in the style's cache.
TEST_F(Screen, TheHeadersBellIsOneIconThroughTheConversationsChanges) {
    d.channel(kGeneralId, QStringLiteral("general"));
    auto view = open(kGeneralId, 1000);
    ASSERT_TRUE(loaded(*view));
    auto *button = view->findChild<NotifyLevelButton *>(QStringLiteral("notify-level"));
    ASSERT_NE(button, nullptr);
    const qint64 bell = button->icon().cacheKey();
    conversations::ConversationSummary summary = button->summary();
    for (int n = 1; n <= 3; ++n) {
        summary.unreadCount += n;
        button->setSummary(summary);
        EXPECT_EQ(button->icon().cacheKey(), bell) << "after change " << n;
    }
    summary.notifyLevel = conversations::NotifyLevel::mentions;
    button->setSummary(summary);
    EXPECT_NE(button->icon().cacheKey(), bell);
}

TEST_F(Screen, AThreadWithoutItsRootStillTakesReplies) {
    d.channel(kGeneralId, QStringLiteral("general"));
    ThreadPanelInputs in;
    in.conversationId = kGeneralId;
    in.rootId = QStringLiteral("missing-root");
    in.close = [] {};
    auto &missing = *new ThreadPanel(*d.c, in, &host);
    missing.setWindowFlag(Qt::Window);
    missing.resize(400, 600);
    missing.show();
    ASSERT_TRUE(processUntil([&] { return missing.composerEnabled(); }));

    d.t.d.row(QStringLiteral("gone"), d.t.d.clock - 5'000'000);
    d.exec(QStringLiteral("UPDATE messages SET deleted_at = ? WHERE id = 'gone'"), {d.t.d.clock});
    in.rootId = QStringLiteral("gone");
    auto &deleted = *new ThreadPanel(*d.c, in, &host);
    deleted.setWindowFlag(Qt::Window);
    deleted.show();
    ASSERT_TRUE(processUntil([&] { return deleted.controller()->state().value.has_value(); }));
    drainEvents();
    EXPECT_FALSE(deleted.composerEnabled());
}

// The Threads inbox's inline reply: focused once it can take a reply, sends under the root,
// closes through its control; a deleted root takes none.
TEST_F(Screen, TheInlineReplyOfTheInboxSendsUnderItsRoot) {
    d.channel(kGeneralId, QStringLiteral("general"));
    d.t.rows(QStringLiteral("m"), 1, d.t.d.clock - 10'000'000);
    bool closed = false;
    InlineThreadReplyInputs in;
    in.conversationId = kGeneralId;
    in.rootId = QStringLiteral("m000");
    in.close = [&closed] { closed = true; };
    QWidget window;
    window.setWindowFlag(Qt::Window);
    if (ThemePtr theme = AppTheme::of(&host)) AppTheme::applyTo(&window, theme);
    L10nScope::install(&window, {});
    auto *reply = new InlineThreadReply(*d.c, in, &window);
    window.resize(600, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    EXPECT_EQ(reply->objectName(), QStringLiteral("inbox-inline-reply-m000"));
    ASSERT_TRUE(processUntil([&] { return reply->composerEnabled(); }));
    ASSERT_TRUE(processUntil([&] { return reply->composer()->field()->hasFocus(); })) << "focused when it opens";
    QTest::keyClicks(reply->composer()->field(), QStringLiteral("From the inbox"));
    QTest::keyClick(reply->composer()->field(), Qt::Key_Return);
    ASSERT_TRUE(processUntil([&] {
        return d.t.d.org.text(QStringLiteral("SELECT parent_id FROM messages WHERE body = 'From the inbox'")) ==
               QStringLiteral("m000");
    }));
    // Focused once: taking the focus elsewhere and a later change leave it there.
    auto *other = new QLineEdit(&window);
    other->show();
    other->setFocus();
    d.t.rows(QStringLiteral("n"), 1, d.t.d.clock - 1'000'000);
    drainEvents();
    EXPECT_TRUE(other->hasFocus());
    ASSERT_EQ(reply->closeButton()->objectName(), QStringLiteral("inbox-inline-close-m000"));
    reply->closeButton()->click();
    EXPECT_TRUE(closed);

    d.t.d.row(QStringLiteral("gone"), d.t.d.clock - 5'000'000);
    d.exec(QStringLiteral("UPDATE messages SET deleted_at = ? WHERE id = 'gone'"), {d.t.d.clock});
    in.rootId = QStringLiteral("gone");
    auto *deleted = new InlineThreadReply(*d.c, in, &window);
    deleted->show();
    auto controller = d.c->read(messages::threadControllerProvider({kGeneralId, QStringLiteral("gone")}));
    ASSERT_TRUE(processUntil([&] { return controller->state().value.has_value(); }));
    drainEvents();
    EXPECT_FALSE(deleted->composerEnabled());
}

// Under a root with replies the thread line opens the thread; pins reach the rows with their
// label and the unpin entry; scrolled up, the control at the bottom counts what arrived and
// brings the newest back.
TEST_F(Screen, ThreadLinesPinsAndTheWayBackToTheNewest) {
    d.channel(kGeneralId, QStringLiteral("general"));
    d.exec(QStringLiteral("INSERT INTO conversation_members (id, conversation_id, org_id, user_id, role, joined_at) "
                          "VALUES ('cm-bob', ?, ?, ?, 'member', 1)"),
           {kGeneralId, kOrgId, kBobId});
    d.t.rows(QStringLiteral("m"), 60, d.t.d.clock - 100'000'000);
    d.exec(QStringLiteral("UPDATE messages SET reply_count = 2, reply_user_ids = ?, last_reply_at = ? WHERE id = 'm057'"),
           {QStringLiteral("[\"%1\"]").arg(kAliceId), d.t.d.clock - 50'000'000});
    d.exec(QStringLiteral("INSERT INTO message_pins (id, message_id, org_id, conversation_id, pinned_by, pinned_at) "
                          "VALUES ('p1', 'm059', ?, ?, ?, 5000)"),
           {kOrgId, kGeneralId, kAliceId});
    auto view = open(kGeneralId, 1200);
    ASSERT_TRUE(loaded(*view));
    timeline::TimelineView *list = view->timeline()->view();
    ASSERT_TRUE(processUntil([&] { return list->keyRect(QStringLiteral("pinned-m059")).has_value(); }));
    EXPECT_EQ(list->keyTooltip(QStringLiteral("pinned-m059")), QStringLiteral("Pinned by \u2068Ann Lee\u2069"));
    ASSERT_TRUE(processUntil([&] {
        const auto rights = list->permissionsOf(QStringLiteral("m059"));
        return rights && rights->canPin;
    }));
    EXPECT_TRUE(list->permissionsOf(QStringLiteral("m059"))->pinned);
    EXPECT_FALSE(list->permissionsOf(QStringLiteral("m058"))->pinned);
    // Unpinned elsewhere: the label goes.
    d.exec(QStringLiteral("DELETE FROM message_pins WHERE id = 'p1'"));
    ASSERT_TRUE(processUntil([&] { return !list->keyRect(QStringLiteral("pinned-m059")).has_value(); }));
    EXPECT_FALSE(list->permissionsOf(QStringLiteral("m059"))->pinned);

    ASSERT_TRUE(processUntil([&] { return list->keyRect(QStringLiteral("thread-m057")).has_value(); }));
    EXPECT_TRUE(list->keyTooltip(QStringLiteral("thread-summary-m057")).startsWith(QStringLiteral("2 replies · Last reply ")));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->keyRect(QStringLiteral("thread-m057"))->center());
    ASSERT_TRUE(processUntil([&] { return view->openThreadRoot() == QStringLiteral("m057"); }));

    // Scrolled up a screen or more: "Jump to latest"; two new messages: "2 new messages".
    QPushButton *jump = list->jumpControl();
    EXPECT_FALSE(jump->isVisible());
    list->setScrollValue(0);
    ASSERT_TRUE(processUntil([&] { return jump->isVisible(); }));
    EXPECT_EQ(jump->text(), QStringLiteral("Jump to latest"));
    d.t.d.row(QStringLiteral("n1"), d.t.d.clock);
    d.t.d.row(QStringLiteral("n2"), d.t.d.clock + 1);
    ASSERT_TRUE(processUntil([&] { return jump->text() == QStringLiteral("2 new messages"); }));
    EXPECT_FALSE(list->visibleRowIds().contains(QStringLiteral("n2")));
    jump->click();
    ASSERT_TRUE(processUntil([&] { return list->visibleRowIds().contains(QStringLiteral("n2")); }));
    EXPECT_TRUE(list->isPinnedToBottom());
    EXPECT_FALSE(jump->isVisible());
    // Ctrl+End does the same.
    list->setScrollValue(0);
    ASSERT_TRUE(processUntil([&] { return jump->isVisible(); }));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(list->isPinnedToBottom());
}

// From the composer, Shift+Tab (past its \"+\" button) reaches the list; Up picks the newest message, Shift+F10 opens
// its menu, Escape goes back to the composer.
TEST_F(Screen, TheKeyboardReachesTheNewestMessageAndItsMenu) {
    d.channel(kGeneralId, QStringLiteral("general"));
    d.t.rows(QStringLiteral("m"), 20, d.t.d.clock - 100'000'000);
    auto view = open(kGeneralId, 1200);
    ASSERT_TRUE(loaded(*view));
    timeline::TimelineView *list = view->timeline()->view();
    ASSERT_TRUE(processUntil([&] { return list->rowCount() >= 20; }));
    composer::ComposerTextField *field = view->composer()->field();
    field->setFocus();
    ASSERT_TRUE(processUntil([&] { return field->hasFocus(); }));
    // Back past the composer's "+" button.
    for (int i = 0; i < 2 && !list->hasFocus(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        drainEvents();
    }
    ASSERT_TRUE(list->hasFocus());
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(list->currentMessageId(), QStringLiteral("m019"));
    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(processUntil([&] { return list->openMenu() != nullptr; }));
    EXPECT_EQ(list->menuMessageId(), QStringLiteral("m019"));
    list->openMenu()->close();
    ASSERT_TRUE(processUntil([&] { return list->openMenu() == nullptr; }));
    // The offscreen platform leaves no window active after a popup: give it back.
    QApplication::setActiveWindow(view.get());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Escape);
    ASSERT_TRUE(processUntil([&] { return field->hasFocus(); }));
}

// After a jump far back the list is detached; a send goes back to the live end and shows the
// new message at the bottom, also after the user scrolled a little.
TEST_F(Screen, ASendWhileDetachedLandsAtTheBottom) {
    d.channel(kGeneralId, QStringLiteral("general"));
    d.t.rows(QStringLiteral("m"), 320, d.t.d.clock - 400'000'000);
    // The device holds the whole history, so a jump far back reads it from here.
    d.exec(QStringLiteral("INSERT INTO scope_state (conversation_id, complete_to, complete_to_id, has_older_on_server) "
                          "VALUES (?, ?, 'm000', 0)"),
           {kGeneralId, d.t.d.clock - 400'000'000});
    auto view = open(kGeneralId, 1200, std::nullopt, QStringLiteral("m005"));
    ASSERT_TRUE(loaded(*view));
    timeline::TimelineView *list = view->timeline()->view();
    ASSERT_TRUE(processUntil([&] { return list->state().centerId == QStringLiteral("m005"); }));
    ASSERT_TRUE(processUntil([&] { return list->visibleRowIds().contains(QStringLiteral("m005")); }));
    list->setScrollValue(list->scrollValue() - 30);
    ASSERT_TRUE(processUntil([&] { return list->jumpControl()->isVisible(); }));
    EXPECT_EQ(list->jumpControl()->text(), QStringLiteral("Jump to latest"));
    // A reader finds the pill in the list, after its rows, by its text, with its press; hidden,
    // it is no child.
    QAccessibleInterface *rows = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(rows, nullptr);
    const auto pillOf = [&]() -> QAccessibleInterface * {
        QAccessibleInterface *last = rows->childCount() > 0 ? rows->child(rows->childCount() - 1) : nullptr;
        return last && last->object() == list->jumpControl() ? last : nullptr;
    };
    QAccessibleInterface *pill = pillOf();
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text(QAccessible::Name), QStringLiteral("Jump to latest"));
    EXPECT_EQ(rows->indexOfChild(pill), rows->childCount() - 1);
    EXPECT_EQ(pill->parent()->object(), list);
    ASSERT_NE(pill->actionInterface(), nullptr);
    EXPECT_TRUE(pill->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // A live switch of language while the pill shows: its new text fits it, whole, and it stays
    // in the middle.
    auto *scope = const_cast<L10nScope *>(L10nScope::of(&host));
    ASSERT_NE(scope, nullptr);
    const ResolvedLocale english = scope->resolvedLocale();
    for (const ResolvedLocale &locale :
         {ResolvedLocale{AppLanguage::serbianCyrillic, appLanguage::locale(AppLanguage::serbianCyrillic)}, english}) {
        scope->setResolvedLocale(locale);
        QPushButton *jump = list->jumpControl();
        ASSERT_TRUE(processUntil([&] {
            return jump->text() == (locale.language == AppLanguage::serbianCyrillic ? QStringLiteral("Иди на најновије")
                                                                                    : QStringLiteral("Jump to latest"));
        })) << jump->text().toStdString();
        EXPECT_GE(jump->width(), jump->sizeHint().width()) << jump->text().toStdString();
        EXPECT_LE(std::abs(jump->geometry().center().x() - list->viewport()->geometry().center().x()), 1);
    }
    composer::ComposerTextField *field = view->composer()->field();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("back to now"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(processUntil([&] {
        const QList<Message> &all = list->state().timeline.messages();
        return !list->state().centerId && !all.isEmpty() && all.last().body == QStringLiteral("back to now") &&
               list->visibleRowIds().contains(all.last().id);
    }));
    EXPECT_TRUE(list->isPinnedToBottom());
    EXPECT_FALSE(list->jumpControl()->isVisible());
    EXPECT_EQ(pillOf(), nullptr);
}

// The open details follow each live switch of language, as the screen around them does.
TEST_F(Screen, TheOpenDetailsFollowEachLiveSwitchOfLanguage) {
    d.channel(kGeneralId, QStringLiteral("general"));
    auto view = open(kGeneralId, 1200);
    ASSERT_TRUE(loaded(*view));
    view->openDetails(DetailsSection::about);
    ASSERT_NE(view->detailsPanel(), nullptr);
    const auto title = [&] {
        const auto *label = view->detailsPanel()->findChild<QLabel *>(QStringLiteral("conversation-details-title"));
        return label ? label->text() : QString();
    };
    ASSERT_TRUE(processUntil([&] { return title() == QStringLiteral("Channel details"); })) << title().toStdString();
    auto *scope = const_cast<L10nScope *>(L10nScope::of(&host));
    const ResolvedLocale english = scope->resolvedLocale();
    const ResolvedLocale serbian{AppLanguage::serbianCyrillic, appLanguage::locale(AppLanguage::serbianCyrillic)};
    // The painted chips and badges too (their texts are painted, not a label's).
    const auto painted = [&] {
        QStringList texts;
        for (const auto *chip : view->detailsPanel()->findChildren<channels::ActionChip *>()) {
            texts << chip->label() << chip->valueText();
        }
        for (const auto *badge : view->detailsPanel()->findChildren<channels::DetailsBadge *>()) texts << badge->label();
        texts.removeAll(QString());
        return texts;
    };
    ASSERT_TRUE(processUntil([&] { return painted().contains(QStringLiteral("Copy link")); })) << painted().join(u'|').toStdString();
    const QStringList inEnglish = painted();
    for (int round = 0; round < 2; ++round) {
        scope->setResolvedLocale(serbian);
        EXPECT_TRUE(processUntil([&] { return title() == QStringLiteral("Детаљи канала"); })) << round << title().toStdString();
        EXPECT_TRUE(processUntil([&] {
            const QStringList now = painted();
            return now.size() == inEnglish.size() &&
                   std::none_of(now.begin(), now.end(), [&](const QString &t) { return inEnglish.contains(t); });
        })) << round << painted().join(u'|').toStdString();
        scope->setResolvedLocale(english);
        EXPECT_TRUE(processUntil([&] { return title() == QStringLiteral("Channel details"); })) << round << title().toStdString();
        EXPECT_TRUE(processUntil([&] { return painted() == inEnglish; })) << round << painted().join(u'|').toStdString();
    }
}

// The jump control takes a detached list back to the live end.
TEST_F(Screen, JumpToLatestLeavesADetachedWindow) {
    d.channel(kGeneralId, QStringLiteral("general"));
    d.t.rows(QStringLiteral("m"), 320, d.t.d.clock - 400'000'000);
    // The device holds the whole history, so a jump far back reads it from here.
    d.exec(QStringLiteral("INSERT INTO scope_state (conversation_id, complete_to, complete_to_id, has_older_on_server) "
                          "VALUES (?, ?, 'm000', 0)"),
           {kGeneralId, d.t.d.clock - 400'000'000});
    auto view = open(kGeneralId, 1200, std::nullopt, QStringLiteral("m005"));
    ASSERT_TRUE(loaded(*view));
    timeline::TimelineView *list = view->timeline()->view();
    ASSERT_TRUE(processUntil([&] { return list->state().centerId == QStringLiteral("m005"); }));
    ASSERT_TRUE(processUntil([&] { return list->jumpControl()->isVisible(); }));
    list->jumpControl()->click();
    ASSERT_TRUE(processUntil([&] { return !list->state().centerId && list->visibleRowIds().contains(QStringLiteral("m319")); }));
    EXPECT_FALSE(list->jumpControl()->isVisible());
}

// The root is a message row like any other, with its menu; deleted while the panel is open it
// stays as "message deleted" above its replies, with no follow button and no composer.
TEST_F(Screen, ADeletedRootStaysAboveItsReplies) {
    d.channel(kGeneralId, QStringLiteral("general"));
    d.t.d.row(QStringLiteral("root"), d.t.d.clock - 9'000'000);
    d.exec(QStringLiteral("UPDATE messages SET body = 'Ship on Friday?', reply_count = 1 WHERE id = 'root'"));
    d.t.d.row(QStringLiteral("reply"), d.t.d.clock - 8'000'000, QStringLiteral("text"), QStringLiteral("root"),
              kGeneralId, kBobId);
    ThreadPanelInputs in;
    in.conversationId = kGeneralId;
    in.rootId = QStringLiteral("root");
    in.close = [] {};
    auto &panel = *new ThreadPanel(*d.c, in, &host);
    panel.setWindowFlag(Qt::Window);
    panel.resize(420, 700);
    panel.show();
    timeline::TimelineView *root = panel.rootHeader()->view();
    ASSERT_TRUE(processUntil([&] { return root->keyRect(QStringLiteral("message-root")).has_value(); }));
    ASSERT_TRUE(root->permissionsOf(QStringLiteral("root")));
    EXPECT_TRUE(root->permissionsOf(QStringLiteral("root"))->canReply);
    ASSERT_TRUE(processUntil([&] { return panel.timeline()->view()->rowTop(QStringLiteral("reply")) >= 0; }));
    ASSERT_TRUE(processUntil([&] { return panel.composerEnabled(); }));

    d.exec(QStringLiteral("UPDATE messages SET deleted_at = ?, body = '' WHERE id = 'root'"), {d.t.d.clock});
    ASSERT_TRUE(processUntil([&] { return root->keyRect(QStringLiteral("deleted-root")).has_value(); }));
    EXPECT_EQ(root->keyTooltip(QStringLiteral("deleted-root")), QStringLiteral("message deleted"));
    EXPECT_GE(panel.timeline()->view()->rowTop(QStringLiteral("reply")), 0);
    EXPECT_FALSE(panel.followSlot()->isVisible());
    EXPECT_FALSE(panel.composerEnabled());
}

// The timeline's new parts, rendered light and dark to PNG (gallery/): a thread line, a pinned
// label, a code block scrolled sideways, a message the keyboard is on, and, scrolled up, the
// jump control. The theme is switched while the timeline is shown: the rows follow.
TEST_F(Screen, TimelinePartsGallery) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    d.channel(kGeneralId, QStringLiteral("general"));
    d.exec(QStringLiteral("INSERT INTO conversation_members (id, conversation_id, org_id, user_id, role, joined_at) "
                          "VALUES ('cm-bob', ?, ?, ?, 'member', 1)"),
           {kGeneralId, kOrgId, kBobId});
    d.t.rows(QStringLiteral("m"), 40, d.t.d.clock - 100'000'000);
    d.exec(QStringLiteral("UPDATE messages SET body = 'Release notes are ready for review', reply_count = 3, "
                          "reply_user_ids = ?, last_reply_at = ? WHERE id = 'm037'"),
           {QStringLiteral("[\"%1\", \"%2\"]").arg(kBobId, kAliceId), d.t.d.clock - 60'000'000});
    d.exec(QStringLiteral("INSERT INTO thread_state (root_id, conversation_id, org_id, following, unread_count, "
                          "mention_count, local_state) VALUES ('m037', ?, ?, 1, 2, 0, 'synced')"),
           {kGeneralId, kOrgId});
    d.exec(QStringLiteral("UPDATE messages SET body = ? WHERE id = 'm038'"),
           {QStringLiteral("```sql\nSELECT id, body FROM messages WHERE conversation_id = ? AND parent_id IS NULL "
                           "AND deleted_at IS NULL ORDER BY created_at\n```")});
    d.exec(QStringLiteral("UPDATE messages SET body = 'Standup moved to 10:30' WHERE id = 'm039'"));
    d.exec(QStringLiteral("INSERT INTO message_pins (id, message_id, org_id, conversation_id, pinned_by, pinned_at) "
                          "VALUES ('p1', 'm039', ?, ?, ?, 5000)"),
           {kOrgId, kGeneralId, kAliceId});
    keyboardNavigating();
    QRgb lightSurface = 0;
    for (const bool dark : {false, true}) {
        AppTheme::applyTo(&host, dark ? AppTheme::dark() : AppTheme::light());
        const QString tone = dark ? QStringLiteral("dark") : QStringLiteral("light");
        auto view = open(kGeneralId, 1100);
        ASSERT_TRUE(loaded(*view));
        timeline::TimelineView *list = view->timeline()->view();
        const bool ok = processUntil([&] {
            return list->keyRect(QStringLiteral("pinned-m039")).has_value() &&
                   list->keyRect(QStringLiteral("thread-new-m037")).has_value();
        });
        ASSERT_TRUE(ok);
        timeline::MessageTile *code = list->tileFor(QStringLiteral("m038"));
        ASSERT_TRUE(code && code->body());
        const QPointF inside = code->bodyOrigin() + QPointF(40, 30);
        const QPointF at(inside.x(), list->rowTop(QStringLiteral("m038")) - list->scrollValue() + inside.y());
        QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -360), Qt::NoButton,
                          Qt::ShiftModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(list->viewport(), &wheel);
        QApplication::setActiveWindow(view.get());
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Up);
        QTest::keyClick(list, Qt::Key_Up);
        EXPECT_EQ(list->currentMessageId(), QStringLiteral("m038"));
        drainEvents();
        const QImage shot = view->grab().toImage();
        EXPECT_TRUE(shot.save(QStringLiteral("%1/timeline_parts_%2.png").arg(dir, tone)));
        const QRect viewport(list->viewport()->mapTo(view.get(), QPoint(0, 0)), list->viewport()->size());
        const QRgb surface = shot.pixel(viewport.left() + 2, viewport.top() + 2);
        if (!dark) {
            lightSurface = surface;
            // Switched to dark while shown: the rows are painted again in the dark colours.
            AppTheme::applyTo(view.get(), AppTheme::dark());
            drainEvents();
            const QImage switched = view->grab().toImage();
            EXPECT_TRUE(switched.save(QStringLiteral("%1/timeline_parts_switched.png").arg(dir)));
            EXPECT_EQ(QColor(switched.pixel(viewport.left() + 2, viewport.top() + 2)).name(),
                      AppTheme::dark()->color(ColorRole::surface).name());
            AppTheme::applyTo(view.get(), AppTheme::light());
            drainEvents();
        } else {
            EXPECT_NE(surface, lightSurface);
        }
        list->setScrollValue(0);
        ASSERT_TRUE(processUntil([&] { return list->jumpControl()->isVisible(); }));
        drainEvents();
        EXPECT_TRUE(view->grab().toImage().save(QStringLiteral("%1/timeline_jump_%2.png").arg(dir, tone)));
    }
}

// Files in #general's composer, light and dark (gallery/): a file, ten photos, and the drop
// overlay while a file is dragged over the conversation.
TEST_F(Screen, FilesGallery) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    d.channel(kGeneralId, QStringLiteral("general"));
    d.t.d.row(QStringLiteral("g1"), d.t.d.clock - 9'000'000);
    QTemporaryDir files;
    const QString report = files.filePath(QStringLiteral("quarterly-report.pdf"));
    {
        QFile f(report);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 a report");
    }
    QList<files::OfferedFileRef> photos;
    for (int i = 0; i < 10; ++i) {
        QImage image(96, 72, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 36, 160, 220));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        photos.append(files::ReaderFile::ofPicture(png, QStringLiteral("image/png"), false));
    }
    for (const bool dark : {false, true}) {
        AppTheme::applyTo(&host, dark ? AppTheme::dark() : AppTheme::light());
        const QString tone = dark ? QStringLiteral("dark") : QStringLiteral("light");
        auto view = open(kGeneralId, 1100);
        ASSERT_TRUE(loaded(*view));
        const auto save = [&](const QString &what) {
            drainEvents();
            const QImage shot = view->grab().toImage();
            EXPECT_TRUE(shot.save(QStringLiteral("%1/conversation_files_%2_%3.png").arg(dir, what, tone)));
            return shot;
        };
        composer::ComposerState &state = view->composer()->state();
        test::await(view->composer()->takeDropped({files::ReaderFile::ofPath(report)}));
        ASSERT_TRUE(state.file());
        EXPECT_EQ(state.file()->name, QStringLiteral("quarterly-report.pdf"));
        EXPECT_EQ(state.file()->contentType, QStringLiteral("application/pdf"));
        save(QStringLiteral("file"));
        state.removeAttachment();
        test::await(view->composer()->takeDropped(photos));
        ASSERT_EQ(state.photos().size(), 10);
        EXPECT_TRUE(state.photos().first()->file().name.startsWith(QStringLiteral("IMG_")));
        save(QStringLiteral("photos"));
        state.removeAttachment();

        QMimeData dragged;
        dragged.setUrls({QUrl::fromLocalFile(report)});
        QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction | Qt::MoveAction, &dragged, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(view.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        auto *overlay = view->findChild<files::DropOverlay *>(QStringLiteral("file-drop-overlay"));
        ASSERT_NE(overlay, nullptr);
        EXPECT_TRUE(overlay->isVisible());
        EXPECT_DOUBLE_EQ(overlay->tintOpacity(), 0.9);
        const QImage shot = save(QStringLiteral("drop"));
        // The tint covers the timeline: its centre is the primary container's colour over the page.
        const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 3);
        const QColor container = AppTheme::of(view.get())->color(ColorRole::primaryContainer);
        EXPECT_LT(std::abs(centre.hue() - container.hue()) % 360, 30);
        QDragLeaveEvent leave;
        QApplication::sendEvent(view.get(), &leave);
        EXPECT_FALSE(overlay->isVisible());

        // Dragged text offers nothing.
        QMimeData text;
        text.setText(QStringLiteral("just words"));
        QDragEnterEvent words(QPoint(400, 300), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &words);
        EXPECT_FALSE(words.isAccepted());
        EXPECT_FALSE(overlay->isVisible());
    }
}

// Renders the screen light and dark with the details panel, a thread, an archived channel and
// the join bar to PNG files under the build folder (gallery/), for a person to look at.
TEST_F(Screen, Gallery) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    d.channel(kGeneralId, QStringLiteral("general"));
    const QString old = QStringLiteral("cccccccc-cccc-4ccc-8ccc-0000000000ab");
    const QString lunch = QStringLiteral("cccccccc-cccc-4ccc-8ccc-0000000000aa");
    d.channel(old, QStringLiteral("launch-2024"), true);
    d.channel(lunch, QStringLiteral("lunch"), false, false);
    d.t.d.row(QStringLiteral("g1"), d.t.d.clock - 9'000'000);
    d.exec(QStringLiteral("UPDATE messages SET body = ?, mention_ids = ? WHERE id = 'g1'"),
           {QStringLiteral("Morning **team**! @Ben Ortiz can you look at the `deploy` notes? 🎉"),
            QStringLiteral("[\"%1\"]").arg(kBobId)});
    d.t.d.row(QStringLiteral("g2"), d.t.d.clock - 8'000'000, QStringLiteral("text"), std::nullopt, kGeneralId, kBobId);
    d.exec(QStringLiteral("UPDATE messages SET body = 'On it — _after lunch_.', reply_count = 1 WHERE id = 'g2'"));
    d.t.d.row(QStringLiteral("g3"), d.t.d.clock - 7'000'000, QStringLiteral("text"), QStringLiteral("g2"));
    d.exec(QStringLiteral("UPDATE messages SET body = 'Thanks!' WHERE id = 'g3'"));
    d.exec(QStringLiteral("INSERT INTO reactions (id, message_id, org_id, conversation_id, user_id, emoji, created_at) "
                          "VALUES ('r1', 'g1', ?, ?, ?, '👍', ?)"),
           {kOrgId, kGeneralId, kBobId, d.t.d.clock - 8'500'000});

    for (const bool dark : {false, true}) {
        AppTheme::applyTo(&host, dark ? AppTheme::dark() : AppTheme::light());
        const QString tone = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const auto save = [&](QWidget &w, const QString &what) {
            drainEvents();
            const QImage shot = w.grab().toImage();
            const QString name = QStringLiteral("%1/conversation_%2_%3.png").arg(dir, what, tone);
            EXPECT_TRUE(shot.save(name)) << name.toStdString();
            return shot;
        };
        {
            auto view = open(kGeneralId, 1200);
            ASSERT_TRUE(loaded(*view));
            ASSERT_TRUE(processUntil([&] { return view->timeline()->view()->rowCount() >= 2; }));
            composer::ComposerTextField *field = view->composer()->field();
            field->setFocus();
            // The second drawing finds the first one's text again as the conversation's draft.
            ASSERT_TRUE(processUntil([&] { return view->composer()->state().restoresDone() >= 1; }));
            if (view->composer()->state().controller().value().text.isEmpty()) {
                QTest::keyClicks(field, QStringLiteral("Looks good @Ann"));
                QTest::keyClick(field, Qt::Key_Tab);
                QTest::keyClicks(field, QStringLiteral("ship it **today**"));
            }
            EXPECT_EQ(view->composer()->state().controller().value().text, QStringLiteral("Looks good @Ann Lee ship it **today**"));
            view->openDetails(DetailsSection::about);
            const QImage shot = save(*view, QStringLiteral("details"));
            // The composer sits under the timeline, holding the text with its chip, and is drawn
            // (the box, the chip's tint, the text and the buttons are more than a few colours).
            EXPECT_EQ(view->composer()->state().controller().mentions().size(), 1);
            const QRect box(view->composer()->mapTo(view.get(), QPoint(0, 0)), view->composer()->size());
            EXPECT_GE(box.top(), view->timeline()->mapTo(view.get(), QPoint(0, view->timeline()->height())).y());
            QSet<QRgb> composerColours;
            for (int y = box.top(); y < box.bottom(); y += 2) {
                for (int x = box.left(); x < box.right(); x += 2) composerColours.insert(shot.pixel(x, y));
            }
            EXPECT_GT(composerColours.size(), 6);
            EXPECT_NE(view->composer()->findChild<QToolButton *>(QStringLiteral("composer-emoji")), nullptr);
            // The messages are drawn: the timeline holds ink of many colours.
            const QRect area(view->timeline()->mapTo(view.get(), QPoint(0, 0)), view->timeline()->size());
            QSet<QRgb> colours;
            for (int y = area.top(); y < area.bottom(); y += 3) {
                for (int x = area.left(); x < area.right(); x += 3) colours.insert(shot.pixel(x, y));
            }
            EXPECT_GT(colours.size(), 8);
            EXPECT_EQ(view->detailsPanel()->width(), 380);

            view->openThread(QStringLiteral("g2"));
            ASSERT_TRUE(processUntil([&] { return view->threadPanel()->timeline()->view()->rowCount() >= 1; }));
            EXPECT_EQ(view->threadPanel()->rootHeader()->view()->rowCount(), 1);
            save(*view, QStringLiteral("thread"));
        }
        {
            auto view = open(old, 1000);
            ASSERT_TRUE(processUntil([&] { return view->findChild<QLabel *>(QStringLiteral("archived-text")); }));
            save(*view, QStringLiteral("archived"));
        }
        {
            auto view = open(lunch, 1000);
            ASSERT_TRUE(processUntil([&] { return view->body()->objectName() == QLatin1String("not-joined"); }));
            save(*view, QStringLiteral("join"));
        }
        {
            // The Threads inbox's inline reply, as it sits under a card.
            QWidget frame;
            frame.setWindowFlag(Qt::Window);
            AppTheme::applyTo(&frame, AppTheme::of(&host));
            L10nScope::install(&frame, {});
            auto *column = new QVBoxLayout(&frame);
            InlineThreadReplyInputs in;
            in.conversationId = kGeneralId;
            in.rootId = QStringLiteral("g2");
            in.close = [] {};
            auto *reply = new InlineThreadReply(*d.c, in, &frame);
            column->addWidget(reply);
            frame.resize(700, 80);
            frame.show();
            ASSERT_TRUE(processUntil([&] { return reply->composerEnabled(); }));
            QTest::keyClicks(reply->composer()->field(), QStringLiteral("Works for me"));
            const QImage shot = save(frame, QStringLiteral("inline_reply"));
            // The field, its border, its text and the close control are painted across the row.
            QSet<QRgb> colours;
            for (int x = 0; x < shot.width(); ++x) colours.insert(shot.pixel(x, shot.height() / 2));
            EXPECT_GT(colours.size(), 4) << tone.toStdString();
        }
    }
}

// Typing a thread reply while the window narrows to 520 px and widens to 1280 again: the thread
// moves between its page and the side panel, and what holds the keys on the way (the channel's
// composer, the list, the page's Back) takes none of the keys typed meanwhile: they land in the
// thread's composer in order, the channel's stays empty and no picker opens.
TEST_F(Screen, KeysTypedWhileTheThreadMovesLandInItsComposer) {
    d.channel(kGeneralId, QStringLiteral("general"));
    d.t.rows(QStringLiteral("m"), 3, d.t.d.clock - 10'000'000);
    auto view = open(kGeneralId, 1280);
    ASSERT_TRUE(loaded(*view));
    view->setWidthOverride(std::nullopt);  // the window's own width from here on
    view->openThread(QStringLiteral("m000"));
    const auto thread = [&]() -> ThreadPanel * { return view->threadScreen() ? view->threadScreen() : view->threadPanel(); };
    ASSERT_TRUE(processUntil([&] { return thread() && thread()->composerEnabled(); }));
    thread()->composer()->focusField();
    ASSERT_TRUE(processUntil([&] { return thread()->composer()->field()->hasFocus(); }));
    drainEvents();

    QString typed;
    for (const int width : {520, 1280, 520, 1280}) {
        SCOPED_TRACE(width);
        view->resize(width, 700);
        // The first key was queued behind the resize; the rest come a turn apart while it settles.
        for (const char key : {'a', ' ', 'b', ' '}) {
            QTest::keyClick(view->windowHandle(), key);
            typed += QLatin1Char(key);
        }
        ASSERT_TRUE(processUntil([&] {
            return thread() && thread()->composer() && thread()->composer()->field()->toPlainText() == typed;
        })) << (thread() && thread()->composer() ? thread()->composer()->field()->toPlainText().toStdString() : "");
        EXPECT_EQ(view->threadScreen() != nullptr, width == 520);
        EXPECT_TRUE(view->composer()->field()->toPlainText().isEmpty())
            << view->composer()->field()->toPlainText().toStdString();
        EXPECT_EQ(view->findChild<QDialog *>(QStringLiteral("emoji-picker-sheet")), nullptr);
        EXPECT_TRUE(thread()->composer()->field()->hasFocus());
    }
}
