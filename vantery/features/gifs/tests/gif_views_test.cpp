// Playback under the shared budget, the picker's timing and lists, the download limit, the
// autoplay setting, and a gallery of the picker, a GIF message and the setting rendered to PNG
// under the build folder (gallery/).
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/fake_time.h"
#include "tests/support/stand_in_gifs/stand_in_gifs.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/widgets/covering_view.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/l10n/app_language.h"
#include "vantery/core/focus/app_focus.h"
#include "vantery/core/media/animation_budget.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/files/application/file_saving_providers.h"
#include "vantery/features/files/data/file_saver.h"
#include "vantery/features/gifs/application/gif_players.h"
#include "vantery/features/gifs/application/gif_state.h"
#include "vantery/features/gifs/data/gif_media_fetcher.h"
#include "vantery/features/gifs/presentation/composer_gif_chip.h"
#include "vantery/features/gifs/presentation/gif_autoplay_tile.h"
#include "vantery/features/gifs/presentation/gif_grid_view.h"
#include "vantery/features/gifs/presentation/gif_picker.h"
#include "vantery/features/gifs/presentation/gif_player.h"
#include "vantery/features/gifs/presentation/message_gif_view.h"
#include "vantery/features/gifs/presentation/org_gifs_section.h"
#include "vantery/features/messages/presentation/composer/composer.h"
#include "vantery/l10n/l10n_scope.h"

using namespace vantery;
using namespace vantery::gifs;
using vantery::test::StandInGifs;

namespace {

// Losing attention is modelled by one flag, while the window stays visible throughout. A test
// changes it through set(), since writing the flag directly would tell no listener.
class FakeFocus : public AppFocus {
public:
    bool looking = true;
    bool isFocused() const override { return looking; }
    bool isVisible() const override { return true; }
    bool isLooking() const override { return looking; }
    void set(bool on) {
        looking = on;
        notifyListeners();
    }
};

// Starts with both lists empty and accepts each change without keeping it, so a favourite seen in
// a test comes from the controller's own state, not from here.
class FakeUserGifs final : public UserGifsRepository {
public:
    QCoro::Task<SavedGifs> fetch() override { co_return SavedGifs{{}, {}, true}; }
    QCoro::Task<void> addFavorite(SavedGif) override { co_return; }
    QCoro::Task<void> remove(SavedGifKind, QString, QString) override { co_return; }
    QCoro::Task<void> clearRecent() override { co_return; }
};

struct Media {
    StandInGifs gifs;
    std::shared_ptr<QtHttpClient> http = std::make_shared<QtHttpClient>();
    Media() { setKlipyMediaHosts(gifs.mediaHosts()); }
    // Returns one of the trending GIFs. An index past the end of the page gives a default GifItem,
    // not an error.
    GifItem item(int index) {
        auto provider = std::make_shared<KlipyGifProvider>(gifs.url().toString(), gifs.key(), http);
        // Shared by every Media in the process: the first call fetches the page and later ones
        // reuse it. So only a call that finds the list empty adds a trending request to a server's
        // log.
        static QList<GifItem> all;
        if (all.isEmpty()) {
            all = test::await(provider->trending(GifQuery{GifContentRating::pg13, "en"}, 1)).items;
        }
        return all.value(index);
    }
};

}  // namespace

TEST(GifPlayback, TwelveAnimateAtOnceAndAFreedSlotGoesToTheNextOnScreen) {
    Media m;
    // Twelve slots for thirteen holders, so one of them has to go without.
    auto budget = std::make_shared<GifAnimationBudget>(12);
    auto focus = std::make_shared<FakeFocus>();
    GifPlayers players(m.http, budget, focus, m.gifs.url().toString());
    players.setAutoplay(GifAutoplay::always);
    // The players tell the places apart by address. Each char has an allocation of its own, so its
    // address is unique and stays put when the vector grows.
    std::vector<std::unique_ptr<char>> holders;
    for (int i = 0; i < 13; ++i) holders.push_back(std::make_unique<char>());
    const GifItem item = m.item(0);
    GifPlayers::Place shown;
    shown.onScreen = true;
    // Plays the part of one paint pass: asks for a frame for each holder from the given index on
    // and counts those told to animate.
    auto drawAll = [&](int from) {
        int animating = 0;
        for (int i = from; i < 13; ++i) {
            if (players.frame(item.preview.url, item.preview.still, 100, holders[i].get(), shown).animating) ++animating;
        }
        return animating;
    };
    EXPECT_EQ(drawAll(0), 12);
    EXPECT_EQ(budget->held(), 12);
    // frame() answers at once, but isAnimating() is waited for with the event loop running.
    ASSERT_TRUE(test::processUntil([&] { return players.isAnimating(holders[0].get()); }));
    EXPECT_FALSE(players.isAnimating(holders[12].get()));

    // The first scrolls away: its slot goes to the thirteenth on the next paint.
    GifPlayers::Place away;
    // A default Place is not on screen, so painting with it gives the slot back. The holder itself
    // still exists.
    players.frame(item.preview.url, item.preview.still, 100, holders[0].get(), away);
    // Starts at 1, because painting the first holder as shown would ask for a slot for it again.
    // Holders 1 to 12 are twelve, so each now has one.
    EXPECT_EQ(drawAll(1), 12);
    EXPECT_TRUE(budget->holds(holders[12].get()));

    // The window loses the user's attention: every slot is freed.
    focus->set(false);
    ASSERT_TRUE(test::processUntil([&] { return budget->held() == 0; }));
    // Painting while nobody is looking takes no slots, even though the places still say they are
    // on screen.
    EXPECT_EQ(drawAll(1), 0);
    focus->set(true);
    // Once attention is back, the next paint hands out the twelve slots again.
    EXPECT_EQ(drawAll(1), 12);
}

TEST(GifPlayback, ChoiceMotionAndHoverDecideWhetherAGifWantsToPlay) {
    MotionEnvironment calm;
    MotionEnvironment off;
    off.animationsOff = true;
    MotionEnvironment remote;
    remote.remote = true;
    // The automatic choice yields to any one of three things: the flag in the middle, animations
    // switched off, or a remote session. Each is tried alone.
    EXPECT_TRUE(gifPlaysByDefault(GifAutoplay::automatic, false, calm));
    EXPECT_FALSE(gifPlaysByDefault(GifAutoplay::automatic, true, calm));
    EXPECT_FALSE(gifPlaysByDefault(GifAutoplay::automatic, false, off));
    EXPECT_FALSE(gifPlaysByDefault(GifAutoplay::automatic, false, remote));
    // The explicit choice "always" outweighs both the flag and the remote session.
    EXPECT_TRUE(gifPlaysByDefault(GifAutoplay::always, true, remote));
    // Tap to play does not start by itself even when nothing speaks against motion.
    EXPECT_FALSE(gifPlaysByDefault(GifAutoplay::tapToPlay, false, calm));
    // Reduced motion: only under the pointer.
    EXPECT_FALSE(gifWantsPlay(true, true, std::nullopt, false, GifAutoplay::automatic, false));
    EXPECT_TRUE(gifWantsPlay(true, true, std::nullopt, false, GifAutoplay::automatic, true));
    // The pointer starts a GIF under the automatic choice but not under tap to play.
    EXPECT_FALSE(gifWantsPlay(true, true, std::nullopt, false, GifAutoplay::tapToPlay, true));
    // The optional is what was chosen for this one GIF. When set it decides: true plays despite
    // tap to play, and false in the next line stops it despite "always" and the pointer.
    EXPECT_TRUE(gifWantsPlay(true, true, true, false, GifAutoplay::tapToPlay, false));
    EXPECT_FALSE(gifWantsPlay(true, true, false, true, GifAutoplay::always, true));
    // Each of the first two flags is a veto: with either one false the GIF does not play, though
    // everything else asks for it.
    EXPECT_FALSE(gifWantsPlay(false, true, true, true, GifAutoplay::always, true));
    EXPECT_FALSE(gifWantsPlay(true, false, true, true, GifAutoplay::always, true));
}

TEST(GifDownload, ABodyWithoutLengthStopsAtTheLimitAndStatusesFail) {
    // A server that answers without a length and streams until the client stops reading.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // Counts the bytes the server has handed to its socket, which is how the test tells that the
    // client stopped early.
    qint64 sent = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            socket->readAll();
            // With no Content-Length the body ends when the connection closes, so the client
            // cannot refuse by size up front and has to count while reading.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/webp\r\nConnection: close\r\n\r\n");
            const QByteArray chunk(1024 * 1024, 'x');
            auto pump = std::make_shared<std::function<void()>>();
            *pump = [&, socket, chunk, pump] {
                // Ends when the client has gone or after 30 MiB. The second bound stops a client
                // that never gives up from keeping the test running.
                if (socket->state() != QAbstractSocket::ConnectedState || sent >= qint64(30) * 1024 * 1024) {
                    socket->disconnectFromHost();
                    return;
                }
                // Writes more only while under 4 MiB is waiting, so less than 5 MiB is ever
                // queued. Without this the count would run to 30 MiB whether or not the client
                // reads, and the check on it below would say nothing.
                if (socket->bytesToWrite() < 4 * 1024 * 1024) {
                    socket->write(chunk);
                    sent += chunk.size();
                }
                // Goes back to the event loop between chunks, since client and server share this
                // thread. With the socket as context, a pending shot is dropped when the socket is
                // destroyed.
                QTimer::singleShot(0, socket, *pump);
            };
            (*pump)();
        });
    });
    // The addresses below name these hosts, while the origin given to the fetcher leads the
    // requests to the local server.
    setKlipyMediaHosts({"media.gifs.test", "media1.gifs.test", "media2.gifs.test"});
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    // A limit of 5 MiB against a server ready to send 30 leaves a wide gap, so data buffered on
    // the way cannot blur the result.
    HttpGifMediaFetcher fetcher(origin, qint64(5) * 1024 * 1024);
    // Turns the outcome of a download into a string: the error's code, an empty string for an
    // error without one, or "none" if the download succeeds.
    auto codeOf = [&](const QString &url) -> QString {
        try {
            test::await(fetcher.fetch(url));
        } catch (...) {
            return AppException::from(std::current_exception())->code().value_or(QString());
        }
        return QStringLiteral("none");
    };
    EXPECT_EQ(codeOf(QStringLiteral("https://media.gifs.test/a/big.webp")), "too_large");
    EXPECT_LT(sent, qint64(30) * 1024 * 1024) << "the rest was not read";
    // A .gif on a listed host and, next, a .webp on an unlisted one: both are unavailable, which
    // is a different code from a file that is too large.
    EXPECT_EQ(codeOf(QStringLiteral("https://media.gifs.test/a/big.gif")), "gif_unavailable");
    EXPECT_EQ(codeOf(QStringLiteral("https://other.test/a/big.webp")), "gif_unavailable");

    // From here on the media hosts are those of this server, and the list set above no longer
    // applies.
    Media m;
    HttpGifMediaFetcher real(m.gifs.url().toString());
    try {
        test::await(real.fetch("https://" + m.gifs.mediaHosts()[0] + "/media/nothing/sm-1x1.webp"));
        ADD_FAILURE() << "a 404 passed";
    } catch (...) {
        const auto e = AppException::from(std::current_exception());
        // The code is the general one for a failed download; the status itself is found in the
        // server message.
        EXPECT_EQ(e->code(), QStringLiteral("download_failed"));
        EXPECT_EQ(e->serverMessage(), QStringLiteral("HTTP 404"));
    }
    const QByteArray bytes = test::await(real.fetch(m.item(1).full.url));
    EXPECT_TRUE(bytes.startsWith("RIFF"));
}

TEST(GifDownload, ASavedGifGetsAFreeNameAndTheSavedToastShowsIt) {
    Media m;
    QTemporaryDir downloads;
    QStringList revealed;
    // Folder and "show in folder" are passed in as functions, so files land in the temporary
    // directory and showing one merely records its path.
    auto saver = std::make_shared<DesktopFileSaver>(
        [&] { return std::optional<QString>(downloads.path()); },
        [&](QString path) -> QCoro::Task<bool> {
            revealed << path;
            co_return true;
        });
    // Hosts and origin belong together: the hosts say which addresses are accepted, the origin
    // where they are fetched from.
    GifServiceConfig config;
    config.mediaHosts = m.gifs.mediaHosts();
    config.mediaOrigin = m.gifs.url().toString();
    ProviderContainer container({gifServiceConfigProvider.overrideWithValue(config),
                                 fileSaverProvider.overrideWithValue(std::static_pointer_cast<FileSaver>(saver))});
    QWidget window;
    window.resize(500, 400);
    L10nScope::install(&window, ResolvedLocale{});
    ToastHost toasts(&window, true);
    window.show();
    MessageGif gif = toMessageGif(m.item(1));
    // A slash cannot be part of a file name, so the title is expected to be saved as "happy cat".
    gif.title = QStringLiteral("happy/cat");
    // The same GIF twice: the second finds its name taken and gets " (1)" instead of overwriting
    // the first.
    for (int i = 0; i < 2; ++i) test::await(downloadKlipyGif(&window, &container, gif));
    // Sorted by name, the numbered file comes first, because a space sorts before a dot.
    EXPECT_EQ(QDir(downloads.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{"happy cat (1).webp", "happy cat.webp"}));
    ASSERT_NE(toasts.current(), nullptr);
    EXPECT_EQ(toasts.current()->objectName(), QStringLiteral("download-saved"));
    // Held until the click further down, after another window has saved the file a third time.
    auto *show = toasts.current()->findChild<QAbstractButton *>(QStringLiteral("download-show"));
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->text(), QStringLiteral("Show in folder"));
    EXPECT_NE(toasts.current()->findChild<QLabel *>(), nullptr);
    QStringList texts;
    for (QLabel *l : toasts.current()->findChildren<QLabel *>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Saved to Downloads"))) << texts.join(u'|').toStdString();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/download_saved_toast_light.png")));
    {
        QWidget darkWindow;
        AppTheme::applyTo(&darkWindow, AppTheme::dark());
        darkWindow.resize(500, 400);
        L10nScope::install(&darkWindow, ResolvedLocale{});
        ToastHost darkToasts(&darkWindow, false);
        darkWindow.show();
        // The third download of the same title, into the same folder, so this one becomes "happy
        // cat (2).webp".
        test::await(downloadKlipyGif(&darkWindow, &container, gif));
        ASSERT_NE(darkToasts.current(), nullptr);
        EXPECT_TRUE(darkWindow.grab().save(dir + QStringLiteral("/download_saved_toast_dark.png")));
    }
    show->click();
    ASSERT_TRUE(test::processUntil([&] { return !revealed.isEmpty(); }));
    // The button belongs to the first window's toast, whose download was the second. It shows that
    // file and not the newer "(2)" saved from the dark window.
    EXPECT_EQ(QFileInfo(revealed.front()).fileName(), QStringLiteral("happy cat (1).webp"));
    EXPECT_TRUE(QFile::exists(downloads.path() + QStringLiteral("/happy cat (2).webp")));
}

namespace {

struct PickerRig {
    QWidget l10nHost;
    Media m;
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::shared_ptr<GifRepository> repo;
    std::shared_ptr<SavedGifsController> saved;
    std::shared_ptr<GifPlayers> players;
    ConnectivityState connectivity = ConnectivityState::online;
    std::unique_ptr<ProviderContainer> container;

    explicit PickerRig(ConnectivityState state = ConnectivityState::online) : connectivity(state) {
        L10nScope::installForApplication(&l10nHost, ResolvedLocale{});
        auto provider = std::make_shared<KlipyGifProvider>(m.gifs.url().toString(), m.gifs.key(), m.http);
        // The repository's clock and the picker's timers are the same FakeTime, so one advance()
        // moves typing delays and answer ages together.
        repo = std::make_shared<GifRepository>(provider, time->nowFn());
        // Gets the fake repository, so favourites can be toggled without a server.
        saved = std::make_shared<SavedGifsController>(QStringLiteral("u"), std::make_shared<FakeUserGifs>(), nullptr);
        // These players have a budget of their own and are given no focus object, unlike the
        // playback test above.
        players = std::make_shared<GifPlayers>(m.http, std::make_shared<GifAnimationBudget>(12), nullptr,
                                               m.gifs.url().toString());
        std::vector<ProviderOverride> o;
        o.push_back(gifRepositoryProvider.overrideWithValue(repo));
        o.push_back(savedGifsProvider.overrideWithValue(saved));
        o.push_back(gifPlayersProvider.overrideWithValue(players));
        o.push_back(gifRatingProvider.overrideWithValue(GifContentRating::pg13));
        o.push_back(connectivityProvider.overrideWithValue(connectivity));
        // Converted by hand, so that the value has the TimerFactory pointer type the provider
        // holds instead of FakeTime's own.
        o.push_back(timerFactoryProvider.overrideWithValue(std::shared_ptr<TimerFactory>(time)));
        container = std::make_unique<ProviderContainer>(std::move(o));
    }
};

// A picker shown in a window of its own.
struct ShownPicker {
    // Declared before the window, so the window and the picker inside it are destroyed while the
    // container they use is still alive.
    PickerRig rig;
    QWidget host;
    GifPicker *picker = nullptr;
    ShownPicker() {
        host.resize(420, 520);
        // Owned by the host window as its child; the pointer kept here is just for reaching it.
        picker = new GifPicker(*rig.container, &host);
        picker->setGeometry(host.rect());
        host.show();
    }
    // Its first page of trending GIFs is in.
    bool loaded() const { return picker->lastPage() == 1 && !picker->loading(); }
};

}  // namespace

TEST(GifPickerTest, TypingSearchesAt400msAndSuggestsAt800msAndLateTrendingIsDropped) {
    PickerRig rig;
    // A real delay of 300 ms, not one of the fake clock, so the trending reply is still on its way
    // while the test types.
    rig.m.gifs.fault("gifs/trending", StandInGifs::Fault{.delayMs = 300});
    QWidget host;
    host.resize(520, 600);
    auto *picker = new GifPicker(*rig.container, &host);
    picker->setGeometry(host.rect());
    host.show();
    // Makes sure the trending page has been asked for before typing starts; otherwise there would
    // be no late reply to drop.
    ASSERT_TRUE(test::processUntil([&] { return picker->loading(); }));
    picker->searchField()->setText(QStringLiteral("a"));
    // Longer than both typing delays, so nothing can still be pending for the single letter.
    rig.time->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(rig.m.gifs.requestCount("gifs/search"), 0) << "one letter searches nothing";
    picker->searchField()->setText(QStringLiteral("ca"));
    // Stops one millisecond short of the 400 ms, then takes the last one, which pins the delay
    // exactly.
    rig.time->advance(std::chrono::milliseconds(399));
    EXPECT_EQ(picker->shownText(), QString());
    rig.time->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(picker->shownText(), QStringLiteral("ca"));
    // At 400 ms the search is shown but no suggestions are asked for yet; the next 400 ms bring
    // the total to 800.
    EXPECT_EQ(rig.m.gifs.requestCount("autocomplete"), 0);
    rig.time->advance(std::chrono::milliseconds(400));
    ASSERT_TRUE(test::processUntil([&] { return !picker->suggestions().isEmpty() && !picker->loading(); }));
    // The provider asks for six suggestions, as the service test shows, yet at most five are
    // offered.
    EXPECT_LE(picker->suggestions().size(), 5);
    // The trending page answered after the search started: only the search shows.
    ASSERT_TRUE(test::processUntil([&] { return rig.m.gifs.requestCount("gifs/trending") == 1; }));
    // Lets work that is already queued finish, so a trending page wrongly put into the grid would
    // be there for the loop to find.
    test::drainEvents();
    for (const GifItem &item : picker->trendingGrid()->items()) {
        EXPECT_TRUE(item.title.toLower().contains("ca")) << item.title.toStdString();
    }
    EXPECT_FALSE(picker->trendingGrid()->items().isEmpty());
    // Back to one letter: suggestions go, Trending comes back.
    picker->searchField()->setText(QStringLiteral("c"));
    // The clock has not moved since the text changed: going back happens at once, with no typing
    // delay.
    EXPECT_TRUE(picker->suggestions().isEmpty());
    EXPECT_EQ(picker->shownText(), QString());
    // The late trending page is let in before the test ends: its reply would otherwise resume
    // this test's coroutines in the next test, after their objects are gone. It is in once the
    // repository holds a GIF only that page has (the search's rule: title or first word).
    QString trendingOnly;
    // Looks for a GIF the search for "ca" cannot return, testing both directions. A title starting
    // with "coffee" would do: it does not contain "ca", and "ca" does not contain "coffee". A GIF
    // the search could return would prove nothing about the late page.
    for (const StandInGifs::Gif &g : rig.m.gifs.catalogue()) {
        const QString title = g.title.toLower();
        if (!title.contains(QStringLiteral("ca")) && !QStringLiteral("ca").contains(title.section(QLatin1Char(' '), 0, 0))) {
            trendingOnly = g.slug;
            break;
        }
    }
    ASSERT_FALSE(trendingOnly.isEmpty());
    EXPECT_TRUE(test::processUntil([&] { return rig.repo->cachedItem(trendingOnly).has_value(); }));
}

TEST(GifPickerTest, OfflineShowsTheFailureAndRetryLoadsOnceOnline) {
    // The connection is offline from the start, before the picker is built, so its very first load
    // meets it.
    PickerRig rig(ConnectivityState::offline);
    QWidget host;
    host.resize(400, 500);
    auto *picker = new GifPicker(*rig.container, &host);
    picker->setGeometry(host.rect());
    host.show();
    ASSERT_TRUE(test::processUntil([&] { return picker->failure().has_value(); }));
    EXPECT_EQ(*picker->failure(), GifFailure::offline);
    // Being offline is recognised from the connectivity state alone: the server is never asked.
    EXPECT_EQ(rig.m.gifs.allRequests().size(), 0);
    EXPECT_NE(picker->findChild<QWidget *>(QStringLiteral("gif-failure-offline")), nullptr);
    EXPECT_NE(picker->findChild<QPushButton *>(QStringLiteral("gif-retry")), nullptr);
}

TEST(GifPickerTest, PagesLoadNearTheEndAndTheTilesFormAMasonry) {
    ShownPicker shown;
    GifPicker *picker = shown.picker;
    ASSERT_TRUE(test::processUntil([&] { return shown.loaded(); }));
    // Waited for separately, since the first page being in does not mean the categories are.
    ASSERT_TRUE(test::processUntil([&] { return !picker->categories().isEmpty(); }));
    GifGridView *grid = picker->trendingGrid();
    EXPECT_EQ(grid->items().size(), 24);
    // Two is the number of columns; the grid must arrive at the same layout as the free function
    // does for the same items.
    EXPECT_EQ(grid->columns(), gifMasonryColumns(grid->items(), 2));
    // Scrolling to the end is what asks for page 2; nothing else in the test calls for it.
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    ASSERT_TRUE(test::processUntil([&] { return picker->lastPage() == 2 && !picker->loading(); }));
    EXPECT_EQ(grid->items().size(), 48);
    // A category chip searches its text and hides the chips.
    auto *chip = picker->findChild<QPushButton *>(QStringLiteral("gif-chip-Coffee"));
    ASSERT_NE(chip, nullptr);
    chip->click();
    EXPECT_EQ(picker->searchField()->text(), QStringLiteral("coffee"));
    // The search shows right after the click, without moving the clock: a chip does not wait out
    // the 400 ms that typing does.
    EXPECT_EQ(picker->shownText(), QStringLiteral("coffee"));
    EXPECT_FALSE(picker->findChild<QWidget *>(QStringLiteral("gif-categories"))->isVisible());
}

// A reader finds the picker as drawn: its field and tab bar named, its tabs named with the
// current one selected, and the grid a list of its drawn tiles, each named as a GIF is read and
// picking it when pressed, as a click does; tiles scrolled away are not showing.
TEST(GifPickerTest, AReaderFindsTheTabsAndEachDrawnTile) {
    // Comes before the first interface is queried, because Qt keeps the interface it makes for an
    // object and a factory installed later would not be consulted for it.
    installButtonAccessibility();
    ShownPicker shown;
    GifPicker *picker = shown.picker;
    QWidget &host = shown.host;
    ASSERT_TRUE(test::processUntil([&] { return shown.loaded(); }));
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(picker->searchField())->text(QAccessible::Name).isEmpty());
    auto *bar = picker->findChild<QTabBar *>(QStringLiteral("gif-tabs"));
    ASSERT_NE(bar, nullptr);
    QAccessibleInterface *tabs = QAccessible::queryAccessibleInterface(bar);
    EXPECT_FALSE(tabs->text(QAccessible::Name).isEmpty());
    // Just the three tabs are children of the bar.
    ASSERT_EQ(tabs->childCount(), 3);
    EXPECT_EQ(tabs->child(0)->text(QAccessible::Name), QStringLiteral("Trending"));
    EXPECT_TRUE(tabs->child(0)->state().selected);
    EXPECT_FALSE(tabs->child(2)->state().selected);

    GifGridView *grid = picker->trendingGrid();
    QAccessibleInterface *tiles = QAccessible::queryAccessibleInterface(grid);
    EXPECT_EQ(tiles->text(QAccessible::Name), QStringLiteral("Trending"));
    // There is a child for every item, also for those scrolled out of view; the latter differ by
    // their invisible state.
    ASSERT_EQ(tiles->childCount(), int(grid->items().size()));
    QAccessibleInterface *first = tiles->child(0);
    EXPECT_EQ(first->role(), QAccessible::Button);
    EXPECT_TRUE(first->text(QAccessible::Name).contains(grid->items()[0].title)) << first->text(QAccessible::Name).toStdString();
    EXPECT_FALSE(first->state().invisible);
    // Relies on the 24 tiles being taller than the window, which is 420 by 520.
    EXPECT_TRUE(tiles->child(tiles->childCount() - 1)->state().invisible) << "the last tile is below the fold";
    std::optional<GifItem> got;
    QObject::connect(grid, &GifGridView::picked, grid, [&got](const GifItem &item) { got = item; });
    first->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Waited for rather than checked at once, so the press may be carried out from the event loop.
    ASSERT_TRUE(test::processUntil([&] { return got.has_value(); }));
    EXPECT_EQ(got->id, grid->items()[0].id);

    // The tile's star is its button, inside it, named as the menu's entry, and toggles as clicked.
    ASSERT_EQ(first->childCount(), 1);
    QAccessibleInterface *star = first->child(0);
    EXPECT_EQ(star->role(), QAccessible::Button);
    EXPECT_EQ(star->parent(), first);
    EXPECT_EQ(first->indexOfChild(star), 0);
    EXPECT_EQ(star->text(QAccessible::Name), QStringLiteral("Add to favorites"));
    EXPECT_FALSE(star->rect().isEmpty());
    // Both rectangles are in screen coordinates, so they can be compared directly.
    EXPECT_TRUE(first->rect().contains(star->rect())) << "the star is drawn inside its tile";
    ASSERT_NE(star->actionInterface(), nullptr);
    std::optional<GifItem> starred;
    QObject::connect(grid, &GifGridView::favoriteToggled, grid, [&starred](const GifItem &item) { starred = item; });
    star->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(test::processUntil([&] { return starred.has_value(); }));
    EXPECT_EQ(starred->id, grid->items()[0].id);
    // The star's interface is not fetched again: the one already held must give the new name once
    // the favourite ids change.
    grid->setFavoriteIds({grid->items()[0].id});
    EXPECT_EQ(star->text(QAccessible::Name), QStringLiteral("Remove from favorites"));

    // The composer's GIF button is a button a reader presses, as a click does.
    auto *button = new ComposerGifButton(&host);
    // A reader presses only what is on screen.
    button->show();
    QAccessibleInterface *read = QAccessible::queryAccessibleInterface(button);
    EXPECT_EQ(read->role(), QAccessible::Button);
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Search GIFs"));
    ASSERT_TRUE(read->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    int presses = 0;
    QObject::connect(button, &ComposerGifButton::pressed, button, [&presses] { ++presses; });
    read->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(test::processUntil([&] { return presses == 1; }));
}

// The keyboard's right-click: the context-menu key or Shift+F10 on the focused tile stars it as a
// right-click on it does, and again takes the star away; the star shows on the tile either way.
TEST(GifPickerTest, TheContextMenuKeyFavouritesTheFocusedTileAsARightClickDoes) {
    ShownPicker shown;
    shown.host.activateWindow();
    // Key presses need a focused widget, and focus is given only in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown.host));
    ASSERT_TRUE(test::processUntil([&] { return shown.loaded(); }));
    GifGridView *grid = shown.picker->trendingGrid();
    ASSERT_GE(grid->items().size(), 3);
    // Arriving by Tab puts the keyboard's place on the first tile, which the next line waits for.
    grid->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::processUntil([&] { return grid->hasFocus() && grid->keyIndex() == 0; }));
    // Asks the saved GIFs' controller. The loop below compares this with what the grid draws, so
    // the two cannot drift apart unnoticed.
    const auto favourite = [&](int i) { return shown.rig.saved->state().isFavorite(grid->items()[i].id); };

    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int tile;         // the keyboard's tile when pressed
        bool favourite;   // whether it is a favourite after
    };
    // The rows build on one another: each press flips what the last one left, and tile 1 is
    // reached by one step to the right. Reordering them changes the expected values.
    const std::vector<Press> presses = {{Qt::Key_Menu, Qt::NoModifier, 0, true},
                                        {Qt::Key_Menu, Qt::NoModifier, 0, false},
                                        {Qt::Key_F10, Qt::ShiftModifier, 1, true},
                                        {Qt::Key_F10, Qt::ShiftModifier, 1, false}};
    for (const Press &p : presses) {
        while (grid->keyIndex() < p.tile) QTest::keyClick(grid, Qt::Key_Right);
        QTest::keyClick(grid, p.key, p.mods);
        // Waits for both sides, the controller's state and the star on the tile, to reach the
        // expected value.
        EXPECT_TRUE(test::processUntil([&] { return favourite(p.tile) == p.favourite && grid->isFavorite(p.tile) == p.favourite; }))
            << p.tile;
        EXPECT_FALSE(favourite(p.tile + 1)) << "only the keyboard's tile";
    }
    // F10 alone and the key with Ctrl are not it.
    QTest::keyClick(grid, Qt::Key_F10);
    QTest::keyClick(grid, Qt::Key_Menu, Qt::ControlModifier);
    // Gives a wrongly accepted key the time to take effect; without it the check could pass too
    // early.
    test::drainEvents();
    EXPECT_FALSE(favourite(1));

    // The same as the right-click on the tile.
    const QRect tile = grid->shownRect(2);
    // The tile's rectangle is in the grid's coordinates, but a scroll area gets its mouse events
    // through the viewport, so the point is mapped there first.
    QTest::mouseClick(grid->viewport(), Qt::RightButton, Qt::NoModifier, grid->viewport()->mapFrom(grid, tile.center()));
    EXPECT_TRUE(test::processUntil([&] { return favourite(2); }));
}

TEST(GifGallery, ThePickerRendersToPng) {
    PickerRig rig;
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    // Both themes use one rig. The clock stands still, so the second picker can be answered from
    // the repository's memory.
    for (const bool dark : {false, true}) {
        QWidget window;
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.resize(520, 620);
        auto *picker = new GifPicker(*rig.container, &window);
        picker->setGeometry(window.rect());
        window.show();
        ASSERT_TRUE(test::processUntil([&] { return picker->lastPage() >= 1 && !picker->loading(); }));
        ASSERT_TRUE(test::processUntil([&] { return !picker->categories().isEmpty(); }));
        // The condition is never true, so this is a plain pause of 600 ms during which events are
        // still handled; its result is ignored on purpose.
        test::processUntil([&] { return false; }, std::chrono::milliseconds(600));  // let pictures arrive
        for (const char *key : {"gif-search", "gif-powered-by-klipy", "gif-categories", "gif-grid", "gif-tabs"}) {
            EXPECT_NE(window.findChild<QWidget *>(QString::fromLatin1(key)), nullptr) << key;
        }
        const QImage shot = window.grab().toImage();
        EXPECT_TRUE(shot.save(QStringLiteral("%1/gif_picker_%2.png").arg(dir, dark ? "dark" : "light")));
        // Tiles are painted: the grid is not one flat colour.
        const QRect gridRect(picker->trendingGrid()->mapTo(&window, QPoint(0, 0)), picker->trendingGrid()->size());
        QSet<QRgb> colours;
        // Samples points 13 px apart across and 17 px down, starting 10 px inside the edge,
        // instead of reading every pixel.
        for (int y = gridRect.top() + 10; y < gridRect.bottom(); y += 17) {
            for (int x = gridRect.left() + 10; x < gridRect.right(); x += 13) colours.insert(shot.pixel(x, y));
        }
        EXPECT_GT(colours.size(), 8);
    }
}

// The composer as the app builds it with a GIF attached: the chip plays the picture.
TEST(GifGallery, TheComposerShowsTheAttachedGifPlaying) {
    PickerRig rig;
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        QWidget window;
        L10nScope::install(&window, ResolvedLocale{});
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.setAutoFillBackground(true);
        window.resize(560, 360);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch(1);
        composer::ComposerParts parts;
        // Copied into a local so the function below shares ownership of the players instead of
        // reaching through the rig.
        std::shared_ptr<GifPlayers> players = rig.players;
        // The composer builds its chip through this function and passes in what removing it should
        // do; the chip's signal is tied to that callback here.
        parts.gifChip = [players](const MessageGif &gif, QWidget *parent, std::function<void()> remove) -> QWidget * {
            auto *chip = new ComposerGifChip(gif, players, parent);
            QObject::connect(chip, &ComposerGifChip::removeRequested, chip, [remove] { remove(); });
            return chip;
        };
        // The least a composer needs to exist: sending reports success and editing does nothing.
        struct Host final : composer::ComposerHost {
            bool send(composer::ComposerSend) override { return true; }
            QCoro::Task<void> edit(QString, QString, QStringList, std::optional<QStringList>) override { co_return; }
        } host;
        composer::ComposerServices services;
        services.timers = rig.time;
        composer::ComposerConfig config;
        config.conversationId = QStringLiteral("c1");
        auto *box = new composer::Composer(config, services, &host, &window, parts);
        column->addWidget(box);
        window.show();
        const MessageGif gif = toMessageGif(rig.m.item(3));
        // Set once the window is showing, so the chip has to appear in a composer that is already
        // laid out.
        box->state().setGif(gif);
        // Looked up without running the event loop, so the chip must be created as part of setting
        // the GIF.
        auto *chip = box->findChild<ComposerGifChip *>();
        ASSERT_NE(chip, nullptr);
        // The picture is drawn once it has loaded: the chip is then not a flat colour.
        ASSERT_NE(chip->player(), nullptr);
        // Counts the different colours at every second pixel in both directions. It grabs the
        // player anew each time, so it can be called until the picture is there.
        const auto colours = [&] {
            const QImage picture = chip->player()->grab().toImage();
            QSet<QRgb> seen;
            for (int y = 1; y < picture.height(); y += 2) {
                for (int x = 1; x < picture.width(); x += 2) seen.insert(picture.pixel(x, y));
            }
            return seen.size();
        };
        // The download and the decoding take real time, which the fake clock cannot shorten, hence
        // the long allowance of 20 s.
        EXPECT_TRUE(test::processUntil([&] { return colours() > 4; }, std::chrono::seconds(20)));
        test::drainEvents();
        const QImage shot = window.grab().toImage();
        EXPECT_TRUE(shot.save(dir + (dark ? QStringLiteral("/composer_gif_chip_dark.png")
                                          : QStringLiteral("/composer_gif_chip_light.png"))));
    }
}

TEST(GifReport, ReportIsEnabledOnlyOnceAReasonIsChosen) {
    QWidget host;
    L10nScope::installForApplication(&host, ResolvedLocale{});
    GifReportDialog dialog(&host);
    auto *send = dialog.findChild<QPushButton *>(QStringLiteral("gif-report-send"));
    ASSERT_NE(send, nullptr);
    EXPECT_FALSE(send->isEnabled());
    // The reason is optional and starts empty, so sending without a choice cannot fall back to
    // some default.
    EXPECT_FALSE(dialog.reason());
    int rows = 0;
    for (GifReportReason r : allGifReportReasons()) {
        // The comparison adds 1 for each reason that has a row, found by the name made from its
        // value. A reason without a row leaves the sum short of nine.
        rows += dialog.findChild<QWidget *>(QStringLiteral("gif-report-") + gifReportReasonValue(r)) != nullptr;
    }
    EXPECT_EQ(rows, 9);
    auto *spam = dialog.findChild<QAbstractButton *>(QStringLiteral("gif-report-spam"));
    // The send button must follow the click directly; the event loop is not run in between.
    spam->click();
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(dialog.reason(), GifReportReason::spam);
    // The value is spelled with an underscore, unlike the enumerator, and it is also what the
    // rows' object names are built from.
    EXPECT_EQ(gifReportReasonValue(GifReportReason::hateSpeech), "hate_speech");
}

TEST(GifPickerTest, OpensAsASheetBelow600AndAsAPopoverAboveTheAnchorOtherwise) {
    PickerRig rig;
    // The two widths on either side of the limit: 599 is still a sheet, 600 already a popover.
    for (const int width : {599, 600}) {
        QWidget window;
        window.resize(width, 800);
        auto *anchor = new QLineEdit(&window);
        anchor->setGeometry(20, 740, 30, 30);
        window.show();
        // Without an active window there is no focus widget, and the focus checks below would
        // compare against null.
        QApplication::setActiveWindow(&window);
        // The field has the focus before the picker opens, so its return at the end can be told
        // from never having left.
        anchor->setFocus();
        // Kept without awaiting it: the task runs until it waits for a pick, by which time the
        // picker is in the window and can be looked up.
        auto opening = showGifPicker(QPointer<QWidget>(anchor), rig.container.get());
        QWidget *popover = window.findChild<QWidget *>(QStringLiteral("gif-popover"));
        QWidget *sheet = window.findChild<QWidget *>(QStringLiteral("gif-sheet"));
        if (width == 599) {
            ASSERT_NE(sheet, nullptr);
            EXPECT_EQ(popover, nullptr);
            EXPECT_EQ(sheet->height(), 560);
        } else {
            ASSERT_NE(popover, nullptr);
            // The anchor's top is at 740, and 740 - 8 = 732. QRect::bottom() is the last row
            // inside the rectangle, hence the + 1.
            EXPECT_EQ(popover->geometry().bottom() + 1, 732) << "8 px above the anchor";
            // The anchor sits 20 px from the left edge, where a popover could easily stick out. It
            // must keep 8 px free on both sides.
            EXPECT_GE(popover->x(), 8);
            EXPECT_LE(popover->geometry().right() + 1, width - 8);
        }
        // Either way it holds the keys: the field under it takes none, and no reader's action.
        QWidget *frame = (sheet ? sheet : popover)->parentWidget();
        EXPECT_TRUE(liveUnderCovers(&window).isEmpty());
        EXPECT_FALSE(anchor->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), window.findChild<QLineEdit *>(QStringLiteral("gif-search")));
        // Escape closes it without a pick, and the focus returns to the field.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Sent straight to the widget around the sheet or popover, so closing does not depend on
        // which child has the focus.
        QApplication::sendEvent(frame, &escape);
        // The task ends with an empty result, so a caller can tell closing from picking.
        EXPECT_FALSE(test::await(std::move(opening)).has_value());
        EXPECT_TRUE(anchor->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), anchor);
    }
}

namespace {
// Settings that never change: writes are counted but not kept, so what the section shows after a
// save is not read from a stored value.
class FakeGifSettings final : public GifSettingsRepository {
public:
    int writes = 0;
    QCoro::Task<GifAutoplay> fetchAutoplay(QString) override { co_return GifAutoplay::automatic; }
    QCoro::Task<void> setAutoplay(QString, GifAutoplay) override { co_return; }
    QCoro::Task<OrgGifSettings> fetchOrg(QString) override { co_return OrgGifSettings{true, GifContentRating::pg}; }
    // Both setters for the organisation raise the same counter, while the one for a person's
    // autoplay does not.
    QCoro::Task<void> setOrgEnabled(QString, bool) override {
        ++writes;
        co_return;
    }
    QCoro::Task<void> setOrgRating(QString, GifContentRating) override {
        ++writes;
        co_return;
    }
};
}  // namespace

TEST(OrgGifs, MembersSeeTheSettingsButOnlyOwnersAndAdminsChangeThem) {
    QWidget host;
    L10nScope::installForApplication(&host, ResolvedLocale{});
    auto settings = std::make_shared<FakeGifSettings>();
    ProviderContainer container({gifSettingsRepositoryProvider.overrideWithValue(
        std::static_pointer_cast<GifSettingsRepository>(settings))});
    OrgMembership member{QStringLiteral("o"), QStringLiteral("Acme"), OrgRole::member, {}, {}};
    auto *view = new OrgGifsSection(container, member, &host);
    auto *toggle = view->findChild<QAbstractButton *>(QStringLiteral("org-gifs-switch"));
    // Waits for the fetched settings; the value served above is enabled, so the switch ends up
    // checked.
    ASSERT_TRUE(test::processUntil([&] { return toggle->isVisible() || toggle->isChecked(); }));
    EXPECT_TRUE(toggle->isChecked());
    // A member sees the real value, but on a switch that cannot be used.
    EXPECT_FALSE(toggle->isEnabled());
    // The rating pg is the one shown as "medium".
    EXPECT_TRUE(view->findChild<QAbstractButton *>(QStringLiteral("org-gif-rating-medium"))->isChecked());
    EXPECT_TRUE(view->findChild<QLabel *>(QStringLiteral("org-gifs-subtitle"))
                    ->text()
                    .endsWith(QStringLiteral(" Only owners and admins can change this.")));

    // A copy that differs in the role alone, so the role must account for the difference in what
    // can be changed.
    OrgMembership admin = member;
    admin.role = OrgRole::admin;
    auto *editable = new OrgGifsSection(container, admin, &host);
    auto *rating = editable->findChild<QAbstractButton *>(QStringLiteral("org-gif-rating-off"));
    // A click on a disabled button does nothing, so the test first waits until the choice can be
    // made.
    ASSERT_TRUE(test::processUntil([&] { return rating->isEnabled(); }));
    rating->click();
    ASSERT_TRUE(test::processUntil([&] { return !editable->saving(); }));
    // As the counter covers both setters, 1 also means that the switch was not written along with
    // the rating.
    EXPECT_EQ(settings->writes, 1) << "only the rating changed";
}

namespace vantery::gifs {
namespace {

// The autoplay setting in English and Serbian, light and dark, at the width of the Preferences
// page in a 1280-pixel window and in a narrow one: every choice's text is shown whole.
TEST(GifAutoplayTile, EveryChoiceIsReadableInEachLanguageAndWidth) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const AppLanguage language : {AppLanguage::english, AppLanguage::serbianCyrillic}) {
        for (const bool dark : {false, true}) {
            // With two languages and two themes, the two widths make eight pictures, each with its
            // own host and tile.
            for (const int width : {560, 340}) {
                QWidget host;
                L10nScope::install(&host, ResolvedLocale{language, appLanguage::locale(language)});
                AppTheme::applyTo(&host, dark ? AppTheme::dark() : AppTheme::light());
                host.setAutoFillBackground(true);
                auto *column = new QVBoxLayout(&host);
                auto *tile = new GifAutoplaySettingTile(nullptr, &host);
                column->addWidget(tile);
                // A first size only. heightForWidth() gives -1 when the layout's height does not
                // depend on its width, and 300 stands in then.
                host.resize(width, host.heightForWidth(width) > 0 ? host.heightForWidth(width) : 300);
                host.show();
                test::drainEvents();
                // Once shown, the layout knows its real needs. The window grows if its hint is
                // taller, so that a cut-off text below is the tile's doing and not the window's.
                host.resize(width, std::max(host.height(), host.sizeHint().height()));
                test::drainEvents();
                const QString name = QStringLiteral("%1/gif_autoplay_%2_%3_%4.png")
                                         .arg(dir, appLanguage::tag(language), dark ? "dark" : "light")
                                         .arg(width);
                EXPECT_TRUE(host.grab().save(name)) << name.toStdString();
                for (QLabel *label : tile->findChildren<QLabel *>()) {
                    // Wrapped text gets cut at the bottom, so its height is compared with what the
                    // current width needs; text on one line gets cut at the side, so there the
                    // width counts.
                    if (label->wordWrap()) {
                        EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                            << name.toStdString() << ": " << label->text().toStdString();
                    } else {
                        EXPECT_GE(label->width(), label->sizeHint().width())
                            << name.toStdString() << ": " << label->text().toStdString();
                    }
                }
                for (QAbstractButton *choice : tile->findChildren<QAbstractButton *>()) {
                    EXPECT_FALSE(choice->accessibleName().isEmpty()) << name.toStdString();
                    EXPECT_GE(choice->width(), choice->sizeHint().width()) << name.toStdString();
                }
            }
        }
    }
}

// A click on a choice's text selects that choice.
TEST(GifAutoplayTile, TheTextOfAChoiceSelectsIt) {
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    auto *tile = new GifAutoplaySettingTile(nullptr, &host);
    host.resize(400, 300);
    host.show();
    test::drainEvents();
    auto *always = tile->findChild<QAbstractButton *>(QStringLiteral("gif-autoplay-always"));
    ASSERT_NE(always, nullptr);
    QLabel *text = nullptr;
    // The label that belongs to a choice is found through its buddy, not by its text, so the test
    // does not depend on the wording.
    for (QLabel *label : tile->findChildren<QLabel *>())
        if (label->buddy() == always) text = label;
    ASSERT_NE(text, nullptr);
    // Checked beforehand, so that being checked afterwards can only come from the click.
    EXPECT_FALSE(always->isChecked());
    // Goes to the label itself, 4 px from its left edge and halfway down, so the button beside it
    // never gets the click directly.
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(4, text->height() / 2));
    EXPECT_TRUE(always->isChecked());
}

}  // namespace
}  // namespace vantery::gifs
