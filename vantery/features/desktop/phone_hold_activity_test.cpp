#include <gtest/gtest.h>

#include "tests/support/task_helpers.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/features/desktop/domain/phone_hold_activity.h"

namespace vantery {
namespace phone_hold_test {
namespace {

using namespace std::chrono_literals;

struct Desk {
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    bool focused = true;
    std::optional<std::chrono::milliseconds> idle;
    bool idleKnown = false;
    std::optional<QString> failWith;
    int reports = 0;

    PhoneHoldActivity::Deps deps() {
        PhoneHoldActivity::Deps d;
        d.now = [this] { return now; };
        d.focused = [this] { return focused; };
        if (idleKnown) d.systemIdle = [this] { return idle; };
        d.report = [this]() -> QCoro::Task<void> {
            ++reports;
            if (failWith) throw AppException(std::nullopt, {}, true, *failWith);
            co_return;
        };
        return d;
    }
};

TEST(PhoneHoldActivity, ReportsWhileWorkingAtMostOnceAMinute) {
    Desk desk;
    PhoneHoldActivity a(desk.deps());
    desk.focused = false;
    a.input();
    EXPECT_EQ(desk.reports, 0);  // not focused: nothing, whatever the input
    desk.focused = true;
    a.tick();
    EXPECT_EQ(desk.reports, 1);  // the input of a moment ago counts
    // Inputs every second for five minutes: one report a minute.
    for (int s = 1; s <= 300; ++s) {
        desk.now = desk.now.addSecs(1);
        a.input();
    }
    EXPECT_EQ(desk.reports, 6);
    // Away for more than two minutes: quiet.
    desk.now = desk.now.addSecs(121);
    a.tick();
    EXPECT_EQ(desk.reports, 6);
    // A clock set back by two minutes: a report at once.
    desk.now = desk.now.addSecs(-240);
    a.input();
    EXPECT_EQ(desk.reports, 7);
}

TEST(PhoneHoldActivity, TheSystemsIdleTimeCountsAsInput) {
    Desk desk;
    desk.idleKnown = true;
    desk.idle = 119s;
    PhoneHoldActivity a(desk.deps());
    a.tick();
    EXPECT_EQ(desk.reports, 1);
    desk.now = desk.now.addSecs(60);
    desk.idle = 121s;
    a.tick();
    EXPECT_EQ(desk.reports, 1);
    desk.idle = std::nullopt;  // unknown now, no input in the app either
    a.tick();
    EXPECT_EQ(desk.reports, 1);
}

TEST(PhoneHoldActivity, AServerWithoutTheProcedureStopsTheReports) {
    for (const char *code : {"PGRST202", "22023", "500"}) {
        Desk desk;
        desk.failWith = QString::fromLatin1(code);
        PhoneHoldActivity a(desk.deps());
        a.input();
        test::drainEvents();
        desk.now = desk.now.addSecs(61);
        a.input();
        const bool stops = QByteArray(code) != "500";
        EXPECT_EQ(a.disabled(), stops) << code;
        EXPECT_EQ(desk.reports, stops ? 1 : 2) << code;
    }
}

}  // namespace
}  // namespace phone_hold_test
}  // namespace vantery
