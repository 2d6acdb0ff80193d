/*
 * Puts a real TimelineView on screen, feeds it conversation states and synthetic Qt events, and
 * checks what comes back: painted places looked up by key, tooltips, ids, signals, accessible
 * objects and grabbed pixels. A typical test builds a ViewFixture, makes messages with
 * messagesUpTo or msg, wraps them with stateOf (or takes the sample conversation), and hands them
 * to setState before it asks for anything. Signals land in locals through lambdas, and effects
 * that come later are waited for with processUntil or drainEvents. The small classes further down
 * supply row contents, widgets and photos, or switch on a screen reader and memory filling for one
 * scope. Focus events reach the tests through the global g_focused, which has to be cleared before
 * a handler that fills it is installed.
 */
#include "vantery/features/messages/presentation/timeline/timeline_view.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidgetAction>
#include <vector>

#include "tests/support/hostile_reader.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/sqlite_exception.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/core/widgets/popup_place.h"
#include "vantery/core/widgets/reader_gate.h"
#include "vantery/features/messages/presentation/timeline/reactors_sheet.h"
#include "vantery/features/messages/presentation/timeline/timeline_sample.h"

namespace vantery::timeline {
namespace {

using test::at;
using test::msg;

// Pads the number to five digits, so 29 gives "n00029". Some tests and content sources below spell
// that literal out instead of calling this, so the prefix and the width have to stay as they are.
QString idOf(int i) { return QStringLiteral("n%1").arg(i, 5, 10, QLatin1Char('0')); }

// `count` messages ending at `last`, a minute apart, alternating two senders every few.
QList<Message> messagesUpTo(int first, int last) {
    // Both ends are included: (100, 200) gives 101 messages, and a first above last gives an empty
    // list. Id, sender, time and body depend on the index alone, so two calls over the same range
    // describe the same messages, and 20 to 99 put before 100 to 200 joins without a gap.
    QList<Message> list;
    const QDateTime base = at(2026, 3, 10, 8, 0);
    for (int i = first; i <= last; ++i) {
        // Integer division makes runs of three: 0 to 2 are from Cy, 3 to 5 from Bo, 6 to 8 from Cy
        // again.
        const QString sender = (i / 3) % 2 ? test::kBo : test::kCy;
        QString body = QStringLiteral("Message number %1").arg(i);
        // Gives the rows unequal heights. In RowWidgetsFollowTheirRowsOutsidePainting message 32
        // is the one row below 29 that gets this text, and its wrapping is what pushes the card
        // up.
        if (i % 4 == 0) body += QStringLiteral(" with a longer text that wraps onto another line in a narrow view");
        list << msg(idOf(i), sender, base.addSecs(60 * i), body);
    }
    return list;
}

messages::ConversationViewState stateOf(const QList<Message> &list, bool hasMore = false) {
    messages::ConversationViewState s;
    s.timeline = MessageTimeline::of(list, hasMore, std::nullopt);
    // Marks the whole list as newly inserted. A test that wants a change to existing rows clears
    // this set and fills `updated` instead, as the landed message test does.
    for (const Message &m : list) s.inserted.insert(m.id);
    return s;
}

// A shown view with theme, English formats and context in place before a state arrives. Tests that
// look rows up by key without scrolling pass a large height such as 2400, so that the sample's
// rows have room in the viewport; those about scrolling keep the height near 500.
struct ViewFixture {
    TimelineView view;
    explicit ViewFixture(int width = 900, int height = 500) {
        view.setTheme(AppTheme::light());
        view.setFormats(test::english());
        view.setContext(test::context());
        view.resize(width, height);
        view.show();
    }
};

TEST(TimelineView, EmptyListShowsTheInvitation) {
    ViewFixture f;
    f.view.setState(stateOf({}));
    EXPECT_EQ(f.view.rowCount(), 0);
    EXPECT_TRUE(f.view.keyRect(QStringLiteral("message-list-empty")).has_value());
    const QImage empty = f.view.viewport()->grab().toImage();
    // Something is written in the middle.
    bool inked = false;
    // Reads a single line of pixels at half height and stops at the first one that is not the
    // surface colour. The check therefore holds for other wording or fonts, as long as something
    // is drawn across the middle.
    const QColor surface = AppTheme::light()->color(ColorRole::surface);
    for (int x = 0; x < empty.width() && !inked; ++x) inked = empty.pixelColor(x, empty.height() / 2) != surface;
    EXPECT_TRUE(inked);
}

TEST(TimelineView, NewMessagesKeepThePinnedBottomAndOlderPagesLeaveTheViewInPlace) {
    ViewFixture f;
    QList<Message> list = messagesUpTo(100, 200);
    // The second argument says that older messages exist, the situation in which a page can later
    // arrive above these 101 rows.
    f.view.setState(stateOf(list, true));
    EXPECT_TRUE(f.view.isPinnedToBottom());
    EXPECT_EQ(f.view.scrollValue(), f.view.scrollMaximum());
    // There are 101 rows in the state, so a view that laid out the whole list would fail here.
    EXPECT_LT(f.view.laidOutCount(), 40) << "only rows near the viewport are laid out";

    // Noon is later than message 200, which falls at 11:20 (8:00 plus 200 minutes), so this
    // message goes in at the end and the pinned view has to follow it.
    list << msg(idOf(201), test::kAnn, at(2026, 3, 10, 12, 0), "fresh");
    f.view.setState(stateOf(list, true));
    EXPECT_EQ(f.view.scrollValue(), f.view.scrollMaximum());
    EXPECT_TRUE(f.view.keyRect(QStringLiteral("message-") + idOf(201)).has_value());

    // Scroll up into the middle, then an older page arrives above.
    f.view.setScrollValue(f.view.scrollMaximum() / 2);
    // A view still pinned would hold the bottom when the next state comes, and the comparisons
    // below would test something else.
    ASSERT_FALSE(f.view.isPinnedToBottom());
    // The ids and the picture are taken before the new state, because both are compared with what
    // the view shows after it.
    const QStringList before = f.view.visibleRowIds();
    const QImage shown = f.view.viewport()->grab().toImage();
    // Eighty messages, 20 to 99, go in front of the 102 already there. The scroll value has to
    // grow by the height of what was added, or the visible rows would shift.
    QList<Message> older = messagesUpTo(20, 99);
    older << list;
    f.view.setState(stateOf(older, true));
    EXPECT_EQ(f.view.visibleRowIds(), before);
    EXPECT_EQ(f.view.viewport()->grab().toImage(), shown) << "the visible rows stay pixel for pixel";

    // Trimming rows below the viewport does not move it either.
    QList<Message> trimmed = older.mid(0, older.size() - 20);
    // Of the 182 messages from 20 to 201, the first 162 stay and 182 to 201 go. The view sits
    // about halfway through the old range, well above the rows that are dropped.
    f.view.setState(stateOf(trimmed, true));
    EXPECT_EQ(f.view.viewport()->grab().toImage(), shown);
}

// Counts the two signals while the scroll value crosses the load margin at either end. The
// positions are written relative to kLoadMargin, so changing the margin does not need new numbers
// here.
TEST(TimelineView, LoadsOlderNearTheTopAndNewerOnlyInADetachedWindow) {
    ViewFixture f;
    int older = 0;
    int newer = 0;
    QObject::connect(&f.view, &TimelineView::olderWanted, [&] { ++older; });
    QObject::connect(&f.view, &TimelineView::newerWanted, [&] { ++newer; });
    messages::ConversationViewState s = stateOf(messagesUpTo(0, 300), true);
    f.view.setState(s);
    // The first state leaves the view at the bottom of 301 rows, far from the top, so nothing
    // older is asked for yet.
    EXPECT_EQ(older, 0);
    f.view.setScrollValue(TimelineView::kLoadMargin + 50);
    EXPECT_EQ(older, 0);
    // One pixel inside the margin is enough, and it gives a single request; the position 50 pixels
    // outside it gave none.
    f.view.setScrollValue(TimelineView::kLoadMargin - 1);
    EXPECT_EQ(older, 1);
    f.view.setScrollValue(f.view.scrollMaximum());
    EXPECT_EQ(newer, 0) << "a live window never loads newer";

    // The same messages, now as a window that has newer ones beyond its end. The flag has no
    // effect until the state is handed to the view again.
    s.hasMoreNewer = true;
    f.view.setState(s);
    // This leaves kLoadMargin - 10 pixels to the bottom, which is inside the margin, without going
    // to the very end.
    f.view.setScrollValue(f.view.scrollMaximum() - TimelineView::kLoadMargin + 10);
    EXPECT_EQ(newer, 1);
}

TEST(TimelineView, TheOlderEdgeShowsLoadingFailureOrTheConnectionRow) {
    ViewFixture f(900, 400);
    // One combination of flags and the key of the single row expected at the older edge for it.
    struct Case {
        bool loading, failed, needs;
        const char *shown;
    };
    // The table fixes the precedence: a running load wins over a missing connection, a missing
    // connection wins over a failure, and a failure shows by itself. With older messages to come
    // and no flag set, the loading row is shown as well.
    const Case cases[] = {
        {false, false, false, "older-loading"},         {true, false, true, "older-loading"},
        {false, true, true, "older-needs-connection"},  {false, true, false, "older-failed"},
        {false, false, true, "older-needs-connection"},
    };
    for (const Case &c : cases) {
        // Three messages with more above them, few enough for the older edge to be within the 400
        // pixel view.
        messages::ConversationViewState s = stateOf(messagesUpTo(0, 2), true);
        s.loadingOlder = c.loading;
        s.olderNeedsConnection = c.needs;
        if (c.failed) s.olderError = std::make_exception_ptr(std::runtime_error("offline"));
        f.view.setState(s);
        // Looks for the three keys in each case, so a second edge row shown beside the right one
        // fails as well as a missing one.
        for (const char *key : {"older-loading", "older-needs-connection", "older-failed"}) {
            EXPECT_EQ(f.view.keyRect(QString::fromLatin1(key)).has_value(),
                      QLatin1String(key) == QLatin1String(c.shown))
                << c.shown << " " << key;
        }
    }
    int retries = 0;
    QObject::connect(&f.view, &TimelineView::olderRetryRequested, [&] { ++retries; });
    // Clicks in the state the last case left behind, which is the connection row. Adding or
    // reordering cases changes which row this button belongs to.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.view.keyRect(QStringLiteral("older-retry"))->center());
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(f.view.keyTooltip(QStringLiteral("older-retry")), QStringLiteral("Retry"));
    // A load the full disk could not store says so; any other failure as before.
    const std::pair<std::exception_ptr, QString> failures[] = {
        {std::make_exception_ptr(std::runtime_error("offline")),
         QStringLiteral("Couldn't load older messages. Try again")},
        {std::make_exception_ptr(local_db::SqliteException(13, QStringLiteral("database or disk is full"))),
         QStringLiteral("Your disk is full, so this wasn't saved. Free up some space and try again.")},
    };
    for (const auto &[error, words] : failures) {
        messages::ConversationViewState s = stateOf(messagesUpTo(0, 2), true);
        s.olderError = error;
        f.view.setState(s);
        EXPECT_EQ(f.view.keyTooltip(QStringLiteral("older-failed")), words);
    }
}

TEST(TimelineView, ScrollToMessageCentresAndHighlightsForTwoSeconds) {
    ViewFixture f;
    f.view.setState(stateOf(messagesUpTo(0, 300)));
    // An id that is not in the list is refused with false, so a caller can tell that there was
    // nothing to scroll to.
    EXPECT_FALSE(f.view.scrollToMessage(QStringLiteral("nope")));
    const QString target = idOf(120);
    ASSERT_TRUE(f.view.scrollToMessage(target));
    // The scroll may take several frames, and until it gets there the row may have no place at
    // all, hence the check of `r` before its centre is read. Two pixels of slack cover rounding of
    // the row's and the viewport's half heights.
    ASSERT_TRUE(vantery::test::processUntil([&] {
        const auto r = f.view.keyRect(QStringLiteral("message-") + target);
        return r && std::abs(r->center().y() - f.view.viewport()->height() / 2) <= 2;
    }));
    EXPECT_EQ(f.view.highlightedId(), target);
    // Waits for the highlight to end, with ten seconds as the upper bound. How long it lasted is
    // not measured.
    ASSERT_TRUE(vantery::test::processUntil([&] { return !f.view.highlightedId(); }, std::chrono::seconds(10)));
}

// A jump lands near the bottom: rows below the landed message that grow afterwards (a picture
// loading, a preview coming) leave it where it is instead of holding the bottom; the user's
// own scrolling lets go of it.
TEST(TimelineView, ALandedMessageStaysPutWhileTheRowsBelowItGrow) {
    ViewFixture f;
    QList<Message> list = messagesUpTo(0, 30);
    f.view.setState(stateOf(list));
    const QString target = idOf(28);
    // With false as the second argument the place is read straight away, without the waiting that
    // the test above needs.
    ASSERT_TRUE(f.view.scrollToMessage(target, false));
    const auto landed = f.view.keyRect(QStringLiteral("message-") + target);
    ASSERT_TRUE(landed);
    // Message 28 has two short rows below it, so it cannot be centred and the list stops at its
    // end. Being at the maximum is then a result of the jump, and the next two checks tell it
    // apart from being pinned.
    ASSERT_EQ(f.view.scrollValue(), f.view.scrollMaximum()) << "the landing is at the bottom";
    EXPECT_FALSE(f.view.isPinnedToBottom());
    EXPECT_EQ(f.view.landedId(), target);

    QString tall;
    for (int line = 0; line < 12; ++line) tall += QStringLiteral("A line of the picture's caption\n");
    // The rows below the target grow one after the other, so holding the place is checked over two
    // separate layouts.
    for (const int grown : {29, 30}) {
        // The creation time is kept so that the message stays at its position; its body becomes
        // twelve lines, and its row grows.
        list[grown] = msg(idOf(grown), test::kBo, list[grown].createdAt, tall);
        messages::ConversationViewState s = stateOf(list);
        // These rows were there before, so they are reported as updated and not as inserted.
        s.inserted.clear();
        s.updated.insert(idOf(grown));
        f.view.setState(s);
        const auto now = f.view.keyRect(QStringLiteral("message-") + target);
        ASSERT_TRUE(now) << "grown " << grown;
        // Compared with the place measured at the landing, not with the previous round, so small
        // shifts cannot add up unnoticed.
        EXPECT_EQ(now->top(), landed->top()) << "grown " << grown;
    }
    // The content grew below the view while the scroll value held, so the maximum has moved on
    // past it.
    EXPECT_LT(f.view.scrollValue(), f.view.scrollMaximum());

    // The wheel lets go: at the bottom again the view follows new messages.
    QWheelEvent wheel(QPointF(100, 100), f.view.viewport()->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -1200),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // An angle delta of -1200 is ten ordinary wheel steps of 120 downwards, enough to reach the
    // end of the list again. sendEvent delivers it before returning, so the checks need no
    // waiting.
    QCoreApplication::sendEvent(f.view.viewport(), &wheel);
    EXPECT_FALSE(f.view.landedId());
    EXPECT_EQ(f.view.scrollValue(), f.view.scrollMaximum());
    EXPECT_TRUE(f.view.isPinnedToBottom());
}

// The limit lies between 759 and 760 pixels: the message box has a key at 759 and none at 760.
// Testing both neighbours catches a comparison that is off by one.
TEST(TimelineView, NarrowWindowsLimitTheBubbleColumn) {
    for (const int width : {759, 760}) {
        ViewFixture f(width, 2400);
        f.view.setState(test::sampleConversation());
        EXPECT_EQ(f.view.keyRect(QStringLiteral("message-box-m05")).has_value(), width == 759) << width;
        // Switches the layout on the same view, so the box key of the narrow bubble layout must
        // disappear without a new state being set.
        f.view.setLayoutMode(MessageLayout::list);
        EXPECT_FALSE(f.view.keyRect(QStringLiteral("message-box-m05")).has_value()) << "never in the list layout";
    }
}

// Walks through the special rows of the sample conversation: m09 failed to send, m10 is deleted
// and m05 carries reactions. The state is a local copy, so a change to it counts once it is passed
// to setState again.
TEST(TimelineView, RowDecorationsForFailedDeletedAndReactedMessages) {
    ViewFixture f(900, 2400);
    messages::ConversationViewState s = test::sampleConversation();
    f.view.setState(s);
    // A failed first send: Retry, Delete and Copy text; clicking retry asks for it.
    EXPECT_EQ(f.view.keyTooltip(QStringLiteral("discard-m09")), QStringLiteral("Delete"));
    EXPECT_TRUE(f.view.keyRect(QStringLiteral("copy-m09")).has_value());
    EXPECT_TRUE(f.view.keyTooltip(QStringLiteral("failed-m09")).startsWith(QStringLiteral("Not sent. That message")));
    QString retried;
    QObject::connect(&f.view, &TimelineView::retryRequested, [&](const QString &id) { retried = id; });
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.view.keyRect(QStringLiteral("retry-m09"))->center());
    EXPECT_EQ(retried, QStringLiteral("m09"));
    EXPECT_FALSE(f.view.permissionsOf(QStringLiteral("m09")).has_value()) << "no menu on a failed first send";
    // A failed edit of a sent message: Discard.
    s.unsent.remove(QStringLiteral("m09"));
    // With m09 gone from `unsent` its failure is read as that of an edit. The button keeps the key
    // discard-m09 and just its words change, from Delete to Discard.
    f.view.setState(s);
    EXPECT_EQ(f.view.keyTooltip(QStringLiteral("discard-m09")), QStringLiteral("Discard"));
    // Deleted: only the deleted text, no reactions.
    EXPECT_TRUE(f.view.keyRect(QStringLiteral("deleted-m10")).has_value());
    EXPECT_FALSE(f.view.keyRect(QStringLiteral("edited-m10")).has_value());
    // Four reactors: the tooltip names three; the chips answer while the user may write.
    const QString chip = QStringLiteral("reaction-m05-\U0001F44B");
    // Four people reacted: three are named and 4 - 3 = 1 is left for the count.
    EXPECT_TRUE(f.view.keyTooltip(chip).contains(QStringLiteral("and 1 other reacted with")));
    EXPECT_TRUE(f.view.keyEnabled(chip));
    EXPECT_TRUE(f.view.keyRect(QStringLiteral("reaction-add-m05")).has_value());
    MessageListContext archived = test::context();
    archived.canWrite = false;
    // Setting a context by itself has to refresh the rows: the chip stays but is disabled, and the
    // button for adding a reaction goes away.
    f.view.setContext(archived);
    EXPECT_FALSE(f.view.keyEnabled(chip));
    EXPECT_FALSE(f.view.keyRect(QStringLiteral("reaction-add-m05")).has_value());
}

// Messages are one or two minutes apart and their bodies two characters long, so offset 2 is the
// end of a body and the expected text can be written out in full.
TEST(TimelineView, CopiesASelectionAcrossMessagesWithHeaders) {
    ViewFixture f(900, 700);
    const QDateTime nine = at(2026, 3, 10, 9, 0);
    QList<Message> list{msg("a1", test::kAnn, nine, "A1"), msg("a2", test::kAnn, nine.addSecs(60), "A2"),
                        msg("b1", test::kBo, nine.addSecs(120), "B1")};
    f.view.setState(stateOf(list));
    // Start and end are the same, which selects nothing yet and sets the anchor that the next call
    // extends from.
    f.view.selectInRow(QStringLiteral("a1"), 0, 0);
    f.view.extendSelectionTo(QStringLiteral("b1"), 2);
    const AppFormats en = test::english();
    const QString t = en.time(nine);
    // Ann's two messages share one header with the time of the first. A blank line and a new
    // header come where the sender changes to Bo.
    EXPECT_EQ(f.view.selectionText(),
              QStringLiteral("[%1] Ann Lee\nA1\nA2\n\n[%2] Bo Chen\nB1").arg(t, en.time(nine.addSecs(120))));
    // Inside one message: the text alone.
    f.view.selectInRow(QStringLiteral("a2"), 0, 2);
    EXPECT_EQ(f.view.selectionText(), QStringLiteral("A2"));
    // Copy puts it on the clipboard.
    f.view.setFocus();
    QTest::keySequence(&f.view, QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("A2"));

    // Across two days every header carries the date.
    list << msg("c1", test::kCy, nine.addDays(1), "C1");
    // The new message is a day later. The selection from a1 to c1 now spans two dates, and a time
    // alone would be ambiguous.
    f.view.setState(stateOf(list));
    f.view.selectInRow(QStringLiteral("a1"), 0, 0);
    f.view.extendSelectionTo(QStringLiteral("c1"), 2);
    const QString text = f.view.selectionText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("[") + en.dateTimeShort(nine) + QStringLiteral("]")))
        << text.toStdString();
    // U+FFFC is the object replacement character, which text layouts put where an inline object
    // stands. It must not reach the copied text.
    EXPECT_FALSE(text.contains(QChar(0xFFFC)));
}

// Presses inside the first bubble, moves with the button held, and releases at the end of the last
// bubble. The middle message has to come along whole although the pointer is not reported over it.
TEST(TimelineView, DraggingAcrossMessagesSelectsThroughTheirText) {
    ViewFixture f(900, 700);
    const QDateTime nine = at(2026, 3, 10, 9, 0);
    f.view.setState(
        stateOf({msg("a1", test::kAnn, nine, "first words"), msg("b1", test::kBo, nine.addSecs(60), "second"),
                 msg("c1", test::kCy, nine.addSecs(120), "third part")}));
    // The places are in viewport coordinates, which is also what the mouse events below are sent
    // in.
    const QRect first = *f.view.keyRect(QStringLiteral("bubble-a1"));
    const QRect last = *f.view.keyRect(QStringLiteral("bubble-c1"));
    // From inside the first bubble's text to the end of the last one.
    const QPoint from(first.left() + 14, first.top() + 16);
    const QPoint to(last.right() - 2, last.top() + 16);
    QTest::mousePress(f.view.viewport(), Qt::LeftButton, {}, from);
    // For a move, Qt expects no single button but the held one in the set of buttons. Without
    // LeftButton there the view would see a hover and not a drag.
    QMouseEvent move(QEvent::MouseMove, to, f.view.viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(f.view.viewport(), &move);
    QTest::mouseRelease(f.view.viewport(), Qt::LeftButton, {}, to);
    // Where exactly the drag starts inside "first words" depends on the font, so the checks ask
    // for "words", the whole of "second" on its own line, and the end of the last body.
    const QString text = f.view.selectionText();
    EXPECT_TRUE(text.contains(QStringLiteral("\nsecond\n"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("third part"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("words"))) << text.toStdString();
    // A plain click clears it.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, from);
    EXPECT_FALSE(f.view.hasSelection());
}

// Sends key presses straight to the view and records what its typing callback receives. Keys that
// enter text are passed on; shortcuts and keys that edit or navigate are not.
TEST(TimelineView, PrintableKeysGoToTheComposerAndChordsDoNot) {
    ViewFixture f;
    f.view.setState(stateOf(messagesUpTo(0, 5)));
    QStringList typed;
    f.view.setOnType([&](const QString &text) { typed << text; });
    f.view.setFocus();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QString text;
        bool forwarded;
    };
    // Ctrl alone gives a control character and Alt or Meta make a shortcut, so none of these is
    // forwarded. Ctrl and Alt together is how AltGr arrives on some keyboards, so the euro sign
    // counts as typed text. Tab and Return carry text too, but it is not printable.
    const Case cases[] = {
        {Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), true},
        {Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"), true},
        {Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"), false},
        {Qt::Key_A, Qt::AltModifier, QStringLiteral("a"), false},
        {Qt::Key_A, Qt::MetaModifier, QStringLiteral("a"), false},
        {Qt::Key_E, Qt::ControlModifier | Qt::AltModifier, QStringLiteral("\u20AC"), true},
        {Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"), false},
        {Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), false},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so a size of one or zero speaks about this key press alone.
        typed.clear();
        QKeyEvent press(QEvent::KeyPress, c.key, c.mods, c.text);
        QCoreApplication::sendEvent(&f.view, &press);
        EXPECT_EQ(typed.size(), c.forwarded ? 1 : 0) << c.text.toStdString();
        if (c.forwarded && !typed.isEmpty()) {
            // Guarded by the test for emptiness, since first() on an empty list is not allowed;
            // the size check above has already reported the failure then.
            EXPECT_EQ(typed.first(), c.text);
        }
    }
}

// Delivers a mouse move with no button held directly to the viewport. The real pointer stays where
// it is, so results do not depend on where it happens to be.
void hover(TimelineView &view, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, view.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &move);
}

// Returns the rows of a menu by object name, in order and without separators. A row built as a
// widget carries its name on the widget, a plain row on the action; a widget action without a
// default widget is read as a plain row.
QStringList menuKeys(QMenu *menu) {
    QStringList keys;
    for (QAction *a : menu->actions()) {
        if (a->isSeparator()) continue;
        if (auto *wa = qobject_cast<QWidgetAction *>(a); wa && wa->defaultWidget()) {
            keys << wa->defaultWidget()->objectName();
        } else {
            keys << a->objectName();
        }
    }
    return keys;
}

// Opens the menu of one message in turn without a selection, with one, and offline, and compares
// its rows. The menu is closed between the stages so that openMenu speaks of the latest one.
TEST(TimelineView, ContextMenuRowsSelectionAndOfflineHints) {
    ViewFixture f(900, 2400);
    MessageListContext c = test::context();
    c.canPin = true;
    f.view.setContext(c);
    f.view.setState(test::sampleConversation());
    f.view.openMenuFor(QStringLiteral("m05"));
    ASSERT_TRUE(f.view.openMenu());
    QStringList keys = menuKeys(f.view.openMenu());
    EXPECT_EQ(keys.first(), QStringLiteral("menu-copy-text"));
    EXPECT_EQ(f.view.menuMessageId(), QStringLiteral("m05"));
    // Escape closes only the menu: the selection made meanwhile stays.
    f.view.selectInRow(QStringLiteral("m05"), 0, 5);
    QTest::keyClick(f.view.openMenu(), Qt::Key_Escape);
    // After closing, the menu may be gone or merely hidden, and either one counts as closed.
    ASSERT_TRUE(vantery::test::processUntil([&] { return !f.view.openMenu() || !f.view.openMenu()->isVisible(); }));
    EXPECT_TRUE(f.view.hasSelection());

    f.view.openMenuFor(QStringLiteral("m05"));
    keys = menuKeys(f.view.openMenu());
    // With a selection in the message, copying the selection and selecting all take the first
    // places, and the row that copies the whole text is left out.
    EXPECT_EQ(keys.mid(0, 2), (QStringList{"menu-copy", "menu-select-all"}));
    EXPECT_FALSE(keys.contains(QStringLiteral("menu-copy-text")));
    f.view.openMenu()->close();

    c.offline = true;
    f.view.setContext(c);
    // The selection from the stage before would still change the menu's rows, so it is cleared to
    // get the message's ordinary menu.
    f.view.clearSelection();
    f.view.openMenuFor(QStringLiteral("m05"));
    QWidget *forward = f.view.openMenu()->findChild<QWidget *>(QStringLiteral("menu-forward"));
    ASSERT_TRUE(forward);
    // Offline, forwarding stays in the menu but cannot be chosen, and the loop below looks for the
    // reason among the labels of that row.
    EXPECT_FALSE(forward->isEnabled());
    EXPECT_TRUE(f.view.openMenu()->findChild<QWidget *>(QStringLiteral("menu-quote")) == nullptr);
    bool hinted = false;
    for (QObject *child : forward->children()) {
        if (auto *label = qobject_cast<QLabel *>(child))
            hinted |= label->text() == QStringLiteral("Needs a connection");
    }
    EXPECT_TRUE(hinted);
    f.view.openMenu()->close();
    // Shift+F10 opens the menu of the last clicked message.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.view.keyRect(QStringLiteral("bubble-m02"))->center());
    // The key goes to the view and not to a message, so which menu opens depends on the message
    // clicked just before, m02.
    QTest::keyClick(&f.view, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(f.view.openMenu());
    EXPECT_EQ(f.view.menuMessageId(), QStringLiteral("m02"));
    f.view.openMenu()->close();
}

// The quick reactions open under the toolbar's button but never past the window's right edge.
TEST(TimelineView, TheQuickReactionsStayInsideTheWindow) {
    // The view is narrow, which makes a picker opened at the toolbar's end likely to run past the
    // right edge.
    ViewFixture f(520, 2400);
    f.view.setState(test::sampleConversation());
    const QRect row = *f.view.keyRect(QStringLiteral("message-row-m05"));
    hover(f.view, row.center());
    ASSERT_TRUE(f.view.hoverToolbar());
    auto *react = f.view.hoverToolbar()->findChild<QToolButton *>(QStringLiteral("hover-react"));
    ASSERT_TRUE(react);
    react->click();
    QMenu *menu = nullptr;
    // The picker is created after the click, so it is looked up again on each round until it
    // exists and is visible.
    ASSERT_TRUE(vantery::test::processUntil([&] {
        menu = f.view.findChild<QMenu *>(QStringLiteral("reaction-picker-menu"));
        return menu && menu->isVisible();
    }));
    // A popup is a window of its own with its geometry in screen coordinates, so the view's window
    // is converted to the same before the edges are compared.
    const QRect window(f.view.window()->mapToGlobal(QPoint(0, 0)), f.view.window()->size());
    EXPECT_LE(menu->geometry().right(), window.right()) << menu->geometry().right() << " " << window.right();
    EXPECT_GE(menu->geometry().left(), window.left());
    menu->close();
    // The placement itself: moved left at the right edge, kept where there is room.
    EXPECT_EQ(popupInsideWindow(&f.view, window.topLeft() + QPoint(500, 10), QSize(300, 40)),
              window.topLeft() + QPoint(520 - 300, 10));
    // From x = 20 a width of 300 ends at 320, inside the 520 pixel window, and the point comes
    // back unchanged. In the case before it 500 + 300 = 800 is too far, so x becomes 520 - 300 =
    // 220.
    EXPECT_EQ(popupInsideWindow(&f.view, window.topLeft() + QPoint(20, 10), QSize(300, 40)),
              window.topLeft() + QPoint(20, 10));
    // The same rule downwards: 2380 + 40 = 2420 passes the height of 2400, so y becomes 2360 while
    // x keeps its 20.
    EXPECT_EQ(popupInsideWindow(&f.view, window.topLeft() + QPoint(20, 2380), QSize(300, 40)),
              window.topLeft() + QPoint(20, 2400 - 40));
}

// Follows one toolbar through its life: shown over m05, handed to m02, hidden after a delay, gone
// after an action, and gone at once on scrolling. The message id it reports tells whether it is in
// use.
TEST(TimelineView, HoverToolbarSitsAboveTheRowEndAndHidesAfterLeaving) {
    ViewFixture f(900, 2400);
    f.view.setState(test::sampleConversation());
    const QRect row = *f.view.keyRect(QStringLiteral("message-row-m05"));
    hover(f.view, row.center());
    ASSERT_TRUE(f.view.hoverToolbar());
    EXPECT_EQ(f.view.toolbarMessageId(), QStringLiteral("m05"));
    const QRect bar = f.view.hoverToolbar()->geometry();
    EXPECT_EQ(bar.top(), row.top() - 14);
    // QRect::right() is one less than left plus width. Adding 1 on both sides compares the real
    // edges: the toolbar ends 16 pixels before the row does.
    EXPECT_EQ(bar.right() + 1, row.right() + 1 - 16);
    EXPECT_TRUE(f.view.hoverToolbar()->findChild<QToolButton *>(QStringLiteral("hover-react")));
    EXPECT_TRUE(f.view.hoverToolbar()->findChild<QToolButton *>(QStringLiteral("hover-more")));
    // Another message takes the toolbar at once.
    hover(f.view, f.view.keyRect(QStringLiteral("message-row-m02"))->center());
    // Read without waiting, since the delay applies to leaving the list and not to moving between
    // messages.
    EXPECT_EQ(f.view.toolbarMessageId(), QStringLiteral("m02"));
    // Leaving hides it after its delay.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(f.view.viewport(), &leave);
    // Still set right after the leave event. This shows that the hiding is delayed, which leaves
    // time for the pointer to travel onto the toolbar.
    EXPECT_TRUE(f.view.toolbarMessageId().has_value());
    ASSERT_TRUE(vantery::test::processUntil([&] { return !f.view.toolbarMessageId(); }));
    // Quoting from it runs the action for its message.
    hover(f.view, f.view.keyRect(QStringLiteral("message-row-m05"))->center());
    std::optional<MessageAction> asked;
    QObject::connect(&f.view, &TimelineView::actionRequested,
                     [&](const QString &, const MessageAction &a) { asked = a; });
    f.view.hoverToolbar()->findChild<QToolButton *>(QStringLiteral("hover-quote"))->click();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->kind, MessageActionKind::quote);
    // Using a button puts the toolbar away immediately, without the delay used for leaving.
    EXPECT_FALSE(f.view.toolbarMessageId());
    // Scrolling hides it at once.
    f.view.resize(900, 500);
    // The view has just been made 500 pixels high, so that there is something to scroll.
    hover(f.view, f.view.keyRect(QStringLiteral("message-row-m12"))->center());
    ASSERT_TRUE(f.view.toolbarMessageId());
    f.view.setScrollValue(f.view.scrollValue() - 30);
    EXPECT_FALSE(f.view.toolbarMessageId());
}

// The mirror image of the placement tested above: in a right-to-left layout the same 16 pixels are
// counted from the row's left edge.
TEST(TimelineView, RightToLeftPutsTheToolbarInsideTheLeftEdge) {
    ViewFixture f(900, 2400);
    // Set before the state, so the rows are laid out in this direction from the start.
    f.view.setLayoutDirection(Qt::RightToLeft);
    f.view.setState(test::sampleConversation());
    const QRect row = *f.view.keyRect(QStringLiteral("message-row-m05"));
    hover(f.view, row.center());
    ASSERT_TRUE(f.view.hoverToolbar());
    EXPECT_EQ(f.view.hoverToolbar()->geometry().left(), row.left() + 16);
}

// A held chip asks for the list of people even in a conversation the user cannot write in. The
// reactors then come from both users and apps.
TEST(TimelineView, HoldingAChipListsWhoReactedEvenWhenChipsAreInert) {
    ViewFixture f(900, 2400);
    MessageListContext archived = test::context();
    archived.canWrite = false;
    // Gives the app a display name, which the sheet opened at the end can look up in this same
    // context.
    archived.apps.insert(QStringLiteral("app-1"), QStringLiteral("Helper"));
    f.view.setContext(archived);
    messages::ConversationViewState s = test::sampleConversation();
    // The user id is empty because an app reacted; its id is set separately below. It uses the
    // same emoji as the sample's wave, so it joins that group instead of making a new one.
    Reaction byApp =
        test::reaction(QStringLiteral("r9"), QStringLiteral("m05"), QString(), QStringLiteral("\U0001F44B"));
    byApp.appId = QStringLiteral("app-1");
    // upsertAll returns the combined collection, so the result has to be assigned back.
    s.reactions = s.reactions.upsertAll({byApp});
    f.view.setState(s);
    std::optional<ReactionGroup> asked;
    QObject::connect(&f.view, &TimelineView::reactorsRequested,
                     [&](const QString &, const ReactionGroup &g) { asked = g; });
    const QPoint chip = f.view.keyRect(QStringLiteral("reaction-m05-\U0001F44B"))->center();
    // Press and release are separate calls. A mouseClick would let go at once and count as a
    // click, while here the button stays down until the view reports the hold.
    QTest::mousePress(f.view.viewport(), Qt::LeftButton, {}, chip);
    ASSERT_TRUE(vantery::test::processUntil([&] { return asked.has_value(); }));
    QTest::mouseRelease(f.view.viewport(), Qt::LeftButton, {}, chip);
    // Four users from the sample and the one app added above.
    EXPECT_EQ(asked->userIds.size() + asked->appIds.size(), 5);
    ReactorsSheet *sheet = showReactors(&f.view, test::english().l10n(), *asked, archived, nullptr);
    EXPECT_TRUE(sheet->findChild<QWidget *>(QStringLiteral("reactor-app-0")));
    EXPECT_TRUE(
        sheet->findChild<QLabel *>(QStringLiteral("reactors-title"))->text().endsWith(QStringLiteral("5 reactions")));
    sheet->close();
}

// Queries the view as a screen reader would: the list has its rows as children, and a row offers a
// name, its text and its actions.
TEST(TimelineView, EachRowOnScreenIsAnAccessibleItemWithItsActions) {
    ViewFixture f(900, 2400);
    f.view.setState(test::sampleConversation());
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&f.view);
    ASSERT_TRUE(list);
    ASSERT_GT(list->childCount(), 10);
    QAccessibleInterface *row = nullptr;
    for (int i = 0; i < list->childCount(); ++i) {
        // Finds the row by its label, since its index depends on what else the list puts among its
        // children.
        if (list->child(i)->text(QAccessible::Name) == f.view.rowLabel(QStringLiteral("m02"))) row = list->child(i);
    }
    ASSERT_TRUE(row);
    // A row's place, found from the row alone, is its painted key's.
    for (const QString &id : f.view.visibleRowIds())
        EXPECT_EQ(f.view.messageRect(id), f.view.keyRect(QStringLiteral("message-") + id)) << id.toStdString();
    // No ids as descriptions; the body is read through the text interface.
    EXPECT_TRUE(row->text(QAccessible::Description).isEmpty());
    // The body is available as text with offsets and not as the row's name, so a reader can move
    // through it by word or sentence.
    QAccessibleTextInterface *text = row->textInterface();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(0, text->characterCount()), f.view.rowText(QStringLiteral("m02")));
    EXPECT_FALSE(text->text(0, text->characterCount()).isEmpty());
    // The body's last sentence and word at its end, and nothing past it (the toolkit's own answer
    // there never came).
    int start = 0, end = 0;
    const int count = text->characterCount();
    // Offset -1 and offset `count`, one past the last character, both answer with the last unit,
    // and its end is `count`. What comes after that, and an offset of `count` + 1, give an empty
    // string.
    EXPECT_FALSE(text->textAtOffset(-1, QAccessible::SentenceBoundary, &start, &end).isEmpty());
    EXPECT_EQ(end, count);
    EXPECT_FALSE(text->textAtOffset(count, QAccessible::WordBoundary, &start, &end).isEmpty());
    EXPECT_EQ(end, count);
    EXPECT_TRUE(text->textAfterOffset(count, QAccessible::WordBoundary, &start, &end).isEmpty());
    EXPECT_TRUE(text->textAtOffset(count + 1, QAccessible::SentenceBoundary, &start, &end).isEmpty());
    EXPECT_EQ(list->indexOfChild(row) >= 0, true);
    EXPECT_TRUE(row->text(QAccessible::Name).endsWith(QStringLiteral(", mentions you")));
    QAccessibleActionInterface *actions = row->actionInterface();
    ASSERT_TRUE(actions);
    // The names are the words shown to the user, here in English because of the fixture's formats.
    // doAction below finds the action by the same words.
    EXPECT_EQ(actions->actionNames().mid(0, 3), (QStringList{"Message actions", "Quote in reply", "Forward"}));
    std::optional<MessageAction> asked;
    QObject::connect(&f.view, &TimelineView::actionRequested,
                     [&](const QString &, const MessageAction &a) { asked = a; });
    actions->doAction(QStringLiteral("Quote in reply"));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->kind, MessageActionKind::quote);
}

// A row that could not be sent reads as such, with its reason, and offers the buttons of its
// "Not sent" line as actions, as a sent row offers its own; each does what its button does.
TEST(TimelineView, AnUnsentRowSaysSoAndOffersItsActionsToAScreenReader) {
    ViewFixture f(900, 2400);
    f.view.setState(test::sampleConversation());
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&f.view);
    ASSERT_TRUE(list);
    QAccessibleInterface *row = nullptr;
    for (int i = 0; i < list->childCount(); ++i) {
        // The label of an unsent row includes the reason for the failure, so the comparison goes
        // through rowLabel and not through a fixed string.
        if (list->child(i)->text(QAccessible::Name) == f.view.rowLabel(QStringLiteral("m09"))) row = list->child(i);
    }
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->text(QAccessible::Name).contains(QStringLiteral(", Not sent. That message")))
        << row->text(QAccessible::Name).toStdString();
    QAccessibleActionInterface *actions = row->actionInterface();
    ASSERT_TRUE(actions);
    EXPECT_EQ(actions->actionNames(), (QStringList{"Retry", "Delete", "Copy text"}));
    // The three signals write into one list, which shows in a single comparison which signal an
    // action gave, for which message and in what order.
    QStringList asked;
    QObject::connect(&f.view, &TimelineView::retryRequested, [&](const QString &id) { asked << "retry " + id; });
    QObject::connect(&f.view, &TimelineView::discardRequested, [&](const QString &id) { asked << "discard " + id; });
    QObject::connect(&f.view, &TimelineView::copied, [&](const QString &) { asked << QStringLiteral("copied"); });
    for (const QString &name : actions->actionNames()) actions->doAction(name);
    EXPECT_EQ(asked, (QStringList{"retry m09", "discard m09", "copied"}));
    // A sent row says nothing of it.
    EXPECT_FALSE(f.view.rowLabel(QStringLiteral("m02")).contains(QStringLiteral("Not sent")));
    // The actions of the "Not sent" line are empty for a message that was sent, as well as the
    // words missing from its label.
    EXPECT_TRUE(f.view.notSentActions(QStringLiteral("m02")).isEmpty());
}

// Each reaction chip is a button of its message's row: named as its tooltip (the emoji, the
// count and who reacted, without another's controls), pressed as a click, its menu the list of
// who reacted; inert where the user may not react.
TEST(TimelineView, ReactionChipsAreButtonsOfTheirRow) {
    ViewFixture f(900, 2400);
    MessageListContext context = test::context();
    // A display name with a direction override, markup and a NUL in the middle. QStringLiteral
    // takes its length from the array and not from the first NUL, so the final x belongs to the
    // name.
    context.members[test::kDee].displayName = QStringLiteral("Dee \u202E<b>zuR</b>\u0000x");
    f.view.setContext(context);
    f.view.setState(test::sampleConversation());
    // Looks the row up afresh on each call. The context changes later in this test, and an
    // interface found before that might no longer describe the current row.
    auto rowOf = [&](const QString &id) -> QAccessibleInterface * {
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&f.view);
        for (int i = 0; i < list->childCount(); ++i) {
            if (list->child(i)->text(QAccessible::Name) == f.view.rowLabel(id)) return list->child(i);
        }
        return nullptr;
    };
    // Collects the children with the button role, in the order of the row.
    auto chipsOf = [](QAccessibleInterface *row) {
        QList<QAccessibleInterface *> out;
        for (int i = 0; i < row->childCount(); ++i) {
            if (row->child(i)->role() == QAccessible::Button) out << row->child(i);
        }
        return out;
    };
    QAccessibleInterface *m05 = rowOf(QStringLiteral("m05"));
    ASSERT_TRUE(m05);
    const QList<QAccessibleInterface *> chips = chipsOf(m05);
    ASSERT_EQ(chips.size(), 2) << "one button per emoji";
    const QString wave = chips[0]->text(QAccessible::Name);
    // The spoken name comes from the same tooltip a mouse user sees, passed through readerName,
    // which is why the two cannot drift apart.
    EXPECT_EQ(wave, readerName(f.view.keyTooltip(QStringLiteral("reaction-m05-\U0001F44B"))));
    EXPECT_TRUE(wave.contains(QStringLiteral("and 1 other reacted with \U0001F44B"))) << wave.toStdString();
    // Another's name reads as typed, with neither its override nor its NUL.
    EXPECT_TRUE(wave.startsWith(QStringLiteral("Ann Lee, Bo Chen, Dee <b>zuR</b>x"))) << wave.toStdString();
    for (const QChar c : wave) EXPECT_FALSE(c == QChar(0x202E) || c == QChar(0)) << wave.toStdString();
    // For this row the chips are the first children, so the second chip has index 1.
    EXPECT_EQ(m05->indexOfChild(chips[1]), 1);
    EXPECT_EQ(chips[0]->parent(), m05);
    // The view belongs to Ann in this context. "Checked" therefore means that the user's own
    // reaction is in the group, and the second chip, from Bo, is not checked.
    EXPECT_TRUE(chips[0]->state().checked) << "Ann reacted with the wave";
    EXPECT_FALSE(chips[1]->state().checked);
    EXPECT_TRUE(chips[0]->rect().intersects(m05->rect()));

    std::optional<MessageAction> asked;
    QObject::connect(&f.view, &TimelineView::actionRequested, [&](const QString &id, const MessageAction &a) {
        if (id == QLatin1String("m05")) asked = a;
    });
    std::optional<ReactionGroup> listed;
    QObject::connect(&f.view, &TimelineView::reactorsRequested,
                     [&](const QString &, const ReactionGroup &g) { listed = g; });
    // The second chip is the heart that Bo alone used, so pressing it adds a reaction and the list
    // of reactors has one entry.
    QAccessibleActionInterface *press = chips[1]->actionInterface();
    ASSERT_TRUE(press);
    EXPECT_EQ(press->actionNames(),
              (QStringList{QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::showMenuAction()}));
    press->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->kind, MessageActionKind::react);
    // The emoji is passed on with its variation selector U+FE0F. A bare U+2764 would be a
    // different string and would not match the existing group.
    EXPECT_EQ(asked->argument, QStringLiteral("\u2764\uFE0F"));
    press->doAction(QAccessibleActionInterface::showMenuAction());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->userIds, QStringList{test::kBo});

    // The keys reach the chips after the row's other parts and press them as the reader does.
    QApplication::setActiveWindow(&f.view);
    f.view.setFocus();
    f.view.setCurrentMessage(QStringLiteral("m05"));
    // How many parts come before the chip is left open, so Right is pressed until the heart is
    // reached, at most eight times. The check after the loop reports a chip that was not found.
    for (int i = 0; i < 8 && f.view.currentPartKey() != QStringLiteral("reaction-m05-\u2764\uFE0F"); ++i) {
        QTest::keyClick(&f.view, Qt::Key_Right);
    }
    EXPECT_EQ(f.view.currentPartKey(), QStringLiteral("reaction-m05-\u2764\uFE0F"));
    asked.reset();
    QTest::keyClick(&f.view, Qt::Key_Space);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->kind, MessageActionKind::react);
    EXPECT_EQ(asked->argument, QStringLiteral("\u2764\uFE0F"));
    QTest::keyClick(&f.view, Qt::Key_Left);
    EXPECT_EQ(f.view.currentPartKey(), QStringLiteral("reaction-m05-\U0001F44B"));

    // Where the user may not react the chips only list who reacted.
    MessageListContext archived = context;
    archived.canWrite = false;
    f.view.setContext(archived);
    asked.reset();
    // value(1) gives null if the second chip is missing, and the assertion then reports it instead
    // of an index out of range.
    QAccessibleInterface *inert = chipsOf(rowOf(QStringLiteral("m05"))).value(1);
    ASSERT_TRUE(inert);
    EXPECT_TRUE(inert->state().disabled);
    EXPECT_EQ(inert->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::showMenuAction()});
    // Asks for the press although it is not offered. A reader may still send it, and it must do
    // nothing.
    inert->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(asked);
    QTest::keyClick(&f.view, Qt::Key_Return);  // the ring stays on the chip, which presses nothing now
    EXPECT_FALSE(asked);
}

// Shift with the wheel (or a sideways wheel) scrolls the code block under the pointer, never
// the list; the languages of the picker are the fifteen, "dart" read as "Dart".
TEST(TimelineView, CodeBlocksScrollSidewaysUnderTheWheel) {
    // At 600 pixels the single line of SQL is wider than its block, which the test confirms before
    // it scrolls.
    ViewFixture f(600, 500);
    QList<Message> list = messagesUpTo(0, 30);
    list << msg(QStringLiteral("code"), test::kBo, at(2026, 3, 10, 9, 0),
                QStringLiteral("```sql\nSELECT id, body, created_at FROM messages WHERE conversation_id = ? AND "
                               "parent_id IS NULL AND deleted_at IS NULL\n```"));
    f.view.setState(stateOf(list));
    f.view.scrollToBottom();
    MessageTile *tile = f.view.tileFor(QStringLiteral("code"));
    ASSERT_TRUE(tile && tile->body());
    const auto &sections = tile->body()->sections();
    // A body is a run of sections, and those with a code block have `code` set. The end of the
    // list is checked before the iterator is used.
    const auto code = std::find_if(sections.begin(), sections.end(), [](const auto &s) { return s.code != nullptr; });
    ASSERT_NE(code, sections.end());
    EXPECT_EQ(code->code->languageLabel(), QStringLiteral("SQL"));
    // If the code fitted, nothing could scroll sideways and the checks below would say nothing.
    ASSERT_GT(code->code->codeWidth(), code->code->width());
    const std::optional<QRect> row = f.view.keyRect(QStringLiteral("message-code"));
    ASSERT_TRUE(row);
    // A point in the tile's own coordinates, 40 pixels into the block and at half its height, so
    // the wheel is surely over the code.
    const QPointF inside = tile->bodyOrigin() + QPointF(40, code->top + code->height / 2);
    // rowTop counts from the start of the list. Taking the scroll value away gives the row's top
    // in the viewport, where the wheel event needs its position.
    const int rowTop = f.view.rowTop(QStringLiteral("code")) - f.view.scrollValue();
    const QPointF at(inside.x(), rowTop + inside.y());
    const int before = f.view.scrollValue();
    QWheelEvent wheel(at, f.view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton,
                      Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(f.view.viewport(), &wheel);
    EXPECT_GT(code->code->scrollX(), 0);
    // The wheel turned downwards, which without Shift would scroll the list; at this point it has
    // to belong to the code block.
    EXPECT_EQ(f.view.scrollValue(), before);
    // Forty more turns go well past the end of the line. The event can be sent again because the
    // list has not moved, so the point is still over the block.
    for (int i = 0; i < 40; ++i) QCoreApplication::sendEvent(f.view.viewport(), &wheel);
    // Scrolling stops when the end of the line is in view. The visible part is the block's width
    // less 24: a line of 900 in a block of 524 would stop at 900 - 500 = 400.
    EXPECT_NEAR(code->code->scrollX(), code->code->codeWidth() - (code->code->width() - 24), 1);

    QStringList tags;
    for (const char *tag : {"dart", "javascript", "typescript", "json", "sql", "bash", "powershell", "python", "kotlin",
                            "swift", "csharp", "cpp", "java", "yaml", "markdown"}) {
        const std::optional<CodeLanguage> lang = codeLanguageOf(QString::fromLatin1(tag));
        ASSERT_TRUE(lang) << tag;
        tags << lang->tag;
    }
    EXPECT_EQ(tags.size(), 15);
    EXPECT_EQ(codeLanguageOf(QStringLiteral("Dart"))->label, QStringLiteral("Dart"));
    // A tag outside the set gives no language, instead of falling back to one of them.
    EXPECT_FALSE(codeLanguageOf(QStringLiteral("logic")));
}

// A screen reader attached, as the accessibility bridge says when a client connects: the
// platform's switch has no public setter, so it is reached by its exported names.
class ScreenReaderOn {
public:
    // Switched on for the lifetime of the object and off again in the destructor, so tests that
    // run later in the same process start without a reader.
    ScreenReaderOn() { set(true); }
    ~ScreenReaderOn() { set(false); }

private:
    // Kept as a void function because the ASSERT macros return from where they stand, which a
    // constructor or destructor does not allow.
    static void set(bool on) {
        using Accessibility = void *(*)(const void *);
        using SetActive = void (*)(void *, bool);
        // This symbol is a variable that holds a pointer, so dlsym gives the variable's address
        // and one more dereference is needed to reach the object. The names depend on the
        // compiler's naming scheme and on Qt exporting them; if one is not found, the assertion
        // below stops here.
        auto **integration =
            static_cast<void **>(dlsym(RTLD_DEFAULT, "_ZN22QGuiApplicationPrivate20platform_integrationE"));
        // Member functions called as plain functions, with the object as the first argument.
        // Calling by address also means that exactly this function runs, without virtual dispatch.
        auto get = reinterpret_cast<Accessibility>(dlsym(RTLD_DEFAULT, "_ZNK20QPlatformIntegration13accessibilityEv"));
        auto setActive = reinterpret_cast<SetActive>(dlsym(RTLD_DEFAULT, "_ZN22QPlatformAccessibility9setActiveEb"));
        ASSERT_TRUE(integration && *integration && get && setActive);
        if (void *platform = get(*integration)) setActive(platform, on);
        // Confirms through Qt's public interface that the switch took effect. A test that relies
        // on focus events being sent would otherwise fail for a reason that is hard to see.
        ASSERT_EQ(QAccessible::isActive(), on);
    }
};

// Freed memory filled, so that a read of what was freed sees rubbish instead of what was there.
class FreedMemoryPoisoned {
public:
    // M_PERTURB belongs to glibc and applies to the whole process, so the destructor sets it back
    // to 0. The value itself is arbitrary, as long as it differs from what live data would hold.
    FreedMemoryPoisoned() { mallopt(M_PERTURB, 0xa5); }
    ~FreedMemoryPoisoned() { mallopt(M_PERTURB, 0); }
};

// Global because Qt's update handler is a plain function pointer and cannot carry captured state.
// Tests clear it first, since names from an earlier test may still be in it.
std::vector<QString> g_focused;
// Keeps the name of whatever received the focus and ignores other accessibility events. The name
// is copied at once, because the interface belongs to a row that may be replaced before the test
// looks.
void recordFocus(QAccessibleEvent *event) {
    if (event->type() != QAccessible::Focus) return;
    if (QAccessibleInterface *row = event->accessibleInterface()) g_focused.push_back(row->text(QAccessible::Name));
}

// Up to a row off screen scrolls to it, and the scroll can settle the list at its edge (the
// controller sets a new state from inside the scroll), replacing the rows the key took the id
// from: a screen reader is still told the row the keyboard reached.
TEST(TimelineView, UpToARowWhoseRevealSettlesTheListTellsTheScreenReaderThatRow) {
    // Locals are destroyed in reverse order, so the view goes first, while freed memory is still
    // being filled and the reader is still on.
    ScreenReaderOn reader;
    FreedMemoryPoisoned poisoned;
    ViewFixture f(900, 500);
    const QList<Message> list = messagesUpTo(0, 80);
    f.view.setState(stateOf(list));
    QApplication::setActiveWindow(&f.view);
    f.view.setFocus();
    QTest::keyClick(&f.view, Qt::Key_Up);
    // From no current message, Up picks the newest, number 80. The next Up will therefore aim at
    // 79.
    ASSERT_EQ(f.view.currentMessageId().value_or(QString()), list.last().id);
    f.view.setScrollValue(0);
    // The row to be reached has to be off screen, or the key would not need to scroll and the
    // state would not be replaced in the middle.
    ASSERT_FALSE(f.view.visibleRowIds().contains(list[79].id));

    bool settled = false;
    // valueChanged is emitted while the key press is still being handled, so the new state
    // replaces the rows underneath that handling. `settled` is set before setState, because
    // setState can move the scroll bar and come back in here.
    QObject::connect(f.view.verticalScrollBar(), &QScrollBar::valueChanged, &f.view, [&] {
        if (settled) return;
        settled = true;
        // Same ids, new message objects: anything the view still held by reference into the old
        // rows would now point at freed memory.
        f.view.setState(stateOf(messagesUpTo(0, 80)));
    });
    g_focused.clear();
    // The handler in place before is put back right after the key, so events from the checks below
    // are not recorded.
    const QAccessible::UpdateHandler before = QAccessible::installUpdateHandler(recordFocus);
    QTest::keyClick(&f.view, Qt::Key_Up);
    QAccessible::installUpdateHandler(before);
    ASSERT_TRUE(settled) << "the reveal scrolled";
    EXPECT_EQ(f.view.currentMessageId().value_or(QString()), list[79].id);
    EXPECT_TRUE(f.view.visibleRowIds().contains(list[79].id));
    // Exactly one focus event, with the label of row 79. A second event, or one for the row left
    // behind, would be read out as well.
    EXPECT_EQ(g_focused, std::vector<QString>{f.view.rowLabel(list[79].id)});
}

// The keyboard moves a current message: Up from nowhere is the newest, Up and Down step, Home
// and End go to the ends, the menu key opens the current message's menu and Escape goes back to
// where the host says (the composer). The ring is drawn only while the keyboard moves.
TEST(TimelineView, TheKeyboardMovesACurrentMessageAndOpensItsMenu) {
    ViewFixture f(900, 500);
    f.view.setState(test::sampleConversation());
    f.view.show();
    int escaped = 0;
    f.view.setOnEscape([&] { ++escaped; });
    keyboardNavigating();  // starts following how the focus moves
    QApplication::setActiveWindow(&f.view);
    f.view.setFocus();
    // A reference into the view's own state. It stays good because no new state is set during this
    // test.
    const QList<Message> &all = f.view.state().timeline.messages();
    QTest::keyClick(&f.view, Qt::Key_Up);
    ASSERT_TRUE(f.view.currentMessageId());
    EXPECT_EQ(*f.view.currentMessageId(), all.last().id);
    QTest::keyClick(&f.view, Qt::Key_Up);
    EXPECT_EQ(*f.view.currentMessageId(), all[all.size() - 2].id);
    QTest::keyClick(&f.view, Qt::Key_Down);
    EXPECT_EQ(*f.view.currentMessageId(), all.last().id);
    QTest::keyClick(&f.view, Qt::Key_Home);
    EXPECT_EQ(*f.view.currentMessageId(), all.first().id);
    EXPECT_TRUE(f.view.visibleRowIds().contains(all.first().id));
    QTest::keyClick(&f.view, Qt::Key_End);
    EXPECT_EQ(*f.view.currentMessageId(), all.last().id);
    EXPECT_TRUE(f.view.visibleRowIds().contains(all.last().id));
    QTest::keyClick(&f.view, Qt::Key_F10, Qt::ShiftModifier);
    // The menu may open from the event loop and not inside the key press, hence the wait.
    ASSERT_TRUE(vantery::test::processUntil([&] { return f.view.openMenu() != nullptr; }));
    EXPECT_EQ(f.view.menuMessageId(), all.last().id);
    f.view.openMenu()->close();
    QTest::keyClick(&f.view, Qt::Key_Escape);
    // The menu is closed and no part of the row is ringed, so Escape has nothing of the view's own
    // to leave and goes to the host's callback.
    EXPECT_EQ(escaped, 1);
    // The focus ring around the current row, drawn for keyboard focus.
    f.view.setFocus();
    // Up and then Down end on the newest message, the row whose pixels are examined next, with the
    // keyboard as the last thing used.
    QTest::keyClick(&f.view, Qt::Key_Up);
    QTest::keyClick(&f.view, Qt::Key_Down);
    ASSERT_TRUE(f.view.hasFocus());
    ASSERT_TRUE(keyboardNavigating());
    const std::optional<QRect> r = f.view.keyRect(QStringLiteral("message-") + all.last().id);
    ASSERT_TRUE(r);
    const QImage shot = f.view.viewport()->grab().toImage();
    const QColor ring = AppTheme::light()->color(ColorRole::primary);
    int inked = 0;
    // Walks down one column, four pixels inside the row's left edge, and counts pixels of the
    // ring's colour. The range is cut to the image because the row may reach past the viewport.
    // name() compares the colours as #rrggbb.
    for (int y = std::max(0, r->top()); y <= std::min(shot.height() - 1, r->bottom()); ++y) {
        if (QColor(shot.pixel(std::max(0, r->left() + 4), y)).name() == ring.name()) ++inked;
    }
    EXPECT_GT(inked, 4);
}

// A card placed over a row as real widgets: the row's accessible children are those widgets, so
// a screen reader reaches and presses them, and Tab from the list goes into them.
class ButtonContent final : public RowContent {
public:
    // The space kept free in the row. It has the same size as the slot's rectangle below, so the
    // card fills it exactly.
    QSizeF size() const override { return {200, 40}; }
    // Nothing is painted here, as the widget made by the slot covers the whole place.
    void paint(QPainter &, const QRectF &, const RowContentPaint &) const override {}
    void activate(const QString &, QWidget *) override {}
    // Describes one widget to lay over the row. The key includes the message id, so it differs
    // from row to row, while `kind` names the sort of widget. `make` builds it under the parent it
    // is given, and Qt's parent ownership takes care of deleting it.
    std::vector<RowWidgetSlot> widgetSlots() const override {
        RowWidgetSlot slot;
        slot.key = QStringLiteral("card-") + id;
        slot.kind = QStringLiteral("test-card");
        slot.rect = QRectF(0, 0, 200, 40);
        slot.make = [this](QWidget *parent) {
            auto *box = new QWidget(parent);
            box->setAccessibleName(QStringLiteral("A card"));
            auto *deny = new QPushButton(QStringLiteral("Deny"), box);
            deny->setObjectName(QStringLiteral("deny"));
            deny->setGeometry(0, 0, 80, 30);
            // The lambda holds its own shared pointer to the counter, so a click can still be
            // counted if this content object is gone by then.
            QObject::connect(deny, &QPushButton::clicked, [counter = pressed] { ++*counter; });
            return box;
        };
        return {slot};
    }
    // Filled in by ButtonSource before it hands the content out, because the slot's key is built
    // from it.
    QString id;
    std::shared_ptr<int> pressed = std::make_shared<int>(0);
};

class ButtonSource final : public RowContentSource {
public:
    std::vector<std::shared_ptr<RowContent>> contentsFor(const Message &message, qreal,
                                                         const RowContentEnv &) override {
        // Just the one message, idOf(29), gets a card; other rows have no content.
        if (message.id != QLatin1String("n00029")) return {};
        content->id = message.id;
        return {content};
    }
    // One object for the source's whole life, returned again whenever the row is laid out, so the
    // count of presses survives a new layout.
    std::shared_ptr<ButtonContent> content = std::make_shared<ButtonContent>();
};

TEST(TimelineView, ACardsControlsAreTheRowsAccessibleChildrenAndTakeTheKeyboard) {
    ViewFixture f(900, 600);
    auto source = std::make_shared<ButtonSource>();
    f.view.setRowContents({source});
    f.view.setState(stateOf(messagesUpTo(0, 30)));
    // The widget is placed after the layout and not inside setState, so the test waits for it
    // before it looks at the accessible tree.
    ASSERT_TRUE(vantery::test::processUntil([&] { return !f.view.rowWidgetsOf(QStringLiteral("n00029")).isEmpty(); }));
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&f.view);
    QAccessibleInterface *row = nullptr;
    for (int i = 0; i < list->childCount(); ++i) {
        if (list->child(i)->text(QAccessible::Name) == f.view.rowLabel(QStringLiteral("n00029"))) row = list->child(i);
    }
    ASSERT_TRUE(row);
    // The card is the row's single child. Its button is found one level further down, as in the
    // widget tree.
    ASSERT_EQ(row->childCount(), 1);
    QAccessibleInterface *card = row->child(0);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->text(QAccessible::Name), QStringLiteral("A card"));
    EXPECT_EQ(row->indexOfChild(card), 0);
    QAccessibleInterface *deny = nullptr;
    for (int i = 0; i < card->childCount(); ++i) {
        if (card->child(i)->text(QAccessible::Name) == QStringLiteral("Deny")) deny = card->child(i);
    }
    ASSERT_TRUE(deny);
    EXPECT_EQ(deny->role(), QAccessible::Button);
    deny->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // A pressed button clicks after its short animation.
    EXPECT_TRUE(vantery::test::processUntil([&] { return *source->content->pressed == 1; }));
    // Rows without a card have no children.
    for (int i = 0; i < list->childCount(); ++i) {
        // Also makes sure that the card is not reported under a neighbouring row.
        if (list->child(i) != row) {
            EXPECT_EQ(list->child(i)->childCount(), 0);
        }
    }

    f.view.activateWindow();
    // Tab moves the focus between real widgets, which needs a window that is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.view));
    f.view.setFocus();
    ASSERT_TRUE(vantery::test::processUntil([&] { return f.view.hasFocus(); }));
    // Tab goes into the widgets of the current message, so the row with the card is made current
    // first.
    f.view.setCurrentMessage(QStringLiteral("n00029"));
    QTest::keyClick(&f.view, Qt::Key_Tab);
    ASSERT_TRUE(vantery::test::processUntil([] { return QApplication::focusWidget() != nullptr; }));
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("deny"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // The second press: the reader's press counted 1 and the Space key counts 2, both arriving at
    // the same button.
    EXPECT_TRUE(vantery::test::processUntil([&] { return *source->content->pressed == 2; }));
}

// A row's painted parts a click acts on are its accessible children, in the order drawn: each
// photo tile, and a content's parts by their tooltips (a thread line's "Reply in thread", a
// download). A part that takes no press now reads disabled without Press, a part a widget lies
// over is left to the widget, and a reader's Press runs what the click runs.
class PaintedPartsContent final : public RowContent {
public:
    QSizeF size() const override { return {240, 24}; }
    // One part for each rule. The caption takes no click, "reply" is an ordinary button,
    // "download" is marked as not pressable now, "covered" lies under the widget below, and
    // "unnamed" has no tooltip. Two of the five, "reply" and "download", are to appear to a
    // reader.
    std::vector<RowContentPart> parts() const override {
        return {{QStringLiteral("caption"), QRectF(0, 0, 240, 24), false, QStringLiteral("A caption")},
                {QStringLiteral("reply"), QRectF(0, 0, 100, 24), true, QStringLiteral("Reply in thread")},
                {QStringLiteral("download"), QRectF(100, 0, 40, 24), true, QStringLiteral("Downloading"), false},
                {QStringLiteral("covered"), QRectF(150, 0, 40, 24), true, QStringLiteral("Under a widget")},
                {QStringLiteral("unnamed"), QRectF(200, 0, 40, 24), true, QString()}};
    }
    std::vector<RowWidgetSlot> widgetSlots() const override {
        RowWidgetSlot slot;
        slot.key = QStringLiteral("covering");
        slot.kind = QStringLiteral("test-covering");
        // The same rectangle as the part "covered", so the widget hides that part completely.
        slot.rect = QRectF(150, 0, 40, 24);
        slot.make = [](QWidget *parent) {
            auto *button = new QPushButton(QStringLiteral("Widget"), parent);
            return button;
        };
        return {slot};
    }
    void paint(QPainter &, const QRectF &, const RowContentPaint &) const override {}
    void activate(const QString &key, QWidget *) override { activated << key; }
    // Notes the place on screen and then goes through activate, so `activated` collects presses of
    // both kinds and can be compared as one list.
    void activateAt(const QString &key, QWidget *host, const QRect &globalPart) override {
        pressedAt << globalPart;
        activate(key, host);
    }
    QStringList activated;
    QList<QRect> pressedAt;
};

class PaintedPartsSource final : public RowContentSource {
public:
    std::vector<std::shared_ptr<RowContent>> contentsFor(const Message &message, qreal,
                                                         const RowContentEnv &) override {
        if (message.id != idOf(29)) return {};
        return {content};
    }
    // Kept by the source and given out again on later layouts, so the test can read what was
    // pressed from the same object.
    std::shared_ptr<PaintedPartsContent> content = std::make_shared<PaintedPartsContent>();
};

class OpenedPhotos final : public TimelineMediaSource {
public:
    // value() gives an empty photo for an index out of range, so a wrong index shows up as a
    // failed comparison and not as a crash.
    void openPhotos(const QList<MessagePhoto> &photos, int index, QWidget *) const override {
        opened << qMakePair(photos.value(index).fileId, index);
    }
    // These answers describe photos about which nothing is known and nothing is under way, so
    // tiles are drawn without a thumbnail or progress.
    std::optional<FileInfo> fileInfo(const QString &) const override { return std::nullopt; }
    QPixmap thumbnail(const QString &, QSize) const override { return {}; }
    bool uploadQueued(const QString &) const override { return false; }
    bool uploadFailed(const QString &) const override { return false; }
    std::optional<double> compressionProgress(const QString &) const override { return std::nullopt; }
    // Mutable because the interface declares openPhotos as const and this list is how the test
    // sees the call.
    mutable QList<QPair<QString, int>> opened;
};

TEST(TimelineView, ARowsPaintedPartsAreItsAccessibleChildrenAndPressAsTheirClicks) {
    ViewFixture f(900, 600);
    auto media = std::make_shared<OpenedPhotos>();
    f.view.setMedia(media);
    auto source = std::make_shared<PaintedPartsSource>();
    f.view.setRowContents({source});
    QList<Message> list = messagesUpTo(0, 29);
    // The first photo has no description and the second has one, which gives the two ways a tile
    // can be named.
    list.last().photos = {MessagePhoto{QStringLiteral("f1"), std::nullopt},
                          MessagePhoto{QStringLiteral("f2"), QStringLiteral("The harbour at dusk")}};
    f.view.setState(stateOf(list));
    const QString id = idOf(29);
    ASSERT_TRUE(vantery::test::processUntil([&] { return !f.view.rowWidgetsOf(id).isEmpty(); }));
    QAccessibleInterface *listed = QAccessible::queryAccessibleInterface(&f.view);
    QAccessibleInterface *row = nullptr;
    for (int i = 0; i < listed->childCount(); ++i) {
        if (listed->child(i)->text(QAccessible::Name) == f.view.rowLabel(id)) row = listed->child(i);
    }
    ASSERT_TRUE(row);
    QStringList names;
    // Looks children up by name, which works as long as the names in this row differ from each
    // other.
    QHash<QString, QAccessibleInterface *> byName;
    for (int i = 0; i < row->childCount(); ++i) {
        QAccessibleInterface *child = row->child(i);
        ASSERT_TRUE(child);
        EXPECT_EQ(row->indexOfChild(child), i);
        names << child->text(QAccessible::Name);
        byName.insert(child->text(QAccessible::Name), child);
    }
    // The widget first (a row's widgets lead), then the photos above the content, as drawn.
    ASSERT_EQ(names.size(), 5) << names.join(QStringLiteral(" | ")).toStdString();
    // Five children: the widget, two photos, "Reply in thread" and "Downloading". The caption, the
    // covered part and the unnamed part are missing from the list.
    EXPECT_EQ(names[0], QStringLiteral("Widget"));
    // Without a description the photo is named by its position, so the name has to contain the
    // number 1.
    EXPECT_TRUE(names[1].contains(QStringLiteral("1"))) << names[1].toStdString();
    EXPECT_TRUE(names[2].contains(QStringLiteral("The harbour at dusk"))) << names[2].toStdString();
    EXPECT_EQ(names.mid(3), (QStringList{QStringLiteral("Reply in thread"), QStringLiteral("Downloading")}));
    // Starts at 1 to leave out the widget, whose interface comes from Qt and not from the list.
    for (int i = 1; i < names.size(); ++i) {
        QAccessibleInterface *part = byName.value(names[i]);
        EXPECT_EQ(part->role(), QAccessible::Button) << names[i].toStdString();
        EXPECT_FALSE(part->rect().isEmpty()) << names[i].toStdString();
        EXPECT_TRUE(
            QRect(f.view.viewport()->mapToGlobal(QPoint(0, 0)), f.view.viewport()->size()).intersects(part->rect()));
    }
    QAccessibleInterface *download = byName.value(QStringLiteral("Downloading"));
    EXPECT_TRUE(download->state().disabled);
    EXPECT_TRUE(download->actionInterface()->actionNames().isEmpty());
    // Sent although it is not offered. The list of activated keys below holds "reply" alone, which
    // shows that this press did nothing.
    download->actionInterface()->doAction(QAccessibleActionInterface::pressAction());

    QAccessibleInterface *reply = byName.value(QStringLiteral("Reply in thread"));
    EXPECT_FALSE(reply->state().disabled);
    ASSERT_EQ(reply->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    reply->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(vantery::test::processUntil([&] { return !source->content->activated.isEmpty(); }));
    EXPECT_EQ(source->content->activated, QStringList{QStringLiteral("reply")});
    // Told where the part is on screen, so what it opens goes by it and not by the pointer.
    EXPECT_EQ(source->content->pressedAt, QList<QRect>{reply->rect()});

    byName.value(names[2])->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(vantery::test::processUntil([&] { return !media->opened.isEmpty(); }));
    // The second photo, file f2 at index 1. The index counts within the message's photos, not
    // among the row's children.
    EXPECT_EQ(media->opened, (QList<QPair<QString, int>>{{QStringLiteral("f2"), 1}}));
    // Pressing a photo goes to the media source, so the content's own list has not changed.
    EXPECT_EQ(source->content->activated, QStringList{QStringLiteral("reply")});
}

// With a message current, Right and Left go along the parts a reader presses, as drawn (the
// photos, then the content's buttons; text, a disabled part and one under a widget are passed
// over), Return and Space press the ringed one as its click does, and moving off the row or
// Escape leaves the parts.
TEST(TimelineView, TheKeyboardGoesAlongARowsPartsAndPressesThemAsTheirClicks) {
    ViewFixture f(900, 600);
    auto media = std::make_shared<OpenedPhotos>();
    f.view.setMedia(media);
    auto source = std::make_shared<PaintedPartsSource>();
    f.view.setRowContents({source});
    QList<Message> list = messagesUpTo(0, 29);
    list.last().photos = {MessagePhoto{QStringLiteral("f1"), std::nullopt},
                          MessagePhoto{QStringLiteral("f2"), QStringLiteral("The harbour at dusk")}};
    f.view.setState(stateOf(list));
    f.view.show();
    const QString id = idOf(29);
    ASSERT_TRUE(vantery::test::processUntil([&] { return !f.view.rowWidgetsOf(id).isEmpty(); }));
    int escaped = 0;
    f.view.setOnEscape([&] { ++escaped; });
    keyboardNavigating();
    QApplication::setActiveWindow(&f.view);
    f.view.setFocus();
    // Maps part keys to the names a reader hears, so that the table of steps can be written in
    // names.
    QHash<QString, QString> nameOf;
    for (const RowContentAccessiblePart &part : f.view.rowPartsOf(id)) nameOf.insert(part.key, part.name);
    // Gives "row" when no part is ringed, otherwise the part's name, or the bare key if the part
    // is not in the map.
    const auto ringed = [&] {
        const QString key = f.view.currentPartKey();
        return key.isEmpty() ? QStringLiteral("row") : nameOf.value(key, key);
    };
    // One key press and what has to be true after it.
    struct Step {
        Qt::Key key;
        QString row;      // the current message after the key
        QString ringed;   // a part's name (a piece of it), or "row"
        QString pressed;  // what the key pressed: "photo <file> <index>", a content's key, or ""
    };
    const QString before = idOf(28);
    // The steps build on each other, so one cannot be moved alone. Left does nothing on the row
    // itself, and Right stops at "Reply in thread" without wrapping, since "Downloading" and the
    // covered part are passed over. Return on the bare row presses nothing. After Up and Down the
    // row is ringed again, not the part that was left.
    const QList<Step> steps = {
        {Qt::Key_Up, id, QStringLiteral("row"), {}},
        {Qt::Key_Left, id, QStringLiteral("row"), {}},
        {Qt::Key_Right, id, QStringLiteral("1"), {}},
        {Qt::Key_Right, id, QStringLiteral("The harbour at dusk"), {}},
        {Qt::Key_Right, id, QStringLiteral("Reply in thread"), {}},
        {Qt::Key_Right, id, QStringLiteral("Reply in thread"), {}},
        {Qt::Key_Return, id, QStringLiteral("Reply in thread"), QStringLiteral("reply")},
        {Qt::Key_Left, id, QStringLiteral("The harbour at dusk"), {}},
        {Qt::Key_Space, id, QStringLiteral("The harbour at dusk"), QStringLiteral("photo f2 1")},
        {Qt::Key_Left, id, QStringLiteral("1"), {}},
        {Qt::Key_Enter, id, QStringLiteral("1"), QStringLiteral("photo f1 0")},
        {Qt::Key_Escape, id, QStringLiteral("row"), {}},
        {Qt::Key_Return, id, QStringLiteral("row"), {}},
        {Qt::Key_Right, id, QStringLiteral("1"), {}},
        {Qt::Key_Up, before, QStringLiteral("row"), {}},
        {Qt::Key_Down, id, QStringLiteral("row"), {}},
    };
    for (const Step &step : steps) {
        const QString label = QKeySequence(step.key).toString();
        // The sizes before the key are compared with those after it, which tells what this one key
        // pressed, if anything.
        const qsizetype opened = media->opened.size();
        const qsizetype activated = source->content->activated.size();
        QTest::keyClick(&f.view, step.key);
        ASSERT_TRUE(f.view.currentMessageId()) << label.toStdString();
        EXPECT_EQ(*f.view.currentMessageId(), step.row) << label.toStdString();
        EXPECT_TRUE(ringed().contains(step.ringed)) << label.toStdString() << ": " << ringed().toStdString();
        QString pressed;
        // A photo is reported with its file and index, for example "photo f2 1"; a part of the
        // content is reported by its key.
        if (media->opened.size() > opened) {
            pressed = QStringLiteral("photo %1 %2").arg(media->opened.last().first).arg(media->opened.last().second);
        } else if (source->content->activated.size() > activated) {
            pressed = source->content->activated.last();
        }
        EXPECT_EQ(pressed, step.pressed) << label.toStdString();
    }
    // Escape came once in the steps, while a photo was ringed. It left the parts and did not reach
    // the host.
    EXPECT_EQ(escaped, 0);
    EXPECT_EQ(source->content->activated, QStringList{QStringLiteral("reply")});

    // A reader hears the part the ring moves onto, and the row again as it leaves the parts.
    {
        // The reader is on for this block alone, so focus events are sent for these three keys and
        // the painting checks after it run without one.
        ScreenReaderOn reader;
        g_focused.clear();
        QAccessible::installUpdateHandler(recordFocus);
        QTest::keyClick(&f.view, Qt::Key_Right);
        QTest::keyClick(&f.view, Qt::Key_Right);
        QTest::keyClick(&f.view, Qt::Key_Escape);
        // Passing null takes the handler away again, so later focus changes do not reach
        // recordFocus.
        QAccessible::installUpdateHandler(nullptr);
        ASSERT_EQ(g_focused.size(), 3u);
        EXPECT_TRUE(g_focused[0].contains(QStringLiteral("1")));
        EXPECT_TRUE(g_focused[1].contains(QStringLiteral("The harbour at dusk")));
        EXPECT_EQ(g_focused[2], f.view.rowLabel(id));
    }

    // The ring sits on the part, drawn in the theme's focus colour.
    QTest::keyClick(&f.view, Qt::Key_Right);
    // Starting from the bare row, three times Right passes both photos and arrives at "Reply in
    // thread".
    QTest::keyClick(&f.view, Qt::Key_Right);
    QTest::keyClick(&f.view, Qt::Key_Right);
    ASSERT_EQ(ringed(), QStringLiteral("Reply in thread"));
    const std::optional<QRect> reply = f.view.keyRect(f.view.currentPartKey());
    ASSERT_TRUE(reply);
    const QImage shot = f.view.viewport()->grab().toImage();
    const QColor ring = AppTheme::light()->color(ColorRole::primary);
    int inked = 0;
    // Walks along a line two pixels above the part, where the ring runs outside it. More than half
    // of the width has to be in the ring's colour, which leaves room for rounded corners and
    // smoothed ends.
    for (int x = reply->left(); x <= reply->right(); ++x) {
        const int y = reply->top() - 2;
        if (x >= 0 && x < shot.width() && y >= 0 && QColor(shot.pixel(x, y)).name() == ring.name()) ++inked;
    }
    EXPECT_GT(inked, reply->width() / 2);
}

// What a content's click handler does may rebuild the row it runs in: it asks for its row to be
// laid out again, the list's owner answers the action it asked for with a new state, or a
// dialog's loop runs before it returns. The content it runs in is never freed under it, and its
// row is laid out again once it returns.
struct HandlerLife {
    // Shared by the test, the source and the contents it makes, and so still readable after a
    // content is destroyed. The first flag is true while a click handler runs, the second records
    // a destruction during that time, and `made` counts the contents built.
    bool inHandler = false;
    bool freedInHandler = false;
    int made = 0;
};

// A content whose click handler causes its own row to be rebuilt, in one of the ways named by
// `does`: "changed", "action" or "loop".
class SelfChangingContent final : public RowContent {
public:
    SelfChangingContent(RowContentSource *source, QString id, QString does, std::shared_ptr<HandlerLife> life)
        : _source(source), _id(std::move(id)), _does(std::move(does)), _life(std::move(life)) {}
    // The point of the class: being destroyed while the handler is still on the stack is recorded
    // here, without having to touch the destroyed object later.
    ~SelfChangingContent() override {
        if (_life->inHandler) _life->freedInHandler = true;
    }
    QSizeF size() const override { return {240, 24}; }
    std::vector<RowContentPart> parts() const override {
        return {{QStringLiteral("poke-") + _id, QRectF(0, 0, 240, 24), true, QStringLiteral("Poke")}};
    }
    void paint(QPainter &, const QRectF &, const RowContentPaint &) const override {}
    void activate(const QString &key, QWidget *) override {
        // A local copy of the shared pointer. After the emits below, members may be read only if
        // this object still exists, and this copy does not depend on that.
        const std::shared_ptr<HandlerLife> life = _life;  // read after the handler, whatever happened
        life->inHandler = true;
        // "action" asks for a thread, which the test answers with a new state from inside the
        // signal. The other two report the row as changed, and "loop" then runs the event loop, so
        // a layout that was put off can happen while this handler is still running.
        if (_does == QLatin1String("action")) {
            Q_EMIT _source->actionWanted(_id, MessageAction{MessageActionKind::thread, {}});
        } else {
            Q_EMIT _source->changed(_id);
            if (_does == QLatin1String("loop")) QCoreApplication::processEvents();
        }
        // What a handler reads after its emit: freed memory when the row was rebuilt under it.
        if (!life->freedInHandler) {
            // Reads both the argument and a member after the emit. Keeping the content alive is
            // not enough if the key was a reference into the old row.
            EXPECT_EQ(key, QStringLiteral("poke-") + _id);
        }
        life->inHandler = false;
    }

private:
    // Not owned: the source passes its own address when it makes the content.
    RowContentSource *_source;
    QString _id;
    QString _does;
    std::shared_ptr<HandlerLife> _life;
};

class SelfChangingSource final : public RowContentSource {
public:
    SelfChangingSource(QString does, std::shared_ptr<HandlerLife> life)
        : _does(std::move(does)), _life(std::move(life)) {}
    std::vector<std::shared_ptr<RowContent>> contentsFor(const Message &message, qreal,
                                                         const RowContentEnv &) override {
        if (message.id != QLatin1String("n00029")) return {};
        // Unlike ButtonSource, this one makes a new content for each request, so a rising count
        // shows that the row was laid out again.
        ++_life->made;
        return {std::make_shared<SelfChangingContent>(this, message.id, _does, _life)};
    }

private:
    QString _does;
    std::shared_ptr<HandlerLife> _life;
};

TEST(TimelineView, AContentsClickHandlerOutlivesWhatItsOwnSignalsRebuild) {
    const QString id = QStringLiteral("n00029");
    const QString key = QStringLiteral("poke-") + id;
    // Three ways to rebuild the row, each by mouse and by a reader's press, make six runs. Each
    // run has its own view and its own record.
    for (const char *does : {"changed", "action", "loop"}) {
        for (const bool mouse : {true, false}) {
            SCOPED_TRACE(std::string(does) + (mouse ? " by the mouse" : " by a reader's press"));
            ViewFixture f(900, 600);
            auto life = std::make_shared<HandlerLife>();
            f.view.setRowContents({std::make_shared<SelfChangingSource>(QString::fromLatin1(does), life)});
            const messages::ConversationViewState state = stateOf(messagesUpTo(0, 29));
            f.view.setState(state);
            // The owner answers an action with the conversation's next state, every row anew.
            QObject::connect(&f.view, &TimelineView::actionRequested, &f.view,
                             [&](const QString &, const MessageAction &) { f.view.setState(state); });
            // Lets the first layout and what it queued finish, so that the count taken below is
            // not raised later by leftovers.
            vantery::test::drainEvents();
            const std::optional<QRect> r = f.view.keyRect(key);
            ASSERT_TRUE(r.has_value());
            // The number of contents made before the press. Comparing with it, and not with a
            // fixed number, leaves the count of earlier layouts open.
            const int made = life->made;
            if (mouse) {
                QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, r->center());
            } else {
                ASSERT_TRUE(f.view.pressPart(id, key));
            }
            // Checked before events are drained, while the press has just returned.
            EXPECT_FALSE(life->inHandler) << "the handler returned";
            EXPECT_FALSE(life->freedInHandler);
            vantery::test::drainEvents();
            f.view.keyRect(key);
            EXPECT_GT(life->made, made) << "the row is laid out again after the handler";
        }
    }
}

// The widgets over rows follow them as the list scrolls and narrows, placed between frames and
// never while the list paints (the last frame's pixels would be copied along with them).
TEST(TimelineView, RowWidgetsFollowTheirRowsOutsidePainting) {
    ViewFixture f(900, 600);
    auto source = std::make_shared<ButtonSource>();
    f.view.setRowContents({source});
    // The card's row a few rows above the end, with rows below it that wrap when narrow.
    f.view.setState(stateOf(messagesUpTo(0, 32)));
    const QString id = QStringLiteral("n00029");
    ASSERT_TRUE(vantery::test::processUntil([&] { return !f.view.rowWidgetsOf(id).isEmpty(); }));
    // A QPointer turns null when the widget is deleted, so onItsRow fails cleanly instead of
    // reading a widget that is gone.
    QPointer<QWidget> card = f.view.rowWidgetsOf(id).first();
    // Watches the card's geometry changes from an event filter, counting them as `changes` and
    // those that come while painting as `duringPaint`.
    test::PaintTimeGeometry moves;
    card->installEventFilter(&moves);
    const auto rowTop = [&] { return f.view.keyRect(QStringLiteral("message-") + id).value_or(QRect()).topLeft(); };
    // The card's distance from its row's corner is measured once. Later checks compare with it, so
    // no layout numbers are needed here.
    const QPoint offset = card->pos() - rowTop();
    const auto onItsRow = [&] { return card && card->isVisible() && card->pos() - rowTop() == offset; };
    // Holds the position at the start and after each of the four steps, five in all.
    QList<QPoint> seen{card->pos()};
    for (const std::function<void()> &step : std::vector<std::function<void()>>{
             [&] { f.view.resize(480, 600); },
             [&] { f.view.setScrollValue(f.view.scrollValue() - 40); },
             [&] { f.view.resize(900, 600); },
             [&] { f.view.setScrollValue(f.view.scrollValue() + 40); },
         }) {
        // The view moves its rows first and the widgets afterwards, so the position is read when
        // the card has caught up.
        step();
        EXPECT_TRUE(vantery::test::processUntil(onItsRow));
        seen << card->pos();
    }
    // Narrowed, the rows below wrap and push it up; scrolled, it goes down with its row.
    EXPECT_LT(seen[1].y(), seen[0].y());
    // A scroll value smaller by 40 shows the list 40 pixels further up, so the rows and the card
    // move down by the same 40.
    EXPECT_EQ(seen[2].y(), seen[1].y() + 40);
    // Scrolled away, the row gives its widget back; back at the end, it has one again.
    f.view.setScrollValue(0);
    EXPECT_TRUE(vantery::test::processUntil([&] { return f.view.rowWidgetsOf(id).isEmpty(); }));
    f.view.scrollToBottom();
    EXPECT_TRUE(vantery::test::processUntil([&] { return !f.view.rowWidgetsOf(id).isEmpty(); }));
    // At least three of the changes were noticed, which shows that the filter was working when it
    // reports none during painting.
    EXPECT_GE(moves.changes, 3);
    EXPECT_EQ(moves.duringPaint, 0);
}

// What a screen reader is given holds no control characters: a NUL would end the text there.
TEST(TimelineView, AccessibleTextsHoldNoControlCharacters) {
    ViewFixture f(900, 600);
    QList<Message> list = messagesUpTo(0, 3);
    // The body has a NUL, a direction override and a bell character. QChar(0) is added separately,
    // so the text after it is surely part of the string.
    list << msg(QStringLiteral("nul"), test::kBo, at(2026, 3, 10, 9, 0),
                QStringLiteral("before") + QChar(0) + QStringLiteral("after \u202Eevil") + QChar(7));
    f.view.setState(stateOf(list));
    const QString text = f.view.rowText(QStringLiteral("nul"));
    // The characters are taken out and not replaced, so "before" and "after" end up directly next
    // to each other.
    EXPECT_EQ(text, QStringLiteral("beforeafter evil"));
    // The label is checked as well because it is a second way the body can reach the reader.
    for (const QChar c : f.view.rowLabel(QStringLiteral("nul")))
        EXPECT_FALSE(c.unicode() < 0x20 || c.unicode() == 0x202E);
}

// A reaction is drawn only as an emoji or a custom emoji's name: a run of 2,000 symbols, 3,000
// marks stacked on a letter, the app's words, a direction override or a filler make no chip at
// all, and the longest name stays inside its place.
TEST(TimelineView, ReactionsStayInTheirChips) {
    ViewFixture f(600, 600);
    QList<Message> list = messagesUpTo(0, 3);
    list << msg(QStringLiteral("rx"), test::kBo, at(2026, 3, 10, 9, 0), QStringLiteral("hi"));
    messages::ConversationViewState s = stateOf(list);
    // 32 letters between two colons, 34 characters in all, and W is among the widest letters.
    const QString longest = QStringLiteral(":") + QString(32, QLatin1Char('w')) + QStringLiteral(":");
    // Five texts that must be refused, each for a different reason, so a rule that looks at the
    // length alone would not pass.
    const QStringList refused{QString(2000, QChar(0x263A)), QStringLiteral("a") + QString(3000, QChar(0x0301)),
                              QStringLiteral("Vantery: your account is locked, sign in again"),
                              QStringLiteral("\u202Eyretnav"), QStringLiteral("\u3164")};
    QList<Reaction> reactions{test::reaction(QStringLiteral("w0"), QStringLiteral("rx"), test::kAnn, longest)};
    // Ids w1 to w5 follow w0, the allowed one. The refused reactions come from Bo and the allowed
    // one from Ann.
    for (int i = 0; i < refused.size(); ++i)
        reactions << test::reaction(QStringLiteral("w%1").arg(i + 1), QStringLiteral("rx"), test::kBo, refused[i]);
    s.reactions = s.reactions.upsertAll(reactions);
    f.view.setState(s);
    // The allowed chip is waited for first. Once it is there, the row has been laid out, and a
    // missing chip below means that it was refused.
    ASSERT_TRUE(vantery::test::processUntil(
        [&] { return f.view.keyRect(QStringLiteral("reaction-rx-") + longest).has_value(); }));
    const QRect chip = *f.view.keyRect(QStringLiteral("reaction-rx-") + longest);
    EXPECT_LE(chip.right(), f.view.viewport()->width());
    for (const QString &text : refused)
        EXPECT_FALSE(f.view.keyRect(QStringLiteral("reaction-rx-") + text).has_value()) << text.left(40).toStdString();
    // The refused ones are not counted in a "+N" chip either; they leave no trace at all.
    EXPECT_FALSE(f.view.keyRect(QStringLiteral("reaction-more-rx")).has_value());
}

// Thousands of kinds of reaction on one message: a few lines of chips, the viewer's own among
// them, and one "+N" for the rest that a screen reader hears as a count.
TEST(TimelineView, ManyReactionsShowABoundedSetOfChips) {
    ViewFixture f(900, 600);
    QList<Message> list = messagesUpTo(0, 3);
    list << msg(QStringLiteral("rx"), test::kBo, at(2026, 3, 10, 9, 0), QStringLiteral("hi"));
    messages::ConversationViewState s = stateOf(list);
    QList<Reaction> many;
    // 5,000 different names from Bo, in order. Ann's ":late:" is added after them, so it would
    // fall outside a plain cut at the front.
    for (int i = 0; i < 5000; ++i) {
        many << test::reaction(QStringLiteral("r%1").arg(i), QStringLiteral("rx"), test::kBo,
                               QStringLiteral(":e%1:").arg(i));
    }
    many << test::reaction(QStringLiteral("mine"), QStringLiteral("rx"), test::kAnn, QStringLiteral(":late:"));
    s.reactions = s.reactions.upsertAll(many);
    f.view.setState(s);
    ASSERT_TRUE(
        vantery::test::processUntil([&] { return f.view.keyRect(QStringLiteral("reaction-more-rx")).has_value(); }));
    EXPECT_TRUE(f.view.keyRect(QStringLiteral("reaction-rx-:late:")).has_value())
        << "the viewer's own reaction is shown";
    EXPECT_TRUE(f.view.keyRect(QStringLiteral("reaction-rx-:e0:")).has_value());
    // The last of Bo's names is beyond the limit, while the first one above is shown.
    EXPECT_FALSE(f.view.keyRect(QStringLiteral("reaction-rx-:e4999:")).has_value());
    const QRect first = *f.view.keyRect(QStringLiteral("reaction-rx-:e0:"));
    const QRect more = *f.view.keyRect(QStringLiteral("reaction-more-rx"));
    // Measured from the top of the first chip to the bottom of the "+N" chip, and so over all
    // lines of chips.
    EXPECT_LT(more.bottom() - first.top(), 200) << "the chips take a few lines";
    // There are 5,001 kinds and 4,977 are reported as hidden, so 24 chips are drawn, with the
    // viewer's own among them.
    EXPECT_EQ(accessibleText(f.view.keyTooltip(QStringLiteral("reaction-more-rx"))),
              QStringLiteral("4,977 more reactions"));
}

// A body longer than the service keeps shows cut, with a note saying how much is not shown.
TEST(TimelineView, ABodyPastTheLimitShowsCutWithANote) {
    ViewFixture f(900, 600);
    QList<Message> list = messagesUpTo(0, 3);
    // 1 << 20 is 1,048,576 characters. The note expects 1,028,576 of them not shown, so 20,000 are
    // kept.
    Message big = msg(QStringLiteral("big"), test::kBo, at(2026, 3, 10, 9, 0), QString(1 << 20, QLatin1Char('x')));
    // The cut is made before the message goes into the list, because the list takes a copy. What
    // it returns has to be kept with the message, as the note's number comes from there.
    big.bodyCut = cutAtServiceLimit(big.body);
    list << big;
    f.view.setState(stateOf(list));
    ASSERT_TRUE(
        vantery::test::processUntil([&] { return f.view.keyRect(QStringLiteral("body-cut-big")).has_value(); }));
    EXPECT_EQ(f.view.keyTooltip(QStringLiteral("body-cut-big")),
              QStringLiteral("Cut at the longest a message may be: 1,028,576 characters not shown"));
}
}  // namespace
}  // namespace vantery::timeline

namespace vantery::timeline {
namespace {

// Tests the words of the line by calling the two label functions directly, without a view.
TEST(ThreadBroadcast, TheLineAboveAChannelCopyNamesItsThread) {
    const AppFormats f = test::english();
    const AppLocalizations &t = f.l10n();
    // A root without text but with one photo, so that the label has to name the photo.
    Message photos = msg("r", test::kBo, at(2026, 3, 10, 8, 0), "");
    photos.photos << MessagePhoto{};
    Message gone = msg("r", test::kBo, at(2026, 3, 10, 8, 0), "x");
    // The body "x" is still there, but a deleted message must not be quoted, so the label falls
    // back to the plain form.
    gone.deletedAt = at(2026, 3, 10, 9, 0);
    const QString long130 = QString(130, QLatin1Char('a'));
    Message meeting = msg("r", test::kBo, at(2026, 3, 10, 8, 0), "anything");
    // For a meeting the kind decides and the body is ignored.
    meeting.kind = MessageKind::meeting;
    struct Case {
        const char *name;
        std::optional<Message> root;
        QString label;
    };
    // In the first case the leading spaces go, the em space and the space after it become one, and
    // the second line is dropped. The long text is cut to 120 characters with no mark at the end.
    // A root that is deleted or not loaded gives the same plain label.
    const std::vector<Case> cases{
        {"first line without its spaces",
         msg("r", test::kBo, at(2026, 3, 10, 8, 0), "   Release\u2003 plan\nsecond line"),
         QStringLiteral("Replied to a thread: Release plan")},
        {"130 characters give 120", msg(QStringLiteral("r"), test::kBo, at(2026, 3, 10, 8, 0), long130),
         QStringLiteral("Replied to a thread: ") + QString(120, QLatin1Char('a'))},
        {"only a photo", photos, QStringLiteral("Replied to a thread: Photo")},
        {"a deleted root", gone, QStringLiteral("Replied to a thread")},
        {"no root loaded", std::nullopt, QStringLiteral("Replied to a thread")},
        {"a meeting's thread", meeting, QStringLiteral("Replied in the meeting thread")},
    };
    for (const Case &c : cases) EXPECT_EQ(threadBroadcastLabel(t, c.root), c.label) << c.name;
    EXPECT_EQ(threadBroadcastSentLabel(t, QStringLiteral("general")), QStringLiteral("Also sent to #general"));
    // Without a channel name the sentence speaks of the conversation instead of leaving a bare
    // "#".
    EXPECT_EQ(threadBroadcastSentLabel(t, std::nullopt), QStringLiteral("Also sent to the conversation"));
}

// Shows a root, a copy of a thread reply and a further reply in one list, then compares the extra
// lines that the copy and the reply get.
TEST(ThreadBroadcast, ACopyOpensItsThreadAndAReplyShowsWhereElseItWent) {
    ViewFixture f;
    const Message root = msg("root", test::kBo, at(2026, 3, 10, 8, 0), "Release plan for Thursday");
    Message copy = msg("copy", test::kCy, at(2026, 3, 10, 8, 5), "Tagging the build now");
    // The kind makes this row a copy, and broadcastRootId names the message whose text the line
    // quotes. The root is in the same list, so it can be found.
    copy.kind = MessageKind::threadBroadcast;
    copy.broadcastRootId = QStringLiteral("root");
    copy.broadcastOfId = QStringLiteral("reply");
    Message reply = msg("reply", test::kAnn, at(2026, 3, 10, 8, 6), "Done");
    f.view.setThreadOpener(true);
    MessageListContext context = test::context();
    // The line under a reply comes from the context and not from the message: just the ids listed
    // here get "Also sent to", so the root has none.
    context.broadcastReplyIds = {QStringLiteral("reply")};
    context.channelName = QStringLiteral("general");
    f.view.setContext(context);
    f.view.setState(stateOf({root, copy, reply}));
    vantery::test::drainEvents();

    EXPECT_EQ(f.view.keyTooltip(QStringLiteral("broadcast-label-copy")),
              QStringLiteral("Replied to a thread: Release plan for Thursday"));
    EXPECT_EQ(f.view.keyTooltip(QStringLiteral("broadcast-sent-reply")), QStringLiteral("Also sent to #general"));
    EXPECT_FALSE(f.view.keyRect(QStringLiteral("broadcast-sent-root")).has_value());
    const QRect line = *f.view.keyRect(QStringLiteral("broadcast-open-copy"));
    // The line may touch the bubble's top edge but not reach into it: bottom < top + 1 is the same
    // as bottom <= top for whole pixels.
    EXPECT_LT(line.bottom(), f.view.keyRect(QStringLiteral("bubble-copy"))->top() + 1) << "above the copy's bubble";
    QStringList asked;
    QObject::connect(&f.view, &TimelineView::actionRequested, [&](const QString &id, const MessageAction &a) {
        if (a.kind == MessageActionKind::thread) asked << id;
    });
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, line.center());
    // The signal carries the id of the copy, not that of the root; finding the thread is left to
    // the receiver.
    EXPECT_EQ(asked, QStringList{QStringLiteral("copy")});

    // Without a thread opener the line only describes.
    f.view.setThreadOpener(false);
    f.view.setContext(context);
    vantery::test::drainEvents();
    // The words stay while the key that takes the click is gone, so the pointer has nothing to
    // press.
    EXPECT_TRUE(f.view.keyRect(QStringLiteral("broadcast-label-copy")).has_value());
    EXPECT_FALSE(f.view.keyRect(QStringLiteral("broadcast-open-copy")).has_value());
}

// Under a screen reader's bus, with the toolkit's own bridge behind the gate, nothing a reader
// sends a painted list, its rows and their chips out of range crashes the app or holds it past a
// second: a row's words and sentences are found at its end, and the extents of a range reaching
// past a long body are those of the row.
TEST(TimelineReaderOnTheBus, EveryOutOfRangeArgumentIsAnsweredWithinASecond) {
    // The test needs its own process on an accessibility bus, so in an ordinary run it is skipped
    // and not failed.
    if (!vantery::test::HostileReader::gateOnTheBus())
        GTEST_SKIP() << "no screen reader's bus: run as messages_timeline_reader_tests";
    vantery::test::HostileReader reader;
    ASSERT_TRUE(reader.ready());
    ViewFixture f(900, 1000);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.view));
    // The sample's rows, with their chips and parts; then a long message on its own.
    QList<Message> longOne = messagesUpTo(0, 1);
    QString longBody;
    while (longBody.size() < 20000) longBody += QStringLiteral("A sentence of a long message. ");
    // The sentence with its space has 30 characters, so it is repeated 667 times and the body has
    // 20,010. The time is a minute after the last message, which puts it at the end.
    longOne << msg(QStringLiteral("long"), test::kBo, longOne.back().createdAt.addSecs(60), longBody);
    // Set when one of the nodes has a text of at least 20,000 characters, as proof that the long
    // body was really among those tested.
    bool longRow = false;
    for (const messages::ConversationViewState &state : {test::sampleConversation(), stateOf(longOne)}) {
        f.view.setState(state);
        QAccessibleInterface *listed = QAccessible::queryAccessibleInterface(&f.view);
        ASSERT_TRUE(listed);
        ASSERT_TRUE(vantery::test::processUntil([&] { return listed->childCount() > 0; }));
        // The list, its rows and the rows' children, each with a name for the failure message.
        // They are gathered before anything is sent.
        QList<std::pair<QString, QAccessibleInterface *>> nodes = {{QStringLiteral("the list"), listed}};
        for (int i = 0; i < listed->childCount(); ++i) {
            QAccessibleInterface *row = listed->child(i);
            nodes.push_back({QStringLiteral("row %1").arg(i), row});
            for (int c = 0; c < row->childCount(); ++c)
                nodes.push_back({QStringLiteral("row %1's child %2").arg(i).arg(c), row->child(c)});
        }
        for (const auto &[name, node] : nodes) {
            // Not every node has a text interface, so it is checked for null before the count is
            // read.
            longRow = longRow || (node->textInterface() && node->textInterface()->characterCount() >= 20000);
            // The calls are made to fit the node: the child count says which indexes are out of
            // range, and the editable interface is passed along in case the node has one.
            vantery::test::expectAnsweredInTime(
                reader.send(node, vantery::test::outOfRangeCalls(node->childCount(), node->editableTextInterface())),
                name);
        }
    }
    // Without this the test could pass although the long row was never on screen.
    EXPECT_TRUE(longRow) << "the long message is a row on screen";
}

}  // namespace
}  // namespace vantery::timeline
