// The generic card view: what it shows offline, closed and while waiting for an app, the checks of a
// submit, what each control sends, and changing an answer.

#include "vantery/features/cards/presentation/interactive_card_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QMenu>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/cards/card_test_json.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/cards/application/card_drafts.h"
#include "vantery/features/cards/presentation/card_blocks.h"
#include "vantery/features/cards/presentation/card_inputs.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

using test::json;

// Answers as told; the own answer is what the test publishes.
class Scripted final : public CardInteraction {
public:
    // Notes the answer before it can throw, so a failed send is still listed in answers. The
    // exception leaves through the returned task and reaches the caller when it awaits that task,
    // as an error from a real send would.
    QCoro::Task<void> respond(QJsonObject answer, QString, std::optional<int>) override {
        answers << QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
        if (!failWith.isEmpty()) throw CardAnswerException(failWith);
        co_return;
    }
    // Publishes mine into the new watch before handing it over, so the view starts with that
    // answer. The caller owns the watch; the fixture keeps a guarded pointer, which turns null
    // once the watch is destroyed.
    std::unique_ptr<MyCardAnswerWatch> watchMyAnswer(const QString &) override {
        auto w = std::make_unique<MyCardAnswerWatch>();
        w->publish(mine);
        watches.push_back(w.get());
        return w;
    }
    // One compact JSON text per call of respond, in call order. QJsonObject keeps its keys sorted,
    // so a whole answer can be compared as a string.
    QStringList answers;
    // Error code that respond throws; while it is empty, sends succeed.
    QString failWith;
    // Read when a watch is made: set it before building the view. A later change has to be
    // published through an entry of watches.
    std::optional<MyCardAnswer> mine;
    std::vector<QPointer<MyCardAnswerWatch>> watches;
};

// Runs from a fixed start at the speed of the real clock, so that real timers meet card times.
struct MovingClock {
    // In UTC, which lets a test write a time into card JSON with a plain Z at its end.
    QDateTime start = QDateTime(QDate(2030, 5, 5), QTime(12, 0), Qt::UTC);
    QElapsedTimer elapsed;
    MovingClock() { elapsed.start(); }
    // Start plus the real milliseconds since construction: 400 ms into a test it reads
    // 12:00:00.400.
    QDateTime now() const { return start.addMSecs(elapsed.elapsed()); }
};

// Each test picks a connection with containerFor, builds a card with view, then steers it through
// interaction, drafts or mouse clicks and looks controls up by object name. Views, containers and
// the test itself read the same clock and the same scripted interaction.
class CardView : public ::testing::Test {
protected:
    // Strings and theme are put on the host before any view is made beneath it. The English texts
    // compared in the tests depend on this default locale.
    CardView() {
        L10nScope::installForApplication(&host, ResolvedLocale{});
        AppTheme::applyTo(&host, AppTheme::light());
    }
    // The connection is a fixed value, so a test chooses online or offline when it makes the
    // container. The clock override captures the fixture and asks it for the time at each call, so
    // timers and expected times in the test agree.
    std::unique_ptr<ProviderContainer> containerFor(ConnectivityState connection) {
        return std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            cardInteractionProvider.overrideWithValue(std::static_pointer_cast<CardInteraction>(interaction)),
            currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u1"))),
            clockProvider.overrideWithValue(NowFn([this] { return clock.now(); })),
            connectivityProvider.overrideWithValue(connection),
        });
    }
    // Goes from JSON through the parser, so a card text the parser does not support fails here,
    // with the JSON printed. The message id m1 must match the one used by drafts, or the view
    // would not see the values a test sets. The host owns the returned view unless the test
    // deletes it first.
    InteractiveCardView *view(ProviderContainer &c, const QString &card, std::optional<CardApp> app = CardApp{
                                                                           QStringLiteral("Release bot"),
                                                                           QStringLiteral("app1"), std::nullopt, false}) {
        const MessageCard parsed = MessageCard::fromJson(json(card), QStringLiteral("app1"));
        EXPECT_EQ(parsed.kind(), MessageCard::Kind::supported) << card.toStdString();
        InteractiveCardInputs in;
        in.messageId = QStringLiteral("m1");
        in.card = std::make_shared<const InteractiveCard>(*parsed.card());
        in.app = app;
        in.appId = QStringLiteral("app1");
        auto *v = new InteractiveCardView(c, in, &host);
        v->resize(400, 600);
        host.resize(400, 600);
        host.show();
        // Lets the work queued by resizing and showing run, so that the caller finds a settled
        // card.
        test::drainEvents();
        return v;
    }
    // A rebuilt card drops its old content with deleteLater, which a loaded machine may not have
    // reached yet: the old controls go first, so only the card's current ones are found.
    template <typename W>
    static W *current(QWidget *v, const QString &key) {
        // Passing null flushes the pending deletions of all objects, not just those under v. A raw
        // pointer to a control found before a rebuild may therefore dangle after this call; look
        // the control up again instead of keeping it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return v->findChild<W *>(key);
    }
    // The text sits in a label named after the key: for card-status-closed it is
    // card-status-closed-text. A missing label gives an empty string, so tests use isEmpty to mean
    // that a status is not shown.
    static QString textOf(QWidget *v, const QString &key) {
        auto *item = current<QLabel>(v, key + QStringLiteral("-text"));
        return item ? item->text() : QString();
    }
    // Writes to the draft store directly, without a control, for the one message id that view
    // uses. Draining gives the card its chance to take up the value before the next click.
    void drafts(ProviderContainer &c, const QString &input, const QJsonValue &value) {
        c.read(cardDraftsProvider)->set(QStringLiteral("m1"), input, value);
        test::drainEvents();
    }
    // Writes a picture when VANTERY_CARD_SHOTS names a directory; in an ordinary run it does
    // nothing, and no check depends on it.
    void save(QWidget *v, const char *name) {
        if (const QByteArray dir = qgetenv("VANTERY_CARD_SHOTS"); !dir.isEmpty()) {
            v->grab().save(QDir(QString::fromUtf8(dir)).filePath(QString::fromUtf8(name)));
        }
    }

    // Parent of the views. Dialogs are searched for here as well, which still works once the card
    // that opened them is gone.
    QWidget host;
    MovingClock clock;
    // Shared with every container of the test, so failWith and mine can be set and answers read
    // from outside.
    std::shared_ptr<Scripted> interaction = std::make_shared<Scripted>();
};

// Day is required and Train is not, so a day alone is a full answer. The confirm flag makes a
// recorded answer wait for the app instead of counting as done.
const QString kForm = QStringLiteral(
    R"({"v":1,"header":{"title":"Release 4.2"},"body":[{"type":"text","text":"Pick the day"}],
        "inputs":[{"type":"date","id":"day","label":"Day","required":true},
                  {"type":"choice","id":"train","label":"Train","options":[{"id":"beta","label":"Beta"},{"id":"stable","label":"Stable"}]}],
        "actions":[{"type":"submit","label":"Schedule"},{"type":"link","label":"Notes","url":"https://example.com/notes"}],
        "responses":{"confirm":true}})");

TEST_F(CardView, OfflineAnAppCardIsDimmedAndTakesNothing) {
    auto c = containerFor(ConnectivityState::offline);
    InteractiveCardView *v = view(*c, kForm);
    QWidget *dimmed = current<QWidget>(v, QStringLiteral("card-dimmed"));
    ASSERT_NE(dimmed, nullptr);
    // The dimming is an opacity effect on one wrapper widget, so it is read there and not from the
    // colours of the controls.
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(dimmed->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.42);
    EXPECT_EQ(textOf(v, QStringLiteral("card-status-offline")), QStringLiteral("Needs a connection"));
    auto *submit = current<QPushButton>(v, QStringLiteral("card-submit"));
    ASSERT_NE(submit, nullptr);
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_EQ(submit->toolTip(), QStringLiteral("Needs a connection"));
    // The link is blocked too, although opening it would send no answer.
    EXPECT_FALSE(current<QPushButton>(v, QStringLiteral("card-link-0"))->isEnabled());
    save(v, "card-offline.png");
}

// A button the client handles itself (the feedback fallback's) runs the client's action and
// sends no answer; the view keys it as the feedback card does.
TEST_F(CardView, AClientHandledButtonRunsItsActionAndAnswersNothing) {
    auto c = containerFor(ConnectivityState::online);
    const MessageCard parsed = MessageCard::fromJson(
        json(QStringLiteral(R"({"v":2,"source":"feedback","header":{"title":"Tell us"},
            "body":[{"type":"text","text":"What went wrong?"}],
            "actions":[{"type":"button","id":"bug","label":"Report a bug","action":"feedback.bug"},
                       {"type":"button","id":"idea","label":"Request a feature","action":"feedback.feature"},
                       {"type":"button","id":"plus","label":"+1"},
                       {"type":"link","label":"Help","url":"https://example.com/help"}]})")),
        QStringLiteral("app1"));
    ASSERT_TRUE(parsed.card());
    // Filled by hand because view neither filters the actions nor sets runAction. No app is given
    // here, and the buttons must still be enabled.
    InteractiveCardInputs in;
    in.messageId = QStringLiteral("m1");
    // Keeps the buttons that name a feedback action. The button plus has none and must be gone
    // from the built card, which the first check after the build confirms.
    in.card = std::make_shared<const InteractiveCard>(parsed.card()->withOnlyFeedbackActions());
    in.appId = QStringLiteral("app1");
    QStringList ran;
    in.runAction = [&ran](const QString &action, QWidget *) { ran << action; };
    auto *v = new InteractiveCardView(*c, in, &host);
    v->resize(400, 600);
    host.resize(400, 600);
    host.show();
    test::drainEvents();
    // Looked up under the ordinary button key, since a button without a client action would not
    // get the feedback prefix.
    EXPECT_FALSE(current<QWidget>(v, QStringLiteral("card-button-plus")));
    auto *bug = current<QAbstractButton>(v, QStringLiteral("feedback-button-bug"));
    auto *idea = current<QAbstractButton>(v, QStringLiteral("feedback-button-idea"));
    ASSERT_TRUE(bug && idea);
    EXPECT_TRUE(bug->isEnabled());
    QTest::mouseClick(bug, Qt::LeftButton);
    QTest::mouseClick(idea, Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(ran, QStringList({QStringLiteral("feedback.bug"), QStringLiteral("feedback.feature")}));
    EXPECT_TRUE(interaction->answers.isEmpty());
}

TEST_F(CardView, SubmitChecksThenSendsWhatWasEntered) {
    auto c = containerFor(ConnectivityState::online);
    const QString multi = QStringLiteral(
        R"({"v":1,"header":{"title":"Q"},"inputs":[{"type":"choice","id":"q1","label":"Which","multiple":true,"min":2,"max":2,
            "options":[{"id":"a","label":"A"},{"id":"b","label":"B"},{"id":"c","label":"C"}]},
            {"type":"text_input","id":"note","label":"Note"},{"type":"text_input","id":"q2_other","label":"Other"},
            {"type":"choice","id":"q2","label":"Pick","required":true,"options":[{"id":"x","label":"X"},{"id":"y","label":"Y"}]}],
            "actions":[{"type":"submit"}]})");
    InteractiveCardView *v = view(*c, multi);
    // One pick where exactly two are needed, while the required q2 stays empty: a single submit
    // has to report both.
    drafts(*c, QStringLiteral("q1"), json(R"(["a"])"));
    QTest::mouseClick(current<QPushButton>(v, QStringLiteral("card-submit")), Qt::LeftButton);
    test::drainEvents();
    EXPECT_TRUE(interaction->answers.isEmpty());
    // Old error labels wait for deletion after a rebuild and would be counted twice, so they are
    // flushed before the search. The texts come back in the order of the inputs, which the exact
    // comparison below relies on.
    auto errors = [&] {
        QStringList out;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QLabel *l : v->findChildren<QLabel *>(QStringLiteral("card-input-error"))) out << l->text();
        return out;
    };
    // Note and Other are optional and add no message, so there are two errors for four inputs.
    EXPECT_EQ(errors(), (QStringList{"Choose at least 2", "Required"}));
    drafts(*c, QStringLiteral("q1"), json(R"(["a","b","c"])"));
    QTest::mouseClick(current<QPushButton>(v, QStringLiteral("card-submit")), Qt::LeftButton);
    test::drainEvents();
    // Looks for this one text and not the whole list, because q2 is still empty at this point.
    EXPECT_TRUE(errors().contains(QStringLiteral("Choose at most 2")));
    // q2 left empty beside a filled q2_other; the optional note is left out; values go untrimmed.
    drafts(*c, QStringLiteral("q1"), json(R"(["a","c"])"));
    // Text in q2_other satisfies the required q2, so the next submit passes the checks although
    // nothing is picked there.
    drafts(*c, QStringLiteral("q2_other"), json(R"(" mine ")"));
    QTest::mouseClick(current<QPushButton>(v, QStringLiteral("card-submit")), Qt::LeftButton);
    // The send is a coroutine, so its arrival is awaited rather than expected right after the
    // click.
    ASSERT_TRUE(test::processUntil([&] { return interaction->answers.size() == 1; }));
    EXPECT_EQ(interaction->answers.first(), QStringLiteral(R"({"inputs":{"q1":["a","c"],"q2_other":" mine "}})"));
    // A successful send clears the drafts.
    ASSERT_TRUE(test::processUntil([&] { return c->read(cardDraftsProvider)->of(QStringLiteral("m1")).isEmpty(); }));
}

TEST_F(CardView, AConfirmingCardWaitsThenSaysTheAppHasNotAnsweredYet) {
    auto c = containerFor(ConnectivityState::online);
    MyCardAnswer mine;
    mine.answer = json(R"({"inputs":{"day":"2030-05-06"}})").toObject();
    mine.status = MyCardAnswerStatus::recorded;
    mine.revision = 1;
    // Answered 9.7 s before the view opens: 10 s + 50 ms after the answer it turns.
    mine.answeredAt = clock.now().addMSecs(-9700);
    // Must be in place before the view is built: the view gets it from the first publish of its
    // watch.
    interaction->mine = mine;
    InteractiveCardView *v = view(*c, kForm);
    // The app's name stands between the isolate marks U+2068 and U+2069, which keep a name in
    // another writing direction from reordering the sentence. The expected text has to contain
    // them.
    EXPECT_EQ(textOf(v, QStringLiteral("card-status-waiting")), QStringLiteral("Waiting for \u2068Release bot\u2069…"));
    EXPECT_NE(current<QWidget>(v, QStringLiteral("card-waiting-spinner")), nullptr);
    save(v, "card-waiting.png");
    // About 350 ms remain of the 10050 when the view opens (10050 - 9700). The five seconds are
    // room for a slow machine, not the expected wait.
    ASSERT_TRUE(test::processUntil([&] { return !textOf(v, QStringLiteral("card-status-no-reply")).isEmpty(); }, std::chrono::seconds(5)));
    // The answer lies in the past, so msecsTo is negative and the factor turns it into the time
    // elapsed. This catches a text that changes too early, which waiting alone would not.
    EXPECT_GE(clock.now().msecsTo(*mine.answeredAt) * -1, 10050);
    EXPECT_EQ(textOf(v, QStringLiteral("card-status-no-reply")), QStringLiteral("Recorded. \u2068Release bot\u2069 hasn't answered yet"));
}

TEST_F(CardView, AButtonCardClosesOnTimeWithoutNewState) {
    auto c = containerFor(ConnectivityState::online);
    // Far enough ahead for the card to be seen open first; the checks before the wait have to run
    // within these 400 ms.
    const QDateTime closes = clock.now().addMSecs(400);
    const QString card = QStringLiteral(
        R"({"v":1,"header":{"title":"Ship it?"},"actions":[{"type":"button","id":"yes","label":"Yes","style":"primary"},
            {"type":"button","id":"no","label":"No"}],"responses":{"closes_at":"%1"}})")
                             .arg(closes.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'")));
    InteractiveCardView *v = view(*c, card);
    auto *yes = current<QPushButton>(v, QStringLiteral("card-button-yes"));
    ASSERT_NE(yes, nullptr);
    EXPECT_TRUE(yes->isEnabled());
    EXPECT_NE(current<QWidget>(v, QStringLiteral("card-closes")), nullptr);
    // Nothing is published or clicked during this wait, so the change has to come from the view's
    // own timer.
    ASSERT_TRUE(test::processUntil([&] { return !textOf(v, QStringLiteral("card-status-closed")).isEmpty(); }, std::chrono::seconds(5)));
    // The view turns 50 ms after the closing time, so that the clock is surely past it when the
    // state is derived again.
    EXPECT_GE(clock.now(), closes.addMSecs(50));
    EXPECT_EQ(textOf(v, QStringLiteral("card-status-closed")), QStringLiteral("Closed"));
    // Closing built the content anew, so the button found earlier belongs to the dropped content.
    // The new one stays visible, disabled, with the reason as its tooltip.
    yes = current<QPushButton>(v, QStringLiteral("card-button-yes"));
    ASSERT_NE(yes, nullptr);
    EXPECT_FALSE(yes->isEnabled());
    EXPECT_EQ(yes->toolTip(), QStringLiteral("The card is closed"));
}

TEST_F(CardView, AnsweredButtonIsSelectedAndAFailedSendShowsWhy) {
    auto c = containerFor(ConnectivityState::online);
    const QString card = QStringLiteral(
        R"({"v":1,"header":{"title":"Ship it?"},"actions":[{"type":"button","id":"yes","label":"Yes"}]})");
    // The click below is thus recorded as an answer and then fails with this code, which the view
    // turns into a sentence for the user.
    interaction->failWith = QStringLiteral("card_closed");
    InteractiveCardView *v = view(*c, card);
    QTest::mouseClick(current<QPushButton>(v, QStringLiteral("card-button-yes")), Qt::LeftButton);
    ASSERT_TRUE(test::processUntil(
        [&] { return !textOf(v, QStringLiteral("card-status-send-error")).isEmpty(); }));
    EXPECT_EQ(textOf(v, QStringLiteral("card-status-send-error")), QStringLiteral("This card closed before your answer arrived"));
    // The stored answer names a button the card no longer has.
    MyCardAnswer mine;
    // The card has just the button yes, so this id has no label to show and the footer falls back
    // to the word for a removed choice.
    mine.answer = json(R"({"action":"gone"})").toObject();
    mine.status = MyCardAnswerStatus::recorded;
    // The last watch made is the one held by this view. Publishing here stands for an answer
    // arriving from elsewhere while the send error is on screen.
    interaction->watches.back()->publish(mine);
    ASSERT_TRUE(test::processUntil([&] { return !textOf(v, QStringLiteral("card-you-answered")).isEmpty(); }));
    EXPECT_EQ(textOf(v, QStringLiteral("card-you-answered")), QStringLiteral("You answered \u2068(removed)\u2069"));
    // A newly arrived answer replaces the failure message; the two are not shown together.
    EXPECT_TRUE(textOf(v, QStringLiteral("card-status-send-error")).isEmpty());
}

TEST_F(CardView, ChangingAnAnswerRefillsTheInputs) {
    auto c = containerFor(ConnectivityState::online);
    const QString card = QStringLiteral(
        R"({"v":1,"header":{"title":"Train"},"inputs":[{"type":"choice","id":"t","label":"Train",
            "options":[{"id":"beta","label":"Beta"},{"id":"stable","label":"Stable"}]}],"actions":[{"type":"submit"}],
            "responses":{"mode":"changeable","results":"hidden"}})");
    MyCardAnswer mine;
    mine.answer = json(R"({"inputs":{"t":"beta"}})").toObject();
    mine.status = MyCardAnswerStatus::accepted;
    mine.revision = 2;
    // Already accepted, yet the card's changeable mode still offers the change button.
    interaction->mine = mine;
    InteractiveCardView *v = view(*c, card);
    auto *change = current<QPushButton>(v, QStringLiteral("card-change-answer"));
    ASSERT_NE(change, nullptr);
    QTest::mouseClick(change, Qt::LeftButton);
    test::drainEvents();
    auto *beta = current<QRadioButton>(v, QStringLiteral("card-option-t-beta"));
    ASSERT_NE(beta, nullptr);
    // The stored choice is filled in as the starting point of the edit, and the controls open up
    // again.
    EXPECT_TRUE(beta->isChecked());
    EXPECT_TRUE(beta->isEnabled());
    QTest::mouseClick(current<QRadioButton>(v, QStringLiteral("card-option-t-stable")), Qt::LeftButton);
    test::drainEvents();
    // Cancelling has to discard the draft of Stable just made, not merely leave the editing state;
    // otherwise the next change would start from it.
    QTest::mouseClick(current<QPushButton>(v, QStringLiteral("card-cancel-change")), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(current<QPushButton>(v, QStringLiteral("card-cancel-change")), nullptr);
    QTest::mouseClick(current<QPushButton>(v, QStringLiteral("card-change-answer")), Qt::LeftButton);
    test::drainEvents();
    // The earlier answer again, not the edit made before cancelling.
    EXPECT_TRUE(current<QRadioButton>(v, QStringLiteral("card-option-t-beta"))->isChecked());
}

// The form open, waiting for its app, answered with a note, and offline; in light and dark.
// Frees a card as its row's slot does when the row leaves the screen, and fills what it leaves
// the way the next allocation of its size would: a call into the freed card then crashes here
// instead of passing by luck.
void freeCard(InteractiveCardView *v) {
    delete v;
    // Holds the filled blocks until the program ends. If they were freed, the memory could be
    // handed out again with contents that look valid.
    static std::vector<std::unique_ptr<unsigned char[]>> reused;
    // Must have the size of the view itself, since an allocator tends to hand a block just freed
    // to the next request of that size.
    reused.push_back(std::make_unique<unsigned char[]>(sizeof(InteractiveCardView)));
    std::memset(reused.back().get(), 0xa5, sizeof(InteractiveCardView));
}

// What a card opens in a window of its own (the date picker, a button's confirm) may outlive the
// card: each is driven after the card is freed. The day picked still goes to the card's drafts
// and the card built again shows it; a confirmed button whose card is gone sends nothing. A menu
// of the card's goes with it.
TEST_F(CardView, ItsDialogsAndMenusOutliveTheCardWithoutCallingIntoIt) {
    auto c = containerFor(ConnectivityState::online);
    InteractiveCardView *v = view(*c, kForm);
    auto *dateButton = current<QPushButton>(v, QStringLiteral("card-date-value-day"));
    ASSERT_NE(dateButton, nullptr);
    // Remembers how the button reads without a date, so the later check needs no particular date
    // format.
    const QString unset = dateButton->text();
    QTest::mouseClick(dateButton, Qt::LeftButton);
    // Guarded, because the picker may be deleted once a day is chosen. It is found under the host,
    // not under the card, which is why it can outlive the card.
    QPointer<QDialog> picker = host.findChild<QDialog *>(QStringLiteral("card-date-picker"));
    ASSERT_TRUE(picker);
    auto *calendar = picker->findChild<QCalendarWidget *>();
    ASSERT_NE(calendar, nullptr);
    freeCard(v);
    // The calendar belongs to the picker, so it is still valid after the card is freed.
    const QDate day = calendar->selectedDate();
    // Emits the signal QCalendarWidget sends when a day is double-clicked or confirmed with Enter.
    Q_EMIT calendar->activated(day);
    test::drainEvents();
    EXPECT_TRUE(!picker || picker->isHidden());
    EXPECT_EQ(c->read(cardDraftsProvider)->valueOf(QStringLiteral("m1"), QStringLiteral("day")),
              QJsonValue(day.toString(QStringLiteral("yyyy-MM-dd"))));
    // A fresh view for the same message id reads the draft from the container, which did not go
    // away with the first card.
    InteractiveCardView *back = view(*c, kForm);
    auto *shown = current<QPushButton>(back, QStringLiteral("card-date-value-day"));
    ASSERT_NE(shown, nullptr);
    EXPECT_NE(shown->text(), unset);

    const QString confirmed = QStringLiteral(
        R"({"v":1,"header":{"title":"Deploy"},"actions":[{"type":"button","id":"ship","label":"Ship",
            "confirm":{"title":"Ship it?","text":"To everyone"}}]})");
    // Removed first, so that a single card stands under the host and the lookups below meet just
    // the new one.
    delete back;
    InteractiveCardView *ship = view(*c, confirmed);
    QTest::mouseClick(current<QAbstractButton>(ship, QStringLiteral("card-button-ship")), Qt::LeftButton);
    test::drainEvents();
    QPointer<QDialog> confirm = host.findChild<QDialog *>(QStringLiteral("card-confirm-dialog"));
    ASSERT_TRUE(confirm);
    freeCard(ship);
    // Found through the dialog, as the card that opened it no longer exists. Pressing it must
    // neither call into the card nor send.
    auto *yes = confirm->findChild<QPushButton *>(QStringLiteral("card-confirm-yes"));
    ASSERT_NE(yes, nullptr);
    QTest::mouseClick(yes, Qt::LeftButton);
    test::drainEvents();
    EXPECT_TRUE(interaction->answers.isEmpty());

    QString many;
    // Each round adds one option with its number in both places, such as o0 with Option 0, and a
    // comma after it.
    for (int i = 0; i < 7; ++i) many += QStringLiteral(R"({"id":"o%1","label":"Option %1"},)").arg(i);
    // Drops the comma after the last option, which JSON does not allow.
    many.chop(1);
    InteractiveCardView *picks = view(*c, QStringLiteral(R"({"v":1,"header":{"title":"Tags"},"inputs":[{"type":"choice","id":"tags","label":"Tags",
        "multiple":true,"options":[)") + many + QStringLiteral(R"(]}],"actions":[{"type":"submit"}]})"));
    auto *field = current<QToolButton>(picks, QStringLiteral("card-multi-value-tags"));
    ASSERT_TRUE(field && field->menu());
    // Turns null when the menu is destroyed, which is how the check below can see that it went
    // with the card.
    QPointer<QMenu> menu = field->menu();
    delete picks;
    EXPECT_FALSE(menu) << "the card's menu closes with the card";
}

// Four cases in two themes give eight pictures. Their pixels are compared with nothing; the test
// fails if a card does not parse or a file can't be written.
TEST_F(CardView, GalleryPaintsCardsInLightAndDark) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    const QString buttons = QStringLiteral(
        R"({"v":1,"header":{"title":"Release 0.2 is ready to ship","subtitle":"From the release train"},
            "body":[{"type":"facts","items":[{"label":"Version","value":"0.2.0"},{"label":"Changes","value":"14 merged, 2 fixes"}]}],
            "actions":[{"type":"button","id":"ship","label":"Ship it","style":"primary"},{"type":"button","id":"hold","label":"Hold"},
                       {"type":"button","id":"stop","label":"Cancel release","style":"danger"},
                       {"type":"link","label":"Release notes","url":"https://example.com/releases/0.2"}],
            "responses":{"visibility":"shared"}})");
    MyCardAnswer waiting;
    waiting.answer = json(R"({"inputs":{"day":"2030-05-06","train":"beta"}})").toObject();
    waiting.status = MyCardAnswerStatus::recorded;
    waiting.revision = 1;
    // Answered just now, so the picture shows the waiting state and not the later one about a
    // missing reply.
    waiting.answeredAt = clock.now();
    MyCardAnswer accepted;
    accepted.answer = json(R"({"action":"ship"})").toObject();
    accepted.status = MyCardAnswerStatus::accepted;
    accepted.note = QStringLiteral("Shipping to everyone within the hour.");
    const struct {
        const char *name;
        QString card;
        std::optional<MyCardAnswer> mine;
        ConnectivityState connection;
    } cases[] = {
        {"form_open", kForm, std::nullopt, ConnectivityState::online},
        {"form_waiting", kForm, waiting, ConnectivityState::online},
        {"buttons_accepted", buttons, accepted, ConnectivityState::online},
        {"buttons_offline", buttons, std::nullopt, ConnectivityState::offline},
    };
    for (const bool dark : {false, true}) {
        for (const auto &c : cases) {
            // Set before the card is made, since its watch publishes the value at creation. Null
            // in the open and offline cases, which also clears the answer of the case before.
            interaction->mine = c.mine;
            // Declared before the row, so the row and the card in it are destroyed first, while
            // the container the card refers to still exists.
            auto container = containerFor(c.connection);
            QWidget row;
            L10nScope::install(&row, {});
            AppTheme::applyTo(&row, dark ? AppTheme::dark() : AppTheme::light());
            row.setAutoFillBackground(true);
            const MessageCard parsed = MessageCard::fromJson(json(c.card), QStringLiteral("app1"));
            ASSERT_TRUE(parsed.card()) << c.name;
            InteractiveCardInputs in;
            in.messageId = QStringLiteral("m1");
            in.card = std::make_shared<const InteractiveCard>(*parsed.card());
            in.app = CardApp{QStringLiteral("Release bot"), QStringLiteral("app1"), std::nullopt, false};
            in.appId = QStringLiteral("app1");
            auto *card = new InteractiveCardView(*container, in, &row);
            card->move(16, 16);
            // Settles the narrow or wide build for this width at once, so the height asked for
            // below belongs to the content that gets painted.
            card->layoutFor(420);
            test::drainEvents();
            card->setFixedSize(420, card->heightForWidth(420));
            // Leaves a margin of 16 on each side: 420 + 16 + 16 = 452, and likewise 32 more than
            // the card's height.
            row.resize(452, card->height() + 32);
            row.show();
            test::drainEvents();
            const QString name = QStringLiteral("%1/card_%2_%3.png").arg(dir, QString::fromLatin1(c.name),
                                                                        dark ? "dark" : "light");
            EXPECT_TRUE(row.grab().toImage().save(name)) << name.toStdString();
        }
    }
}

TEST(CardBlocks, IsolatedHeadingsNarrowAndMeasure) {
    // An app text's own PDI would end the isolate early and reorder what follows.
    EXPECT_EQ(isolated(QStringLiteral("a\u2069b\u202Ec")), QStringLiteral("\u2068abc\u2069"));
    // Empty text still gets its pair of marks.
    EXPECT_EQ(isolated(QString()), QStringLiteral("\u2068\u2069"));
    // The backslash makes Markdown print the hash signs instead of starting a heading.
    EXPECT_EQ(cardMarkdown(QStringLiteral("## x")), QStringLiteral("\\## x"));
    // The escape also reaches a heading inside a quote, while a fourth-level heading passes
    // unchanged.
    EXPECT_EQ(cardMarkdown(QStringLiteral("> # x\n#### y")), QStringLiteral("> \\# x\n#### y"));
    // The switch lies between 347 and 348: a width of 348 already counts as wide.
    EXPECT_TRUE(cardNarrow(347));
    EXPECT_FALSE(cardNarrow(348));
    EXPECT_FALSE(cardNarrow(1000));
    const QFont font;
    // Taking the difference cancels the text's own width, so the check holds for whatever font the
    // machine has.
    EXPECT_DOUBLE_EQ(CardButton::measure(font, QStringLiteral("Go"), true) - CardButton::measure(font, QStringLiteral("Go"), false), 26);
}

TEST(CardInputs, CounterLimitAndPickerRange) {
    // With a limit of 100 there is no counter at 79; from 80 on it gives what is left, 100 - 80 =
    // 20.
    EXPECT_FALSE(cardTextCounter(79, 100).has_value());
    EXPECT_EQ(cardTextCounter(80, 100), 20);
    // The emoji is one code point but two UTF-16 units, so the result has four units. Cutting
    // after three units would split the pair.
    EXPECT_EQ(cardCutToCodePoints(QStringLiteral("ab\U0001F600c"), 3), QStringLiteral("ab\U0001F600"));
    // Starts after the default last day of 2100-12-31, so the end has to move as well or the range
    // would be upside down.
    CardDateInput late{QStringLiteral("2200-01-01"), std::nullopt};
    auto [first, last] = cardDateRange(late);
    EXPECT_LE(first, last);
    // The opposite case: the end lies before the default first day of 1900-01-01. The given end is
    // kept as it is and the start gives way.
    CardDateInput early{std::nullopt, QStringLiteral("1500-01-01")};
    std::tie(first, last) = cardDateRange(early);
    EXPECT_LE(first, last);
    EXPECT_EQ(last, QDate(1500, 1, 1));
    std::tie(first, last) = cardDateRange(CardDateInput{});
    EXPECT_EQ(first, QDate(1900, 1, 1));
    EXPECT_EQ(last, QDate(2100, 12, 31));
}

}  // namespace
}  // namespace vantery
