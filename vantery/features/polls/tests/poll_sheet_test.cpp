// The poll sheet: its limits, the closing choices, the hide-voters rule, keyboard and what it returns.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/polls/application/poll_providers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/features/polls/presentation/poll_sheet.h"
#include "vantery/l10n/l10n_scope.h"

// Drives PollSheet through its widgets, found by object name, and checks its draft, result, error
// labels and focus. Most tests build the sheet directly with open() and type into it with fill().
// Two go through showPollSheet instead, where keepResult copies the outcome out while the test
// pumps events. The last tests judge the rendered picture. Focus and layout may settle only after
// events have run, hence the many processUntil and drainEvents calls.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::polls {
namespace {

// Writes to `out` only once the sheet has ended, so `out` must outlive this task. Callers start
// with an engaged optional: it turns to nullopt on cancel, which tells a cancelled sheet from one
// still open.
QCoro::Task<void> keepResult(QCoro::Task<std::optional<PollDraft>> asking, std::optional<PollDraft> *out) {
    std::optional<PollDraft> got = co_await std::move(asking);
    *out = got;
}

class Sheet : public ::testing::Test {
protected:
    Sheet() {
        L10nScope::installForApplication(&host, ResolvedLocale{});
        AppTheme::applyTo(&host, AppTheme::light());
        host.resize(900, 800);
    }
    // The sheet asks for the time through a callback that reads the fixture's `now`. host is its
    // parent, but the returned pointer owns it and deletes it at the end of the test, before host
    // goes.
    std::unique_ptr<PollSheet> open(const QString &question = {}, bool anonymousAllowed = true) {
        auto sheet = std::make_unique<PollSheet>(question, false, anonymousAllowed, [this] { return now; }, &host);
        sheet->resize(560, 720);
        sheet->show();
        // A widget reports hasFocus only inside the active window, so the focus checks depend on
        // this.
        QApplication::setActiveWindow(sheet.get());
        test::drainEvents();
        return sheet;
    }
    // `key` names the whole field; the line edit inside it carries the same name with "-input"
    // added.
    static QLineEdit *edit(PollSheet &s, const QString &key) { return s.findChild<QLineEdit *>(key + "-input"); }
    static QString error(PollSheet &s, const QString &key) {
        // The field shows its error under the box.
        const auto *field = s.findChild<OutlinedTextField *>(key);
        for (const QLabel *label : field->findChildren<QLabel *>()) {
            // isVisibleTo asks whether the label would show if the field did, so the answer does
            // not depend on the sheet being on screen. Hidden or empty labels count as no error.
            if (label->isVisibleTo(field) && !label->text().isEmpty()) {
                return label->text();
            }
        }
        return {};
    }
    static QPushButton *button(PollSheet &s, const QString &key) { return s.findChild<QPushButton *>(key); }
    // Sets the text directly, without key presses. Rows are added when the list is longer than the
    // sheet, but never removed: two options on a sheet of three rows leave the third row as it
    // was.
    static void fill(PollSheet &s, const QString &question, const QStringList &options) {
        edit(s, "poll-question")->setText(question);
        for (int i = 0; i < options.size(); ++i) {
            // A new sheet has two rows, so a third option (i = 2) adds one before its edit is
            // looked up.
            if (i >= s.optionCount()) {
                s.addOption();
            }
            edit(s, QStringLiteral("poll-option-%1").arg(i))->setText(options.at(i));
        }
    }

    QWidget host;
    // Local time, because choices such as the end of today follow the user's own day. Tests may
    // change it before opening the sheet.
    QDateTime now = QDateTime(QDate(2030, 5, 5), QTime(12, 0), Qt::LocalTime);
};

TEST_F(Sheet, OpenedWithAQuestionFocusesTheFirstOptionAndShowsNoErrorYet) {
    auto sheet = open(QStringLiteral("Lunch?"));
    EXPECT_EQ(edit(*sheet, "poll-question")->text(), QStringLiteral("Lunch?"));
    EXPECT_TRUE(test::processUntil([&] { return edit(*sheet, "poll-option-0")->hasFocus(); }));
    EXPECT_EQ(error(*sheet, "poll-option-0"), QString());
    EXPECT_EQ(error(*sheet, "poll-question"), QString());
    // Both option rows are still empty, so the poll cannot be created even though no error is
    // shown yet.
    EXPECT_FALSE(button(*sheet, "poll-create")->isEnabled());
}

TEST_F(Sheet, OptionRowsStayBetweenTwoAndTen) {
    auto sheet = open();
    EXPECT_FALSE(sheet->findChild<QToolButton *>("poll-remove-option-0")->isEnabled());
    EXPECT_FALSE(sheet->findChild<QToolButton *>("poll-remove-option-1")->isEnabled());
    // Called directly, past the disabled button: the lower limit has to hold in the method as
    // well.
    sheet->removeOption(0);
    EXPECT_EQ(sheet->optionCount(), 2);
    // Eight clicks, for i from 2 to 9, take the sheet from two rows to ten.
    for (int i = 2; i < 10; ++i) {
        button(*sheet, "poll-add-option")->click();
    }
    EXPECT_EQ(sheet->optionCount(), 10);
    EXPECT_FALSE(button(*sheet, "poll-add-option")->isEnabled());
    EXPECT_EQ(button(*sheet, "poll-add-option")->text(), QStringLiteral("Up to 10 options"));
    // The same direct call at the upper limit, which must change nothing.
    sheet->addOption();
    EXPECT_EQ(sheet->optionCount(), 10);
}

TEST_F(Sheet, AKeptDraftFillsASheetAsItWasLeft) {
    auto first = open();
    EXPECT_FALSE(first->hasText());
    // The blank middle row is part of the draft, so restoring must give three rows with Noodles
    // still in the third.
    fill(*first, QStringLiteral("Lunch?"), {QStringLiteral("Tacos"), QString(), QStringLiteral("Noodles")});
    first->findChild<QCheckBox *>(QStringLiteral("poll-multiple"))->setChecked(true);
    first->pickClose(PollCloseChoice::week);
    ASSERT_TRUE(first->hasText());
    // A copy taken from the first sheet; the second sheet gets everything from it through restore.
    const PollDraft kept = first->draft();
    auto again = open();
    again->restore(kept);
    EXPECT_EQ(again->draft(), kept);
    EXPECT_EQ(again->optionCount(), 3);
    EXPECT_EQ(edit(*again, "poll-option-2")->text(), QStringLiteral("Noodles"));
    // Only blanks and control characters are nothing worth keeping.
    fill(*again, QStringLiteral("  \t"), {QStringLiteral(" "), QString(), QString()});
    EXPECT_FALSE(again->hasText());
}

// Qt puts newly created widgets at the end of the tab chain, so a row added after the buttons
// exist would come after Create unless the sheet sets the order itself.
TEST_F(Sheet, TabFromAnAddedOptionReachesAddOptionBeforeCreate) {
    auto sheet = open();
    sheet->addOption();
    QLineEdit *added = edit(*sheet, "poll-option-2");
    ASSERT_NE(added, nullptr);
    added->setFocus();
    ASSERT_TRUE(test::processUntil([&] { return added->hasFocus(); }));
    QString reached;
    // The row's own controls may take a Tab first, so up to six steps are allowed. The loop stops
    // at whichever of the two buttons gets focus first.
    for (int step = 0; step < 6 && reached.isEmpty(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const QString name = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        if (name == QStringLiteral("poll-add-option") || name == QStringLiteral("poll-create")) reached = name;
    }
    EXPECT_EQ(reached, QStringLiteral("poll-add-option"));
}

TEST_F(Sheet, FieldProblemsShowUnderTheirFieldsAndKeepCreateOff) {
    auto sheet = open();
    // Each case is just over one rule: " tEA " equals "Tea" once trimmed and compared without
    // case, 151 characters is one over the question's limit, and 81 is one over an option's.
    const struct {
        QString question;
        QStringList options;
        QString key;
        QString text;
    } cases[] = {
        {"Lunch?", {"Tea", " tEA "}, "poll-option-1", "This option is already in the list."},
        {QString(151, u'q'), {"Tea", "Coffee"}, "poll-question", "Up to 150 characters."},
        {"Lunch?", {"Tea", QString(81, u'c')}, "poll-option-1", "Up to 80 characters."},
    };
    for (const auto &c : cases) {
        // All cases share one sheet. Each overwrites the question and both rows, so the previous
        // case's problem is gone before the next check.
        fill(*sheet, c.question, c.options);
        EXPECT_EQ(error(*sheet, c.key), c.text);
        EXPECT_FALSE(button(*sheet, "poll-create")->isEnabled()) << c.text.toStdString();
    }
    EXPECT_EQ(error(*sheet, "poll-option-0"), QString());  // only the later row of a pair
    // Valid text has to clear the problems again and turn Create back on.
    fill(*sheet, "Lunch?", {"Tea", "Coffee"});
    EXPECT_TRUE(button(*sheet, "poll-create")->isEnabled());
}

TEST_F(Sheet, EndOfTodayJustBeforeMidnightIsInThePast) {
    // Set before the sheet opens. With thirty seconds of the day left, the today choice is refused
    // as not in the future, while one hour ahead falls on the next day and is accepted.
    now = QDateTime(QDate(2030, 5, 5), QTime(23, 59, 30), Qt::LocalTime);
    auto sheet = open();
    fill(*sheet, "Lunch?", {"Tea", "Coffee"});
    auto *closes = sheet->findChild<QComboBox *>("poll-closes");
    EXPECT_EQ(closes->count(), 6);
    sheet->pickClose(PollCloseChoice::today);
    EXPECT_EQ(sheet->findChild<QLabel *>("poll-closes-error")->text(), QStringLiteral("Pick a time in the future."));
    EXPECT_FALSE(button(*sheet, "poll-create")->isEnabled());
    // Picking a valid time must hide the error, bring back the hint and enable Create without any
    // other edit.
    sheet->pickClose(PollCloseChoice::oneHour);
    EXPECT_TRUE(sheet->findChild<QLabel *>("poll-closes-error")->isHidden());
    EXPECT_TRUE(sheet->findChild<QLabel *>("poll-closes-hint")->text().startsWith(QStringLiteral("Closes ")));
    EXPECT_TRUE(button(*sheet, "poll-create")->isEnabled());
}

TEST_F(Sheet, KeyboardMovesRowsAndCtrlEnterRevealsEveryEmptyField) {
    auto sheet = open();
    button(*sheet, "poll-add-option")->click();
    fill(*sheet, QString(), {"A", "B", "C"});
    // Moving the first row up and the last row down has nowhere to go, so the order stays A, B, C.
    // Moving the first row down then swaps it with its neighbour and gives B, A, C.
    QTest::keyClick(edit(*sheet, "poll-option-0"), Qt::Key_Up, Qt::AltModifier);
    QTest::keyClick(edit(*sheet, "poll-option-2"), Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(sheet->draft().options, (QStringList{"A", "B", "C"}));
    QTest::keyClick(edit(*sheet, "poll-option-0"), Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(sheet->draft().options, (QStringList{"B", "A", "C"}));

    // Removes C, the last row, so the focus has to land on the row that is now last, index 1.
    sheet->removeOption(2);
    EXPECT_TRUE(test::processUntil([&] { return edit(*sheet, "poll-option-1")->hasFocus(); }));

    // Empties the row that held A. The question is blank as well, so the sheet now has two
    // separate problems.
    edit(*sheet, "poll-option-1")->clear();
    // Ctrl+Return tries to create the poll from inside a field. With empty fields it must leave
    // the sheet open without a result and show the errors of both at once.
    QTest::keyClick(edit(*sheet, "poll-option-0"), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), std::nullopt);
    EXPECT_EQ(error(*sheet, "poll-question"), QStringLiteral("Write a question."));
    EXPECT_EQ(error(*sheet, "poll-option-1"), QStringLiteral("Write this option or remove it."));
}

TEST_F(Sheet, ReturnInAFieldOnlyMovesTheFocusOn) {
    // The dialog's default button must not take the key: typing a poll from the keyboard
    // would grow a blank option (or worse) at every Return.
    auto sheet = open(QStringLiteral("Lunch?"));
    ASSERT_TRUE(test::processUntil([&] { return edit(*sheet, "poll-option-0")->hasFocus(); }));
    QTest::keyClick(edit(*sheet, "poll-option-0"), Qt::Key_Return);
    EXPECT_TRUE(test::processUntil([&] { return edit(*sheet, "poll-option-1")->hasFocus(); }));
    // Enter on the keypad is a different key code from Return, so it is checked on its own.
    QTest::keyClick(edit(*sheet, "poll-question"), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(test::processUntil([&] { return edit(*sheet, "poll-option-0")->hasFocus(); }));
    edit(*sheet, "poll-option-0")->setText(QStringLiteral("Tacos"));
    edit(*sheet, "poll-option-1")->setText(QStringLiteral("Noodles"));
    // The poll is complete at this point, so a Return that reached the Create button would end the
    // sheet, and one that reached the add button would make a third row.
    QTest::keyClick(edit(*sheet, "poll-option-1"), Qt::Key_Return);
    test::drainEvents();
    EXPECT_EQ(sheet->optionCount(), 2);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), std::nullopt);
    EXPECT_EQ(sheet->draft().options, (QStringList{"Tacos", "Noodles"}));
}

TEST_F(Sheet, HidingVotersIsLockedOffWhereCountsWouldShowWhoVoted) {
    auto small = open(QStringLiteral("Lunch?"), false);
    auto *anonymous = small->findChild<QCheckBox *>("poll-anonymous");
    EXPECT_FALSE(anonymous->isEnabled());
    // Qt lets code check a disabled box, so disabling alone is not enough: the sheet itself has to
    // keep the box off, and the draft with it.
    anonymous->setChecked(true);
    EXPECT_FALSE(anonymous->isChecked());
    EXPECT_FALSE(small->draft().anonymous);
    EXPECT_TRUE(small->findChild<QLabel *>("poll-anonymous-help")->text().startsWith(QStringLiteral("Anonymous polls need")));

    auto channel = open(QStringLiteral("Lunch?"), true);
    channel->findChild<QCheckBox *>("poll-anonymous")->setChecked(true);
    channel->findChild<QCheckBox *>("poll-hide-results")->setChecked(true);
    fill(*channel, "Lunch?", {"Tea", "Coffee"});
    button(*channel, "poll-create")->click();
    ASSERT_TRUE(channel->result().has_value());
    EXPECT_TRUE(channel->result()->anonymous);
    // The hide-results box becomes the onClose choice in the draft. The guests setting was not
    // touched, so the line after this checks its default.
    EXPECT_EQ(channel->result()->results, PollResultsChoice::onClose);
    EXPECT_TRUE(channel->result()->guests);
}

TEST_F(Sheet, OpensTallEnoughToShowItsSettingsWhereTheWindowAllows) {
    // A window as tall as the app's usual one: the sheet shows down to the closing choice,
    // not just the question and options with the settings scrolled out of sight.
    for (const int windowHeight : {800, 420}) {
        // Names the window height in a failure message, as both rounds run the same checks.
        SCOPED_TRACE(windowHeight);
        host.resize(1280, windowHeight);
        // Starts with a value so that the wait at the end of the round can see it turn to nullopt.
        std::optional<PollDraft> result = PollDraft();
        auto asking = showPollSheet(&host, true, QStringLiteral("Lunch?"), [this] { return now; });
        auto showing = keepResult(std::move(asking), &result);
        PollSheet *sheet = nullptr;
        ASSERT_TRUE(test::processUntil([&] {
            sheet = host.findChild<PollSheet *>();
            return sheet && sheet->isVisible();
        }));
        test::drainEvents();
        // At most 720 in the window of 800, and at most 420 in the smaller one.
        EXPECT_LE(sheet->height(), std::min(720, windowHeight));
        const auto *closes = sheet->findChild<QComboBox *>("poll-closes");
        const auto *viewport = sheet->findChild<QScrollArea *>()->viewport();
        // The combo box in the viewport's coordinates, so a box scrolled out of view lies outside
        // the viewport's rectangle.
        const QRect shown(closes->mapTo(viewport, QPoint(0, 0)), closes->size());
        // Checks both directions: the closing choice must be fully visible at 800 and must not be
        // at 420.
        EXPECT_EQ(viewport->rect().contains(shown), windowHeight == 800) << shown.y() << " in " << viewport->height();
        // Cancelling ends the task of this round. The events drained afterwards let the sheet go
        // away before the next round looks for a PollSheet under the same host.
        button(*sheet, "poll-cancel")->click();
        ASSERT_TRUE(test::processUntil([&] { return !result.has_value(); }));
        test::drainEvents();
    }
}

// The sheet open at a quit, a signal or a sign-out: the exit keeps what it holds as the
// conversation's draft on the device, so the next start opens it again there, and only there.
TEST_F(Sheet, WhatTheOpenSheetHoldsAtAnExitComesBackAtTheNextStart) {
    // Outlives the containers and is shared by all of them, in the way that stored preferences
    // outlive a process.
    auto store = std::make_shared<MemoryPrefsStore>();
    // Each call makes a fresh container for the same user over the same store, so anything it
    // finds from before must have come through the store.
    const auto start = [store](const QString &org) {
        std::vector<ProviderOverride> o;
        o.push_back(prefsStoreProvider.overrideWithValue(std::shared_ptr<PrefsStore>(store)));
        o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("ada"))));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>(org)));
        return std::make_unique<ProviderContainer>(std::move(o));
    };
    auto container = start(QStringLiteral("org-1"));
    std::optional<PollDraft> result = PollDraft();
    auto asking = showPollSheet(&host, *container, QStringLiteral("c1"), QString());
    auto showing = keepResult(std::move(asking), &result);
    PollSheet *sheet = nullptr;
    ASSERT_TRUE(test::processUntil([&] {
        sheet = host.findChild<PollSheet *>();
        return sheet && sheet->isVisible();
    }));
    fill(*sheet, QStringLiteral("Lunch?"), {QStringLiteral("Tacos"), QStringLiteral("Noodles")});
    sheet->pickClose(PollCloseChoice::week);
    // Taken while the sheet is open, to compare with what the next start reads.
    const PollDraft typed = sheet->draft();
    // -1 means that keepAll has not answered yet; its result counts what was not kept, so any
    // answer is 0 or more.
    int notKept = -1;
    // Everything is passed as a parameter, because parameters are copied into the coroutine's
    // frame. Captures would belong to the lambda object, which is gone at the end of this
    // statement while the task may still be running.
    auto keeping = [](std::shared_ptr<UnsavedEdits> edits, int *left) -> QCoro::Task<void> {
        *left = co_await edits->keepAll(UnsavedExit::quit, kKeepUnsavedLimit);
    }(container->read(unsavedEditsProvider), &notKept);
    ASSERT_TRUE(test::processUntil([&] { return notKept >= 0; }));
    EXPECT_EQ(notKept, 0);
    // The process ends here: the next start reads what the device kept.
    const std::optional<PollDraft> kept = start(QStringLiteral("org-1"))->read(pollSheetDraftsProvider)->at(QStringLiteral("c1"));
    ASSERT_TRUE(kept) << "the sheet's text was lost with the quit";
    EXPECT_EQ(*kept, typed);
    // Same user and same conversation id but another organisation: the kept draft must not show up
    // there.
    EXPECT_FALSE(start(QStringLiteral("org-2"))->read(pollSheetDraftsProvider)->at(QStringLiteral("c1")));

    // The sheet is still open after the exit has kept its text. It is closed here so that its task
    // ends while `result` and the container still exist.
    button(*sheet, "poll-cancel")->click();
    ASSERT_TRUE(test::processUntil([&] { return !result.has_value(); }));
    test::drainEvents();
}

// How far the darkest pixel of a button's picture stands from its lightest one.
int inkContrast(QWidget &w) {
    const QImage img = w.grab().toImage();
    // Start at opposite ends so that the first pixel sets both. A picture in one flat colour gives
    // 0.
    int lo = 255, hi = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const int v = qGray(img.pixel(x, y));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    return hi - lo;
}

TEST_F(Sheet, RemoveButtonsLookDisabledAtTheMinimumOfOptions) {
    auto sheet = open(QStringLiteral("Lunch?"));
    auto *remove = sheet->findChild<QToolButton *>(QStringLiteral("poll-remove-option-0"));
    ASSERT_TRUE(remove);
    ASSERT_FALSE(remove->isEnabled());
    // Measured on the same button before and after a third row is added, so size and icon are
    // alike and the enabled state makes the difference.
    const int disabled = inkContrast(*remove);
    sheet->addOption();
    test::drainEvents();
    ASSERT_TRUE(remove->isEnabled());
    const int enabled = inkContrast(*remove);
    // Shows that the enabled button draws something at all, since the comparison below means
    // nothing for a blank picture.
    EXPECT_GT(enabled, 0);
    // Less than half the contrast is required: with 200 when enabled, the disabled button may
    // reach 99 at most.
    EXPECT_LT(disabled * 2, enabled) << disabled << " vs " << enabled;
}

TEST_F(Sheet, GalleryRendersTheSheet) {
    // The picture is written beside the test executable, so that folder must be writable.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    auto sheet = open(QStringLiteral("Where shall we have the team lunch?"));
    // "noodle bar " repeats the first option once trimmed and compared without case, and the third
    // row is empty, so the picture shows a sheet with problems.
    fill(*sheet, "Where shall we have the team lunch?", {"Noodle bar", "noodle bar ", ""});
    sheet->pickClose(PollCloseChoice::tomorrow);
    // The empty row gets the focus and loses it again, so it has been visited before the picture
    // is taken, and the focus ends on the duplicate.
    edit(*sheet, "poll-option-2")->setFocus();
    edit(*sheet, "poll-option-1")->setFocus();
    test::drainEvents();
    const QImage shot = sheet->grab().toImage();
    // save returns false when the file cannot be written, so a missing folder fails here.
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/poll_sheet.png")));
    // The create button is drawn disabled (a duplicate and an empty row).
    EXPECT_FALSE(button(*sheet, "poll-create")->isEnabled());
    // open() makes the sheet 560 wide, so a width of 400 or less would mean that it was not laid
    // out as asked.
    EXPECT_GT(shot.width(), 400);
}

}  // namespace
}  // namespace vantery::polls
