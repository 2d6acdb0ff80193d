// The poll card: what it shows open and closed, and the close button in its footer.

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/polls/application/poll_footer_actions.h"
#include "vantery/features/polls/domain/poll_draft.h"
#include "vantery/features/polls/presentation/poll_card.h"
#include "vantery/features/polls/application/poll_providers.h"
#include "vantery/features/polls/presentation/close_poll.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/widgets/toast.h"
#include <QtWidgets/QDialog>
#include "vantery/l10n/l10n_scope.h"

// Checks the poll card in three ways: the model computed from a message, the footer controls built
// from provider values, and the confirm dialog with its toast. poll() makes the message the tests
// start from, and the Card fixture supplies a host widget plus containers whose viewer, clock and
// connection are fixed by overrides. The closing test uses a container with its own remote, so the
// dialog's answer, the remote call, the returned bool and the toast are checked as one chain.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::polls {
namespace {

// Sender of the messages poll() builds. A container whose viewer is kAnn sees her own poll, and
// one with kBen sees somebody else's.
const QString kAnn = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kBen = QStringLiteral("22222222-2222-4222-8222-222222222222");
// Both the card's creation time and the clock the footer reads, so no result here depends on the
// day the tests run.
const QDateTime kNow(QDate(2030, 5, 5), QTime(12, 0), Qt::UTC);

// Accepts each response at once. The answer is kept as compact JSON text with its message id at
// the same index, and the optional int is ignored.
class Recording final : public CardInteraction {
public:
    QCoro::Task<void> respond(QJsonObject answer, QString messageId, std::optional<int>) override {
        answers << QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
        ids << messageId;
        co_return;
    }
    QStringList answers;
    QStringList ids;
};

// Builds Ann's message "m1" in conversation "c1". `state` is the card state as JSON text; null
// leaves cardState unset, which is how the tests get an open poll with no answers.
Message poll(bool multiple, const char *state = nullptr, bool anonymous = false) {
    messages::CreatePollPayload p;
    p.question = QStringLiteral("Where shall we have the team lunch on Friday?");
    p.options = {QStringLiteral("Noodle bar"), QStringLiteral("The pizza place by the river"), QStringLiteral("Salads")};
    p.multiple = multiple;
    p.anonymous = anonymous;
    // Three hours in seconds, counted from kNow, so the poll is still open at kNow unless `state`
    // says otherwise.
    p.closesIn = 3 * 3600;
    Message m;
    m.id = QStringLiteral("m1");
    m.senderId = kAnn;
    m.conversationId = QStringLiteral("c1");
    // The card goes through text because pollCard's result has its own JSON type, while
    // MessageCard::fromJson is given a QJsonObject.
    m.card = MessageCard::fromJson(QJsonDocument::fromJson(QByteArray::fromStdString(pollCard(p, kNow).dump())).object());
    if (state) {
        m.cardState = CardState::fromJson(QJsonDocument::fromJson(state).object());
    }
    return m;
}

class Card : public ::testing::Test {
protected:
    // Texts and theme are in place before a test builds widgets under host. The expectations
    // compare literal English strings, so they depend on this default locale.
    Card() {
        L10nScope::installForApplication(&host, ResolvedLocale{});
        AppTheme::applyTo(&host, AppTheme::light());
    }
    // The viewer and the connection are fixed when the container is made, so a test that needs
    // another viewer or state builds a second container. The caller owns the result.
    std::unique_ptr<ProviderContainer> containerFor(const QString &user, ConnectivityState connection) {
        return std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            cardInteractionProvider.overrideWithValue(std::static_pointer_cast<CardInteraction>(interaction)),
            cardFooterActionsProvider.overrideWith(&pollFooterActionsOf),
            currentUserIdProvider.overrideWithValue(user),
            clockProvider.overrideWithValue(NowFn([] { return kNow; })),
            connectivityProvider.overrideWithValue(connection),
        });
    }
    // The footer controls the card shows under `m` for the container's viewer.
    QList<QWidget *> footer(ProviderContainer &c, const Message &m) {
        QList<QWidget *> out;
        // An action without a builder and a builder that returns null are both skipped, so callers
        // can use every entry without a null check. Each call builds the widgets anew.
        for (const CardFooterAction &action : c.read(cardFooterActionsProvider)(m)) {
            if (QWidget *w = action.build ? action.build(&host) : nullptr) out << w;
        }
        return out;
    }
    // Returns the first match, or null when no close is offered. The name ends in the id that
    // poll() gives its message, so another id would not be found.
    static QPushButton *closeButton(const QList<QWidget *> &widgets) {
        for (QWidget *w : widgets) {
            // Both lookups are needed: findChild searches only descendants, so a footer widget
            // that is itself the button would be missed by the second one.
            if (auto *b = qobject_cast<QPushButton *>(w); b && b->objectName() == QStringLiteral("poll-close-m1")) return b;
            if (auto *b = w->findChild<QPushButton *>(QStringLiteral("poll-close-m1"))) return b;
        }
        return nullptr;
    }

    QWidget host;
    std::shared_ptr<Recording> interaction = std::make_shared<Recording>();
};

// Voting through the painted card is tested with the timeline's rows (row_contents_test.cpp).
TEST_F(Card, ClosedPollsShowTheirResultsAndAnonymousCountsWaitForThreeVoters) {
    // Closed at 11:00, an hour before kNow. The two answers for "o1" must arrive at the first
    // option, index 0.
    const std::optional<PollCardModel> closed = PollCardModel::from(
        poll(false, R"({"closed_at":"2030-05-05T11:00:00Z","closed_by":"time","counts":{"choice":{"o1":2}},"respondents":2})"),
        std::nullopt, kNow);
    ASSERT_TRUE(closed.has_value());
    EXPECT_TRUE(closed->closed);
    EXPECT_TRUE(closed->resultsShown);
    EXPECT_EQ(closed->options.at(0).count, 2);

    // %1 fills both the count of "o1" and the number of respondents. The byte array is a local
    // because poll() takes a bare pointer into it, which must stay valid during the call. The poll
    // is open and anonymous, so 2 voters keep the results hidden and 3 reveal them.
    const auto anonymous = [&](int respondents) {
        const QByteArray state = QStringLiteral(R"({"counts":{"choice":{"o1":%1}},"respondents":%1})")
                                     .arg(respondents)
                                     .toUtf8();
        return PollCardModel::from(poll(false, state.constData(), true), std::nullopt, kNow)->resultsShown;
    };
    EXPECT_FALSE(anonymous(2));
    EXPECT_TRUE(anonymous(3));
}

TEST_F(Card, TheSenderSeesACloseButtonThatNeedsAConnection) {
    // Kept in a variable because the closed poll further down is checked with the same viewer and
    // connection.
    auto online = containerFor(kAnn, ConnectivityState::online);
    QPushButton *button = closeButton(footer(*online, poll(false)));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("Close poll"));

    auto offline = containerFor(kAnn, ConnectivityState::offline);
    QPushButton *disabled = closeButton(footer(*offline, poll(false)));
    ASSERT_NE(disabled, nullptr);
    EXPECT_FALSE(disabled->isEnabled());
    // The explanation sits on the button's parent, not on the button, so the button must stay
    // wrapped in a widget that carries the tooltip.
    EXPECT_EQ(disabled->parentWidget()->toolTip(), QStringLiteral("Closing a poll needs a connection."));

    // Someone else's poll, or a closed one, offers no close.
    EXPECT_EQ(closeButton(footer(*containerFor(kBen, ConnectivityState::online), poll(false))), nullptr);
    // Viewer and connection are those that gave an enabled button above, so only the closed state
    // can take it away.
    EXPECT_EQ(closeButton(footer(*online, poll(false, R"({"closed_at":"2030-05-05T11:00:00Z","closed_by":"time"})"))),
              nullptr);
}

// Refuses once with 42501, then closes.
class RefusingOnce final : public PollRemote {
public:
    QCoro::Task<std::optional<QJsonObject>> close(QString messageId) override {
        // Recorded before the refusal, so a refused call counts too and the size is 1 during the
        // first call.
        calls << messageId;
        if (calls.size() == 1) {
            throw PostgrestException(QStringLiteral("not_allowed"), QStringLiteral("42501"));
        }
        // The state a successful close hands back, from the second call on.
        co_return QJsonObject{{"closed_at", "2030-05-05T12:00:00Z"}, {"closed_by", "time"}};
    }
    QStringList calls;
};

// Three rounds share one remote: cancel, a refused confirm, then a confirm that works. Their order
// matters because the remote decides by how many calls it has seen.
TEST_F(Card, ClosingAsksFirstAndShowsTheOutcomeAsAToast) {
    auto remote = std::make_shared<RefusingOnce>();
    auto c = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        pollRemoteProvider.overrideWithValue(std::static_pointer_cast<PollRemote>(remote)),
        currentUserIdProvider.overrideWithValue(kAnn),
    });
    host.resize(600, 400);
    host.show();
    auto *toasts = new ToastHost(&host, true);
    const Message message = poll(false);
    // Dialogs are searched for under this widget, so it has to be the one passed to
    // confirmClosePoll.
    QWidget *context = new QWidget(&host);
    // Only a visible dialog counts, so one left hidden by an earlier round is not mistaken for the
    // current one.
    const auto openDialog = [&]() -> QDialog * {
        for (QDialog *d : context->findChildren<QDialog *>("poll-close-dialog")) {
            if (d->isVisible()) {
                return d;
            }
        }
        return nullptr;
    };
    // Pumps events until the dialog is up, then clicks the button with that object name. A failed
    // ASSERT leaves only this lambda, not the test body.
    const auto answerDialog = [&](const QString &key) {
        ASSERT_TRUE(test::processUntil([&] { return openDialog() != nullptr; }));
        openDialog()->findChild<QPushButton *>(key)->click();
    };
    // Joins all labels of the current toast, so the checks need not know which label holds the
    // message. Without a toast the text is empty.
    const auto toastText = [&] {
        QStringList texts;
        if (toasts->current()) {
            for (const QLabel *label : toasts->current()->findChildren<QLabel *>()) {
                texts << label->text();
            }
        }
        return texts.join(' ');
    };

    // The task is held, not awaited, until the dialog has been answered; awaiting it first would
    // wait for a click that comes only from the next line.
    auto cancelled = confirmClosePoll(context, c.get(), message);
    answerDialog("poll-close-cancel");
    EXPECT_FALSE(test::await(std::move(cancelled)));
    EXPECT_TRUE(remote->calls.isEmpty());

    // The first call to reach the remote, which throws. The caller sees false rather than the
    // exception, and the reason appears in the toast.
    auto refused = confirmClosePoll(context, c.get(), message);
    answerDialog("poll-close-confirm");
    EXPECT_FALSE(test::await(std::move(refused)));
    EXPECT_TRUE(toastText().contains("Only the person who made this poll can close it.")) << toastText().toStdString();

    auto closed = confirmClosePoll(context, c.get(), message);
    answerDialog("poll-close-confirm");
    EXPECT_TRUE(test::await(std::move(closed)));
    // One entry for the refused call and one for the successful one; the cancelled round adds
    // none.
    EXPECT_EQ(remote->calls, (QStringList{"m1", "m1"}));
    // Polled, since the new toast may become current only after the task has finished.
    EXPECT_TRUE(test::processUntil([&] { return toastText().contains("Poll closed"); }));
}

}  // namespace
}  // namespace vantery::polls
