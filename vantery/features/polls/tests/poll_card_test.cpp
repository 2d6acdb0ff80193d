// The poll card painted in a message row: what it shows open, voted and closed, how a click answers
// through the card interaction, and the close button in its footer.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/polls/application/poll_footer_actions.h"
#include "vantery/features/polls/domain/poll_draft.h"
#include "vantery/features/polls/presentation/poll_card_view.h"
#include "vantery/features/polls/application/poll_providers.h"
#include "vantery/features/polls/presentation/close_poll.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/widgets/toast.h"
#include <QtWidgets/QDialog>
#include "vantery/core/l10n/app_language.h"
#include "vantery/l10n/l10n_scope.h"

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::polls {
namespace {

const QString kAnn = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kBen = QStringLiteral("22222222-2222-4222-8222-222222222222");
const QDateTime kNow(QDate(2030, 5, 5), QTime(12, 0), Qt::UTC);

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

Message poll(bool multiple, const char *state = nullptr, bool anonymous = false) {
    messages::CreatePollPayload p;
    p.question = QStringLiteral("Where shall we have the team lunch on Friday?");
    p.options = {QStringLiteral("Noodle bar"), QStringLiteral("The pizza place by the river"), QStringLiteral("Salads")};
    p.multiple = multiple;
    p.anonymous = anonymous;
    p.closesIn = 3 * 3600;
    Message m;
    m.id = QStringLiteral("m1");
    m.senderId = kAnn;
    m.conversationId = QStringLiteral("c1");
    m.card = MessageCard::fromJson(QJsonDocument::fromJson(QByteArray::fromStdString(pollCard(p, kNow).dump())).object());
    if (state) {
        m.cardState = CardState::fromJson(QJsonDocument::fromJson(state).object());
    }
    return m;
}

class Card : public ::testing::Test {
protected:
    Card() {
        L10nScope::installForApplication(&host, ResolvedLocale{});
        AppTheme::applyTo(&host, AppTheme::light());
    }
    std::unique_ptr<ProviderContainer> containerFor(const QString &user, ConnectivityState connection) {
        return std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            cardInteractionProvider.overrideWithValue(std::static_pointer_cast<CardInteraction>(interaction)),
            cardFooterActionsProvider.overrideWith(&pollFooterActionsOf),
            currentUserIdProvider.overrideWithValue(user),
            clockProvider.overrideWithValue(NowFn([] { return kNow; })),
            connectivityProvider.overrideWithValue(connection),
        });
    }
    PollCardView *view(ProviderContainer &c, Message m, std::optional<MyPollAnswer> mine = std::nullopt) {
        auto *v = new PollCardView(c, std::move(m), std::move(mine), &host);
        v->resize(420, v->heightForWidth(420));
        v->show();
        test::drainEvents();
        return v;
    }
    static void click(PollCardView *v, const QRect &r) { QTest::mouseClick(v, Qt::LeftButton, {}, r.center()); }

    QWidget host;
    std::shared_ptr<Recording> interaction = std::make_shared<Recording>();
};

TEST_F(Card, ASingleChoiceVoteIsSentOnClickAndAMultipleOneOnSubmit) {
    auto c = containerFor(kBen, ConnectivityState::online);
    PollCardView *single = view(*c, poll(false));
    ASSERT_TRUE(single->model().has_value());
    EXPECT_EQ(single->findChild<QWidget *>(QStringLiteral("poll-close-m1")), nullptr);  // not Ben's poll
    click(single, single->cardLayout().optionRect(1));
    ASSERT_TRUE(test::processUntil([&] { return interaction->answers.size() == 1; }));
    EXPECT_EQ(interaction->answers.at(0), QStringLiteral(R"({"inputs":{"choice":"o2"}})"));
    EXPECT_EQ(interaction->ids.at(0), QStringLiteral("m1"));

    PollCardView *multiple = view(*c, poll(true));
    click(multiple, multiple->cardLayout().optionRect(2));
    click(multiple, multiple->cardLayout().optionRect(0));
    test::drainEvents();
    EXPECT_EQ(interaction->answers.size(), 1);  // ticking sends nothing yet
    click(multiple, multiple->cardLayout().submitRect());
    ASSERT_TRUE(test::processUntil([&] { return interaction->answers.size() == 2; }));
    EXPECT_EQ(interaction->answers.at(1), QStringLiteral(R"({"inputs":{"choice":["o1","o3"]}})"));
}

TEST_F(Card, ClosedPollsTakeNoAnswersAndAnonymousCountsWaitForThreeVoters) {
    auto c = containerFor(kBen, ConnectivityState::online);
    PollCardView *closed =
        view(*c, poll(false, R"({"closed_at":"2030-05-05T11:00:00Z","closed_by":"time","counts":{"choice":{"o1":2}},"respondents":2})"));
    EXPECT_TRUE(closed->model()->closed);
    EXPECT_TRUE(closed->model()->resultsShown);
    EXPECT_EQ(closed->model()->options.at(0).count, 2);
    click(closed, closed->cardLayout().optionRect(1));
    test::drainEvents();
    EXPECT_TRUE(interaction->answers.isEmpty());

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
    auto online = containerFor(kAnn, ConnectivityState::online);
    PollCardView *mine = view(*online, poll(false));
    auto *button = mine->findChild<QPushButton *>(QStringLiteral("poll-close-m1"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("Close poll"));

    auto offline = containerFor(kAnn, ConnectivityState::offline);
    PollCardView *away = view(*offline, poll(false));
    auto *disabled = away->findChild<QPushButton *>(QStringLiteral("poll-close-m1"));
    ASSERT_NE(disabled, nullptr);
    EXPECT_FALSE(disabled->isEnabled());
    EXPECT_EQ(disabled->parentWidget()->toolTip(), QStringLiteral("Closing a poll needs a connection."));

    // A closed poll offers no close.
    PollCardView *closed = view(*online, poll(false, R"({"closed_at":"2030-05-05T11:00:00Z","closed_by":"time"})"));
    EXPECT_EQ(closed->findChild<QPushButton *>(QStringLiteral("poll-close-m1")), nullptr);
}

// Refuses once with 42501, then closes.
class RefusingOnce final : public PollRemote {
public:
    QCoro::Task<std::optional<QJsonObject>> close(QString messageId) override {
        calls << messageId;
        if (calls.size() == 1) {
            throw PostgrestException(QStringLiteral("not_allowed"), QStringLiteral("42501"));
        }
        co_return QJsonObject{{"closed_at", "2030-05-05T12:00:00Z"}, {"closed_by", "time"}};
    }
    QStringList calls;
};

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
    QWidget *context = new QWidget(&host);
    const auto openDialog = [&]() -> QDialog * {
        for (QDialog *d : context->findChildren<QDialog *>("poll-close-dialog")) {
            if (d->isVisible()) {
                return d;
            }
        }
        return nullptr;
    };
    const auto answerDialog = [&](const QString &key) {
        ASSERT_TRUE(test::processUntil([&] { return openDialog() != nullptr; }));
        openDialog()->findChild<QPushButton *>(key)->click();
    };
    const auto toastText = [&] {
        QStringList texts;
        if (toasts->current()) {
            for (const QLabel *label : toasts->current()->findChildren<QLabel *>()) {
                texts << label->text();
            }
        }
        return texts.join(' ');
    };

    auto cancelled = confirmClosePoll(context, c.get(), message);
    answerDialog("poll-close-cancel");
    EXPECT_FALSE(test::await(std::move(cancelled)));
    EXPECT_TRUE(remote->calls.isEmpty());

    auto refused = confirmClosePoll(context, c.get(), message);
    answerDialog("poll-close-confirm");
    EXPECT_FALSE(test::await(std::move(refused)));
    EXPECT_TRUE(toastText().contains("Only the person who made this poll can close it.")) << toastText().toStdString();

    auto closed = confirmClosePoll(context, c.get(), message);
    answerDialog("poll-close-confirm");
    EXPECT_TRUE(test::await(std::move(closed)));
    EXPECT_EQ(remote->calls, (QStringList{"m1", "m1"}));
    EXPECT_TRUE(test::processUntil([&] { return toastText().contains("Poll closed"); }));
}

// Open, voted and closed, each inside a message row, in light and dark.
TEST_F(Card, GalleryPaintsPollsInTimelineRows) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    const struct {
        const char *name;
        QString viewer;
        const char *state;
        std::optional<MyPollAnswer> mine;
    } cases[] = {
        {"open", kAnn, R"({"counts":{"choice":{}},"respondents":0})", std::nullopt},
        {"voted", kBen, R"({"counts":{"choice":{"o1":1,"o2":3}},"respondents":4})", MyPollAnswer{{"o2"}, false}},
        {"closed", kBen,
         R"({"closed_at":"2030-05-05T11:00:00Z","closed_by":"11111111-1111-4111-8111-111111111111","counts":{"choice":{"o1":1,"o2":3,"o3":1}},"respondents":5})",
         MyPollAnswer{{"o2"}, false}},
    };
    for (const AppLanguage language : {AppLanguage::english, AppLanguage::serbianCyrillic})
    for (const bool dark : {false, true}) {
        for (const auto &c : cases) {
            auto container = containerFor(c.viewer, ConnectivityState::online);
            QWidget row;
            L10nScope::install(&row, ResolvedLocale{language, appLanguage::locale(language)});
            AppTheme::applyTo(&row, dark ? AppTheme::dark() : AppTheme::light());
            row.setAutoFillBackground(true);
            auto *line = new QHBoxLayout(&row);
            auto *avatar = new QLabel(QStringLiteral("A"), &row);
            avatar->setFixedSize(36, 36);
            avatar->setAlignment(Qt::AlignCenter);
            avatar->setStyleSheet(QStringLiteral("background:#7a5af5;color:white;border-radius:18px;font-weight:bold"));
            line->addWidget(avatar, 0, Qt::AlignTop);
            auto *column = new QVBoxLayout();
            column->addWidget(new QLabel(QStringLiteral("<b>Ann</b> 11:58"), &row));
            auto *card = new PollCardView(*container, poll(false, c.state), c.mine, &row);
            card->setFixedWidth(420);
            card->setFixedHeight(card->heightForWidth(420));
            column->addWidget(card);
            line->addLayout(column);
            line->addStretch();
            row.resize(560, card->height() + 60);
            row.show();
            test::drainEvents();
            const QImage shot = row.grab().toImage();
            const QString name = QStringLiteral("%1/poll_card_%2_%3_%4.png")
                                     .arg(dir, QString::fromLatin1(c.name), dark ? "dark" : "light",
                                          appLanguage::tag(language));
            EXPECT_TRUE(shot.save(name)) << name.toStdString();
            // "Close poll" ("Затвори анкету") has the room its text asks for.
            int closes = 0;
            for (QPushButton *close : card->findChildren<QPushButton *>()) {
                if (!close->objectName().startsWith(QStringLiteral("poll-close-")) || !close->isVisible()) continue;
                ++closes;
                EXPECT_GE(close->width(), close->sizeHint().width()) << name.toStdString();
            }
            EXPECT_EQ(closes, QLatin1String(c.name) == QLatin1String("open") ? 1 : 0)
                << name.toStdString() << ": only the maker's open poll has its close button";
            // Every option row is inked: its label is drawn inside its box.
            const QPoint origin = card->mapTo(&row, QPoint(0, 0));
            for (int i = 0; i < 3; ++i) {
                const QRect box = card->cardLayout().optionRect(i).translated(origin);
                const QRgb corner = shot.pixel(box.right() - 3, box.top() + 3);
                int inked = 0;
                for (int x = box.left() + 40; x < box.left() + 140; ++x) {
                    inked += shot.pixel(x, box.center().y()) != corner;
                }
                EXPECT_GT(inked, 5) << name.toStdString() << " option " << i;
            }
        }
    }
}

}  // namespace
}  // namespace vantery::polls
