/*
 * Checks the life of a toast on a clock moved by hand, then where toasts are placed. The ToastTest
 * cases share a fixture with one window, one host and a fake time source; they raise toasts
 * through a Toaster, advance the time and read the host's current card. The ToastPlacement cases
 * first call the geometry functions directly, then raise toasts in windows of their own and
 * compare the card's position with sums of bar heights, offsets and gaps. Animations are switched
 * off in the cases that show a window, and switched on again afterwards.
 */
#include "vantery/core/widgets/toast.h"

#include <gtest/gtest.h>

#include <QtGui/QCursor>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "tests/support/fake_time.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/media/motion_environment.h"
#include "vantery/core/widgets/toast_placement.h"
#include "vantery/core/widgets/web_view_overlays.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

using namespace std::chrono_literals;

class ToastTest : public ::testing::Test {
protected:
    void SetUp() override {
        setAnimationsDisabled(true);
        window.resize(800, 600);
        // The expected texts, such as the "Dismiss" tooltip, are the English ones this scope
        // provides.
        L10nScope::install(&window, {});
        host = new ToastHost(&window, true);
        // Set before a toast is shown, so that timers and clock readings come from the same fake
        // time and move only with advance().
        host->setTime(time, time->nowFn());
        // Focus stays on the screen's own control when a toast appears.
        auto *field = new QLineEdit(&window);
        window.show();
        field->setFocus();
    }
    // The switch is not tied to the window, so it would otherwise stay on for later tests.
    void TearDown() override { setAnimationsDisabled(false); }

    // Dereferenced unchecked: the context is the window itself, so there is one to find a host
    // for.
    Toaster toaster() { return *Toaster::maybeOf(&window); }
    // Null when no toast is up. A show, a close or a timeout changes the answer, so it is read
    // afresh after such steps.
    Toast *card() { return host->current(); }

    // Declared before the window and therefore destroyed after it.
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    QWidget window;
    ToastHost *host = nullptr;
};

TEST_F(ToastTest, DurationsByDefaultWithActionAndExplicit) {
    struct Case {
        bool action;
        std::optional<std::chrono::milliseconds> duration;
        std::chrono::milliseconds closesAfter;
    };
    // An explicit duration beats both defaults: with an action, 2000 ms closes at 2000, not at
    // 8000.
    const Case cases[] = {{false, {}, 4000ms}, {true, {}, 8000ms}, {false, 1500ms, 1500ms}, {true, 2000ms, 2000ms}};
    for (const Case &c : cases) {
        ToastOptions options;
        if (c.action) options.action = ToastAction{QStringLiteral("Undo"), [] {}, QStringLiteral("undo")};
        options.duration = c.duration;
        toaster().show(QStringLiteral("Saved"), options);
        ASSERT_NE(card(), nullptr);
        // Stops 1 ms short, at 3999 in the first row, then takes the last step, so a limit that is
        // off in either direction fails. The closed card also leaves the host empty for the next
        // row.
        time->advance(c.closesAfter - 1ms);
        EXPECT_NE(card(), nullptr) << c.closesAfter.count();
        time->advance(1ms);
        EXPECT_EQ(card(), nullptr) << c.closesAfter.count();
    }
}

TEST_F(ToastTest, ReplacementIsImmediateAndIgnoresTheOldClose) {
    toaster().show(QStringLiteral("first"));
    // A QPointer, because the replaced card may be deleted at a moment the test does not control;
    // it then reads null instead of dangling.
    QPointer<Toast> first = card();
    time->advance(3000ms);
    toaster().show(QStringLiteral("second"));
    Toast *second = card();
    ASSERT_NE(second, first.data());
    EXPECT_FALSE(first.isNull() ? false : first->isVisible());
    // The first toast's timer would have fired here; the second lives on.
    time->advance(1500ms);
    EXPECT_EQ(card(), second);
    // A late close from the replaced card, if it still exists, must not take down its successor.
    if (first) first->close();
    EXPECT_EQ(card(), second);
    // 1500 + 2500 makes the second toast's own 4000: it started a full count at 3000 and did not
    // inherit the 1000 the first had left.
    time->advance(2500ms);
    EXPECT_EQ(card(), nullptr);
}

// Once a toast closes nothing is painted where it was: it is hidden at once, and the window
// repaints its place and its shadow.
TEST_F(ToastTest, NothingIsLeftWhereAClosedToastWas) {
    // Settles pending painting first, so that `before` shows the finished window without a toast.
    QCoreApplication::processEvents();
    const QImage before = window.grab().toImage();
    toaster().show(QStringLiteral("Saved"));
    QPointer<Toast> shown = card();
    ASSERT_NE(shown, nullptr);
    QCoreApplication::processEvents();
    // Taken while the card exists, since it may be gone after closing. Clipped to the window
    // because the `before` image covers no more than that.
    const QRect place = shown->geometry()
                            .adjusted(-ToastHost::kShadowMargin, -ToastHost::kShadowMargin, ToastHost::kShadowMargin,
                                      ToastHost::kShadowMargin)
                            .intersected(window.rect());
    // Without this check the last comparison would also pass for a toast that was never painted.
    EXPECT_NE(window.grab(place).toImage(), before.copy(place)) << "the toast was painted";
    time->advance(4000ms);
    EXPECT_EQ(card(), nullptr);
    EXPECT_TRUE(shown.isNull() || !shown->isVisible()) << "a closed toast is hidden at once";
    QCoreApplication::processEvents();
    EXPECT_EQ(window.grab(place).toImage(), before.copy(place));
}

TEST_F(ToastTest, HoverPausesTheTimer) {
    toaster().show(QStringLiteral("hover me"));
    Toast *toast = card();
    time->advance(1000ms);
    // The global position has to differ from where the pointer rested when the card came, or the
    // enter would not hold the card.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(toast, &enter);
    EXPECT_FALSE(toast->isTimerRunning());
    // 1000 + 3000 reaches the limit of 4000, so a count that was still running would close the
    // card here.
    time->advance(3000ms);
    EXPECT_EQ(card(), toast);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(toast, &leave);
    // 3000 were left at the pause. Leaving resumes that rest instead of starting a new 4000.
    time->advance(2999ms);
    EXPECT_EQ(card(), toast);
    time->advance(1ms);
    EXPECT_EQ(card(), nullptr);
}

// The card came under a resting pointer: it runs its time out until the pointer moves on it.
TEST_F(ToastTest, APointerTheCardCameUnderHoldsItOnlyOnceItMoves) {
    toaster().show(QStringLiteral("under the pointer"));
    Toast *toast = card();
    const QPointF resting = QCursor::pos();
    const QPointF local = toast->mapFromGlobal(resting);
    // Enters at exactly the resting position, as happens when a card appears under a still
    // pointer.
    QEnterEvent came(local, resting, resting);
    QApplication::sendEvent(toast, &came);
    EXPECT_TRUE(toast->isTimerRunning()) << "the pointer has not moved";
    time->advance(1000ms);
    const QPointF moved = resting + QPointF(3, 0);
    QMouseEvent move(QEvent::MouseMove, toast->mapFromGlobal(moved), moved, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(toast, &move);
    EXPECT_FALSE(toast->isTimerRunning()) << "moved on the card, the pointer holds it";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(toast, &leave);
    // The 1000 before the move did count, so 3000 remain. Had the enter already paused the card,
    // 4000 would remain and the last check would fail.
    time->advance(2999ms);
    EXPECT_EQ(card(), toast);
    time->advance(1ms);
    EXPECT_EQ(card(), nullptr);
}

TEST_F(ToastTest, EscapeClosesOnlyFromItsButtons) {
    toaster().show(QStringLiteral("keys"));
    Toast *toast = card();
    // Sent to the window, outside the card, so the card must ignore it.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(card(), toast);
    auto *dismiss = toast->findChild<QToolButton *>(QStringLiteral("toast-dismiss"));
    ASSERT_NE(dismiss, nullptr);
    EXPECT_EQ(dismiss->toolTip(), QStringLiteral("Dismiss"));
    QTest::keyClick(dismiss, Qt::Key_Escape);
    EXPECT_EQ(card(), nullptr);
}

TEST_F(ToastTest, ActionRunsThenCloses) {
    int runs = 0;
    ToastOptions options;
    // The two keys become object names, one for the button and one for the card, which is how both
    // are found below.
    options.action = ToastAction{QStringLiteral("Undo"), [&] { ++runs; }, QStringLiteral("toast-undo")};
    options.key = QStringLiteral("saved-toast");
    toaster().show(QStringLiteral("Saved"), options);
    EXPECT_EQ(card()->objectName(), QStringLiteral("saved-toast"));
    auto *action = card()->findChild<QPushButton *>(QStringLiteral("toast-undo"));
    ASSERT_NE(action, nullptr);
    action->click();
    // One click runs the callback exactly once and closes the card within the click, with no time
    // passing.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(card(), nullptr);
}

TEST_F(ToastTest, ServerErrorsShowTheGenericText) {
    // The message stands for raw server text, which must not reach the user.
    const auto serverError = std::make_exception_ptr(
        AppException(QStringLiteral("relation \"x\" violates policy"), LocalizedText(), true, QStringLiteral("42501")));
    toaster().showError(serverError);
    ASSERT_NE(card(), nullptr);
    // The card's accessible name carries the shown message, so the text is checked without
    // searching its labels.
    EXPECT_EQ(card()->accessibleName(), englishL10n().errorGeneric());
}

TEST_F(ToastTest, AnErrorWithoutWordsShowsTheGenericTextNeverAnEmptyBox) {
    // Neither a message nor a localized text is given, so only the generic fallback can fill the
    // card.
    const auto wordless =
        std::make_exception_ptr(AppException(std::nullopt, LocalizedText(), false, QStringLiteral("x")));
    toaster().showError(wordless);
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->accessibleName(), englishL10n().errorGeneric());
}

TEST_F(ToastTest, HideClosesTheVisibleToastOnly) {
    // Hiding with no toast up does nothing, and it must not swallow the toast shown next.
    toaster().hide();
    toaster().show(QStringLiteral("after hide"));
    EXPECT_NE(card(), nullptr);
    toaster().hide();
    EXPECT_EQ(card(), nullptr);
}

TEST_F(ToastTest, WaitsWhileCoveredByAKeepOutArea) {
    // A stack child of the window: it is destroyed at the end of the test, before the fixture's
    // window, so the parent never deletes it. The keep-out is declared after its target and goes
    // first.
    QWidget video(&window);
    video.setGeometry(0, 0, 800, 600);
    video.show();
    ToastKeepOut keepOut(&video);
    // The keep-out fills the 600 high window, so its candidates are 608 below and a negative top
    // above. Neither fits, and the card has to wait.
    toaster().show(QStringLiteral("waiting"));
    Toast *toast = card();
    EXPECT_FALSE(toast->isVisible());
    EXPECT_FALSE(toast->isTimerRunning());
    time->advance(10000ms);
    // A waiting card is still the current one, though hidden, and 10000 ms do not use up its 4000.
    EXPECT_EQ(card(), toast);
    keepOut.setActive(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(toast->isVisible());
    // The full 4000 is still there, since the count begins once the card has a place.
    time->advance(4000ms);
    EXPECT_EQ(card(), nullptr);
}

TEST_F(ToastTest, SwipesCloseOrSpringBack) {
    toaster().show(QStringLiteral("swipe"));
    Toast *toast = card();
    const QPoint start = toast->rect().center();
    QTest::mousePress(toast, Qt::LeftButton, {}, start);
    // No button changes in a move, but the left one is reported as held, which makes it part of
    // the drag.
    QMouseEvent move(QEvent::MouseMove, start + QPoint(40, 0), toast->mapToGlobal(start + QPoint(40, 0)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(toast, &move);
    time->advance(500ms);  // released slowly
    QTest::mouseRelease(toast, Qt::LeftButton, {}, start + QPoint(40, 0));
    EXPECT_EQ(card(), toast);
    // After 40 px and a slow release the card stays and is back at offset zero, ready for the
    // second swipe.
    EXPECT_EQ(toast->dragOffset(), QPointF());

    QTest::mousePress(toast, Qt::LeftButton, {}, start);
    // Released just as slowly, so distance decides: the closing limit lies above 40 and at most at
    // 57.
    QMouseEvent far(QEvent::MouseMove, start + QPoint(57, 0), toast->mapToGlobal(start + QPoint(57, 0)), Qt::NoButton,
                    Qt::LeftButton, {});
    QApplication::sendEvent(toast, &far);
    time->advance(500ms);
    QTest::mouseRelease(toast, Qt::LeftButton, {}, start + QPoint(57, 0));
    EXPECT_EQ(card(), nullptr);
}

TEST(ToastPlacement, SlotsAndTops) {
    // 300 - 32 = 268 is below the usual minimum of 320 and so becomes both bounds; the centre 150
    // less 134 gives 16.
    const ToastSlot narrow = toastSlot(300, QRectF(0, 56, 300, 500));
    EXPECT_DOUBLE_EQ(narrow.width, 268);
    EXPECT_DOUBLE_EQ(narrow.left, 16);
    const ToastSlot wide = toastSlot(2000, QRectF(0, 0, 2000, 800));
    EXPECT_DOUBLE_EQ(wide.width, 1968);
    EXPECT_DOUBLE_EQ(wide.left, 16);
    // A small pane keeps the minimum width and is centred on the pane.
    const ToastSlot pane = toastSlot(1200, QRectF(800, 0, 300, 600));
    // 300 - 32 = 268 is raised to 320. The pane's centre 950 less 160 gives 790, so the slot
    // reaches 10 beyond the pane on both sides.
    EXPECT_DOUBLE_EQ(pane.width, 320);
    EXPECT_DOUBLE_EQ(pane.left, 790);

    const QSizeF screen(800, 600);
    EXPECT_EQ(toastTopAvoiding({}, screen, 56, 16, 68, 784), 68.0);
    // Touching edges do not overlap.
    EXPECT_EQ(toastTopAvoiding({QRectF(0, 0, 800, 68)}, screen, 56, 16, 68, 784), 68.0);
    // The nearer candidate wins: below the band (108) beats above it (-...).
    EXPECT_EQ(toastTopAvoiding({QRectF(0, 60, 800, 40)}, screen, 56, 16, 68, 784), 108.0);
    // Below would be 608 and above -64, both off the 600 high screen.
    EXPECT_EQ(toastTopAvoiding({QRectF(0, 0, 800, 600)}, screen, 56, 16, 68, 784), std::nullopt);
    // 560 + 56 = 616 overruns the screen, and without keep-out rectangles there are no other
    // candidates: the preferred top is not pulled back up.
    EXPECT_EQ(toastTopAvoiding({}, screen, 56, 16, 560, 784), std::nullopt);
}

TEST(ToastPlacement, ANarrowWindowGivesTheToastASlotAt16) {
    setAnimationsDisabled(true);
    QWidget window;
    window.resize(300, 400);
    L10nScope::install(&window, {});
    window.show();
    showToast(&window, QStringLiteral("narrow"));
    // Returns the host that showToast made for this window on first use.
    ToastHost *host = ToastHost::of(&window);
    ASSERT_NE(host->current(), nullptr);
    EXPECT_EQ(host->current()->x(), 16);
    EXPECT_EQ(host->current()->width(), 268);
    EXPECT_EQ(host->current()->y(), 56 + 12);

    // Under a window bar of 48 (its frame provides the inset), a toast without a pane starts
    // below the bar and a screen's app bar, never over that app bar.
    auto *frame = new QWidget(&window);
    TopBarInset::provide(frame, 48);
    showToast(&window, QStringLiteral("below the bars"));
    EXPECT_EQ(host->current()->y(), 48 + 56 + 12);
    setAnimationsDisabled(false);
}

TEST(ToastPlacement, PanesAndAreasPlaceTheirToasts) {
    setAnimationsDisabled(true);
    QWidget window;
    window.resize(1000, 700);
    L10nScope::install(&window, {});
    auto *pane = new ToastPane(&window, 48);
    pane->setGeometry(500, 100, 500, 600);
    auto *inner = new QWidget(pane);
    window.show();
    showToast(inner, QStringLiteral("from the pane"));
    Toast *card = ToastHost::of(&window)->current();
    ASSERT_NE(card, nullptr);
    // The pane's y, its own top of 48, and the gap of 12.
    EXPECT_EQ(card->y(), 100 + 48 + 12);
    // The slot is 500 - 32 = 468 wide and starts 16 inside the pane; a narrower card is centred
    // within it.
    EXPECT_EQ(card->x(), 500 + 16 + (468 - card->width()) / 2);

    // The area is a sibling of `inner`, neither below nor above it, so it can be found only
    // through the pane they share.
    auto *area = new ToastArea(pane);
    area->setGeometry(0, 200, 500, 400);
    area->show();
    showToast(inner, QStringLiteral("from the area"));
    // The area's own y of 200 replaces the pane's top of 48 rather than adding to it.
    EXPECT_EQ(ToastHost::of(&window)->current()->y(), 100 + 200 + 12);

    // Two tabs of the pane, each with its area below its own bar: the tab on show places the
    // toast, and with neither on show the pane does.
    area->hide();
    auto *other = new ToastArea(pane);
    other->setGeometry(0, 60, 500, 540);
    other->show();
    // Both areas are on show for a moment, as in a tab switch; hiding the other one must leave
    // this one in charge.
    area->show();
    other->hide();
    showToast(inner, QStringLiteral("from the shown tab"));
    EXPECT_EQ(ToastHost::of(&window)->current()->y(), 100 + 200 + 12);
    area->hide();
    other->show();
    showToast(inner, QStringLiteral("from the other tab"));
    EXPECT_EQ(ToastHost::of(&window)->current()->y(), 100 + 60 + 12);
    other->hide();
    showToast(inner, QStringLiteral("from neither"));
    EXPECT_EQ(ToastHost::of(&window)->current()->y(), 100 + 48 + 12);
    setAnimationsDisabled(false);
}

TEST(ToastPlacement, AScreensBodyPlacesItsToastsWithoutAPane) {
    setAnimationsDisabled(true);
    QWidget window;
    window.resize(1000, 700);
    L10nScope::install(&window, {});
    // A work view: its own bar on top, its body an area; beside it a chat screen with none.
    auto *view = new QWidget(&window);
    view->setGeometry(0, 100, 600, 600);
    // The area takes the content's place under `view` and holds it, so it is found from the view
    // downwards and from the content upwards.
    auto *body = ToastArea::around(new QWidget(view));
    body->setGeometry(0, 90, 600, 510);
    auto *chat = new QWidget(&window);
    chat->setGeometry(600, 100, 400, 600);
    auto *composer = new QWidget(chat);
    window.show();
    showToast(view, QStringLiteral("from the view"));
    EXPECT_EQ(ToastHost::of(&window)->current()->y(), 100 + 90 + 12);
    showToast(body->findChild<QWidget *>(), QStringLiteral("from inside the body"));
    EXPECT_EQ(ToastHost::of(&window)->current()->y(), 100 + 90 + 12);
    // No area lies below or above the composer, and the one in the neighbouring view must not be
    // used, so the default top of 68 applies.
    showToast(composer, QStringLiteral("from the chat"));
    Toast *card = ToastHost::of(&window)->current();
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(card->y(), 56 + 12);
    // A hidden view's body places nothing.
    view->hide();
    showToast(view, QStringLiteral("from the hidden view"));
    // The body is still below the view in the tree but hidden with it, so the toast falls back to
    // the default top.
    EXPECT_EQ(ToastHost::of(&window)->current()->y(), 56 + 12);
    setAnimationsDisabled(false);
}

}  // namespace
}  // namespace vantery
