/*
 * Checks the start-up pieces of calls: the queue of declined calls kept in the preferences, the
 * bridge from realtime records to the log, and the widget that hosts a call's content. The
 * coordinator tests share an in-memory store and a fake clock, so a decline's age follows from the
 * timestamps written in the test. The logging test installs global hooks and has to take them out
 * again.
 */
#include <gtest/gtest.h>

#include "vantery/features/calls/engine/realtime_log.h"

#include <QtGui/QGuiApplication>
#include <QtWidgets/QLabel>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/calls/application/incoming_call_coordinator.h"
#include "vantery/features/calls/application/realtime_logging.h"
#include "vantery/features/calls/presentation/call_popout_host.h"

namespace vantery {
namespace {

class CoordinatorTest : public ::testing::Test {
protected:
    std::shared_ptr<MemoryPrefsStore> prefs = std::make_shared<MemoryPrefsStore>();
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();  // 2026-01-15 10:00 UTC

    // Waits for the write to finish, so a coordinator that reads the queue afterwards sees the
    // whole value.
    void storeDeclines(const char *json) {
        test::await(prefs->setString(QString::fromLatin1(IncomingCallCoordinator::kPendingDeclinesKey),
                                     QString::fromUtf8(json)));
    }
};

// The stored string must come back character for character after start(). The key is spelled out
// here instead of taken from the constant, so a changed key fails the test.
TEST_F(CoordinatorTest, WithoutABackendTheDeclinesStayQueued) {
    const char *stored = R"([{"id":"c1","device":null,"at":"2026-01-15T09:59:00.000Z"}])";
    storeDeclines(stored);
    IncomingCallCoordinator coordinator(prefs, time->nowFn());
    coordinator.start();
    test::drainEvents();
    EXPECT_EQ(prefs->getString(QStringLiteral("calls.pending_declines")), QString::fromUtf8(stored));
}

// With the clock at 10:00, "old" is exactly ten minutes old and is dropped, while "young" is one
// millisecond short of that and stays. A time ahead of the clock does not count as expired. An
// empty id or an unreadable time costs only its own entry.
TEST_F(CoordinatorTest, PendingDeclinesKeepOrderAndDropExpiredOrUnreadable) {
    storeDeclines(R"([
        {"id":"old","device":"d","at":"2026-01-15T09:50:00.000Z"},
        {"id":"young","device":"d1","at":"2026-01-15T09:50:00.001Z"},
        {"id":"future","device":null,"at":"2026-01-15T11:00:00.000Z"},
        {"id":"","device":null,"at":"2026-01-15T09:59:00.000Z"},
        {"id":"badtime","device":null,"at":"yesterday"}
    ])");
    IncomingCallCoordinator coordinator(prefs, time->nowFn());
    const auto declines = coordinator.pendingDeclines();
    ASSERT_EQ(declines.size(), 2u);
    EXPECT_EQ(declines[0].callId, "young");
    EXPECT_EQ(declines[0].deviceId, QString("d1"));
    EXPECT_EQ(declines[1].callId, "future");
    EXPECT_FALSE(declines[1].deviceId.has_value());

    // The same coordinator answers from the new value, and text that is not JSON reads as an empty
    // queue instead of throwing.
    storeDeclines("not json");
    EXPECT_TRUE(coordinator.pendingDeclines().empty());
}

TEST_F(CoordinatorTest, ProviderBuildsOneCoordinatorFromThePreferences) {
    ProviderContainer container({prefsStoreProvider.overrideWithValue(std::shared_ptr<PrefsStore>(prefs))});
    auto a = container.read(incomingCallCoordinatorProvider);
    a->start();
    test::drainEvents();
    EXPECT_EQ(container.read(incomingCallCoordinatorProvider), a);
    EXPECT_TRUE(a->started());
}

TEST(RealtimeLogging, RecordsReachTheSafeLogUnderTheRealtimeArea) {
    QStringList lines;
    setLogSink([&lines](const QString &line) { lines << line; });
    // Nothing handles records yet, so this one must be absent from the lines compared below.
    emitRealtimeLog({QStringLiteral("dropped before install"), nullptr, {}});
    installRealtimeLogging();
    // The expected line keeps the message up to its line break and then adds the error's type and
    // text.
    emitRealtimeLog({QStringLiteral("ice restart failed\nsecond line"),
                     std::make_exception_ptr(StateError(QStringLiteral("no route"))),
                     {}});
    calls::RealtimeLog::warning(QStringLiteral("renegotiate failed"), nullptr, QStringLiteral("HTTP 503"));
    // The sink holds a reference to the local `lines`, so it must be gone before the test returns.
    setRealtimeLogHandler(nullptr);
    calls::RealtimeLog::setLogger(nullptr);
    setLogSink(nullptr);
    EXPECT_EQ(lines, (QStringList{"realtime: ice restart failed: StateError(no route)", "realtime: renegotiate failed (code: HTTP 503)"}));
}

TEST(CallPopoutHost, HostsItsChildOverItsWholeArea) {
    // The host becomes the label's Qt parent and deletes it with itself, so the test must not
    // delete it.
    auto *child = new QLabel(QStringLiteral("root"));
    CallPopoutHost host(child);
    host.resize(300, 200);
    host.show();
    test::drainEvents();
    EXPECT_EQ(host.child(), child);
    EXPECT_EQ(child->parentWidget(), &host);
    EXPECT_EQ(child->geometry(), host.rect());
}

}  // namespace
}  // namespace vantery
