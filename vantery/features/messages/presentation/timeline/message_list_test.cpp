/*
 * Drives the message list with real widgets and a running event loop, polling for conditions
 * because paging, releasing and dialogs finish asynchronously. The two paging tests run it over a
 * controller backed by a test device and check which rows are held. The other two need no
 * controller: one answers the delete confirmation through its buttons, the other emits the view's
 * signals and looks at what the host callbacks received.
 */
#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "tests/support/task_helpers.h"
#include "vantery/features/messages/application/timeline/timeline_test_support.h"
#include "vantery/features/messages/presentation/timeline/message_list.h"
#include "vantery/features/messages/presentation/timeline/timeline_sample.h"

namespace vantery::timeline {
namespace {

// Runs the event loop until a top-level widget of that name is visible, and returns null if none
// turns up in time. Asking for visibility matters when dialogs follow one another: a closed one
// may still be waiting for its deletion under the same name.
QDialog *openDialog(const char *name) {
    QDialog *found = nullptr;
    vantery::test::processUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String(name) && w->isVisible()) found = qobject_cast<QDialog *>(w);
        }
        return found != nullptr;
    });
    return found;
}

// #general's controller, kept alive by `keep`, once it has its first state.
std::shared_ptr<messages::ConversationController> readyGeneral(messages::test_support::TimelineDevice &t,
                                                               ProviderSubscription &keep) {
    const auto general = messages::conversationControllerProvider(vantery::test::kGeneralId);
    auto c = t.container->read(general);
    // The callback is empty because only the subscription itself is wanted. It is handed to the
    // caller, who must hold it for as long as the controller is used.
    keep = t.container->listen<std::shared_ptr<messages::ConversationController>>(
        general, [](const std::shared_ptr<messages::ConversationController> &) {});
    vantery::test::await(c->ready());
    return c;
}

// The list of `c` on screen, 900 by 500.
std::unique_ptr<MessageList> shownList(const std::shared_ptr<messages::ConversationController> &c) {
    // Uses the constructor without a container, so no pins, emoji or layout setting are followed,
    // and the empty actions leave everything to the list's own handling.
    auto list = std::make_unique<MessageList>(c, test::context(), MessageActions{});
    list->resize(900, 500);
    list->show();
    return list;
}

// Gives 0 before the first state, so it can be polled without checking for a value.
qsizetype held(const std::shared_ptr<messages::ConversationController> &c) {
    return c->state().value ? c->state().value->timeline.messages().size() : 0;
}

// A view held at the top goes on paging until the first message, though each next page is
// asked while the previous one is still finishing.
TEST(MessageList, AViewAtTheTopPagesOnToTheFirstMessage) {
    messages::test_support::TimelineDevice t;
    t.rows(QStringLiteral("m"), 260, t.d.clock - 10'000'000'000LL);
    ProviderSubscription keep;
    auto c = readyGeneral(t, keep);
    {
        const auto list = shownList(c);
        // The first load brings 50 of the 260 rows. The scroll range must also have grown above
        // zero, or setting the value to 0 below would not move the view away from the bottom.
        ASSERT_TRUE(vantery::test::processUntil([&] { return held(c) == 50 && list->view()->scrollMaximum() > 0; }));
        // The only scroll the test makes. The remaining 210 rows arrive only if the view, told
        // that a page has settled, asks for the next one by itself.
        list->view()->setScrollValue(0);
        ASSERT_TRUE(vantery::test::processUntil([&] { return !c->state().value->timeline.hasMore(); },
                                                std::chrono::seconds(30)))
            << held(c) << " of 260 messages loaded, " << t.history->calls << " older pages asked";
        EXPECT_EQ(held(c), 260);
        // The rows are numbered from zero with three digits, so m000 is the oldest of the 260 and
        // must come first.
        EXPECT_EQ(c->state().value->timeline.messages().first().id, QStringLiteral("m000"));
        EXPECT_FALSE(c->state().value->loadingOlder);
    }
}

// Read at the latest while a busy channel keeps arriving, the list holds a bounded number of
// rows and still ends at the newest; the rows above it come back when scrolled to.
TEST(MessageList, AViewAtTheLatestGivesBackTheRowsFarAboveAsABurstArrives) {
    messages::test_support::TimelineDevice t;
    const qint64 start = t.d.clock - 100'000'000'000LL;
    t.rows(QStringLiteral("a"), 30, start);
    ProviderSubscription keep;
    auto c = readyGeneral(t, keep);
    const auto list = shownList(c);
    // Being at the bottom is a precondition of the test: rows are given back only while the view
    // is pinned there.
    ASSERT_TRUE(vantery::test::processUntil([&] { return held(c) == 30 && list->view()->isPinnedToBottom(); }));
    qsizetype most = 0;
    for (int batch = 0; batch < 15; ++batch) {
        // Each batch of 100 starts later than the one before, so its last row is the newest. Batch
        // 0 starts at `start` + 1'000'000'000 and batch 14 at `start` + 15'000'000'000, still
        // before the device's clock.
        t.rows(QStringLiteral("b%1-").arg(batch, 2, 10, QLatin1Char('0')), 100, start + 1'000'000'000LL * (batch + 1));
        // The batch number is padded to two digits: batch 3 makes the prefix b03- and its last row
        // is b03-099.
        const QString last = QStringLiteral("b%1-099").arg(batch, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(vantery::test::processUntil(
            [&] { return c->state().value && c->state().value->timeline.newest() &&
                         c->state().value->timeline.newest()->id == last; },
            std::chrono::seconds(30)))
            << "batch " << batch << " never reached the list";
        // Sampled once a batch has fully arrived, so it is the highest count seen at those moments
        // and not a continuous peak.
        most = std::max(most, held(c));
    }
    // In all 30 + 15 * 100 = 1,530 rows were sent. The last release may still be running, hence
    // the wait instead of a direct check.
    ASSERT_TRUE(vantery::test::processUntil([&] { return held(c) <= MessageList::kHeldAtTheLatest; },
                                            std::chrono::seconds(30)))
        << held(c) << " of 1,530 rows held at the latest";
    // Going over the limit for a while is allowed, since a release starts only after a state above
    // it has reached the view, and more rows can arrive until it is done.
    EXPECT_LE(most, MessageList::kHeldAtTheLatest + 2 * messages::RoomTimelineController::kLiveLimit);
    EXPECT_TRUE(list->view()->isPinnedToBottom()) << "the view left the latest";
    EXPECT_EQ(c->state().value->timeline.newest()->id, QStringLiteral("b14-099"));
    EXPECT_TRUE(c->state().value->timeline.hasMore()) << "the rows above are not read again when scrolled to";
}

TEST(MessageList, DeleteConfirmationWordsOwnAgentAndAdminDeletes) {
    QWidget host;
    host.show();
    struct Case {
        const char *what;
        std::optional<QString> sender;
        bool ownAgent;
        const char *button;
        bool expected;
        const char *body;
    };
    // The sender is compared with Ann, who acts as the user. Ann's message and the agent's post,
    // which has no sender, get the wording for one's own; Bo's gets the admin text. The last case
    // shows that cancelling yields false.
    const Case cases[] = {
        {"own message, confirmed", test::kAnn, false, "confirm-delete", true, "It will show as"},
        {"own agent's post", std::nullopt, true, "confirm-delete", true, "It will show as"},
        {"someone else's, as an admin", test::kBo, false, "confirm-delete", true, "You're deleting someone else's"},
        {"dismissed", test::kAnn, false, "cancel-delete", false, "It will show as"},
    };
    for (const Case &c : cases) {
        Message m = test::msg("m", c.sender, test::at(2026, 3, 10, 9, 0), "x");
        if (!c.sender) m.appId = QStringLiteral("agent");
        // The task runs at once up to its wait for the dialog, so the dialog can be found and
        // clicked before the result is awaited.
        auto task = confirmDelete(&host, m, test::kAnn, c.ownAgent);
        QDialog *dialog = openDialog("delete-message-dialog");
        ASSERT_TRUE(dialog) << c.what;
        EXPECT_TRUE(dialog->findChild<QLabel *>(QStringLiteral("delete-message-body"))
                        ->text()
                        .startsWith(QString::fromUtf8(c.body)))
            << c.what;
        // A real click, so the answer passes through accept or reject and the finished signal as
        // it does for a user.
        dialog->findChild<QPushButton *>(QString::fromLatin1(c.button))->click();
        EXPECT_EQ(vantery::test::await(std::move(task)), c.expected) << c.what;
    }
}

TEST(MessageList, MenuActionsReachTheHostCallbacks) {
    std::optional<QString> quoted;
    std::optional<QString> reacted;
    std::optional<QString> deleted;
    QStringList typed;
    MessageActions actions;
    actions.onQuote = [&](const Message &m) { quoted = m.id; };
    actions.onReact = [&](const Message &m, const QString &emoji) { reacted = m.id + QLatin1Char(' ') + emoji; };
    actions.onDelete = [&](const Message &m) { deleted = m.id; };
    actions.onType = [&](const QString &text) { typed << text; };
    // With a null controller the list shows what setState gives it, and every effect below must
    // come from the callbacks or the list itself.
    MessageList list(nullptr, test::context(), actions);
    list.resize(900, 2400);
    list.show();
    list.setState(test::sampleConversation());
    TimelineView *view = list.view();
    // Emitting the view's signal stands in for choosing from a menu; from there the list's own
    // connection looks the message up and picks the callback.
    Q_EMIT view->actionRequested(QStringLiteral("m05"), MessageAction{MessageActionKind::quote, {}});
    Q_EMIT view->actionRequested(QStringLiteral("m05"), MessageAction{MessageActionKind::react, QStringLiteral("x")});
    Q_EMIT view->actionRequested(QStringLiteral("m03"), MessageAction{MessageActionKind::remove, {}});
    // This one has no host callback: the list writes to the clipboard itself, which is checked
    // against the sample's body below.
    Q_EMIT view->actionRequested(QStringLiteral("m07"), MessageAction{MessageActionKind::copyText, {}});
    EXPECT_EQ(quoted, QStringLiteral("m05"));
    EXPECT_EQ(reacted, QStringLiteral("m05 x"));
    EXPECT_EQ(deleted, QStringLiteral("m03"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), test::sampleConversation().timeline.byId(QStringLiteral("m07"))->body);
    // A key typed in the list reaches the composer's seam.
    view->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_H, Qt::NoModifier, QStringLiteral("h"));
    QCoreApplication::sendEvent(view, &press);
    EXPECT_EQ(typed, QStringList{QStringLiteral("h")});
    // Jumps to a message that is not in the list answer false.
    EXPECT_FALSE(list.scrollToMessage(QStringLiteral("elsewhere")));
    // The return value tells whether the message is in the list, so m02 from the sample answers
    // true.
    EXPECT_TRUE(list.scrollToMessage(QStringLiteral("m02")));
}

}  // namespace
}  // namespace vantery::timeline
