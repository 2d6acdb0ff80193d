// The sheet's rules a user meets: field errors only after leaving the field or trying to send,
// the severity error, sending blocked while an attachment uploads, and kept drafts.
#include <gtest/gtest.h>

#include <QtCore/QSet>

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include "vantery/core/widgets/covering_view.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/features/auth/application/auth_state.h"
#include "tests/support/task_helpers.h"
#include "vantery/features/feedback/presentation/feedback_opening.h"
#include "vantery/features/feedback/presentation/feedback_sheet.h"
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QVBoxLayout>
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/l10n_scope.h"
#include "vantery/features/files/tests/picture_repository.h"
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtCore/QUrl>
#include <QCoroTimer>
#include <QtGui/QClipboard>
#include <QtGui/QImage>
#include <QtTest/QTest>

namespace vantery::feedback {
namespace {

// The one org id behind the current org, the sheet requests and each FeedbackOrg built below, so
// that the parts of a test agree on which org they speak of.
const QString kOrg = QStringLiteral("org-1");

// The connection state a test switches.
class TestConnection : public Controller<ConnectivityState> {
public:
    // Hands the value to the controller's own setState, which lets a test change the connection
    // from outside while a sheet is open.
    void set(ConnectivityState state) { setState(state); }
};
// The container's connectivity override watches this provider, and a test reads the same provider
// to reach the controller. A set on it therefore arrives at the sheet through
// connectivityProvider, the way a real change of connection would.
const Provider<std::shared_ptr<TestConnection>> testConnectionProvider(
    QStringLiteral("testConnectionProvider"), [](Ref &) { return std::make_shared<TestConnection>(); });

// Builds the providers a test runs on. Tests that construct a FeedbackSheet themselves can leave
// org empty; those that go through openFeedbackSheet or show a FeedbackStrip pass an org. Keep the
// result in a local declared before the widgets that use it, since they hold a reference to the
// container and locals are destroyed in reverse order.
std::unique_ptr<ProviderContainer> container(std::optional<FeedbackOrg> org = std::nullopt,
                                             OrgRole role = OrgRole::member,
                                             std::vector<ProviderOverride> extra = {}) {
    std::vector<ProviderOverride> overrides{
        feedbackOrgProvider.overrideWithValue(org),
        currentOrgIdProvider.overrideWithValue(std::optional<QString>(kOrg)),
        currentOrgProvider.overrideWithValue(
            std::optional<OrgMembership>(OrgMembership{kOrg, QStringLiteral("Harbour"), role, {}, {}})),
        currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u1"))),
        connectivityProvider.overrideWith([](Ref &ref) { return ref.watch(testConnectionProvider)->state(); })};
    // The extras go in after the defaults. The callers here use them only for providers the list
    // above does not name: the pending reports, the preferences, the file repository and the help
    // link.
    for (ProviderOverride &o : extra) overrides.push_back(std::move(o));
    return std::make_unique<ProviderContainer>(std::move(overrides));
}

// The fresh draft is a bug from the settings, and the tests look up what was kept under the
// matching key "settings:bug:". With another kind or source here, those lookups would have to
// change too.
FeedbackSheetRequest request(QList<FeedbackAttachment> attachments = {}) {
    return {kOrg, FeedbackDraft::fresh(QStringLiteral("r1"), FeedbackKind::bug, FeedbackSource::settings),
            QStringLiteral("chan"), QStringLiteral("vantery-feedback"), std::move(attachments), std::nullopt};
}

// Google Test builds a new fixture for each test, so a test may resize or show the host without
// affecting the next one. The host is a member and outlives the locals of the test body; a sheet
// on the stack with the host as parent is destroyed first and takes itself off the host's list of
// children, so it is not deleted twice.
class FeedbackSheetTest : public ::testing::Test {
protected:
    FeedbackSheetTest() {
        L10nScope::installForApplication(&host, ResolvedLocale{});
        AppTheme::applyTo(&host, AppTheme::light());
        // 900 is above the 600 pixel limit, so an opening gives a dialog unless the test makes the
        // host narrower first.
        host.resize(900, 800);
    }
    QWidget host;
};

// Asks isHidden, the label's own flag, and not isVisible: the tests that call this never show the
// host, so isVisible would be false for every label in the sheet. A label that does not exist also
// counts as not shown, so a wrong key makes an EXPECT_FALSE pass without testing anything.
bool shown(FeedbackSheet &sheet, const char *key) {
    auto *label = sheet.findChild<QLabel *>(QString::fromLatin1(key));
    return label && !label->isHidden();
}

TEST_F(FeedbackSheetTest, ErrorsShowAfterLeavingOrTryingAndTooLongAtOnce) {
    auto c = container();
    FeedbackSheet sheet(*c, request(), false, &host);
    sheet.show();
    auto *title = sheet.findChild<QLineEdit *>(QStringLiteral("feedback-title"));
    ASSERT_TRUE(title);
    // setText changes the text without moving the focus, so for the sheet the field has not been
    // left. Two characters are too few, but nothing is said yet.
    title->setText(QStringLiteral("ab"));
    EXPECT_FALSE(shown(sheet, "feedback-title-error")) << "too short shows only after the field was left";
    // 121 characters are one over the limit of 120. Unlike the short title, this is reported at
    // once, with no need to leave the field or to send.
    title->setText(QStringLiteral("a").repeated(121));
    EXPECT_TRUE(shown(sheet, "feedback-title-error"));
    EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("feedback-title-error"))->text(),
              QStringLiteral("At most 120 characters."));
    // A title that is accepted, so the errors expected after the send come from the severity and
    // the description, which are still untouched.
    title->setText(QStringLiteral("Crash on start"));
    EXPECT_FALSE(shown(sheet, "feedback-severity-error"));
    sheet.send();
    EXPECT_TRUE(shown(sheet, "feedback-severity-error")) << "sending without a severity";
    EXPECT_TRUE(shown(sheet, "feedback-description-error"));
    EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("feedback-severity-error"))->text(),
              QStringLiteral("Choose how bad it is."));
    // Every change is kept for the next opening.
    const auto kept = c->read(feedbackDraftsProvider)->at(QStringLiteral("settings:bug:"));
    ASSERT_TRUE(kept);
    // The refused send did not throw the draft away, and the kept title is the last one set, not
    // the 121 letters before it.
    EXPECT_EQ(kept->draft.title, QStringLiteral("Crash on start"));
}

TEST_F(FeedbackSheetTest, SendingWaitsForUploadsAndKeepsOnlyReadyFiles) {
    auto c = container();
    FeedbackAttachment ready;
    // A finished attachment has a file id and no upload state; the one below has an upload state
    // and no file id yet. That difference decides which of them is kept with the draft.
    ready.key = 0;
    ready.name = QStringLiteral("a.png");
    ready.fileId = QStringLiteral("f0");
    FeedbackAttachment uploading;
    // The key is not the position in the list: this is the second attachment, yet its remove
    // button further down is found under the name ending in 3.
    uploading.key = 3;
    uploading.name = QStringLiteral("b.png");
    uploading.upload = files::UploadState(QStringLiteral("b.png"), 10, QStringLiteral("image/png"));
    FeedbackSheet sheet(*c, request({ready, uploading}), false, &host);
    sheet.show();
    sheet.findChild<QLineEdit *>(QStringLiteral("feedback-title"))->setText(QStringLiteral("Crash on start"));
    // The severity is chosen with a real click on the radio button, so the sheet hears of it
    // through the button's signals as it would from a user.
    sheet.findChild<QRadioButton *>(QStringLiteral("feedback-severity-minor"))->click();
    sheet.send();
    ASSERT_TRUE(shown(sheet, "feedback-attachments-error"));
    EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("feedback-attachments-error"))->text(),
              QStringLiteral("Wait for the attachments to finish uploading."));
    EXPECT_TRUE(sheet.findChild<QPushButton *>(QStringLiteral("feedback-send"))->isEnabled()) << "nothing was sent";
    const auto kept = c->read(feedbackDraftsProvider)->at(QStringLiteral("settings:bug:"));
    ASSERT_TRUE(kept);
    // The sheet holds two attachments, but only the finished one is kept, both as the id f0 in the
    // draft and as the single entry in the attachment list. An upload in progress could not be
    // continued by a later opening.
    EXPECT_EQ(kept->draft.fileIds, QStringList{QStringLiteral("f0")});
    EXPECT_EQ(kept->attachments.size(), 1);
    // Offline: no files are taken and the note says why.
    c->read(testConnectionProvider)->set(ConnectivityState::offline);
    // The new state reaches the sheet through the providers and the event loop, so the events have
    // to run before the labels and buttons are looked at. The same holds after the switch back to
    // online.
    test::drainEvents();
    EXPECT_TRUE(shown(sheet, "feedback-attach-offline"));
    EXPECT_FALSE(sheet.findChild<QPushButton *>(QStringLiteral("feedback-attach-file"))->isEnabled());
    EXPECT_FALSE(sheet.acceptsFiles());
    c->read(testConnectionProvider)->set(ConnectivityState::online);
    test::drainEvents();
    EXPECT_TRUE(sheet.acceptsFiles());
    // Removing the unfinished one lets the report go.
    sheet.findChild<QPushButton *>(QStringLiteral("feedback-attachment-remove-3"))->click();
    // The error goes away with the removal itself; no second send is needed to clear it.
    EXPECT_FALSE(shown(sheet, "feedback-attachments-error"));
}

// Finds a dialog by object name among the application's top-level widgets, which include dialogs
// that have a parent, since a dialog is a window of its own. A closed dialog can exist for a while
// until its deletion runs; the visibility check leaves it out, so a null result means that none is
// open.
QDialog *openDialog(const char *key) {
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String(key) && w->isVisible()) return qobject_cast<QDialog *>(w);
    }
    return nullptr;
}

// Opening keeps the draft per purpose: a second opening shows the first one's text; a guest
// gets the reason as a toast and no sheet.
TEST_F(FeedbackSheetTest, OpeningContinuesTheKeptDraftAndRefusesGuests) {
    const FeedbackOrg org{kOrg, FeedbackOrgStatus::active, QStringLiteral("app"), QStringLiteral("chan"), {}};
    auto c = container(org);
    // The host is on screen before anything opens, since the sheet is opened over it as its parent
    // window.
    host.show();
    // Returns while the sheet is still open, so the test can go on and act as the user. The dialog
    // need not be there yet at that moment, which is why each opening is followed by a wait of up
    // to five seconds.
    runFeedbackStep(openFeedbackSheet(*c, &host, FeedbackKind::bug, FeedbackSource::settings));
    ASSERT_TRUE(test::processUntil([] { return openDialog("feedback-dialog") != nullptr; }, std::chrono::seconds(5)));
    QDialog *first = openDialog("feedback-dialog");
    first->findChild<QLineEdit *>(QStringLiteral("feedback-title"))->setText(QStringLiteral("Kept title"));
    // Cancel closes the sheet but does not discard the text, as the second opening shows. The
    // pointer first must not be used after this click, because the closed dialog may be deleted.
    first->findChild<QPushButton *>(QStringLiteral("feedback-cancel"))->click();
    // Wait for the first dialog to go before opening again; otherwise openDialog could return the
    // old one and the title check would prove nothing.
    ASSERT_TRUE(test::processUntil([] { return openDialog("feedback-dialog") == nullptr; }, std::chrono::seconds(5)));
    // Same kind and same source as before, so the opening finds the same kept draft.
    runFeedbackStep(openFeedbackSheet(*c, &host, FeedbackKind::bug, FeedbackSource::settings));
    ASSERT_TRUE(test::processUntil([] { return openDialog("feedback-dialog") != nullptr; }, std::chrono::seconds(5)));
    QDialog *second = openDialog("feedback-dialog");
    EXPECT_EQ(second->findChild<QLineEdit *>(QStringLiteral("feedback-title"))->text(), QStringLiteral("Kept title"));
    second->findChild<QPushButton *>(QStringLiteral("feedback-cancel"))->click();
    ASSERT_TRUE(test::processUntil([] { return openDialog("feedback-dialog") == nullptr; }, std::chrono::seconds(5)));

    // From the settings: the chooser, then the sheet of the chosen kind.
    runFeedbackStep(sendFeedbackFromSettings(*c, &host));
    ASSERT_TRUE(test::processUntil([] { return openDialog("feedback-choose-kind") != nullptr; }, std::chrono::seconds(5)));
    openDialog("feedback-choose-kind")->findChild<QPushButton *>(QStringLiteral("feedback-choose-feature"))->click();
    ASSERT_TRUE(test::processUntil([] { return openDialog("feedback-dialog") != nullptr; }, std::chrono::seconds(5)));
    // The window title shows that the kind picked in the chooser reached the sheet, since the call
    // above named no kind.
    EXPECT_EQ(openDialog("feedback-dialog")->windowTitle(), QStringLiteral("Request a feature"));
    // Looks for the widget itself, not for its visibility: a steps field that exists but is hidden
    // would fail here.
    EXPECT_FALSE(openDialog("feedback-dialog")->findChild<QWidget *>(QStringLiteral("feedback-steps")))
        << "a feature request has no steps";
    openDialog("feedback-dialog")->findChild<QPushButton *>(QStringLiteral("feedback-cancel"))->click();
    ASSERT_TRUE(test::processUntil([] { return openDialog("feedback-dialog") == nullptr; }, std::chrono::seconds(5)));

    // The same org with only the role changed, so a missing dialog comes from the guest role and
    // not from an org without feedback.
    auto guest = container(org, OrgRole::guest);
    runFeedbackStep(openFeedbackSheet(*guest, &host, FeedbackKind::bug, FeedbackSource::settings));
    // That something does not happen cannot be waited for with a condition, so the pending events
    // are run once and then the dialog is looked for.
    test::drainEvents();
    EXPECT_EQ(openDialog("feedback-dialog"), nullptr);
}

// Below 600 pixels the sheet rests on the window's bottom edge over a scrim: Escape and a press
// on the scrim close it with no result, Tab stays inside; at 600 it is a dialog.
TEST_F(FeedbackSheetTest, NarrowWindowsGetABottomSheetWideOnesADialog) {
    const FeedbackOrg org{kOrg, FeedbackOrgStatus::active, QStringLiteral("app"), QStringLiteral("chan"), {}};
    auto c = container(org);
    // An ordinary field of the window, used to see what the sheet does to the widgets beneath it.
    // The host owns it.
    auto *behind = new QLineEdit(&host);
    behind->setObjectName(QStringLiteral("behind"));
    // 599 is the widest window that still gets the bottom sheet; the last part of the test uses
    // 600, the narrowest that gets the dialog.
    host.resize(599, 700);
    host.show();
    // Looks the sheet up afresh on each call and returns null for a hidden one, because a closed
    // sheet may remain a child of the host until its deletion runs.
    auto overlay = [this] {
        auto *o = host.findChild<FeedbackBottomSheet *>(QStringLiteral("feedback-bottom-sheet"));
        return o && o->isVisible() ? o : nullptr;
    };
    runFeedbackStep(openFeedbackSheet(*c, &host, FeedbackKind::bug, FeedbackSource::settings));
    ASSERT_TRUE(test::processUntil([&] { return overlay() != nullptr; }, std::chrono::seconds(5)));
    EXPECT_EQ(openDialog("feedback-dialog"), nullptr);
    FeedbackBottomSheet *sheet = overlay();
    // The overlay covers the whole window, scrim included; only the panel inside it is placed at
    // the bottom.
    EXPECT_EQ(sheet->geometry(), host.rect());
    // Waited for and not checked at once, because the panel may reach its place only after the
    // sheet has become visible.
    ASSERT_TRUE(test::processUntil([&] { return sheet->panel()->geometry().bottom() == host.rect().bottom(); },
                                   std::chrono::seconds(5)))
        << "the panel rests on the bottom edge";
    EXPECT_EQ(sheet->panel()->width(), 599);
    // The field under the scrim takes no keys and no reader's action while the sheet shows.
    EXPECT_FALSE(behind->isEnabled());
    EXPECT_TRUE(liveUnderCovers(&host).isEmpty());
    // Thirty presses are meant to take the focus round the sheet's fields and past the last one.
    // The check comes before each press and is an ASSERT, since a null focus widget could not be
    // sent a key.
    for (int i = 0; i < 30; ++i) {
        QWidget *focused = QApplication::focusWidget();
        ASSERT_TRUE(focused && sheet->isAncestorOf(focused)) << "Tab left the sheet at step " << i;
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    // The key goes to whichever field has the focus after the round of Tabs, so Escape has to work
    // from inside a field and not only on the sheet itself.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(test::processUntil([&] { return overlay() == nullptr; }, std::chrono::seconds(5)));
    // Closing gives the window back: the field that was disabled under the sheet can be used
    // again.
    EXPECT_TRUE(behind->isEnabled());

    // A press on the scrim above the panel.
    runFeedbackStep(openFeedbackSheet(*c, &host, FeedbackKind::feature, FeedbackSource::settings));
    ASSERT_TRUE(test::processUntil([&] { return overlay() != nullptr; }, std::chrono::seconds(5)));
    // The point is in the overlay's own coordinates. The overlay starts at the window's top left
    // corner, so y = 5 is just below the top edge, on the scrim and clear of the panel, which
    // rests at the bottom.
    QTest::mouseClick(overlay(), Qt::LeftButton, {}, QPoint(300, 5));
    ASSERT_TRUE(test::processUntil([&] { return overlay() == nullptr; }, std::chrono::seconds(5)));

    // One pixel wider than before, and the same call now has to give a dialog and no bottom sheet.
    host.resize(600, 700);
    runFeedbackStep(openFeedbackSheet(*c, &host, FeedbackKind::bug, FeedbackSource::settings));
    ASSERT_TRUE(test::processUntil([] { return openDialog("feedback-dialog") != nullptr; }, std::chrono::seconds(5)));
    EXPECT_EQ(overlay(), nullptr);
    openDialog("feedback-dialog")->findChild<QPushButton *>(QStringLiteral("feedback-cancel"))->click();
    ASSERT_TRUE(test::processUntil([] { return openDialog("feedback-dialog") == nullptr; }, std::chrono::seconds(5)));
    // The closed dialog and overlays go before the providers they read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A filled report closed by Escape on the bottom sheet opens again as it was left; a sheet just
// opened shows no complaint about fields nobody has touched yet.
TEST_F(FeedbackSheetTest, EscapeKeepsAFilledReportAndAFreshSheetComplainsOfNothing) {
    const FeedbackOrg org{kOrg, FeedbackOrgStatus::active, QStringLiteral("app"), QStringLiteral("chan"), {}};
    auto c = container(org);
    // 480 is below the limit, so this test runs on the bottom sheet, where Escape has to keep the
    // text.
    host.resize(480, 700);
    host.show();
    auto overlay = [this] {
        auto *o = host.findChild<FeedbackBottomSheet *>(QStringLiteral("feedback-bottom-sheet"));
        return o && o->isVisible() ? o : nullptr;
    };
    runFeedbackStep(openFeedbackSheet(*c, &host, FeedbackKind::bug, FeedbackSource::settings));
    ASSERT_TRUE(test::processUntil([&] { return overlay() != nullptr; }, std::chrono::seconds(5)));
    auto *title = overlay()->findChild<QLineEdit *>(QStringLiteral("feedback-title"));
    ASSERT_TRUE(title);
    // The test does not set this focus; the sheet gives it to the title itself when it opens.
    // Waiting for it matters, as the check below is about a title that has the focus and no text.
    ASSERT_TRUE(test::processUntil([&] { return title->hasFocus(); }, std::chrono::seconds(5)));
    test::drainEvents();
    auto *titleError = overlay()->findChild<QLabel *>(QStringLiteral("feedback-title-error"));
    ASSERT_TRUE(titleError);
    EXPECT_TRUE(titleError->isHidden()) << "\"Add a title.\" before anything was typed";
    // Real key presses here, where other tests call setText, so the text takes the path it takes
    // when a user types.
    QTest::keyClicks(title, QStringLiteral("Crash when pasting"));
    auto *description = overlay()->findChild<QPlainTextEdit *>(QStringLiteral("feedback-description"));
    ASSERT_TRUE(description);
    // Moves the focus the way Tab would, so the title counts as left before the description is
    // filled.
    description->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(description, QStringLiteral("Paste a picture."));
    // Return in the description starts a new line and does not send the report; it becomes the \n
    // in the text compared after the second opening.
    QTest::keyClick(description, Qt::Key_Return);
    QTest::keyClicks(description, QStringLiteral("The app closes."));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(test::processUntil([&] { return overlay() == nullptr; }, std::chrono::seconds(5)));
    // Deletes the closed sheet now. If it were still a child of the host, findChild could return
    // it before the new one, and overlay would answer null because it is hidden. It also means
    // that the text read below can only come from the kept draft.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::drainEvents();

    runFeedbackStep(openFeedbackSheet(*c, &host, FeedbackKind::bug, FeedbackSource::settings));
    ASSERT_TRUE(test::processUntil([&] { return overlay() != nullptr; }, std::chrono::seconds(5)));
    EXPECT_EQ(overlay()->findChild<QLineEdit *>(QStringLiteral("feedback-title"))->text(),
              QStringLiteral("Crash when pasting"));
    EXPECT_EQ(overlay()->findChild<QPlainTextEdit *>(QStringLiteral("feedback-description"))->toPlainText(),
              QStringLiteral("Paste a picture.\nThe app closes."));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(test::processUntil([&] { return overlay() == nullptr; }, std::chrono::seconds(5)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Makes one entry of the outbox from its number: 3 gives the draft id r3 and the text "Report 3".
// An entry with failed false counts as waiting, one with failed true gets a row of its own in the
// strip.
PendingFeedback pendingReport(qint64 seq, bool failed, std::optional<FeedbackException> error = std::nullopt) {
    FeedbackDraft draft = FeedbackDraft::fresh(QStringLiteral("r%1").arg(seq), FeedbackKind::bug, FeedbackSource::form)
                              .copyWith(QStringLiteral("Report %1").arg(seq), std::nullopt, std::nullopt, std::nullopt);
    return {seq, draft, failed, std::move(error)};
}

// The strip in the feedback channel: the waiting count and one row per refused report; the
// full layout until a report button was pressed once, then the compact row in a narrow window;
// a guest reads the note and nothing else.
TEST_F(FeedbackSheetTest, TheStripCountsWaitingReportsAndGoesCompactOnceUsed) {
    const FeedbackOrg org{kOrg, FeedbackOrgStatus::active, QStringLiteral("app"), QStringLiteral("chan"), {}};
    // Two waiting and one refused, which the checks below expect as the text "2 reports waiting to
    // send" and one row whose name ends in 3.
    const QList<PendingFeedback> pending{pendingReport(1, false), pendingReport(2, false),
                                         pendingReport(3, true, FeedbackException(QStringLiteral("feedback_off")))};
    // The test keeps its own pointer to the store, so it can read below what the strip wrote into
    // it.
    auto prefs = std::make_shared<MemoryPrefsStore>();
    auto c = container(org, OrgRole::member,
                       {pendingFeedbackProvider.overrideWithValue(pending),
                        prefsStoreProvider.overrideWithValue(std::shared_ptr<PrefsStore>(prefs))});
    // Below 600, so the width alone would allow the compact row; the full layout shown first is
    // due to the button not having been used yet.
    host.resize(500, 700);
    auto *strip = new FeedbackStrip(*c, QStringLiteral("chan"), &host);
    // No layout manages the strip here, so it gets its size by hand.
    strip->resize(500, 120);
    host.show();
    test::drainEvents();
    // Rebuilt lines go later; the shown one is the visible one.
    auto visible = [strip](const char *key) -> QWidget * {
        // isVisibleTo asks whether the widget would show if the strip did, so the answer depends
        // only on what is hidden inside the strip. Old and rebuilt widgets can share a name for a
        // while, which is why every match is looked at and not just the first.
        for (QWidget *w : strip->findChildren<QWidget *>(QString::fromLatin1(key))) {
            if (w->isVisibleTo(strip)) return w;
        }
        return nullptr;
    };
    ASSERT_TRUE(visible("feedback-strip-full")) << "a new user sees the full layout, even in a narrow window";
    auto *waiting = qobject_cast<QLabel *>(visible("feedback-strip-waiting"));
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->text(), QStringLiteral("2 reports waiting to send"));
    EXPECT_TRUE(visible("feedback-strip-failed-3"));
    EXPECT_FALSE(visible("feedback-strip-failed-1"));

    // One press does two things that are checked separately: it marks the strip as used, which
    // brings the compact row, and it opens the sheet.
    qobject_cast<QPushButton *>(visible("feedback-strip-bug"))->click();
    ASSERT_TRUE(test::processUntil([&] { return visible("feedback-strip-compact") != nullptr; }, std::chrono::seconds(5)));
    EXPECT_EQ(prefs->getString(QStringLiteral("feedback.strip_used")), std::optional<QString>(QStringLiteral("1")));
    // In the compact row the button has no text, so its tooltip, checked below, has to say what it
    // does.
    EXPECT_TRUE(qobject_cast<QPushButton *>(visible("feedback-strip-bug"))->text().isEmpty());
    QStringList names;
    for (QLabel *label : visible("feedback-strip-compact")->findChildren<QLabel *>()) names << label->text();
    EXPECT_TRUE(names.contains(QStringLiteral("Vantery Feedback"))) << "the compact row keeps the strip's name";
    EXPECT_EQ(qobject_cast<QPushButton *>(visible("feedback-strip-bug"))->toolTip(), QStringLiteral("Report a bug"));
    // The press opened the sheet (a bottom sheet at this width).
    auto *overlay = host.findChild<FeedbackBottomSheet *>(QStringLiteral("feedback-bottom-sheet"));
    ASSERT_TRUE(test::processUntil([&] { return overlay && overlay->isVisible(); }, std::chrono::seconds(5)));
    overlay->findChild<QPushButton *>(QStringLiteral("feedback-cancel"))->click();
    test::drainEvents();

    // The guest gets the same pending reports as the member, so the missing count and rows are the
    // work of the role and not of an empty list.
    auto guest = container(org, OrgRole::guest, {pendingFeedbackProvider.overrideWithValue(pending)});
    FeedbackStrip guestStrip(*guest, QStringLiteral("chan"), &host);
    test::drainEvents();
    auto *note = guestStrip.findChild<QLabel *>(QStringLiteral("feedback-strip-guest"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), QStringLiteral("Guests can read the reports here but can't send them."));
    // These three look for the widgets at all, visible or not: for a guest they must not be
    // created, which is stricter than being hidden.
    EXPECT_FALSE(guestStrip.findChild<QWidget *>(QStringLiteral("feedback-strip-bug")));
    EXPECT_FALSE(guestStrip.findChild<QWidget *>(QStringLiteral("feedback-strip-waiting")));
    EXPECT_FALSE(guestStrip.findChild<QWidget *>(QStringLiteral("feedback-strip-failed-3")));

    // The same container as the member's strip, so the only difference is the channel id, which is
    // not the org's "chan".
    FeedbackStrip elsewhere(*c, QStringLiteral("another-channel"), &host);
    test::drainEvents();
    EXPECT_TRUE(elsewhere.isHidden());
}

// A copied file pasted into the title or the description becomes an attachment and no text;
// the steps field takes the same paste as text.
TEST_F(FeedbackSheetTest, PastingACopiedFileAttachesItExceptInTheSteps) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("screen.png"));
    // A real picture written to disk, because the paste hands over only a path and the sheet has
    // to read the file from there.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(path));
    auto c = container(std::nullopt, OrgRole::member,
                       {fileRepositoryProvider.overrideWithValue(
                           std::shared_ptr<FileRepository>(std::make_shared<files::PictureRepository>()))});
    FeedbackSheet sheet(*c, request(), false, &host);
    // The host is shown here, since a widget can take the focus, and with it the paste, only when
    // its window is visible.
    host.show();
    sheet.show();
    auto copyFile = [&path] {
        // The clipboard takes ownership of the mime data, so each copy needs a new object and
        // nothing here deletes it.
        auto *mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(path)});
        // The clipboard offers both the file's URL and its path as text. The title has to choose
        // the first and the steps field the second, so the same content shows the difference
        // between them.
        mime->setText(path);
        QGuiApplication::clipboard()->setMimeData(mime);
    };
    // Attachments by key: a rebuilt list leaves its old rows until their deferred deletion, which
    // a loaded machine may not have reached yet.
    auto rows = [&sheet] {
        QSet<QString> keys;
        for (QWidget *w : sheet.findChildren<QWidget *>()) {
            if (w->objectName().startsWith(QStringLiteral("feedback-attachment-name-"))) keys.insert(w->objectName());
        }
        return int(keys.size());
    };
    auto *title = sheet.findChild<QLineEdit *>(QStringLiteral("feedback-title"));
    auto *steps = sheet.findChild<QPlainTextEdit *>(QStringLiteral("feedback-steps"));
    ASSERT_TRUE(title && steps);
    copyFile();
    title->setFocus();
    QTest::keySequence(title, QKeySequence::Paste);
    // A loaded machine can keep the first paste from the field; one that arrives while the file
    // is still being read is dropped, so asking again never attaches it twice.
    for (int i = 0; i < 6 && !test::processUntil([&] { return rows() == 1; }, std::chrono::seconds(5)); ++i) {
        // Text in the title means that the paste arrived and was taken as text, so trying again
        // cannot help; the checks below then fail. Otherwise the loop waits up to six times five
        // seconds, pasting again after each wait that ends without a row.
        if (!title->text().isEmpty()) break;
        copyFile();
        QTest::keySequence(title, QKeySequence::Paste);
    }
    ASSERT_EQ(rows(), 1);
    EXPECT_TRUE(title->text().isEmpty());
    copyFile();
    steps->setFocus();
    QTest::keySequence(steps, QKeySequence::Paste);
    test::drainEvents();
    // The steps field took the text form, which is the path, and the count below is still 1, so no
    // second attachment was made of it.
    EXPECT_EQ(steps->toPlainText(), path);
    EXPECT_EQ(rows(), 1);
}

// Uploads that succeed after a turn of the event loop, so that a sheet can close while some are
// still on their way.
class UploadingRepository final : public FileRepository {
public:
    // Gives the files the ids f0, f1 and so on. It is counted up after the wait in requestUpload,
    // so the numbers follow the order in which the requests finish.
    int next = 0;
    QCoro::Task<UploadTicket> requestUpload(QString, QString, QString, std::optional<files::ImageMeta>, qint64,
                                            std::optional<files::ThumbnailUpload>, bool) override {
        // The short sleep makes the coroutine give control back to the event loop. Without it the
        // answer would be ready within the call, and no upload could still be on its way when the
        // sheet closes.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        UploadTicket ticket;
        ticket.url = QUrl(QStringLiteral("https://files.example/put"));
        ticket.expiresAt = QDateTime::currentDateTimeUtc().addSecs(3600);
        ticket.fileId = QStringLiteral("f%1").arg(next++);
        co_return ticket;
    }
    QCoro::Task<void> put(UploadTicket, QByteArray, ProgressFn progress) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // The callback may be empty, and calling an empty std::function throws. As it runs after
        // the sleep, it can come when the sheet has already closed, which is one of the cases this
        // test is for.
        if (progress) progress(1);
    }
    QCoro::Task<void> putStream(UploadTicket, ChunkSource, qint64, ProgressFn) override { co_return; }
    QCoro::Task<void> complete(QString, std::optional<qint64>) override { co_return; }
    // There is no co_await or co_return in the body, so this is a plain function and not a
    // coroutine: the exception leaves the call itself and does not wait in the task. The same goes
    // for fetchBytes.
    QCoro::Task<DownloadLink> downloadLink(QString, bool) override { throw std::runtime_error("not here"); }
    QCoro::Task<QHash<QString, std::optional<QUrl>>> thumbnailLinks(QStringList) override { co_return {}; }
    QCoro::Task<QHash<QString, FileInfo>> fetchInfo(QStringList) override { co_return {}; }
    QCoro::Task<QByteArray> fetchBytes(QString, qint64) override { throw std::runtime_error("not here"); }
};

// Five pictures taken at once, the sheet closed while they upload and make their thumbnails,
// then the window it was in torn down: nothing of the sheet may run after it is gone (run
// under valgrind or a sanitizer, this is where a use after free would show).
TEST_F(FeedbackSheetTest, FivePicturesThenTheSheetClosesAndItsWindowGoes) {
    QTemporaryDir dir;
    QList<QUrl> urls;
    for (int i = 0; i < 5; ++i) {
        const QString path = dir.filePath(QStringLiteral("shot-%1.png").arg(i));
        QImage picture(900, 600, QImage::Format_ARGB32);
        // The hues run from 0 to 240 in steps of 60, so the five files differ, and the alpha of
        // 128 makes them half transparent.
        picture.fill(QColor::fromHsv(i * 60, 200, 200, 128));
        ASSERT_TRUE(picture.save(path));
        urls << QUrl::fromLocalFile(path);
    }
    const FeedbackOrg org{kOrg, FeedbackOrgStatus::active, QStringLiteral("app"), QStringLiteral("chan"), {}};
    auto c = container(org, OrgRole::member,
                       {fileRepositoryProvider.overrideWithValue(
                           std::shared_ptr<FileRepository>(std::make_shared<UploadingRepository>()))});
    {
        // A window of its own in place of the fixture's host, because it has to be destroyed in
        // the middle of the test while the container lives on. It therefore needs its own texts
        // and theme as well.
        auto window = std::make_unique<QWidget>();
        L10nScope::installForApplication(window.get(), ResolvedLocale{});
        AppTheme::applyTo(window.get(), AppTheme::light());
        window->resize(1280, 800);
        window->show();
        runFeedbackStep(openFeedbackSheet(*c, window.get(), FeedbackKind::bug, FeedbackSource::settings));
        ASSERT_TRUE(test::processUntil([] { return openDialog("feedback-dialog") != nullptr; }, std::chrono::seconds(5)));
        QDialog *dialog = openDialog("feedback-dialog");
        auto *title = dialog->findChild<QLineEdit *>(QStringLiteral("feedback-title"));
        ASSERT_TRUE(title);
        auto *mime = new QMimeData;
        // All five files come in a single paste, and with no text beside them.
        mime->setUrls(urls);
        QGuiApplication::clipboard()->setMimeData(mime);
        title->setFocus();
        QTest::keySequence(title, QKeySequence::Paste);
        // Holds a plain pointer to the dialog, so it must not be called once the dialog has
        // closed.
        auto rows = [dialog] {
            QSet<QString> keys;
            for (QWidget *w : dialog->findChildren<QWidget *>()) {
                if (w->objectName().startsWith(QStringLiteral("feedback-attachment-name-"))) keys.insert(w->objectName());
            }
            return int(keys.size());
        };
        // Two rows are enough to go on. Waiting for all five would leave more time for the uploads
        // to finish, and the test wants some of them unfinished when the sheet closes.
        ASSERT_TRUE(test::processUntil([&] { return rows() >= 2; }, std::chrono::seconds(30)));
        // Offline with some still on their way, then the sheet is closed and its window goes.
        c->read(testConnectionProvider)->set(ConnectivityState::offline);
        QTest::keyClick(title, Qt::Key_Escape);
        ASSERT_TRUE(test::processUntil([] { return openDialog("feedback-dialog") == nullptr; }, std::chrono::seconds(5)));
        // Destroys the window and all that is still in it while uploads and thumbnails may be
        // running. The container is older than this block and outlives it.
        window.reset();
    }
    // What was still running (thumbnails on the thread pool, uploads) finishes into nothing.
    QThreadPool::globalInstance()->waitForDone();
    // Finished work comes back through the event loop, and one step can start the next, such as
    // the upload after its request, so a single round may not reach the end.
    for (int i = 0; i < 20; ++i) test::drainEvents();
    // Deletions asked for with deleteLater run here, while the container those objects may refer
    // to still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// With VANTERY_SHOT_DIR set, the sheet in light and dark for a person to look at.
TEST_F(FeedbackSheetTest, PicturesOfTheSheetInLightAndDark) {
    const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
    // GTEST_SKIP leaves the test at once and marks it as skipped, so an ordinary run writes no
    // pictures.
    if (dir.isEmpty()) GTEST_SKIP() << "no VANTERY_SHOT_DIR";
    auto c = container();
    for (const bool dark : {false, true}) {
        // As the app shows it: a dialog with the theme, the sheet inside.
        QDialog dialog(&host);
        AppTheme::applyTo(&dialog, dark ? AppTheme::dark() : AppTheme::light());
        // Belongs to the dialog, which is a local of the loop body, so each pass starts with a new
        // sheet and a fresh draft.
        auto *sheet = new FeedbackSheet(*c, request(), false, &dialog);
        auto *layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(sheet);
        dialog.resize(560, 760);
        dialog.show();
        // Trying to send the empty form brings up the error labels, so the pictures show them too.
        sheet->send();
        test::drainEvents();
        // The format follows from the .png ending. Qt does not create folders when saving, so the
        // one named in the variable has to exist already.
        dialog.grab().save(dir + (dark ? QStringLiteral("/feedback_sheet_dark.png") : QStringLiteral("/feedback_sheet_light.png")));
    }
}

// With VANTERY_SHOT_DIR set: the strip (full, then compact once used) and the narrow window's
// bottom sheet, in light and dark.
TEST_F(FeedbackSheetTest, PicturesOfTheStripAndTheBottomSheetInLightAndDark) {
    const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "no VANTERY_SHOT_DIR";
    const FeedbackOrg org{kOrg, FeedbackOrgStatus::active, QStringLiteral("app"), QStringLiteral("chan"), {}};
    // One waiting and one refused report, so the pictures show both the count and a refused row.
    const QList<PendingFeedback> pending{pendingReport(1, false),
                                         pendingReport(2, true, FeedbackException(QStringLiteral("feedback_off")))};
    for (const bool dark : {false, true}) {
        const QString suffix = dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png");
        // A new store for each pass. With a shared one, the mark set during the light pass would
        // make the dark strip start out compact.
        auto prefs = std::make_shared<MemoryPrefsStore>();
        auto c = container(org, OrgRole::member,
                           {pendingFeedbackProvider.overrideWithValue(pending),
                            feedbackHelpUrlProvider.overrideWithValue(std::optional<QString>(QStringLiteral("https://example.org/help"))),
                            prefsStoreProvider.overrideWithValue(std::shared_ptr<PrefsStore>(prefs))});
        // Declared after the container, so at the end of each pass the window and the strip in it
        // are destroyed before the providers they read.
        QWidget window;
        L10nScope::installForApplication(&window, ResolvedLocale{});
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.setAutoFillBackground(true);
        window.resize(720, 640);
        auto *strip = new FeedbackStrip(*c, QStringLiteral("chan"), &window);
        strip->setGeometry(0, 0, 720, 150);
        window.show();
        test::drainEvents();
        // Grabs the strip's rectangle out of the window and not the strip alone, so the window's
        // background is in the picture.
        window.grab(strip->geometry()).save(dir + QStringLiteral("/feedback_strip_full") + suffix);
        // Writes the same mark that a press of a report button leaves, but without opening the
        // sheet, which would cover the strip.
        runFeedbackStep(prefs->setString(QStringLiteral("feedback.strip_used"), QStringLiteral("1")));
        // The compact row needs both the mark and a narrow window, so the width goes from 720 to
        // 480 before the second picture.
        window.resize(480, 640);
        strip->setGeometry(0, 0, 480, 150);
        test::drainEvents();
        window.grab(strip->geometry()).save(dir + QStringLiteral("/feedback_strip_compact") + suffix);
        runFeedbackStep(openFeedbackSheet(*c, &window, FeedbackKind::bug, FeedbackSource::settings));
        auto *overlay = window.findChild<FeedbackBottomSheet *>(QStringLiteral("feedback-bottom-sheet"));
        ASSERT_TRUE(test::processUntil([&] {
            // Looked up again on every try, because the sheet may not exist yet at the first. Once
            // the wait succeeds, the outer variable holds the sheet whose Cancel button is pressed
            // below.
            overlay = window.findChild<FeedbackBottomSheet *>(QStringLiteral("feedback-bottom-sheet"));
            return overlay && overlay->isVisible() && overlay->panel()->geometry().bottom() == window.rect().bottom();
        }, std::chrono::seconds(5)));
        // The whole window this time, so the picture shows the strip and the scrim behind the
        // panel.
        window.grab().save(dir + QStringLiteral("/feedback_bottom_sheet") + suffix);
        overlay->findChild<QPushButton *>(QStringLiteral("feedback-cancel"))->click();
        test::drainEvents();
    }
}

}  // namespace
}  // namespace vantery::feedback
