/*
 * Checks how a side panel's width is read from the preferences, fitted to the space, changed by
 * steps and drags and stored again, and that the pointer is busy while a message is being pinned.
 * The stored text and the drawn width are kept apart: a lack of space changes what is drawn, while
 * a step, a drag or a reset changes what is stored. A width equal to the default of 380 is stored
 * as nothing at all. Pending events are run after a change, before the stored text is checked.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>

#include "tests/support/task_helpers.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/features/conversation/application/side_panel_width.h"
#include "vantery/features/conversation/presentation/side_panel_frame.h"
#include "vantery/features/home/presentation/pane_resize_handle.h"
#include "vantery/l10n/l10n_scope.h"

using namespace vantery;

namespace {

// One frame over preferences of its own. The member order matters: the host is destroyed first and
// takes its frames with it, then the container they use, then the preferences.
struct Panel {
    std::shared_ptr<MemoryPrefsStore> prefs = std::make_shared<MemoryPrefsStore>();
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
    SidePanelFrame *frame = nullptr;

    explicit Panel(std::optional<QString> stored = std::nullopt, double available = 1000, double window = 1200) {
        // Stored before the container exists, so the first read of the width already finds it.
        if (stored) test::await(prefs->setString(SidePanelSizing::kPrefKey, *stored));
        container = std::make_unique<ProviderContainer>(
            std::vector<ProviderOverride>{prefsStoreProvider.overrideWithValue(prefs)});
        L10nScope::install(host.get(), {});
        frame = new SidePanelFrame(*container, available, new QLabel(QStringLiteral("panel")), host.get());
        frame->setWindowWidthOverride(window);
    }
    std::optional<QString> stored() const { return prefs->getString(SidePanelSizing::kPrefKey); }
};

}  // namespace

TEST(SidePanelWidth, StoredTextsThatAreNoUsableWidthReadAsTheDefault) {
    // Each text with the width it should give. 0.5 is accepted although no panel is drawn that
    // narrow: parsing asks for a finite number above zero, and fitting it to the limits is left to
    // the frame.
    const std::vector<std::pair<std::optional<QString>, std::optional<double>>> cases = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("abc"), std::nullopt},
        {QStringLiteral("0"), std::nullopt},
        {QStringLiteral("-5"), std::nullopt},
        {QStringLiteral("Infinity"), std::nullopt},
        {QStringLiteral("inf"), std::nullopt},
        {QStringLiteral("nan"), std::nullopt},
        {QStringLiteral("420.0"), 420.0},
        {QStringLiteral("0.5"), 0.5},
    };
    for (const auto &[text, expected] : cases) {
        EXPECT_EQ(SidePanelSizing::parse(text), expected) << text.value_or(QStringLiteral("<none>")).toStdString();
        Panel panel(text);
        // The same text once more through the preferences and the provider, so that reading agrees
        // with the bare parser.
        EXPECT_EQ(panel.container->read(sidePanelWidthProvider)->state(), expected);
    }
    EXPECT_EQ(Panel(QStringLiteral("abc")).frame->currentWidth(), 380);
}

// The width is rounded first and compared with the default afterwards: 380.3 and 379.6 both become
// 380 and keep nothing, while 380.5 becomes 381 and is kept.
TEST(SidePanelWidth, WhatIsKeptForADrawnWidth) {
    EXPECT_EQ(SidePanelSizing::widthToKeep(380.3), std::nullopt);
    EXPECT_EQ(SidePanelSizing::widthToKeep(379.6), std::nullopt);
    EXPECT_EQ(SidePanelSizing::widthToKeep(380.5), 381.0);
    EXPECT_EQ(SidePanelSizing::widthToKeep(412.6), 413.0);
    // A half rounds up: 412.5 gives 413, where rounding to the even neighbour would give 412.
    EXPECT_EQ(SidePanelSizing::widthToKeep(412.5), 413.0);
    // The text keeps its decimal part even for a whole number, which is why the stored texts below
    // end in .0.
    EXPECT_EQ(SidePanelSizing::format(413), QStringLiteral("413.0"));
}

TEST(SidePanelFrame, TheWidthFollowsTheSpaceWithoutChangingWhatIsStored) {
    Panel panel(QStringLiteral("700"), 1000);
    EXPECT_EQ(panel.frame->maxWidth(), 599);
    EXPECT_EQ(panel.frame->currentWidth(), 599);
    // Asked relative to the frame because the host is never shown, and plain visibility would be
    // false for everything in it.
    EXPECT_TRUE(panel.frame->handle()->isVisibleTo(panel.frame));
    EXPECT_EQ(panel.stored(), QStringLiteral("700"));

    panel.frame->setAvailableWidth(1400);
    EXPECT_EQ(panel.frame->currentWidth(), 700);  // the stored width comes back

    // The room shrinks by 300 but the maximum just by 279, from 599 to 320: it stops at the
    // smallest width, the one the drags in the next test stop at too.
    panel.frame->setAvailableWidth(700);
    EXPECT_EQ(panel.frame->maxWidth(), 320);
    EXPECT_EQ(panel.frame->currentWidth(), 320);

    // A window that is not wide: the fixed width and no handle, whatever is stored.
    panel.frame->setAvailableWidth(800);
    panel.frame->setWindowWidthOverride(800);
    EXPECT_EQ(panel.frame->currentWidth(), 380);
    EXPECT_FALSE(panel.frame->handle()->isVisibleTo(panel.frame));
    EXPECT_EQ(panel.stored(), QStringLiteral("700"));
}

// The steps build on each other, as each one starts from the width the one before left drawn. From
// 599, a step of 16 would give 615 and is clamped back to 599, so 599 replaces the stored 700.
TEST(SidePanelFrame, StepsAndDragsStoreTheClampedRoundedWidth) {
    Panel panel(QStringLiteral("700"), 1000);
    panel.frame->step(16);  // from the drawn 599, not the stored 700
    test::drainEvents();
    EXPECT_EQ(panel.stored(), QStringLiteral("599.0"));

    panel.frame->dragStart();
    panel.frame->dragUpdate(-186.4);  // 412.6
    // During the drag the width is drawn unrounded, 599 less 186.4. Rounding comes when the drag
    // ends and the width is stored.
    EXPECT_NEAR(panel.frame->currentWidth(), 412.6, 1e-9);
    panel.frame->dragEnd();
    test::drainEvents();
    EXPECT_EQ(panel.stored(), QStringLiteral("413.0"));
    EXPECT_EQ(panel.frame->currentWidth(), 413);

    // From 413, 32.7 less is 380.3, which rounds to the default, so the stored text is removed,
    // not written as 380.0.
    panel.frame->dragStart();
    panel.frame->dragUpdate(-32.7);  // 380.3
    panel.frame->dragEnd();
    test::drainEvents();
    EXPECT_EQ(panel.stored(), std::nullopt);
    EXPECT_EQ(panel.frame->currentWidth(), 380);

    // A drag far past the edge is drawn clamped; the drag width itself keeps going.
    panel.frame->dragStart();
    panel.frame->dragUpdate(-500);
    EXPECT_EQ(panel.frame->currentWidth(), 320);
    // The drag stands at 380 - 500 = -120, and 100 back makes it -20, still below 320. Counting
    // from the drawn edge instead would give 420 here.
    panel.frame->dragUpdate(100);
    EXPECT_EQ(panel.frame->currentWidth(), 320);
    panel.frame->dragEnd();

    // Already at the smallest width, so three steps down leave it there and 320 is what gets
    // stored.
    for (int i = 0; i < 3; ++i) panel.frame->step(-16);
    test::drainEvents();
    EXPECT_EQ(panel.stored(), QStringLiteral("320.0"));

    panel.frame->reset();
    test::drainEvents();
    EXPECT_EQ(panel.stored(), std::nullopt);
    EXPECT_EQ(panel.frame->currentWidth(), 380);
}

TEST(SidePanelFrame, OneStoredWidthServesEveryFrame) {
    Panel panel(std::nullopt, 1200);
    SidePanelFrame &other = *new SidePanelFrame(*panel.container, 1200, new QLabel(QStringLiteral("other")),
                                                panel.host.get());
    // The override belongs to one frame, so the second needs its own. In a window that is not wide
    // it would stay at the fixed 380 whatever is stored.
    other.setWindowWidthOverride(1200);
    // From the default of 380 to 412. The other frame is not touched and can learn of it just
    // through the container they share.
    panel.frame->step(32);
    test::drainEvents();
    EXPECT_EQ(other.currentWidth(), 412);
}

#include <QCoroTimer>
#include <QtWidgets/QApplication>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/conversation/presentation/header_controls.h"
#include "vantery/features/messages/application/message_pin_providers.h"
#include "vantery/features/messages/data/message_pins.h"

namespace {

// A pin that waits until the test lets it answer, then answers or fails.
class HeldPins final : public messages::MessagePinRepository {
public:
    bool open = false;
    bool failWordless = false;
    QCoro::Task<messages::PinResult> setPinned(QString, QString, bool pinned) override {
        // Looks at the gate every 5 milliseconds and never ends while it is shut. The failure
        // comes after the gate too, so the test can see the pointer busy in both cases.
        while (!open) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(5));
            co_await std::move(pause);
        }
        if (failWordless) throw AppException(std::nullopt, LocalizedText(), false, QStringLiteral("timeout"));
        messages::PinResult result;
        result.pinned = pinned;
        co_return result;
    }
    QCoro::Task<void> setPolicy(QString, messages::PinPolicy) override { co_return; }
    QCoro::Task<std::optional<QDateTime>> markSeen(QString) override { co_return std::nullopt; }
};

TEST(MessagePin, ThePointerIsBusyWhileThePinRunsWhetherItSucceedsOrFails) {
    for (const bool fail : {false, true}) {
        auto pins = std::make_shared<HeldPins>();
        pins->failWordless = fail;
        ProviderContainer container(
            std::vector<ProviderOverride>{messages::messagePinRepositoryProvider.overrideWithValue(
                std::shared_ptr<messages::MessagePinRepository>(pins))});
        QWidget screen;
        L10nScope::install(&screen, {});
        screen.resize(600, 400);
        screen.show();
        Message message;
        message.id = QStringLiteral("m1");
        message.conversationId = QStringLiteral("c1");
        bool done = false;
        // What it needs comes in as parameters, which live in the coroutine itself. The pointers
        // among them lead to locals of the loop, which must outlast the task. The flag is set just
        // when the pinning returns normally, so in the failing round it also shows that the error
        // did not escape.
        auto run = [](QWidget *w, ProviderContainer *c, Message m, bool *finished) -> QCoro::Task<void> {
            auto pinning = setMessagePinned(w, *c, m, false, true, {});
            co_await std::move(pinning);
            *finished = true;
        };
        auto task = run(&screen, &container, message, &done);
        test::drainEvents();
        // Stops the test here if no cursor is set, because the next line reads through the
        // pointer.
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
        pins->open = true;
        ASSERT_TRUE(test::processUntil([&] { return done; }));
        // The override cursor belongs to the whole application, so one left behind would still be
        // there in the next round. The printed flag tells which round failed.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << fail;
    }
}

}  // namespace
