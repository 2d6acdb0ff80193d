/*
 * Tests the feedback panel, the question marks in the thread and the banner on a test database,
 * with a fake rpc that records each call by name. The base fixture inserts one report; build()
 * puts a panel on it, and tests change the row by SQL and wait for the watch to deliver it. The
 * thread fixture keeps that row but uses start() instead, with a hand-driven clock for the
 * polling. The gallery saves the panel and two banners as images in both themes, and the last test
 * checks the mark texts without any widget.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/application/two_factor_status_controller.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/feedback_host_repository.h"
#include "vantery/features/work/data/work_test_fixture.h"
#include "vantery/features/work_item/application/item_feedback.h"
#include "vantery/features/work_item/presentation/item_feedback_panel.h"
#include "vantery/features/work_item/presentation/item_thread_feedback.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::work {
namespace {

// Only visible dialogs count, so one that was closed but not yet deleted is not mistaken for the
// next one with the same name.
QDialog *openDialog(const QString &key) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->objectName() == key) return d;
    return nullptr;
}

class FeedbackPanelTest : public WorkDataTest {
protected:
    // The row exists before a panel does, so the first delivery of the watch already has the
    // record. Its three plus-ones are the "3 +1" checked later.
    FeedbackPanelTest() {
        itemId = create(QStringLiteral("Crash on start"));
        org.exec(QStringLiteral("INSERT INTO feedback_items (id, work_item_id, reporter_name, org_name, org_label, "
                                "kind, severity, plus_ones, state) VALUES ('f1', ?, 'Ada', 'Acme', 'A', 'bug', "
                                "'blocker', 3, 'open')"),
                 {itemId});
    }

    // Ends only when the record has arrived, so tests can look for widgets right away. Set
    // `refusals` or change the row's device before the step that should see it.
    void build(OrgRole role) {
        FeedbackHostDeps deps;
        deps.db = org.db;
        deps.rpc = [this](QString name, QJsonObject) -> QCoro::Task<QJsonValue> {
            // Noted before the refusal, so refused requests count in `calls` too.
            calls << name;
            // With refusals = 1 the first request fails with the code that asks for a second
            // factor and the next one goes through.
            if (refusals > 0) {
                --refusals;
                throw PostgrestException(QStringLiteral("aal2_required"), QStringLiteral("P0001"));
            }
            co_return QJsonValue();
        };
        deps.offline = [] { return false; };
        auto feedback = std::make_shared<LocalFeedbackHostRepository>(std::move(deps));
        std::vector<ProviderOverride> o;
        o.push_back(feedbackHostRepositoryProvider.overrideWithValue(std::shared_ptr<FeedbackHostRepository>(feedback)));
        o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::online));
        // No repository and an empty sign-in: the status has neither a factor nor aal2, so a
        // step-up ends at the set-up dialog.
        o.push_back(twoFactorStatusProvider.overrideWithValue(
            std::make_shared<TwoFactorStatusController>(nullptr, [] { return AuthSnapshot{}; })));
        container = std::make_unique<ProviderContainer>(std::move(o));
        // Installed before the panel is created, because its texts are looked up through the
        // widget it sits in.
        L10nScope::install(&window, ResolvedLocale{});
        panel = new ItemFeedbackPanel(*container, itemId, &window);
        context.item.id = itemId;
        context.role = role;
        context.project = Project{};
        context.project->id = kProjectId;
        panel->setContext(context, [this] { ++threadOpened; });
        window.show();
        ASSERT_TRUE(test::processUntil([&] { return panel->record().has_value(); }));
    }

    // Goes through the database and waits until the watch has delivered the new state, so the
    // panel is tested along the same path as a real change.
    void setState(const char *state) {
        org.exec(QStringLiteral("UPDATE feedback_items SET state = ? WHERE id = 'f1'"), {QString::fromUtf8(state)});
        ASSERT_TRUE(test::processUntil([&] { return panel->record() && panel->record()->linkState ==
                                                                            parseFeedbackLinkState(Json(state)); }));
    }

    template <class T>
    T *child(const char *key) const {
        // Widgets cleared by a rebuild may still wait for deletion, and findChild would return
        // them. Flushing the deferred deletes first leaves the current ones.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return panel->findChild<T *>(QString::fromUtf8(key));
    }

    QWidget window;
    QString itemId;
    ItemSectionContext context;
    std::unique_ptr<ProviderContainer> container;
    ItemFeedbackPanel *panel = nullptr;
    QStringList calls;
    int refusals = 0;
    int threadOpened = 0;
};

// Walks one panel through the link states as an admin, then changes the role with the link open
// again. The state decides first whether asking is possible, the role whether stopping is.
TEST_F(FeedbackPanelTest, WhatTheReporterLinkAllowsByRoleAndState) {
    build(OrgRole::admin);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(child<QLabel>("feedback-panel-reporter")->text().contains(QStringLiteral("via Feedback")));
    EXPECT_TRUE(child<QLabel>("feedback-panel-facts")->text().startsWith(QStringLiteral("3 +1")));
    EXPECT_TRUE(child<QPushButton>("feedback-panel-ask"));
    EXPECT_TRUE(child<QWidget>("feedback-panel-menu"));
    // Ended: no question can go out, reports can still be stopped.
    setState("ended");
    EXPECT_FALSE(child<QPushButton>("feedback-panel-ask"));
    EXPECT_TRUE(child<QWidget>("feedback-panel-menu"));
    EXPECT_EQ(child<QLabel>("feedback-panel-state")->text(), QStringLiteral("This report is no longer followed."));
    // Blocked: nothing more to stop.
    setState("blocked");
    EXPECT_FALSE(child<QWidget>("feedback-panel-menu"));

    // A member may ask but not stop; a guest sees no panel at all.
    context.role = OrgRole::member;
    // The panel still has the admin's context at this point: `context` is the test's own copy and
    // takes effect with the setContext() below.
    setState("open");
    panel->setContext(context, [] {});
    EXPECT_TRUE(child<QPushButton>("feedback-panel-ask"));
    EXPECT_FALSE(child<QWidget>("feedback-panel-menu"));
    context.role = OrgRole::guest;
    panel->setContext(context, [] {});
    // The record is still there and the window is shown, so it is the guest role alone that hides
    // the panel.
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(FeedbackPanelTest, AskRaisesTheFlagAndOpensTheThread) {
    build(OrgRole::member);
    child<QPushButton>("feedback-panel-ask")->click();
    EXPECT_EQ(threadOpened, 1);
    // No thread is running in this test to take the flag, so it is still raised.
    EXPECT_TRUE(container->read(feedbackAskProvider)->isRaised(itemId));
}

// Covers three runs of stopReports(): refused and then given up at the set-up dialog, confirmed
// with success, and cancelled at the question.
TEST_F(FeedbackPanelTest, StoppingNeedsConfirmationAndWithoutAFactorEndsAtTheSetUpDialog) {
    build(OrgRole::admin);
    refusals = 1;
    // The task runs up to the open question and is suspended there; the test then plays the user
    // while it processes events.
    auto stopping = panel->stopReports();
    QDialog *confirm = nullptr;
    ASSERT_TRUE(test::processUntil([&] { return (confirm = openDialog(QStringLiteral("feedback-block-confirm"))); }));
    confirm->findChild<QPushButton *>(QStringLiteral("feedback-block-go"))->click();
    QDialog *setUp = nullptr;
    ASSERT_TRUE(test::processUntil([&] { return (setUp = openDialog(QStringLiteral("feedback-step-up-set-up"))); }));
    // Rejecting makes stepUp() return false, so the refused request is not repeated and `calls`
    // holds exactly one name.
    setUp->reject();
    test::await(std::move(stopping));
    EXPECT_EQ(calls, QStringList{QStringLiteral("feedback_block_reporter")});

    // Confirmed without a step-up: one call, and cancelling the question sends none.
    auto again = panel->stopReports();
    ASSERT_TRUE(test::processUntil([&] { return (confirm = openDialog(QStringLiteral("feedback-block-confirm"))); }));
    confirm->findChild<QPushButton *>(QStringLiteral("feedback-block-go"))->click();
    test::await(std::move(again));
    // The only refusal is used up, so the second run adds a single request: 1 + 1 = 2.
    EXPECT_EQ(calls.size(), 2);
    auto cancelled = panel->stopReports();
    ASSERT_TRUE(test::processUntil([&] { return (confirm = openDialog(QStringLiteral("feedback-block-confirm"))); }));
    confirm->reject();
    test::await(std::move(cancelled));
    EXPECT_EQ(calls.size(), 2);
}

// Shares the row and the call list with the panel tests but builds no panel: start() takes the
// place of build().
class ThreadFeedbackTest : public FeedbackPanelTest {
protected:
    void start() {
        FeedbackHostDeps deps;
        deps.db = org.db;
        deps.rpc = [this](QString name, QJsonObject) -> QCoro::Task<QJsonValue> {
            // Each request is noted by name, so count() can tell reads of the marks from reads of
            // the relays.
            calls << name;
            // Copies: the task's return moves its value.
            QJsonValue answer = name == QStringLiteral("feedback_question_marks") ? marks : relays;
            co_return answer;
        };
        deps.offline = [] { return false; };
        std::vector<ProviderOverride> o;
        o.push_back(feedbackHostRepositoryProvider.overrideWithValue(
            std::shared_ptr<FeedbackHostRepository>(std::make_shared<LocalFeedbackHostRepository>(std::move(deps)))));
        // Timers and clock both come from the fixture's time, so polling moves only when a test
        // calls advance().
        o.push_back(timerFactoryProvider.overrideWithValue(std::shared_ptr<TimerFactory>(org.time)));
        o.push_back(clockProvider.overrideWithValue(org.time->nowFn()));
        container = std::make_unique<ProviderContainer>(std::move(o));
        L10nScope::install(&window, ResolvedLocale{});
        banner = new FeedbackQuestionBanner(&window);
        feedback = std::make_unique<ItemThreadFeedback>(*container, ItemThreadFeedback::Inputs{itemId, true, false},
                                                        nullptr, nullptr, banner);
        ASSERT_TRUE(test::processUntil([&] { return feedback->record().has_value(); }));
    }
    int count(const char *name) const { return int(calls.count(QString::fromUtf8(name))); }
    // The list is taken before the events are drained, so an answer that this call asks for shows
    // up in the result of the next one.
    QList<Message> show(const QList<Message> &comments, outbox::MessageOutboxState box = {}) {
        QList<Message> out = feedback->shown(comments, box);
        test::drainEvents();
        return out;
    }
    // The body starts with @reporter, which is what makes a comment a question to the reporter.
    static Message question(QString id) {
        Message m;
        m.id = std::move(id);
        m.senderId = QStringLiteral("u1");
        m.body = QStringLiteral("@reporter which version?");
        m.createdAt = QDateTime::currentDateTimeUtc();
        return m;
    }

    // By default the server knows no marks and no relays; tests that need some set them before the
    // read.
    QJsonValue marks = QJsonArray();
    QJsonValue relays = QJsonArray();
    FeedbackQuestionBanner *banner = nullptr;
    std::unique_ptr<ItemThreadFeedback> feedback;
};

TEST_F(ThreadFeedbackTest, PendingQuestionsHaveNoLineAndAnEditReadsTheMarksAgain) {
    marks = QJsonArray{QJsonObject{{"message_id", "q1"}, {"status", "sent"}}};
    start();
    Message q1 = question(QStringLiteral("q1"));
    const Message q2 = question(QStringLiteral("q2"));
    outbox::MessageOutboxState box;
    // While q2 waits in the outbox it has not reached the server, so it gets no line.
    box.pending.insert(QStringLiteral("q2"));
    show({q1, q2}, box);
    ASSERT_TRUE(test::processUntil([&] { return feedback->marks().has_value(); }));
    EXPECT_TRUE(feedback->markLine(QStringLiteral("q1"))->startsWith(QStringLiteral("Sent to ")));
    EXPECT_FALSE(feedback->markLine(QStringLiteral("q2")));
    EXPECT_EQ(count("feedback_question_marks"), 1);
    // Once sent, the question gets its line (still on its way: newer than the marks).
    show({q1, q2});
    ASSERT_TRUE(test::processUntil([&] { return count("feedback_question_marks") == 2; }));
    EXPECT_TRUE(feedback->markLine(QStringLiteral("q2")).has_value());
    // Editing a question changes the key: the marks are read again.
    q1.editedAt = QDateTime::currentDateTimeUtc();
    show({q1, q2});
    ASSERT_TRUE(test::processUntil([&] { return count("feedback_question_marks") == 3; }));
    // The same questions without a further edit cause no new read, so the count stays at 3.
    show({q1, q2});
    EXPECT_EQ(count("feedback_question_marks"), 3);
}

// Two cases: a question the server does not know is settled at once, while one it holds as pending
// is polled until the limit.
TEST_F(ThreadFeedbackTest, APendingMarkKeepsPollingAtMostFifteenTimesAndAnUntakenQuestionDoesNot) {
    start();
    show({question(QStringLiteral("q1"))});
    ASSERT_TRUE(test::processUntil([&] { return feedback->markReads() == 1; }));
    // Seen before the marks were read and unknown to them: not taken, nothing to wait for.
    EXPECT_FALSE(feedback->refresher()->running());
    EXPECT_EQ(feedback->markLine(QStringLiteral("q1")),
              QStringLiteral("Not sent: only a new comment that starts with @reporter is sent"));

    // A question the feedback system holds as pending is asked about every 20 s, 15 times.
    marks = QJsonArray{QJsonObject{{"message_id", "q2"}, {"status", "pending"}}};
    show({question(QStringLiteral("q1")), question(QStringLiteral("q2"))});
    ASSERT_TRUE(test::processUntil([&] { return feedback->markReads() == 2 && feedback->refresher()->running(); }));
    // 20 steps are five more than the limit of 15, which shows that polling stops by itself and
    // not because the time ran out.
    for (int i = 0; i < 20; ++i) {
        org.time->advance(FeedbackMarksRefresher::kInterval);
        test::drainEvents();
    }
    // Waiting for "at least" and then comparing exactly catches a read too many. Two reads came
    // before the loop, one for q1 and one when q2 appeared, so the total is 2 + 15 = 17.
    ASSERT_TRUE(test::processUntil([&] { return feedback->markReads() >= 2 + FeedbackMarksRefresher::kLimit; }));
    EXPECT_EQ(feedback->markReads(), 2 + FeedbackMarksRefresher::kLimit);
    EXPECT_FALSE(feedback->refresher()->running());
    // Giving up on polling does not turn the question into a failed one: its line still says that
    // it is being sent.
    EXPECT_TRUE(feedback->markLine(QStringLiteral("q2"))->startsWith(QStringLiteral("Sending to ")));
}

// Only r1 has a relay with a template. Its first line is replaced by a bold heading and the rest
// is kept, while r2 keeps its body as it is.
TEST_F(ThreadFeedbackTest, AppCommentsShowRelayedOnlyWithATemplateAndANewOneReadsThemAgain) {
    relays = QJsonArray{QJsonObject{{"message_id", "r1"}, {"template", "reply"}}};
    start();
    Message r1;
    r1.id = QStringLiteral("r1");
    r1.appId = QStringLiteral("feedback");
    r1.body = QStringLiteral("first line\nIt still crashes.");
    Message r2 = r1;
    r2.id = QStringLiteral("r2");
    show({r1});
    ASSERT_TRUE(test::processUntil([&] { return count("feedback_item_relays") == 1; }));
    test::drainEvents();
    // Shown a second time because the first list was made before the relays had arrived.
    QList<Message> shown = show({r1});
    EXPECT_TRUE(shown[0].body.startsWith(QStringLiteral("**"))) << shown[0].body.toStdString();
    EXPECT_TRUE(shown[0].body.endsWith(QStringLiteral("\n\nIt still crashes.")));
    shown = show({r1, r2});
    EXPECT_EQ(shown[1].body, r2.body);
    // The unknown id r2 is what starts the second read; showing r1 again did not.
    ASSERT_TRUE(test::processUntil([&] { return count("feedback_item_relays") == 2; }));
}

// The flag is raised after the thread feedback exists, which must notice it and lower it. The
// window is never shown here, so the banner is checked with isVisibleTo(), as isVisible() would be
// false in any case.
TEST_F(ThreadFeedbackTest, TheAskFlagIsTakenOnceAndTheBannerFollowsTheRecord) {
    start();
    std::shared_ptr<FeedbackAsk> ask = container->read(feedbackAskProvider);
    ask->raise(itemId);
    ASSERT_TRUE(test::processUntil([&] { return !ask->isRaised(itemId); }));
    // Without typing a question the banner stays away.
    EXPECT_FALSE(banner->isVisibleTo(&window));
}

class FeedbackGallery : public FeedbackPanelTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FeedbackGallery, PanelAndBanners) {
    const bool dark = GetParam();
    const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    // The theme is set before build(), so the panel picks its colours from it when it is first
    // drawn.
    AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
    window.resize(520, 420);
    // Written before the panel exists, so the facts line has device details to show.
    org.exec(QStringLiteral("UPDATE feedback_items SET device = ? WHERE id = 'f1'"),
             {QStringLiteral(R"({"app":"2.4.1","build":"812","os":"macOS 15","form":"desktop"})")});
    build(OrgRole::admin);
    auto *column = new QVBoxLayout(&window);
    column->addWidget(panel);
    const AppLocalizations l = AppLocalizations::of(&window);
    auto *sent = new FeedbackQuestionBanner(&window);
    // One banner with a body and one warning without, so the image shows both colour pairs and
    // both heights.
    sent->setText(FeedbackBannerText{l.feedbackHostBannerTitle(QStringLiteral("Ada"), QStringLiteral("Acme")),
                                     l.feedbackHostBannerBody(), false});
    column->addWidget(sent);
    auto *warning = new FeedbackQuestionBanner(&window);
    warning->setText(FeedbackBannerText{l.feedbackHostBannerNotSent(l.feedbackHostReasonTooLate()), std::nullopt, true});
    column->addWidget(warning);
    column->addStretch();
    // The facts label may be missing or replaced during a rebuild, so it is looked up anew and
    // checked for null on each pass.
    ASSERT_TRUE(test::processUntil([&] { return child<QLabel>("feedback-panel-facts") &&
                                                child<QLabel>("feedback-panel-facts")->text().contains("macOS"); }));
    test::drainEvents();
    EXPECT_TRUE(sent->isVisible());
    EXPECT_TRUE(warning->isVisible());
    EXPECT_TRUE(child<QPushButton>("feedback-panel-ask")->isVisible());
    // The mode is part of the file name, so the light and dark runs do not overwrite each other.
    ASSERT_TRUE(window.grab().save(dir + QStringLiteral("/work_item_feedback_%1.png").arg(mode)));
}
INSTANTIATE_TEST_SUITE_P(LightAndDark, FeedbackGallery, ::testing::Values(false, true));

// Without a mark, the last argument alone decides between "sending" and "not sent"; with a mark,
// its status, edit and reason do.
TEST(FeedbackMarkLine, TextsByMarkAndNotTaken) {
    const AppLocalizations l(QStringLiteral("en"));
    FeedbackItem item;
    item.reporterName = QStringLiteral("Ada");
    item.orgName = QStringLiteral("Acme");
    EXPECT_TRUE(feedbackMarkLineText(l, item, std::nullopt, false).startsWith(QStringLiteral("Sending to ")));
    EXPECT_EQ(feedbackMarkLineText(l, item, std::nullopt, true),
              QStringLiteral("Not sent: only a new comment that starts with @reporter is sent"));
    // Sent, but with a later edit that came too late: the text must end with the note about the
    // edit and not read as a failure.
    const FeedbackQuestionMark late{FeedbackQuestionStatus::sent, std::nullopt, FeedbackLastEdit::tooLate};
    EXPECT_TRUE(feedbackMarkLineText(l, item, late, false).endsWith(QStringLiteral("the later edit wasn't sent")));
    const FeedbackQuestionMark limit{FeedbackQuestionStatus::notSent, FeedbackNotSentReason::limit, std::nullopt};
    EXPECT_EQ(feedbackMarkLineText(l, item, limit, false),
              QStringLiteral("Not sent: today's limit of questions was reached"));
}

}  // namespace
}  // namespace vantery::work
