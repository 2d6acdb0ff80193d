// The status picker, the pause menu and the account status rows over the stand-in backend.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTimeEdit>

#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/presentation/screen_test_support.h"
#include "vantery/features/orgs/tests/orgs_test_support.h"
#include "vantery/features/status/application/status_providers.h"
#include "vantery/features/status_settings/presentation/account_status_section.h"
#include "vantery/features/status_settings/presentation/status_picker.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::test {
namespace {

using Screens = ScreensFixture;

// Signs in Ann, owner of one organisation, and puts nextAnswer in place of the real date and time
// question, so a custom time can be tested without driving the two pickers. The tests read what a
// dialog did from the recorded requests.
struct StatusScreens : OrgsFixture {
    // Left unset, the question answers none, just as when the user cancels.
    std::optional<QDateTime> nextAnswer;

    void SetUp() override {
        // The lambda reads nextAnswer when the question is asked, not here, so a test may set it
        // at any point before that.
        extra.push_back(dateTimeQuestionProvider.overrideWithValue(DateTimeQuestion(
            [this](QWidget *, QDateTime, qint64, std::optional<QDateTime>) { return answer(nextAnswer); })));
        OrgsFixture::SetUp();
        addOrg(kOrgA, QStringLiteral("Acme"), kAnnId, QStringLiteral("owner"));
        addProfile(kAnnId, QStringLiteral("Ann"));
        signIn(kAnnEmail, kAnnPassword);
    }
    // The answer comes in by value, so the coroutine owns its copy and never reaches back into the
    // lambda or the fixture.
    static QCoro::Task<std::optional<QDateTime>> answer(std::optional<QDateTime> t) { co_return t; }

    // The parameters of the newest call of a procedure.
    QJsonObject lastCall(const char *rpc) {
        // Walks from the newest request backwards. Paths are matched by their ending, so
        // "set_my_dnd" does not pick up a later "set_my_dnd_settings".
        const auto &all = backend.transport().requests();
        for (qsizetype i = all.size() - 1; i >= 0; --i) {
            if (all[i].path.endsWith(QLatin1String(rpc))) {
                return all[i].json();
            }
        }
        // With no such call a marker object comes back. Every parameter looked up in it is
        // undefined, so the caller's expectation fails and prints instead of crashing.
        return {{QStringLiteral("<none>"), true}};
    }
    // Returns once the settings have a value and the pending events have run, so the dialog had
    // its chance to take them in. It has no parent: the test must delete it or hand it to
    // saveAndWait.
    StatusPickerDialog *openPicker() {
        auto *dialog = new StatusPickerDialog(*container);
        dialog->show();
        processUntil([&] { return container->read(myStatusSettingsProvider)->state().value.has_value(); });
        drainEvents();
        return dialog;
    }
    // Ends when the dialog is accepted or already gone, and then deletes it. The guard turns null
    // if the dialog deletes itself, and deleting null does nothing. The caller's pointer must not
    // be used afterwards.
    void saveAndWait(StatusPickerDialog *dialog) {
        QPointer<StatusPickerDialog> guard(dialog);
        dialog->findChild<QPushButton *>(QStringLiteral("status-save"))->click();
        ASSERT_TRUE(processUntil([&] { return !guard || guard->result() == QDialog::Accepted; }));
        delete guard.data();
    }
};

// A text of blanks alone counts as no text. The box still says Today, yet no clear time is sent,
// since there is no status to clear.
TEST_F(StatusScreens, AnEmptySaveSendsFourNulls) {
    StatusPickerDialog *dialog = openPicker();
    EXPECT_TRUE(dialog->findChild<QPushButton *>(QStringLiteral("status-availability-automatic"))->isChecked());
    EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("status-clear-after"))->currentText(),
              QStringLiteral("Today"));
    EXPECT_TRUE(dialog->findChild<QPushButton *>(QStringLiteral("status-preset-meeting"))->isVisibleTo(dialog));
    EXPECT_FALSE(dialog->findChild<QPushButton *>(QStringLiteral("status-clear"))->isVisibleTo(dialog));
    dialog->findChild<QLineEdit *>(QStringLiteral("status-text"))->setText(QStringLiteral("   "));
    saveAndWait(dialog);
    const QJsonObject params = lastCall("set_my_status");
    // Each key must be sent with an explicit null. A key left out would read as undefined, for
    // which isNull() is false.
    for (const char *key : {"p_availability", "p_text", "p_emoji", "p_clears_at"}) {
        EXPECT_TRUE(params.contains(QLatin1String(key)) && params.value(QLatin1String(key)).isNull()) << key;
    }
}

// Today runs to the next local midnight: saved at 23:59 on 6 May, the status ends one minute
// later, at 00:00 on 7 May. Both times are built in local time and sent as UTC, so the test holds
// in any time zone.
TEST_F(StatusScreens, TodayAtOneMinuteToMidnightEndsAtMidnight) {
    const QDateTime late(QDate(2026, 5, 6), QTime(23, 59), Qt::LocalTime);
    // The clock is set before the picker opens, so nothing in the dialog sees another day.
    time->setNow(late.toUTC());
    StatusPickerDialog *dialog = openPicker();
    dialog->findChild<QLineEdit *>(QStringLiteral("status-text"))->setText(QStringLiteral("Out"));
    saveAndWait(dialog);
    const QDateTime midnight(QDate(2026, 5, 7), QTime(0, 0), Qt::LocalTime);
    EXPECT_EQ(lastCall("set_my_status").value(QLatin1String("p_clears_at")).toString(), wireTime(midnight.toUTC()));
}

// The status and the pause have separate limits: a clear time 40 days ahead is kept for the
// status, while the pause stops at 30 days, 30 × 86,400 = 2,592,000 seconds.
TEST_F(StatusScreens, FocusingPausesAtMostThirtyDays) {
    const QDateTime now = time->nowFn()();
    StatusPickerDialog *dialog = openPicker();
    dialog->findChild<QPushButton *>(QStringLiteral("status-preset-focusing"))->click();
    EXPECT_TRUE(dialog->findChild<QWidget *>(QStringLiteral("status-pause-too"))->isVisibleTo(dialog));
    // Giving a custom time is enough to make it the clear time that is saved; setClearAfter is not
    // called here.
    dialog->setCustomTime(now.addDays(40));
    saveAndWait(dialog);
    EXPECT_EQ(lastCall("set_my_status").value(QLatin1String("p_clears_at")).toString(), wireTime(now.addDays(40)));
    EXPECT_EQ(lastCall("set_my_dnd").value(QLatin1String("p_until")).toString(), wireTime(now.addSecs(2'592'000)));

    // Without a clear time the pause lasts two hours.
    StatusPickerDialog *again = openPicker();
    // The clear time is chosen after the preset, so it holds whatever the preset filled in.
    again->applyPreset(StatusPreset::focusing);
    again->setClearAfter(StatusClearAfter::never);
    saveAndWait(again);
    EXPECT_EQ(lastCall("set_my_dnd").value(QLatin1String("p_until")).toString(), wireTime(now.addSecs(7200)));
}

// The limit is kYearSecs, 31,622,400 seconds or 366 days, so 367 days is one day too far. The
// problem is read straight after save(), without running events, so the check has to happen before
// any wait.
TEST_F(StatusScreens, PastAndFarCustomTimesAreProblems) {
    const QDateTime now = time->nowFn()();
    StatusPickerDialog *dialog = openPicker();
    dialog->findChild<QLineEdit *>(QStringLiteral("status-text"))->setText(QStringLiteral("Away"));
    // Counted from after the picker has loaded, so its own requests are left out.
    const qsizetype before = requestCount();
    dialog->setCustomTime(now.addSecs(-120));
    dialog->save();
    EXPECT_EQ(dialog->problem(), QStringLiteral("Pick a time in the future."));
    dialog->setCustomTime(now.addDays(367));
    dialog->save();
    EXPECT_EQ(dialog->problem(), QStringLiteral("Pick a time within a year."));
    EXPECT_EQ(countPaths(before, QStringLiteral("set_my_status")), 0);
    // A refused save leaves the dialog open, so the test removes it itself.
    delete dialog;
}

TEST_F(StatusScreens, PauseEndsAreCheckedAndTheRowsFollowTheStatus) {
    QWidget window;
    // The refusal of a pause is told in a toast, which needs this host on the window.
    ToastHost toasts(&window, true);
    auto *section = new AccountStatusSection(*container, &window);
    window.show();
    EXPECT_EQ(section->findChild<StatusMenuRow *>(QStringLiteral("account-menu-status"))->title()->text(),
              QStringLiteral("Set a status"));
    EXPECT_EQ(section->findChild<QPushButton *>(QStringLiteral("account-menu-status-clear")), nullptr);
    EXPECT_EQ(section->findChild<StatusMenuRow *>(QStringLiteral("account-menu-dnd"))->title()->text(),
              QStringLiteral("Pause notifications"));

    const QDateTime now = time->nowFn()();
    // One minute past the 30 days allowed.
    nextAnswer = now.addSecs(2'592'000 + 60);
    const qsizetype before = requestCount();
    // The task is held, not awaited, because it cannot finish until the button in its menu is
    // clicked below.
    auto choosing = pickDndEnd(section, *container);
    QWidget *menu = nullptr;
    ASSERT_TRUE(processUntil([&] { return (menu = Screens::dialog(QStringLiteral("dnd-menu"))) != nullptr; }));
    // The custom entry asks the replaced question, which answers with nextAnswer at once, so no
    // date picker opens.
    menu->findChild<QPushButton *>(QStringLiteral("dnd-custom"))->click();
    // None also stands for a cancelled question; the toast below is what shows that the time was
    // refused.
    EXPECT_EQ(await(std::move(choosing)), std::nullopt);
    ASSERT_NE(toasts.current(), nullptr);
    bool said = false;
    for (QLabel *l : toasts.current()->findChildren<QLabel *>())
        said = said || l->text() == "Pick a time within 30 days.";
    EXPECT_TRUE(said);
    EXPECT_EQ(countPaths(before, QStringLiteral("set_my_dnd")), 0);

    // A pause reads its end; Resume ends it.
    await(container->read(statusActionsProvider)->pause(now.addSecs(3600)));
    // The row is looked up anew at each poll, so the wait also works if the section rebuilds its
    // rows. Only the start of the title is compared, as the rest depends on the time and its
    // format.
    ASSERT_TRUE(processUntil([&] {
        return section->findChild<StatusMenuRow *>(QStringLiteral("account-menu-dnd"))
            ->title()
            ->text()
            .startsWith(QStringLiteral("Notifications paused until "));
    }));
    section->findChild<QPushButton *>(QStringLiteral("account-menu-dnd-resume"))->click();
    ASSERT_TRUE(processUntil([&] {
        return section->findChild<StatusMenuRow *>(QStringLiteral("account-menu-dnd"))->title()->text() ==
               QStringLiteral("Pause notifications");
    }));
}

// Three cases in turn: already following, so nothing is asked; not following, so the prompt
// appears and is declined; and asked again, where the earlier answer keeps the prompt away.
TEST_F(StatusScreens, FollowOfferOnlyOnce) {
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.show();
    await(container->read(statusActionsProvider)->setFollowHours(true));
    const qsizetype before = requestCount();
    await(offerFollowHours(&window, *container));
    EXPECT_EQ(countPaths(before, QStringLiteral("set_my_dnd_settings")), 0) << "already following: no offer";

    await(container->read(statusActionsProvider)->setFollowHours(false));
    auto offering = offerFollowHours(&window, *container);
    QWidget *prompt = nullptr;
    ASSERT_TRUE(
        processUntil([&] { return (prompt = Screens::dialog(QStringLiteral("dnd-follow-prompt"))) != nullptr; }));
    prompt->findChild<QPushButton *>(QStringLiteral("dnd-follow-prompt-no"))->click();
    await(std::move(offering));
    const QJsonObject params = lastCall("set_my_dnd_settings");
    // Declining records that the prompt was shown and sends null for the hours, so it makes no
    // choice about following them.
    EXPECT_TRUE(params.value(QLatin1String("p_prompt_shown")).toBool());
    EXPECT_TRUE(params.value(QLatin1String("p_follow_hours")).isNull());
    const qsizetype second = requestCount();
    await(offerFollowHours(&window, *container));
    EXPECT_EQ(countPaths(second, QStringLiteral("set_my_dnd_settings")), 0) << "not a second time after Not now";
}

// Runs the real pickers, one after the other. From 10:17:42 on 6 May with three days ahead, the
// calendar allows 6 to 9 May and the time starts at 11:17, the seconds dropped.
TEST(PickDateTime, DateThenTimeWithoutSeconds) {
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.show();
    const QDateTime now(QDate(2026, 5, 6), QTime(10, 17, 42), Qt::LocalTime);
    auto asking = pickDateTime(&window, now, 86400 * 3);
    QWidget *date = nullptr;
    ASSERT_TRUE(processUntil([&] { return (date = Screens::dialog(QStringLiteral("date-picker"))) != nullptr; }));
    auto *calendar = date->findChild<QCalendarWidget *>();
    EXPECT_EQ(calendar->minimumDate(), now.date());
    EXPECT_EQ(calendar->maximumDate(), now.date().addDays(3));
    calendar->setSelectedDate(now.date().addDays(1));
    date->findChild<QPushButton *>(QStringLiteral("date-picker-ok"))->click();
    QWidget *time = nullptr;
    ASSERT_TRUE(processUntil([&] { return (time = Screens::dialog(QStringLiteral("time-picker"))) != nullptr; }));
    EXPECT_EQ(time->findChild<QTimeEdit *>()->time(), QTime(11, 17)) << "an hour after now by default";
    time->findChild<QPushButton *>(QStringLiteral("time-picker-ok"))->click();
    EXPECT_EQ(await(std::move(asking)),
              std::optional<QDateTime>(QDateTime(now.date().addDays(1), QTime(11, 17), Qt::LocalTime)));
}

TEST_F(StatusScreens, Gallery) {
    // A saved status comes first, so that the account section has the clear button the wait below
    // looks for.
    await(container->read(statusActionsProvider)
              ->setStatus(ManualAvailability::busy, QStringLiteral("Deep work"), QStringLiteral("🎧"),
                          time->nowFn()().addSecs(5400)));
    // Two themes by two widths, with three widgets each, make twelve renderings; nothing is
    // compared here.
    for (bool dark : {false, true}) {
        for (int width : {420, 560}) {
            const QString w = QString::number(width);
            StatusPickerDialog *picker = openPicker();
            Screens::render(picker, QStringLiteral("status_picker_") + w, dark, QSize(width, 720));
            auto *section = new AccountStatusSection(*container);
            processUntil(
                [&] { return section->findChild<QPushButton *>(QStringLiteral("account-menu-status-clear")); });
            Screens::render(section, QStringLiteral("account_status_") + w, dark, QSize(width, 130));
            auto *dnd = new DndSettingsSection(*container);
            Screens::render(dnd, QStringLiteral("dnd_settings_") + w, dark, QSize(width, 170));
        }
    }
}

}  // namespace
}  // namespace vantery::test
