/*
 * Drives the inline player with a real web view against a local server, which serves a test host
 * page in place of the embed origin. Each test builds a player through the fixture, loads it, and
 * runs the event loop until the phase, the shield or the recorded links reach the expected state.
 * The video id also selects how the page behaves, for example staying silent or navigating away.
 * Links leaving the player go to a recording opener, so no browser starts and the tests can
 * inspect the addresses. Focus, real clicks and separate windows matter here, so the tests need a
 * working window system.
 */
#include "vantery/features/link_previews/embed/inline_embed.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "tests/support/stand_in_backend/embed_host_page.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/media/web_engine_sandbox.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"

namespace vantery::test {
namespace {

// The web engine shares its graphics contexts with the widgets; set before the application exists.
// Its sandbox is chosen as the app chooses it (off as root, CI's case), not by the test.
const bool kSharedContexts = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    prepareWebEngineSandbox();
    return true;
}();

// Also longer than the 20-second load timeout used by default below, so a page that does not get
// ready is seen as failed before the wait gives up.
constexpr auto kPatience = std::chrono::seconds(60);  // the first page starts the engine's processes

class RecordingOpener final : public ExternalLinkOpener {
public:
    // Reports success, so the caller behaves as if a browser had taken the link.
    bool open(const QUrl &url) override {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

// The server is declared first and so is destroyed last, after the container that points at it.
// Players are locals of the test bodies and are gone before TearDown puts the old opener back.
struct InlineEmbedTest : ::testing::Test {
    StandInBackend server;
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<ExternalLinkOpener> previousOpener;

    void SetUp() override {
        ASSERT_TRUE(kSharedContexts);
        serveEmbedHostPage(server);
        const QUrl origin = server.url();
        container = std::make_unique<ProviderContainer>(
            std::vector<ProviderOverride>{embedOriginProvider.overrideWithValue(std::optional<QUrl>(origin))});
        // The opener is shared by the whole process, so the previous one is kept and restored;
        // otherwise later tests would write into this fixture's recorder.
        previousOpener = externalLinkOpener();
        setExternalLinkOpener(opener);
    }
    void TearDown() override { setExternalLinkOpener(previousOpener); }

    // Builds a visible player that has not started loading; the test calls load itself. Ids must
    // pass the allowlist's check, which is why short names are padded with underscores to eleven
    // characters. The source link is what opens when the player cannot be used.
    std::unique_ptr<InlineEmbed> player(const QString &id, int timeoutMs = 20000) {
        const auto target = link_previews::EmbedTarget::of(QStringLiteral("youtube"), {{QStringLiteral("id"), id}});
        if (!target) {
            // A fatal gtest assertion cannot be used in a function that returns a value, so the
            // failure is recorded and null returned.
            ADD_FAILURE() << "no target for " << id.toStdString();
            return nullptr;
        }
        InlineEmbed::Options options;
        options.source = QUrl(QStringLiteral("https://youtu.be/") + id);
        options.loadTimeoutMs = timeoutMs;
        auto embed = std::make_unique<InlineEmbed>(*container, *target, options);
        // The height follows from the width, so both use the same 400.
        embed->resize(400, embed->heightFor(400));
        embed->show();
        return embed;
    }
};

TEST_F(InlineEmbedTest, TheHostPageLoadsInARealWebViewAndSpeaksTheProtocol) {
    auto first = player(QStringLiteral("aaaaaaaaaaa"));
    first->load();
    // The phase changes within load itself, before the event loop has run.
    EXPECT_EQ(first->phase(), InlineEmbed::Phase::loading);
    EXPECT_TRUE(first->shielded());
    {
        // Pictures go into a gallery folder beside the test program, for people to look at; the
        // assertions here check just that saving works and that the loading label exists.
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        const QImage shot = first->grab().toImage();
        ASSERT_TRUE(shot.save(dir + QStringLiteral("/inline_embed_loading.png")));
        EXPECT_NE(first->findChild<QLabel *>(QStringLiteral("inline-embed-loading")), nullptr);
    }
    ASSERT_TRUE(processUntil([&] { return first->phase() == InlineEmbed::Phase::live; }, kPatience))
        << "the host page never reported ready";

    // Less than half visible: one "pause" goes to the page, which answers with its event.
    bool paused = false;
    QObject::connect(first->view(), &EmbedView::event, first.get(), [&](const link_previews::EmbedEvent &e) {
        paused = paused || e.type == link_previews::EmbedEventType::pause;
    });
    // 0.4 is below one half but above zero, so the player pauses and keeps its view; the zero at
    // the end of the test makes it give the view up.
    first->visibilityChecked(0.4);
    ASSERT_TRUE(processUntil([&] { return paused; }, kPatience));

    // A second player takes the one slot: the first returns to its placeholder.
    auto second = player(QStringLiteral("bbbbbbbbbbb"));
    second->load();
    // Checked without running the event loop: the first player must let go of its view during the
    // second one's load, so that two never run together.
    EXPECT_EQ(first->phase(), InlineEmbed::Phase::idle);
    EXPECT_EQ(first->view(), nullptr);
    ASSERT_TRUE(processUntil([&] { return second->phase() == InlineEmbed::Phase::live; }, kPatience));
    second->visibilityChecked(0);
    EXPECT_EQ(second->phase(), InlineEmbed::Phase::idle);
}

TEST_F(InlineEmbedTest, APageThatNeverGetsReadyFailsAndTryAgainStartsAFreshView) {
    // The page with this id never reports ready, so the timeout is cut from 20 seconds to 1.5 to
    // reach the failure quickly.
    auto embed = player(QStringLiteral("silent_____"), 1500);
    embed->load();
    ASSERT_TRUE(processUntil([&] { return embed->phase() == InlineEmbed::Phase::failed; }, kPatience));
    auto *text = embed->findChild<QLabel *>(QStringLiteral("inline-embed-failed-text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("This video can't play here."));
    ASSERT_NE(embed->findChild<QPushButton *>(QStringLiteral("inline-embed-open")), nullptr);
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    // The failed state is drawn in both themes, and the corner pixel must be dark in each:
    // lightness runs from 0 to 255 and has to stay under 40.
    for (const bool dark : {false, true}) {
        AppTheme::applyTo(embed.get(), dark ? AppTheme::dark() : AppTheme::light());
        const QImage shot = embed->grab().toImage();
        ASSERT_TRUE(shot.save(dir + (dark ? QStringLiteral("/inline_embed_failed_dark.png") : QStringLiteral("/inline_embed_failed_light.png"))));
        EXPECT_LT(shot.pixelColor(5, 5).lightness(), 40);  // a video player stands on black
    }
    QTest::mouseClick(embed->findChild<QPushButton *>(QStringLiteral("inline-embed-retry")), Qt::LeftButton);
    // The loading phase has to be caught while it lasts, since this player keeps its 1.5-second
    // timeout and the page stays silent again.
    ASSERT_TRUE(processUntil([&] { return embed->phase() == InlineEmbed::Phase::loading; }, kPatience));
    EXPECT_NE(embed->view(), nullptr);

    auto broken = player(QStringLiteral("broken_____"));
    broken->load();
    ASSERT_TRUE(processUntil([&] { return broken->phase() == InlineEmbed::Phase::failed; }, kPatience));
}

TEST_F(InlineEmbedTest, TheMainFrameCannotLeaveTheHostPageAndTheLinkIsOfferedOutside) {
    auto embed = player(QStringLiteral("leave______"));
    embed->load();
    ASSERT_TRUE(processUntil([&] { return embed->phase() == InlineEmbed::Phase::live; }, kPatience));
    // The user engages the player: the shield goes down.
    QWidget *shield = embed->findChild<QWidget *>(QStringLiteral("inline-embed-shield"));
    ASSERT_NE(shield, nullptr);
    // The shield may already be down at this point, so it is clicked only when it is up.
    if (embed->shielded()) {
        QTest::mouseClick(shield, Qt::LeftButton);
    }
    EXPECT_FALSE(embed->shielded());
    embed->view()->send(link_previews::EmbedCommand::play);  // the page then navigates away
    ASSERT_TRUE(processUntil([&] { return !opener->opened.isEmpty(); }, kPatience));
    EXPECT_EQ(opener->opened.first().path(), QStringLiteral("/elsewhere"));
    // A refused navigation must not count as a failure: the link is handed over and the player
    // keeps running.
    EXPECT_EQ(embed->phase(), InlineEmbed::Phase::live);
}

TEST_F(InlineEmbedTest, AShieldedPlayerOpensNothingOnItsOwnAndTheNextTryAfterAPress) {
    auto embed = player(QStringLiteral("popup______"));
    embed->load();
    ASSERT_TRUE(processUntil([&] { return embed->phase() == InlineEmbed::Phase::live; }, kPatience));
    // A press in another window puts the shield up (the player took focus when it was shown).
    QWidget elsewhere;
    elsewhere.resize(700, 700);
    // Beside the player, not over it: a reader acts only on what is on top.
    elsewhere.move(embed->window()->frameGeometry().right() + 20, 0);
    elsewhere.show();
    if (!embed->shielded()) QTest::mouseClick(&elsewhere, Qt::LeftButton, {}, QPoint(690, 690));
    ASSERT_TRUE(processUntil([&] { return embed->shielded(); }, kPatience));
    // The page's timer tries window.open and top.location several times: nothing opens.
    processUntil([] { return false; }, std::chrono::milliseconds(2500));
    // Whatever was recorded so far is thrown away and only the second wait is judged. The first
    // wait of 2.5 seconds outlasts the two seconds for which an earlier press could still justify
    // an opening.
    opener->opened.clear();
    processUntil([] { return false; }, std::chrono::milliseconds(2500));
    EXPECT_TRUE(opener->opened.isEmpty());
    EXPECT_EQ(embed->phase(), InlineEmbed::Phase::live);
    // A reader finds the shield as the player it covers and lowers it by a press, as a click does.
    QWidget *shield = embed->findChild<QWidget *>(QStringLiteral("inline-embed-shield"));
    // This pointer is pressed again near the end, after the shield has gone down and come up, so
    // the player has to keep one shield widget and not create a new one each time.
    ASSERT_NE(shield, nullptr);
    QAccessibleInterface *read = QAccessible::queryAccessibleInterface(shield);
    ASSERT_TRUE(read && read->actionInterface());
    EXPECT_EQ(read->role(), QAccessible::Button);
    EXPECT_EQ(read->text(QAccessible::Name), embed->accessibleName());
    // Goes through the accessibility action and not a mouse event, so both ways of lowering the
    // shield are covered in this test.
    read->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(processUntil([&] { return !embed->shielded(); }, kPatience));
    QTest::mouseClick(&elsewhere, Qt::LeftButton, {}, QPoint(690, 690));
    ASSERT_TRUE(processUntil([&] { return embed->shielded(); }, kPatience));
    // Drops what the page opened while the shield was down, so that the final check sees an
    // opening that follows the click.
    opener->opened.clear();
    // A press on the player lets the page's next try through.
    QTest::mouseClick(shield, Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] { return !opener->opened.isEmpty(); }, kPatience));
    EXPECT_EQ(opener->opened.first().path(), QStringLiteral("/elsewhere"));
}

// Every node of the player a reader can reach, down to the web view (its children are the page's).
void collectReachable(QAccessibleInterface *node, QList<QAccessibleInterface *> &out) {
    // An invisible node hides its whole subtree, since the walk does not go below it.
    if (!node || node->state().invisible) return;
    // Counts a node when it takes focus or offers an action. The append comes before the web view
    // check, so the view itself is listed although its children are not.
    if (node->state().focusable || node->actionInterface()) out.append(node);
    if (node->object() && node->object()->inherits("QWebEngineView")) return;
    for (int i = 0; i < node->childCount(); ++i) collectReachable(node->child(i), out);
}

TEST_F(InlineEmbedTest, APlayingPlayerAndItsWebViewReadByThePlayersName) {
    auto embed = player(QStringLiteral("aaaaaaaaaaa"));
    embed->load();
    ASSERT_TRUE(processUntil([&] { return embed->phase() == InlineEmbed::Phase::live; }, kPatience));
    QWidget *shield = embed->findChild<QWidget *>(QStringLiteral("inline-embed-shield"));
    ASSERT_NE(shield, nullptr);
    // Lowers the shield as a screen reader would; the keyboard focus is then expected to move into
    // the page.
    QAccessible::queryAccessibleInterface(shield)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(processUntil([&] { return !embed->shielded(); }, kPatience));
    // The page has the keys: its view is the focused node a reader lands on.
    ASSERT_TRUE(processUntil(
        [&] {
            // Focus may sit on a widget inside the view and not on the view itself, so both are
            // accepted.
            return embed->view()->widget()->hasFocus() ||
                   embed->view()->widget()->isAncestorOf(QApplication::focusWidget());
        },
        kPatience));
    QList<QAccessibleInterface *> reachable;
    collectReachable(QAccessible::queryAccessibleInterface(embed.get()), reachable);
    // Without this flag the loop would also pass when the web view is missing from the list.
    bool sawView = false;
    for (QAccessibleInterface *node : std::as_const(reachable)) {
        const QObject *object = node->object();
        // An accessible node need not have a QObject behind it, so the class name used in the
        // failure text has a fallback.
        const QString what = object ? QString::fromLatin1(object->metaObject()->className()) : QStringLiteral("?");
        EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty()) << what.toStdString() << " reads with no name";
        if (object == embed->view()->widget()) {
            sawView = true;
            EXPECT_EQ(node->text(QAccessible::Name), embed->accessibleName());
        }
    }
    EXPECT_TRUE(sawView) << "the web view is not a node a reader can reach";
}

TEST_F(InlineEmbedTest, ThePageCannotRaiseModalDialogs) {
    auto embed = player(QStringLiteral("dialogs____"));
    std::optional<int> reported;
    embed->load();
    // Waits just for the view to exist, not for the live phase, so the listener is attached before
    // the page sends its report.
    ASSERT_TRUE(processUntil([&] { return embed->view() != nullptr; }, kPatience));
    QObject::connect(embed->view(), &EmbedView::event, embed.get(), [&](const link_previews::EmbedEvent &e) {
        // The page reports the outcome of its dialogs as the height of a resize event. The
        // expected 307 is under the 2000 cap, so parsing leaves it unchanged.
        if (e.type == link_previews::EmbedEventType::resize) reported = int(e.height);
    });
    // alert, confirm and prompt return at once: confirm says no, prompt gives nothing.
    ASSERT_TRUE(processUntil([&] { return reported.has_value(); }, kPatience));
    EXPECT_EQ(*reported, 307);
    EXPECT_TRUE(QApplication::topLevelWidgets().size() >= 1);
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // The list of top-level widgets includes hidden ones, so a widget counts as a dialog in
        // the way only if it is both visible and modal.
        EXPECT_FALSE(w->isVisible() && w->isModal()) << w->metaObject()->className();
    }
}

TEST_F(InlineEmbedTest, WithoutAnEmbedOriginTheLinkOpensInTheBrowser) {
    // Replaces the fixture's container before the player is built, because the player is given a
    // reference to it. The empty optional stands for having no embed origin.
    container = std::make_unique<ProviderContainer>(
        std::vector<ProviderOverride>{embedOriginProvider.overrideWithValue(std::optional<QUrl>())});
    auto embed = player(QStringLiteral("ccccccccccc"));
    embed->load();
    EXPECT_EQ(embed->phase(), InlineEmbed::Phase::idle);
    // The link is recorded by the time load returns, exactly once, and it is the source link given
    // in the options, not an address of the host page.
    ASSERT_EQ(opener->opened.size(), 1);
    EXPECT_EQ(opener->opened.first(), QUrl(QStringLiteral("https://youtu.be/ccccccccccc")));
}

}  // namespace
}  // namespace vantery::test
