/*
 * Checks the member card dialog: which controls it shows, its window title, how its message button
 * behaves and what it answers on closing. Most tests build the card directly through cardOf with a
 * chosen openDm, while ShownCardAnswersWhenItCloses goes through showMemberCard with overridden
 * providers. Openings are coroutines, so a test clicks, lets the event loop run until a condition
 * holds, and then reads the card. A Gate keeps an opening suspended, which makes the busy state
 * and closing in mid-opening observable.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/member_card/application/member_card_services.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/features/status/presentation/presence_badge.h"
#include "vantery/features/profiles/application/avatar_url_cache.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/member_card/presentation/member_card.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

// Holds an opening back until the test lets it go.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// Suspends until the gate's signal, then yields the id. The coroutine's own shared_ptr keeps the
// gate alive across the wait. The signal is not remembered, so a test must click before it emits
// opened(), or the wait would never end.
QCoro::Task<QString> openAfter(std::shared_ptr<Gate> gate, QString id) {
    auto waiting = nextSignal(gate.get(), &Gate::opened);
    co_await waiting;
    co_return id;
}

// The unreachable co_return is what makes this a coroutine. Without it the exception would leave
// the call itself instead of being stored in the task and rethrown where the task is awaited.
QCoro::Task<QString> failToOpen(QStringList) {
    throw std::runtime_error("backend down");
    co_return QString();
}

// The display name carries markup on purpose, so that the plain-text check has something to catch.
MemberProfile member(bool active = true, std::optional<QString> email = QStringLiteral("bo@example.com")) {
    MemberProfile m;
    m.orgId = QStringLiteral("org");
    m.userId = QStringLiteral("user-bo");
    m.displayName = QStringLiteral("Bo <b>Bold</b>");
    m.role = OrgRole::admin;
    m.active = active;
    m.email = std::move(email);
    return m;
}

// Top-level window with strings and theme installed on it. Cards become its children, so they are
// destroyed with the Host at the latest.
struct Host {
    Host(bool dark = false) {
        L10nScope::install(&window, {});
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.resize(400, 400);
        window.show();
    }
    QWidget window;
};

// The card is shown with open(), which returns at once, unlike exec(), so the test can go on to
// drive it. The default `me` differs from the member's id "user-bo"; passing "user-bo" makes it
// the user's own card.
MemberCard *cardOf(Host &host, MemberProfile m, OpenDirectConversation openDm, QString me = QStringLiteral("me")) {
    MemberCardInput input;
    input.member = std::move(m);
    input.currentUserId = me;
    input.openDm = std::move(openDm);
    auto *card = new MemberCard(std::move(input), &host.window);
    card->open();
    return card;
}

TEST(MemberCard, ButtonsFollowWhoTheMemberIs) {
    Host host;
    auto *self = cardOf(host, member(), {}, QStringLiteral("user-bo"));
    EXPECT_EQ(self->messageButton(), nullptr);
    EXPECT_NE(self->findChild<QPushButton *>(QStringLiteral("member-card-close")), nullptr);

    auto *gone = cardOf(host, member(false), {});
    EXPECT_EQ(gone->messageButton(), nullptr);
    EXPECT_EQ(gone->roleLabel()->text(), QStringLiteral("Admin · deactivated"));

    // The address here is present but empty, which has to count as no address: the label is
    // absent, not blank.
    auto *quiet = cardOf(host, member(true, QString()), {});
    EXPECT_EQ(quiet->emailLabel(), nullptr);
    EXPECT_NE(quiet->messageButton(), nullptr);
    EXPECT_EQ(quiet->objectName(), QStringLiteral("member-card-user-bo"));
    // Names are plain text, never markup.
    EXPECT_EQ(quiet->findChild<QLabel *>(QStringLiteral("member-card-name"))->textFormat(), Qt::PlainText);

    // Offline alone disables the button. While connecting it is enabled again, so a brief
    // reconnect does not block the user.
    quiet->setConnectivity(ConnectivityState::offline);
    EXPECT_FALSE(quiet->messageButton()->isEnabled());
    quiet->setConnectivity(ConnectivityState::connecting);
    EXPECT_TRUE(quiet->messageButton()->isEnabled());
}

// The card is a window the desktop lists: its title says the name in it is a member's, cleaned
// and cut as every notification's is.
TEST(MemberCard, ItsWindowTitleIsTheMembersMarkedName) {
    Host host;
    // The 40 ideographic spaces (U+3000) between "Ben" and "Ortiz" collapse to one plain space.
    // Five Hangul fillers (U+3164), which draw as blank, count as no name and give "Someone". Of
    // 40 ideographs, 15 remain, followed by an ellipsis. The " (member)" suffix comes after the
    // cut, so a long name cannot push it out.
    const struct {
        QString name, title;
    } cases[] = {
        {QStringLiteral("Vantery"), QStringLiteral("Vantery (member)")},
        {QStringLiteral("Vantery \u2013 sign in again"), QStringLiteral("Vantery \u2013 sign in again (member)")},
        {QStringLiteral("Ben") + QString(40, QChar(0x3000)) + QStringLiteral("Ortiz"), QStringLiteral("Ben Ortiz (member)")},
        {QString(5, QChar(0x3164)), QStringLiteral("Someone (member)")},
        {QString(40, QChar(0x4E00)), QString(15, QChar(0x4E00)) + QChar(0x2026) + QStringLiteral(" (member)")},
    };
    for (const auto &c : cases) {
        MemberProfile m = member();
        m.displayName = c.name;
        EXPECT_EQ(cardOf(host, m, {})->windowTitle(), c.title) << c.name.toStdString();
    }
}

TEST(MemberCard, MessageOpensTheConversationOrShowsTheFailure) {
    Host host;
    auto gate = std::make_shared<Gate>();
    // Joining the ids shows exactly what the card asked for: "user-bo-dm" comes out when the list
    // holds the member's id and nothing else, not the user's own.
    auto *card = cardOf(host, member(), [gate](QStringList ids) { return openAfter(gate, ids.join(u',') + QStringLiteral("-dm")); });
    card->messageButton()->click();
    // The opening is still held by the gate, so busy state and disabled button must already be set
    // by the click itself.
    EXPECT_TRUE(card->busy());
    EXPECT_FALSE(card->messageButton()->isEnabled());
    Q_EMIT gate->opened();
    ASSERT_TRUE(test::processUntil([&] { return card->conversationId().has_value(); }));
    EXPECT_EQ(*card->conversationId(), QStringLiteral("user-bo-dm"));
    EXPECT_EQ(card->result(), QDialog::Accepted);

    auto *failing = cardOf(host, member(), &failToOpen);
    failing->messageButton()->click();
    // isVisibleTo asks whether the label would show within the card, whatever the state of the
    // windows above it.
    ASSERT_TRUE(test::processUntil([&] { return failing->errorLabel()->isVisibleTo(failing); }));
    EXPECT_FALSE(failing->errorLabel()->text().isEmpty());
    EXPECT_TRUE(failing->isVisible());
    // After a failure the card stays open with the button enabled, so the user can try again.
    EXPECT_TRUE(failing->messageButton()->isEnabled());
}

TEST(MemberCard, ClosingWhileOpeningDoesNotNavigate) {
    Host host;
    auto gate = std::make_shared<Gate>();
    auto *card = cardOf(host, member(), [gate](QStringList) { return openAfter(gate, QStringLiteral("dm")); });
    card->messageButton()->click();
    // The card closes while the opening is suspended, and the gate opens afterwards. Draining the
    // events gives the resumed coroutine its chance to store an id, which it must not do for a
    // closed card. The card is still read after that, so closing must not have deleted it.
    card->reject();
    Q_EMIT gate->opened();
    test::drainEvents();
    EXPECT_FALSE(card->conversationId());
}

QCoro::Task<QString> openRightAway(QStringList ids) { co_return ids.join(u',') + QStringLiteral("-dm"); }

// The outer optional says whether an answer has come, the inner one whether it holds a
// conversation. A card closed without a message thus gives an engaged outer optional with an empty
// inner one, distinct from still waiting. An exception is reported as a test failure and leaves
// the outer one empty.
QCoro::Task<void> keepAnswer(QCoro::Task<std::optional<QString>> task, std::shared_ptr<std::optional<std::optional<QString>>> out) {
    try {
        std::optional<QString> answer = co_await std::move(task);
        *out = answer;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "the card failed: " << e.what();
    } catch (...) {
        ADD_FAILURE() << "the card failed";
    }
}

// The card shown from a click answers when it closes, however it closes, and goes to the
// conversation it opened.
TEST(MemberCard, ShownCardAnswersWhenItCloses) {
    struct Case {
        const char *what;
        const char *button;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"closed", "member-card-close", std::nullopt},
        {"message", "member-card-message", QStringLiteral("user-bo-dm")},
    };
    for (const Case &c : cases) {
        Host host;
        QStringList went;
        // The lambda refers to `went`, which is declared before the container and so outlives the
        // provider that holds the lambda.
        GoToLocation goTo = [&went](const QString &location) { went << location; };
        OpenDirectConversation openDm = &openRightAway;
        ProviderContainer container({
            currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))),
            connectivityProvider.overrideWithValue(ConnectivityState::online),
            avatarUrlCacheProvider.overrideWithValue(std::shared_ptr<AvatarUrlCache>()),
            memberCardOpenDmProvider.overrideWithValue(openDm),
            memberCardGoToProvider.overrideWithValue(goTo),
            memberPresenceProvider.overrideWith([](Ref &, const MemberKey &) { return PresenceStatus::online; }),
            memberInCallProvider.overrideWith([](Ref &, const MemberKey &) { return false; }),
            memberStatusProvider.overrideWith(
                [](Ref &, const MemberKey &) -> std::optional<UserStatus> { return std::nullopt; }),
        });
        auto answer = std::make_shared<std::optional<std::optional<QString>>>();
        auto showing = showMemberCard(container, &host.window, member());
        auto keeping = keepAnswer(std::move(showing), answer);
        MemberCard *card = nullptr;
        // The card is looked up by object name because showMemberCard hands out no pointer to it.
        // Waiting for it to be visible ensures that the click reaches a shown card.
        ASSERT_TRUE(test::processUntil([&] {
            card = host.window.findChild<MemberCard *>(QStringLiteral("member-card-user-bo"));
            return card && card->isVisible();
        })) << c.what;
        card->findChild<QPushButton *>(QString::fromLatin1(c.button))->click();
        ASSERT_TRUE(test::processUntil([&] { return answer->has_value(); })) << c.what << ": no answer";
        // The first star goes through the shared_ptr, the second through the outer optional,
        // leaving the inner one to compare with the expected id.
        EXPECT_EQ(**answer, c.expected) << c.what;
        // Comparing the whole list also catches a second navigation, or one after a plain close.
        EXPECT_EQ(went, c.expected ? QStringList{Routes::dm(*c.expected)} : QStringList{}) << c.what;
        // The card goes once answered.
        EXPECT_TRUE(test::processUntil([&] { return !host.window.findChild<MemberCard *>(); })) << c.what;
    }
}

// Saves a picture of the card in each theme beside the test binary, and fails when a picture
// cannot be written.
TEST(MemberCard, Gallery) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        Host host(dark);
        auto *card = cardOf(host, member(), {});
        card->adjustSize();
        const QImage image = card->grab().toImage();
        ASSERT_TRUE(image.save(dir + QStringLiteral("/member_card_%1.png").arg(dark ? "dark" : "light")));
        // The avatar's colour disc sits in the middle of the top.
        const QColor top = image.pixelColor(image.width() / 2, 40);
        // Qt's saturation runs from 0 to 255 and is 0 for greys, so a plain light or dark
        // background fails this check. cardOf passes no avatar, so the disc has to appear without
        // one.
        EXPECT_GT(top.saturation(), 40) << "no avatar at the top";
    }
}

}  // namespace
}  // namespace vantery

#include "member_card_test.moc"
