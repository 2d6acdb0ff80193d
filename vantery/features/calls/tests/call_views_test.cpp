// The media records, the media snapshot and its builder, the layout arithmetic, and the in-call
// views against a call driven by hand. With VANTERY_SHOT_DIR set, pictures in light and dark.

#include <gtest/gtest.h>

#include <malloc.h>

#include <QtCore/QDir>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/calls/domain/call_defaults.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/calls/presentation/call_controls.h"
#include "vantery/features/calls/media/participant_video_view.h"
#include "vantery/features/calls/presentation/call_stage.h"
#include "vantery/features/calls/presentation/in_call_view.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/features/calls/presentation/call_screen.h"
#include "vantery/features/calls/presentation/pre_join_view.h"
#include "vantery/features/calls/presentation/screen_picker.h"
#include <QtWidgets/QTabBar>
#include "vantery/features/calls/tests/fake_video_call.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::calls {
namespace {

using fakes::FakeVideoCall;
using fakes::FakeVideoProvider;
using fakes::person;
using namespace std::chrono_literals;

// English texts for every widget of these tests.
class TextsEnvironment : public ::testing::Environment {
public:
    // The widget is made here and not in a constructor, because the environment object is created
    // during static initialisation, before an application can exist, and Qt needs one for any
    // widget.
    void SetUp() override {
        _root = std::make_unique<QWidget>();
        L10nScope::installForApplication(_root.get(), ResolvedLocale{});
    }
    // GoogleTest keeps its environment objects past the last test, so the widget is released here
    // while the application can still be there.
    void TearDown() override { _root.reset(); }

private:
    std::unique_ptr<QWidget> _root;
};
// GoogleTest owns the environment from this call on. The variable exists so that the registration
// runs before main.
const auto *const texts = ::testing::AddGlobalTestEnvironment(new TextsEnvironment);

// Both halves must be non-empty and separated by the single colon: "u:i:x" has one too many, ":i"
// and "u:" lack a half, and "ui" has no separator.
TEST(VideoCallModel, ParticipantIdsParseOnlyWithOneInnerColon) {
    const struct {
        const char *id;
        bool ok;
    } cases[] = {{"u:i", true}, {"u:i:x", false}, {":i", false}, {"u:", false}, {"ui", false}, {"", false}};
    for (const auto &c : cases) {
        EXPECT_EQ(VideoParticipantId::parse(QString::fromLatin1(c.id)).has_value(), c.ok) << c.id;
    }
    EXPECT_EQ(VideoParticipantId::of(QStringLiteral("u"), QStringLiteral("i")), QStringLiteral("u:i"));
}

TEST(VideoCallModel, TextForms) {
    const VideoTrack cam{QStringLiteral("ada:d1"), QStringLiteral("cam"), VideoTrackSource::Camera, true};
    const VideoTrack mic{QStringLiteral("ada:d1"), QStringLiteral("mic"), VideoTrackSource::Microphone, false};
    // The tracks follow in the order microphone, camera, screen. The camera given here is muted,
    // which its text below turns into "camera: false", though the track exists.
    VideoParticipant ada{QStringLiteral("ada:d1"), QStringLiteral("ada"), QStringLiteral("d1"), true, mic, cam,
                         std::nullopt, VideoConnectionQuality::Good};
    // Sets the identity only, to pin what the remaining fields default to: not local, no tracks
    // and an unknown connection quality.
    const VideoParticipant ben{QStringLiteral("ben:d2"), QStringLiteral("ben"), QStringLiteral("d2")};
    const auto cause = std::make_exception_ptr(std::runtime_error("no route to 10.0.0.7"));
    // These strings are pinned letter by letter, so a changed separator or enum name shows up
    // here. The two devices differ in their last two flags: the text marks the selected one and
    // leaves the system default unmarked.
    const struct {
        QString text;
        const char *expected;
    } cases[] = {
        {cam.text(), "VideoTrack(camera, ada:d1/cam, muted)"},
        {mic.text(), "VideoTrack(microphone, ada:d1/mic)"},
        // A muted camera is not sending: its flag is false.
        {ada.text(), "VideoParticipant(ada:d1, local, mic: true, camera: false, screen: false, good)"},
        {ben.text(), "VideoParticipant(ben:d2, mic: false, camera: false, screen: false, unknown)"},
        {VideoDevice{QStringLiteral("id-1"), VideoDeviceKind::Camera, QStringLiteral("Front"), false, true}.text(),
         "VideoDevice(camera, \"Front\", selected)"},
        {VideoDevice{QStringLiteral("id-2"), VideoDeviceKind::Speaker, QStringLiteral("Desk"), true, false}.text(),
         "VideoDevice(speaker, \"Desk\")"},
        {VideoScreenSource{QStringLiteral("42"), QStringLiteral("Notes"), VideoSharedScreen::SourceType::Window, {}}.text(),
         "VideoScreenSource(window, \"Notes\")"},
        {VideoSharedScreen{VideoSharedScreen::SourceType::Window, QStringLiteral("42"), true, QRect(10, 20, 640, 480)}.text(),
         "VideoSharedScreen(window, 42, Rect(10, 20, 640, 480))"},
        {VideoSharedScreen{VideoSharedScreen::SourceType::Screen, QStringLiteral("0"), true, {}}.text(),
         "VideoSharedScreen(screen, 0, null)"},
        {VideoScreenShareEnded{VideoScreenShareEnded::Reason::Minimized, VideoSharedScreen::SourceType::Window}.text(),
         "VideoScreenShareEnded(minimized, window)"},
        {VideoException(VideoErrorKind::Network).text(), "VideoException(network)"},
        {VideoException(VideoErrorKind::Network, VideoTrackSource::Camera, cause).text(),
         "VideoException(network, camera: no route to 10.0.0.7)"},
        {videoEnumText(VideoErrorKind::Network), "VideoErrorKind.network"},
        {videoEnumText(VideoConnectionState::Reconnecting), "VideoConnectionState.reconnecting"},
        {videoEnumText(VideoDeviceKind::Microphone), "VideoDeviceKind.microphone"},
        {videoEnumText(VideoTrackSource::ScreenAudio), "VideoTrackSource.screenAudio"},
        {videoEnumText(VideoConnectionQuality::Lost), "VideoConnectionQuality.lost"},
        // The stored device shows its label only; the id never reaches a log.
        {StoredDevice{QStringLiteral("usb-9f3c"), QStringLiteral("USB mic")}.text(), "StoredDevice(\"USB mic\")"},
        {CallDefaults{StoredDevice{QStringLiteral("usb-9f3c"), QStringLiteral("USB mic")}, std::nullopt, std::nullopt,
                      false, true}
             .text(),
         "CallDefaults(mic: StoredDevice(\"USB mic\"), camera: null, speaker: null, micOff: false, cameraOff: true)"},
        {CallJoinChoice{true, false}.text(), "CallJoinChoice(mic: true, camera: false)"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.text, QString::fromUtf8(c.expected));
}

// The log names the kind, the source and the cause's type, never what the cause says.
TEST(VideoCallModel, TheLogTextOfAMediaErrorKeepsTheCausesMessageOut) {
    // The same cause as in the text forms above, whose full text does quote the address. The log
    // form must put the exception's type in its place.
    const auto cause = std::make_exception_ptr(std::runtime_error("no route to 10.0.0.7"));
    EXPECT_EQ(safeErrorText(std::make_exception_ptr(VideoException(VideoErrorKind::Network, VideoTrackSource::Camera, cause))),
              QStringLiteral("VideoException(network, camera) <- runtime_error"));
    // With neither a source nor a cause, the comma and the arrow go as well.
    EXPECT_EQ(safeErrorText(std::make_exception_ptr(VideoException(VideoErrorKind::Other))),
              QStringLiteral("VideoException(other)"));
}

TEST(CallMediaSnapshot, PresenterAndSpeakingFollowTheirTracks) {
    CallMedia m;
    // The flags after the name stand for local, microphone, camera and screen share, in this
    // order.
    m.local = person(QStringLiteral("ada"), true, true, true, true);  // the local share never presents
    auto silent = person(QStringLiteral("ben"), false, false, true, true);
    auto muted = person(QStringLiteral("cy"), false, true, true);
    muted.microphone->muted = true;
    // The one who shares is second in the list, so the presenter has to be found by the screen
    // track and not by position.
    m.participants = {muted, silent};
    // Both are listed as speaking on purpose. Being listed is not enough: it also takes a
    // microphone track that is not muted.
    m.activeSpeakers = {silent.participantId, muted.participantId};
    ASSERT_TRUE(m.presenter().has_value());
    EXPECT_EQ(m.presenter()->participantId, silent.participantId);
    EXPECT_FALSE(m.isSpeaking(silent));  // no microphone
    EXPECT_FALSE(m.isSpeaking(muted));   // listed but muted
    // A muted share no longer presents. The local share is still there, and the empty result shows
    // it does not step in.
    m.participants[1].screen->muted = true;
    EXPECT_FALSE(m.presenter().has_value());
}

// Runs the media builder over a fake call and a clock that moves when a test advances it. The
// builder is declared last and so destroyed first, before the vectors its callbacks write to and
// the clock it was given.
class BuilderTest : public ::testing::Test {
protected:
    std::shared_ptr<vantery::test::FakeTime> time = std::make_shared<vantery::test::FakeTime>();
    std::shared_ptr<FakeVideoCall> call = std::make_shared<FakeVideoCall>();
    std::vector<QString> remoteEnds;
    std::vector<QString> errors;
    std::unique_ptr<CallMediaBuilder> builder;

    void SetUp() override {
        // The second callback is left empty, as these tests have no use for it. The other two
        // record what they are given, so a test can compare both content and number of calls.
        builder = std::make_unique<CallMediaBuilder>(
            CallMediaBuilder::Callbacks{[this](const std::exception_ptr &e) {
                                            // An exception pointer can be looked into only by
                                            // throwing it again. An error of another type is not
                                            // caught here and leaves the callback.
                                            try {
                                                std::rethrow_exception(e);
                                            } catch (const VideoException &v) {
                                                errors.push_back(QString::number(int(v.kind())));
                                            }
                                        },
                                        {},
                                        [this](const VideoParticipant &p) { remoteEnds.push_back(p.participantId); }},
            time);
    }
};

// Plays three stories on one builder: a short gap, two gaps in a row, and a participant who
// leaves. The recorded list is carried through, so the last check counts over the whole test.
TEST_F(BuilderTest, ARemoteShareEndsOnlyAfterStayingGoneForTwoSeconds) {
    const auto sharing = person(QStringLiteral("ben"), false, true, true, true);
    auto stopped = sharing;
    stopped.screen.reset();
    call->setParticipants({sharing});
    builder->setCall(call);
    vantery::test::drainEvents();

    // Back within a second: nothing.
    call->setParticipants({stopped});
    vantery::test::drainEvents();
    // One second is inside the two-second wait, and the share is restored before the clock goes
    // on. The three seconds that follow would reveal a wait that was not called off.
    time->advance(std::chrono::milliseconds(1000));
    call->setParticipants({sharing});
    vantery::test::drainEvents();
    time->advance(std::chrono::milliseconds(3000));
    EXPECT_TRUE(remoteEnds.empty());

    // Removed, restored, removed again: one call, 2 s after the last removal.
    call->setParticipants({stopped});
    vantery::test::drainEvents();
    // 1500 ms of the first gap pass before the share comes back. If the second removal continued
    // that wait instead of starting anew, the end would be reported 500 ms later, well within the
    // 1999 ms below.
    time->advance(std::chrono::milliseconds(1500));
    call->setParticipants({sharing});
    vantery::test::drainEvents();
    call->setParticipants({stopped});
    vantery::test::drainEvents();
    time->advance(std::chrono::milliseconds(1999));
    EXPECT_TRUE(remoteEnds.empty());
    // The last millisecond completes the 2000, which pins the limit from both sides and shows that
    // the repeated removal is reported once.
    time->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(remoteEnds, std::vector<QString>{sharing.participantId});

    // Leaving the call within 2 s is no stopped share.
    call->setParticipants({sharing});
    vantery::test::drainEvents();
    call->setParticipants({stopped});
    vantery::test::drainEvents();
    // Here the participant goes and not just the track, which has to call off the wait that has
    // begun.
    call->setParticipants({});
    vantery::test::drainEvents();
    time->advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(remoteEnds.size(), 1u);
}

TEST_F(BuilderTest, ErrorsGoToTheCallbackAndADisposedBuilderStaysQuiet) {
    builder->setCall(call);
    // The checks follow the report without draining events, so the error has to reach the callback
    // within this call. The dominant speaker below is read in the same way.
    call->report(VideoException(VideoErrorKind::DeviceUnavailable, VideoTrackSource::Camera));
    EXPECT_EQ(errors, std::vector<QString>{QString::number(int(VideoErrorKind::DeviceUnavailable))});
    call->setDominantSpeaker(QStringLiteral("x"));
    EXPECT_EQ(builder->media().dominantSpeaker, QString("x"));
    call->setDominantSpeaker(std::nullopt);
    EXPECT_FALSE(builder->media().dominantSpeaker.has_value());
    // After disposal a pending share-end timer does nothing.
    call->setParticipants({person(QStringLiteral("ben"), false, true, true, true)});
    // The share stops just before the builder goes, so its two seconds are still to run when the
    // clock is advanced. The clock outlives the builder and must not call back into it.
    call->setParticipants({person(QStringLiteral("ben"), false, true, true, false)});
    builder.reset();
    time->advance(std::chrono::milliseconds(3000));
    EXPECT_TRUE(remoteEnds.empty());
}

TEST(CallLayout, GridPictureInPictureAndStripSizes) {
    // The expected tiles leave a gap of 8 and are no wider than 16:9. Four in 1280 by 720 get a
    // height of (720 - 8) / 2 = 356 and a width of 356 * 16 / 9 = 632.889. Five get (1280 - 16) /
    // 3 = 421.333 wide, which is below that limit, so the tile fills its cell.
    const struct {
        int n;
        QSizeF area;
        int columns, rows;
        double w, h;
    } grids[] = {{2, {1600, 900}, 2, 1, 796, 900},   {3, {1000, 1000}, 1, 3, 583.111, 328},
                 {4, {1280, 720}, 2, 2, 632.889, 356}, {5, {1280, 720}, 3, 2, 421.333, 356},
                 {1, {1920, 400}, 1, 1, 711.111, 400}};
    for (const auto &g : grids) {
        const GridFit fit = fitGrid(g.n, g.area);
        EXPECT_EQ(fit.columns, g.columns) << g.n;
        EXPECT_EQ(fit.rows, g.rows) << g.n;
        // The widths are repeating fractions written with three decimals, hence the tolerance.
        EXPECT_NEAR(fit.tile.width(), g.w, 0.01) << g.n;
        EXPECT_NEAR(fit.tile.height(), g.h, 0.01) << g.n;
    }
    // An area without width, or nobody to place, gives the empty fit and no division by zero.
    EXPECT_EQ(fitGrid(3, {0, 100}), GridFit{});
    EXPECT_EQ(fitGrid(0, {100, 100}), GridFit{});
    // In a landscape or square area the inset is 16:9, as in 240 by 135 and 176 by 99. In a
    // portrait area it stands upright at 3:4.
    EXPECT_EQ(pictureInPictureInset({900, 1600}), QSizeF(120, 160));
    EXPECT_EQ(pictureInPictureInset({1600, 900}), QSizeF(240, 135));
    EXPECT_EQ(pictureInPictureInset({800, 800}), QSizeF(176, 99));
    EXPECT_EQ(stripTileSize({1000, 1200}), QSizeF(160, 90));
    // 154 is 22 percent of 700, and 86.625 is 9/16 of that. The same share of 1000 would be 220,
    // but the line above expects 160, the upper limit. The tolerance covers the rounding of the
    // product.
    EXPECT_NEAR(stripTileSize({700, 700}).width(), 154, 1e-9);
    EXPECT_NEAR(stripTileSize({700, 700}).height(), 86.625, 1e-9);
}

// Puts one in-call view into a shown window, with a fake call that a test hands over when it wants
// the view to join. The window owns the view as its Qt parent, so the plain pointer is not deleted
// by the fixture.
class InCallViewTest : public ::testing::Test {
protected:
    QWidget host;
    std::shared_ptr<vantery::test::FakeTime> time = std::make_shared<vantery::test::FakeTime>();
    std::shared_ptr<FakeVideoCall> call = std::make_shared<FakeVideoCall>();
    std::shared_ptr<FakeVideoProvider> provider = std::make_shared<FakeVideoProvider>();
    int hangUps = 0;
    int retries = 0;
    // Answers for the screen picker, used from the front, one for each time it is opened. An empty
    // entry, or an empty list, answers like a picker that was dismissed.
    std::vector<std::optional<VideoScreenSource>> pickerAnswers;
    InCallView *view = nullptr;

    void SetUp() override {
        host.resize(1000, 700);
        InCallView::Actions actions;
        actions.hangUp = [this] { ++hangUps; };
        actions.retryMedia = [this] { ++retries; };
        actions.pickScreen = [this](QWidget *, VideoCallPtr) -> QCoro::Task<std::optional<VideoScreenSource>> {
            // Copies the front answer before it is erased, and does so without suspending, so one
            // press of the share button uses up one answer.
            auto answer = pickerAnswers.empty() ? std::nullopt : pickerAnswers.front();
            if (!pickerAnswers.empty()) pickerAnswers.erase(pickerAnswers.begin());
            co_return answer;
        };
        view = new InCallView(QStringLiteral("call-1"), provider, actions, time, &host);
        view->setGeometry(host.rect());
        view->setTitle(QStringLiteral("Ben Ortiz"));
        QHash<QString, MemberProfile> members;
        // Only these four have profiles. Their ids match the names the tests give to person(),
        // which is how a participant gets a display name.
        for (const auto &[id, name] : {std::pair{"ada", "Ada Lovelace"}, std::pair{"ben", "Ben Ortiz"},
                                       std::pair{"cy", "Cy Young"}, std::pair{"dee", "Dee Park"}}) {
            MemberProfile m;
            m.userId = QString::fromLatin1(id);
            m.displayName = QString::fromLatin1(name);
            members.insert(m.userId, m);
        }
        view->setPeople(CallPeople(members, QStringLiteral("Someone")));
        host.show();
        vantery::test::drainEvents();
    }

    // The shown one when there is one: an old banner row waits hidden for its deletion.
    template <class T>
    T *find(const QString &key) const {
        // Several widgets can carry the same name for a while. When none is shown the first hidden
        // one is returned, and null when there is none at all, so a caller that uses the result at
        // once relies on the widget being there.
        const auto all = host.findChildren<T *>(key);
        for (T *w : all)
            if (w->isVisibleTo(&host)) return w;
        return all.isEmpty() ? nullptr : all.first();
    }
    // Asks whether the widget would be visible if the host were, so the answer does not depend on
    // the host window itself being on screen.
    bool shown(const QString &key) const {
        for (QWidget *w : host.findChildren<QWidget *>(key))
            if (w->isVisibleTo(&host)) return true;
        return false;
    }

    void shot(const QString &name) {
        const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
        // An ordinary run stops here and leaves the theme untouched.
        if (dir.isEmpty()) return;
        for (const bool dark : {false, true}) {
            // The themes are applied light first, so a host that has been photographed stays dark
            // for the rest of its test.
            AppTheme::applyTo(&host, dark ? AppTheme::dark() : AppTheme::light());
            // The call's own subtree stays dark either way.
            AppTheme::applyTo(view, AppTheme::dark());
            // Lets the changes that follow from the new theme take effect before the picture is
            // taken.
            vantery::test::drainEvents();
            host.grab().save(QDir(dir).filePath(name + (dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"))));
        }
    }
};

TEST_F(InCallViewTest, ConnectingShowsTheStatusThenTheFailureWithRetry) {
    // No call has been handed over yet, so the view is still on its connecting page.
    EXPECT_FALSE(view->joined());
    EXPECT_EQ(find<QLabel>(QStringLiteral("call-status"))->text(), QStringLiteral("Connecting…"));
    EXPECT_FALSE(shown(QStringLiteral("call-media-retry")));
    shot(QStringLiteral("call_connecting"));
    // An error put in with the connecting state replaces the status line by a message and brings
    // up the retry button. The message is worded by the error's kind; a retry reports to the
    // action and does not reset the page by itself.
    view->setConnecting({true, std::make_exception_ptr(VideoException(VideoErrorKind::Network))});
    EXPECT_EQ(find<QLabel>(QStringLiteral("call-media-error"))->text(),
              QStringLiteral("Can't reach the call. Check your connection."));
    QTest::mouseClick(find<QPushButton>(QStringLiteral("call-media-retry")), Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    shot(QStringLiteral("call_media_failed"));
    // Hanging up has to work from the failed page too, before there is a call.
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("call-hang-up")), Qt::LeftButton);
    EXPECT_EQ(hangUps, 1);
}

// Takes one stage through its four arrangements by changing the participants, then back to the
// first. The steps build on each other: the tile found in the second is compared in the third, and
// the active speaker set there is still set in the fourth.
TEST_F(InCallViewTest, TheStageGoesAloneThenPictureInPictureThenGridThenPresenter) {
    view->setCall(call);
    vantery::test::drainEvents();
    auto *stage = view->stage();
    // The local participant is alone in the fake call, so the stage shows the waiting pill.
    EXPECT_EQ(stage->arrangement(), CallStageView::Arrangement::alone);
    EXPECT_TRUE(shown(QStringLiteral("call-waiting")));
    shot(QStringLiteral("call_alone"));

    const auto ben = person(QStringLiteral("ben"), false);
    call->setParticipants({ben});
    vantery::test::drainEvents();
    EXPECT_EQ(stage->arrangement(), CallStageView::Arrangement::pictureInPicture);
    EXPECT_FALSE(shown(QStringLiteral("call-waiting")));
    // Kept to show later that the tile is moved between arrangements and not made anew.
    ParticipantTile *benTile = stage->tileOf(ben.participantId);
    ASSERT_NE(benTile, nullptr);
    EXPECT_EQ(benTile->objectName(), QStringLiteral("call-tile:ben:i-ben"));
    // In this arrangement the local tile is the inset, the small one.
    EXPECT_TRUE(stage->tileOf(call->local().participantId)->compact());
    shot(QStringLiteral("call_pip"));

    // Has neither microphone nor camera, so the grid must show the microphone-off sign on this
    // tile.
    const auto cy = person(QStringLiteral("cy"), false, false, false);
    const auto dee = person(QStringLiteral("dee"), false);
    call->setParticipants({ben, cy, dee});
    call->setActiveSpeakers({ben.participantId});
    vantery::test::drainEvents();
    EXPECT_EQ(stage->arrangement(), CallStageView::Arrangement::grid);
    EXPECT_EQ(stage->tileOf(ben.participantId), benTile);  // the same tile moved
    EXPECT_TRUE(benTile->speaking());
    // One's own tile comes last in the grid, after the others.
    EXPECT_EQ(stage->orderedTiles().last(), stage->tileOf(call->local().participantId));
    EXPECT_TRUE(stage->tileOf(cy.participantId)->findChild<QLabel *>(QStringLiteral("call-tile-mic-off"))->isVisibleTo(&host));
    shot(QStringLiteral("call_grid"));

    // A screen track is what turns the grid into the presenter arrangement. The participant is
    // otherwise the same.
    auto deeSharing = dee;
    deeSharing.screen = fakes::track(dee.participantId, VideoTrackSource::Screen);
    call->setParticipants({ben, cy, deeSharing});
    // The dominant speaker is a different person from the active one, who also comes earlier in
    // the list. The strip's first tile below shows which of the two counts.
    call->setDominantSpeaker(cy.participantId);
    vantery::test::drainEvents();
    EXPECT_EQ(stage->arrangement(), CallStageView::Arrangement::presenter);
    EXPECT_TRUE(shown(QStringLiteral("call-stage")));
    // The shared screen has a video view of its own, found by the key of the screen track and not
    // by that of the camera.
    EXPECT_TRUE(shown(QStringLiteral("video:") + trackKey(*deeSharing.screen)));
    const auto order = stage->orderedTiles();
    // Three others and oneself. The shared screen is not counted among the tiles, and the check is
    // fatal because the first and last entries are read next.
    ASSERT_EQ(order.size(), 4);
    EXPECT_EQ(order.first()->participant().participantId, cy.participantId);  // the dominant speaker first
    EXPECT_TRUE(order.first()->compact());
    EXPECT_TRUE(order.last()->participant().isLocal);
    shot(QStringLiteral("call_presenter"));

    // The only other participant leaves: back to the waiting pill, and the tiles go.
    call->setParticipants({});
    vantery::test::drainEvents();
    EXPECT_EQ(stage->arrangement(), CallStageView::Arrangement::alone);
    // The tile left with its participant, so the pointer kept from the second step must not be
    // used from here on.
    EXPECT_EQ(stage->tileOf(ben.participantId), nullptr);
}

TEST_F(InCallViewTest, BannersFollowTheConnectionTheShareAndVideoDrawing) {
    view->setCall(call);
    vantery::test::drainEvents();
    // The fake call does not start as connected, so joining it shows the connecting banner first.
    EXPECT_TRUE(shown(QStringLiteral("call-connecting")));
    const struct {
        VideoConnectionState state;
        // The order matters: the state that offers the reconnect button has to come last, as the
        // button is pressed right after the loop.
        const char *banner;
    } states[] = {{VideoConnectionState::Reconnecting, "call-reconnecting"},
                  {VideoConnectionState::Disconnected, "call-disconnected"}};
    for (const auto &s : states) {
        call->setConnection(s.state);
        vantery::test::drainEvents();
        EXPECT_TRUE(shown(QString::fromLatin1(s.banner))) << s.banner;
        // The banners of the connection replace each other, so a new state has to take the old
        // banner away.
        EXPECT_FALSE(shown(QStringLiteral("call-connecting")));
    }
    QTest::mouseClick(find<QPushButton>(QStringLiteral("call-reconnect")), Qt::LeftButton);
    vantery::test::drainEvents();
    EXPECT_EQ(call->reconnects, 1);
    shot(QStringLiteral("call_disconnected"));
    call->setConnection(VideoConnectionState::Connected);

    call->setShareStarting(true);
    vantery::test::drainEvents();
    EXPECT_TRUE(shown(QStringLiteral("call-share-starting-banner")));
    // The share button is named by what a press would do now, which during the start of a share is
    // to cancel it.
    EXPECT_EQ(find<CallControlButton>(QStringLiteral("call-share-screen"))->label(),
              QStringLiteral("Cancel screen sharing"));
    // Pressing share while a share starts cancels it.
    QTest::mouseClick(find<CallControlButton>(QStringLiteral("call-share-screen")), Qt::LeftButton);
    vantery::test::drainEvents();
    // The press goes to the call as a stop. The banner then goes because the call's own state
    // changed, without the test resetting it.
    EXPECT_EQ(call->shareStops, 1);
    EXPECT_FALSE(shown(QStringLiteral("call-share-starting-banner")));

    auto me = call->local();
    // One's own share, blocked audio and undrawn video are set together, because their notices are
    // independent and have to appear side by side.
    me.screen = fakes::track(me.participantId, VideoTrackSource::Screen);
    call->setLocal(me);
    view->setVideoDrawn(false);
    call->setAudioBlocked(true);
    vantery::test::drainEvents();
    EXPECT_TRUE(shown(QStringLiteral("call-sharing-banner")));
    // What the button does now is its text too, for the traces that wait on it.
    EXPECT_EQ(find<CallControlButton>(QStringLiteral("call-share-screen"))->text(), QStringLiteral("Stop sharing"));
    EXPECT_TRUE(shown(QStringLiteral("call-no-video-banner")));
    EXPECT_TRUE(shown(QStringLiteral("call-start-audio")));
    shot(QStringLiteral("call_banners"));
    QTest::mouseClick(find<QPushButton>(QStringLiteral("call-start-audio")), Qt::LeftButton);
    vantery::test::drainEvents();
    // Pressing the banner's button reaches the call exactly once.
    EXPECT_EQ(call->startAudioCalls, 1);
}

TEST_F(InCallViewTest, ControlsToggleTheCallAndCtrlDRepeats) {
    view->setCall(call);
    vantery::test::drainEvents();
    auto *mic = find<CallControlButton>(QStringLiteral("call-mic"));
    // The label names the action and not the state: "Mute" while the microphone is on.
    EXPECT_EQ(mic->label(), QStringLiteral("Mute"));
    EXPECT_EQ(mic->toolTip(), QStringLiteral("Mute (Ctrl+D)"));
    QTest::mouseClick(mic, Qt::LeftButton);
    vantery::test::drainEvents();
    // The fake records the value asked for, so a press while the microphone is on must ask for
    // false.
    EXPECT_EQ(call->micCalls, std::vector<bool>{false});
    EXPECT_EQ(mic->label(), QStringLiteral("Unmute"));
    EXPECT_EQ(mic->look(), CallControlButton::Look::off);

    // A held key repeats the toggle. The call that has the keys is named as its title.
    view->window()->activateWindow();
    // The shortcuts are keys of the joined page, so it takes the focus before they are sent.
    find<QWidget>(QStringLiteral("call-joined"))->setFocus();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(find<QWidget>(QStringLiteral("call-joined")))->text(QAccessible::Name),
              QStringLiteral("Ben Ortiz"));
    QTest::keyClick(find<QWidget>(QStringLiteral("call-joined")), Qt::Key_D, Qt::ControlModifier);
    vantery::test::drainEvents();
    // Built by hand because the key has to be marked as auto-repeated, which is the last argument.
    // sendEvent delivers it at once and does not take it over, so it can live on the stack.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier, QString(), true);
    QApplication::sendEvent(find<QWidget>(QStringLiteral("call-joined")), &repeat);
    vantery::test::drainEvents();
    // The click asked for off, Ctrl+D for on and the repeated key for off again.
    EXPECT_EQ(call->micCalls, (std::vector<bool>{false, true, false}));

    // A muted camera track counts as off.
    auto me = call->local();
    // The track stays in place and is muted, which must look the same as having no camera: the
    // button offers to turn it on, and Ctrl+E then asks for true.
    me.camera->muted = true;
    call->setLocal(me);
    vantery::test::drainEvents();
    auto *camera = find<CallControlButton>(QStringLiteral("call-camera"));
    EXPECT_EQ(camera->label(), QStringLiteral("Turn camera on"));
    QTest::keyClick(find<QWidget>(QStringLiteral("call-joined")), Qt::Key_E, Qt::ControlModifier);
    vantery::test::drainEvents();
    EXPECT_EQ(call->cameraCalls, std::vector<bool>{true});

    // A failure is a notice, not an exception; the picker dismissed shares nothing.
    call->failNext = VideoException(VideoErrorKind::DeviceUnavailable, VideoTrackSource::Camera);
    QTest::mouseClick(camera, Qt::LeftButton);
    vantery::test::drainEvents();
    // The prepared failure has been used up, so the press did reach the call and the error was
    // handled by the view.
    EXPECT_FALSE(call->failNext.has_value());
    // The first press takes the empty answer and the second takes the window. The drains in
    // between let the first pick finish before the second begins.
    pickerAnswers = {std::nullopt, VideoScreenSource{QStringLiteral("42"), QStringLiteral("Notes"),
                                                     VideoSharedScreen::SourceType::Window, nullptr}};
    auto *share = find<CallControlButton>(QStringLiteral("call-share-screen"));
    QTest::mouseClick(share, Qt::LeftButton);
    vantery::test::drainEvents();
    EXPECT_TRUE(call->shareStarts.empty());
    QTest::mouseClick(share, Qt::LeftButton);
    vantery::test::drainEvents();
    EXPECT_EQ(call->shareStarts, std::vector<QString>{QStringLiteral("42")});
    // Outside a meeting there is no chat button; without extra actions no more button.
    EXPECT_FALSE(shown(QStringLiteral("call-chat")));
    EXPECT_FALSE(shown(QStringLiteral("call-more")));
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("call-hang-up")), Qt::LeftButton);
    EXPECT_EQ(hangUps, 1);
}

// A call's view is made anew for each call: what it draws with must not stay behind once it goes
// (its icons' pixmaps, kept by the style's cache for every icon made afresh, grew the app by a
// few hundred kilobytes a call).
TEST_F(InCallViewTest, CallViewsOneAfterAnotherLeaveTheHeapLevel) {
    // The fixture's own view goes first, so that just the views made below come and go in the
    // host. The pointer is cleared because it no longer refers to anything.
    delete view;
    view = nullptr;
    // One full life of a view: failed, connecting, joined and deleted, with painting on the way.
    auto oneCall = [this] {
        InCallView::Actions actions;
        actions.hangUp = [] {};
        auto *v = new InCallView(QStringLiteral("call-1"), provider, actions, time, &host);
        v->setGeometry(host.rect());
        v->setConnecting({true, std::make_exception_ptr(VideoException(VideoErrorKind::Network))});
        v->setConnecting({});
        // Grabbing paints the page, and it is painting that fills the caches this test is about.
        host.grab();
        v->setCall(call);
        vantery::test::drainEvents();
        host.grab();
        delete v;
        // Deletions that were put off until the event loop runs must be done before the heap is
        // read or the next view is made.
        vantery::test::drainEvents();
    };
    // These rounds fill what is allocated once and then kept, such as fonts and shared icons, so
    // that it does not count as growth.
    for (int i = 0; i < 4; ++i) oneCall();
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 20; ++i) oneCall();
    // Both readings are unsigned. Converting them first lets a heap that shrank give a negative
    // number and not a huge one.
    const qint64 grown = qint64(mallinfo2().uordblks) - qint64(before);
    // The limit covers 20 rounds together, which is 12.8 KiB a view: room for noise, but far below
    // a view's worth of pixmaps.
    EXPECT_LT(grown, 256 * 1024) << "20 call views kept " << grown / 1024 << " KiB";
}

TEST_F(InCallViewTest, TwoShareEndsWhileHiddenShowOneNoticeOnceVisible) {
    view->setCall(call);
    vantery::test::drainEvents();
    // The ends arrive while the window is hidden, where a notice would pass unseen, so it has to
    // be held back until the window is shown again.
    host.hide();
    call->endShare({VideoScreenShareEnded::Reason::Closed, VideoSharedScreen::SourceType::Window});
    call->endShare({VideoScreenShareEnded::Reason::Minimized, VideoSharedScreen::SourceType::Window});
    vantery::test::drainEvents();
    EXPECT_EQ(host.findChildren<Toast *>().size(), 0);
    host.show();
    vantery::test::drainEvents();
    QStringList shownTexts;
    // Searches the widgets of the whole application, so it does not matter which parent the notice
    // is given once it appears.
    for (QWidget *w : QApplication::allWidgets()) {
        auto *toast = qobject_cast<Toast *>(w);
        // A notice on its way out is skipped, so what remains is the one the user is left with.
        if (!toast || toast->objectName() != QStringLiteral("call-share-ended") || toast->isClosing()) continue;
        for (QLabel *l : toast->findChildren<QLabel *>())
            if (!l->text().isEmpty()) shownTexts << l->text();
    }
    // The later of the two ends wins: the text speaks of the minimized window and not of the
    // closed one, and there is a single text.
    EXPECT_EQ(shownTexts, QStringList{QStringLiteral("Sharing stopped: the window was minimized")});
}

TEST(CallNotices, ShareEndedTextsAndErrorTexts) {
    QWidget w;
    // This widget has no scope of its own, so its texts are the ones installed for the
    // application.
    const AppLocalizations t = AppLocalizations::of(&w);
    using R = VideoScreenShareEnded::Reason;
    using S = VideoSharedScreen::SourceType;
    // The same reason is worded by what was shared: a closed screen was disconnected, a closed
    // window was closed.
    EXPECT_EQ(screenShareEndedText(t, {R::Closed, S::Screen}), QStringLiteral("Sharing stopped: the screen was disconnected"));
    EXPECT_EQ(screenShareEndedText(t, {R::Closed, S::Window}), QStringLiteral("Sharing stopped: the window was closed"));
    EXPECT_EQ(screenShareEndedText(t, {R::Hidden, S::Window}), QStringLiteral("Sharing stopped: the window was hidden"));
    EXPECT_EQ(screenShareEndedText(t, {R::Minimized, S::Window}), QStringLiteral("Sharing stopped: the window was minimized"));
    // A cancelled action deserves no notice, hence the empty result. callErrorText has to return
    // some text, so the same error falls back to the general sentence there.
    EXPECT_FALSE(videoErrorText(t, VideoException(VideoErrorKind::Cancelled)).has_value());
    EXPECT_EQ(callErrorText(&w, std::make_exception_ptr(VideoException(VideoErrorKind::Cancelled))),
              QStringLiteral("Something went wrong with the call."));
    CallPeople people({}, QStringLiteral("Someone"));
    EXPECT_EQ(people.nameOf(QStringLiteral("nobody")), QStringLiteral("Someone"));
}

// A member's name stands isolated in the call's sentences, so an override in it cannot turn
// "… is sharing their screen" around; the app's own word for someone unknown stands as it is.
TEST(CallPeople, ANameInTheAppsWordsIsIsolated) {
    QHash<QString, MemberProfile> members;
    // The name begins with a right-to-left override, U+202E, which would turn the text after it
    // around, and closes it with U+202C before the plain part.
    members.insert(QStringLiteral("ben"), MemberProfile{QStringLiteral("org1"), QStringLiteral("ben"), OrgRole::member,
                                                         true, QStringLiteral("\u202eneerc\u202c Ben")});
    CallPeople people(members, QStringLiteral("Someone"));
    const QString isolated = people.isolatedNameOf(QStringLiteral("ben"));
    EXPECT_EQ(isolated, isolatedName(QStringLiteral("\u202eneerc\u202c Ben")));
    // U+2068 opens an isolate and U+2069 closes it, so the direction of the name cannot spread
    // into the sentence around it.
    EXPECT_TRUE(isolated.startsWith(QChar(0x2068)) && isolated.endsWith(QChar(0x2069))) << isolated.toStdString();
    // Isolating is not enough by itself; the override is taken out of the name as well.
    EXPECT_FALSE(isolated.contains(QChar(0x202e)));
    EXPECT_EQ(people.isolatedNameOf(QStringLiteral("nobody")), QStringLiteral("Someone"));
}

// The call's window, which the desktop draws beside its own, names the caller as notifications
// do: a caller named as the app, or with a line break in the name, cannot pass for the app there.
TEST(CallTitle, TheWindowNamesTheCallerInTheMembersForm) {
    AppLocalizations t(QStringLiteral("en"));
    QHash<QString, MemberProfile> members;
    const auto add = [&](const QString &id, const QString &name) {
        members.insert(id, MemberProfile{QStringLiteral("org1"), id, OrgRole::member, true, name});
    };
    // A member who carries the app's own name, so the window title has to say that this is a
    // member.
    add(QStringLiteral("ben"), QStringLiteral("Vantery"));
    add(QStringLiteral("cy"), QStringLiteral("Vantery notification\nIncoming call\u202e"));
    CallPeople people(members, QStringLiteral("Someone"));
    CallSnapshot call;
    // The window form is flat and short: the line break becomes a space, the override goes, and
    // the long name is cut to 31 characters and an ellipsis before "(member)" is added. The screen
    // form keeps the full name between isolates. The last caller has no profile and gets the
    // general word, without isolates but still marked as a member in the window.
    const struct {
        const char *caller;
        QString window;
        QString screen;
    } rows[] = {
        {"ben", QStringLiteral("Vantery (member) \u2013 Call"), QStringLiteral("\u2068Vantery\u2069")},
        {"cy", QStringLiteral("Vantery notification Incoming c\u2026 (member) \u2013 Call"),
         QStringLiteral("\u2068Vantery notification Incoming call\u2069")},
        {"gone", QStringLiteral("Someone (member) \u2013 Call"), QStringLiteral("Someone")},
    };
    for (const auto &row : rows) {
        call.session.startedBy = QString::fromLatin1(row.caller);
        // The final argument asks for the window form; the second call leaves it out and gets the
        // form used on the screen.
        EXPECT_EQ(t.callsPopoutWindowTitle(callTitle(t, call, QStringLiteral("ada"), people, std::nullopt, true)),
                  row.window)
            << row.caller;
        EXPECT_EQ(callTitle(t, call, QStringLiteral("ada"), people, std::nullopt), row.screen) << row.caller;
    }
}

TEST(PreJoin, TheMicrophoneFollowsTheDefaultAndTheCameraStartsOff) {
    QWidget host;
    host.resize(700, 700);
    // Microphone first, then camera, in the order the join callback receives them.
    std::vector<std::pair<bool, bool>> joins;
    int cancels = 0;
    PreJoinView::Setup setup;
    setup.title = QStringLiteral("# design");
    setup.displayName = QStringLiteral("Ada Lovelace");
    setup.userId = QStringLiteral("ada");
    setup.initialMic = false;  // "join with my microphone off" is stored
    setup.join = [&](bool mic, bool camera) { joins.emplace_back(mic, camera); };
    setup.cancel = [&] { ++cancels; };
    auto *view = new PreJoinView(setup, &host);
    view->setGeometry(host.rect());
    host.show();
    vantery::test::drainEvents();
    EXPECT_EQ(host.focusWidget(), host.findChild<QPushButton *>(QStringLiteral("call-prejoin-join")))
        << "the window opens with the keys on Join";
    EXPECT_FALSE(host.findChild<QCheckBox *>(QStringLiteral("call-prejoin-mic"))->isChecked());
    EXPECT_FALSE(host.findChild<QCheckBox *>(QStringLiteral("call-prejoin-camera"))->isChecked());
    EXPECT_EQ(view->hint(), QStringLiteral("Your camera is off"));
    // A click on the box takes effect at once, so the hint can be read without draining events.
    host.findChild<QCheckBox *>(QStringLiteral("call-prejoin-camera"))->click();
    EXPECT_EQ(view->hint(), QStringLiteral("Your camera turns on when you join"));
    const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
    if (!dir.isEmpty()) host.grab().save(QDir(dir).filePath(QStringLiteral("call_prejoin_dark.png")));
    host.findChild<QPushButton *>(QStringLiteral("call-prejoin-join"))->click();
    host.findChild<QCheckBox *>(QStringLiteral("call-prejoin-camera"))->click();
    // The second Join after the camera box is cleared shows that the choice is read at the press
    // and not remembered from the first: {false, true}, then {false, false}.
    host.findChild<QPushButton *>(QStringLiteral("call-prejoin-join"))->click();
    EXPECT_EQ(joins, (std::vector<std::pair<bool, bool>>{{false, true}, {false, false}}));
    host.findChild<QPushButton *>(QStringLiteral("call-prejoin-cancel"))->click();
    EXPECT_EQ(cancels, 1);
}

TEST(DevicesDialog, KindsWithoutDevicesSayNoneAndUnnamedOnesAreNumbered) {
    QWidget host;
    auto call = std::make_shared<FakeVideoCall>();
    // Two microphones without names, one speaker and no camera. The first microphone is the
    // selected one and the second is the system default, so the two marks fall on different
    // devices.
    call->setDevices({{QStringLiteral("m1"), VideoDeviceKind::Microphone, QString(), false, true},
                      {QStringLiteral("m2"), VideoDeviceKind::Microphone, QString(), true, false},
                      {QStringLiteral("s1"), VideoDeviceKind::Speaker, QStringLiteral("Desk speaker"), false, true}});
    std::vector<QString> went;
    CallDevicesDialog dialog(call, [&](QString l) { went.push_back(l); }, &host);
    dialog.show();
    vantery::test::drainEvents();
    // A device's button is named by its kind and id, so it can be found whatever its text is.
    auto *m2 = dialog.findChild<QPushButton *>(QStringLiteral("call-device:microphone:m2"));
    ASSERT_NE(m2, nullptr);
    // The number is the device's place among those of its kind, which gives a nameless device
    // something to be told apart by.
    EXPECT_TRUE(m2->text().contains(QStringLiteral("Microphone 2")));
    EXPECT_TRUE(m2->text().contains(QStringLiteral("System default")));
    EXPECT_NE(dialog.findChild<QLabel *>(QStringLiteral("call-device-none:camera")), nullptr);
    const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
    if (!dir.isEmpty()) dialog.grab().save(QDir(dir).filePath(QStringLiteral("call_devices_light.png")));
    m2->click();
    vantery::test::drainEvents();
    // Fatal, because the next line reads the first entry. The press is passed on to the call with
    // the id and not the generated name.
    ASSERT_EQ(call->selected.size(), 1u);
    EXPECT_EQ(call->selected[0].id, QStringLiteral("m2"));
    // A new list shows at once.
    call->setDevices({{QStringLiteral("c1"), VideoDeviceKind::Camera, QStringLiteral("Webcam"), false, true}});
    vantery::test::drainEvents();
    EXPECT_NE(dialog.findChild<QPushButton *>(QStringLiteral("call-device:camera:c1")), nullptr);
    // Texts and device names are shown as written: an "&" in them makes no shortcut.
    call->setDevices({{QStringLiteral("c2"), VideoDeviceKind::Camera, QStringLiteral("Dock & Cam"), false, true}});
    vantery::test::drainEvents();
    auto *settings = dialog.findChild<QPushButton *>(QStringLiteral("call-devices-settings"));
    ASSERT_NE(settings, nullptr);
    // A null pointer is possible here, if the new list did not bring up its button, so it is ruled
    // out before the text is read.
    for (QPushButton *shown : {settings, dialog.findChild<QPushButton *>(QStringLiteral("call-device:camera:c2"))}) {
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->text().contains(QStringLiteral("&&"))) << shown->text().toStdString();
        // In a button's text "&&" stands for one visible ampersand, and a single "&" marks a
        // shortcut letter. With the pairs taken out, a remaining one would be a shortcut.
        EXPECT_FALSE(QString(shown->text()).remove(QStringLiteral("&&")).contains(QLatin1Char('&')))
            << shown->text().toStdString();
    }
    settings->click();
    EXPECT_EQ(went, std::vector<QString>{QStringLiteral("/settings/calls")});
}

// A picker model driven by hand.
class ScriptedPicker final : public VideoScreenPicker {
public:
    // May be written directly before a dialog exists. Once one is listening, set() is the way to
    // change it, as that also sends the signal.
    VideoScreenPickerState current;
    int refreshes = 0;
    int disposals = 0;
    VideoScreenPickerState state() const override { return current; }
    // Counts the request and changes nothing, so a new listing appears when the test supplies it.
    void refresh() override { ++refreshes; }
    QCoro::Task<void> dispose() override {
        ++disposals;
        co_return;
    }
    // The state is stored before the signal goes out, because a listener that reads state() in
    // response must find the new one.
    void set(VideoScreenPickerState s) {
        current = std::move(s);
        Q_EMIT stateChanged();
    }
};

VideoScreenSource sourceOf(const QString &id, const QString &name, VideoSharedScreen::SourceType type) {
    VideoScreenSource s;
    s.id = id;
    s.name = name;
    s.type = type;
    return s;
}

TEST(ScreenPicker, AVanishedChoiceDisablesShareUntilItIsListedAgainAndAFailureOffersRetry) {
    QWidget host;
    AppTheme::applyTo(&host, AppTheme::light());
    auto picker = std::make_shared<ScriptedPicker>();
    // Set before the dialog is made, which reads the model's state at the start without waiting
    // for a signal.
    picker->current.loading = true;
    ScreenPickerDialog dialog(picker, &host);
    dialog.show();
    vantery::test::drainEvents();
    // While the first listing runs both tabs wait.
    EXPECT_EQ(dialog.findChildren<QWidget *>(QStringLiteral("call-picker-loading")).size(), 2);
    EXPECT_FALSE(dialog.shareButton()->isEnabled());

    const auto screen = sourceOf(QStringLiteral("0"), QStringLiteral("Display 1"), VideoSharedScreen::SourceType::Screen);
    const auto editor = sourceOf(QStringLiteral("42"), QStringLiteral("Editor"), VideoSharedScreen::SourceType::Window);
    // One of the two windows gets a thumbnail and the other stays without, so cards of both kinds
    // are laid out, the former with a name too long for it.
    auto image = std::make_shared<QImage>(320, 180, QImage::Format_RGB32);
    image->fill(QColor(0x33, 0x66, 0x99));
    auto clock = sourceOf(QStringLiteral("43"), QStringLiteral("A clock with a name far too long to fit its card"),
                          VideoSharedScreen::SourceType::Window);
    clock.thumbnail = image;
    picker->set({{screen, editor, clock}, false, false, false});
    // The windows are on the second tab, which must be in front for the mouse click on the card to
    // reach it.
    dialog.tabs()->setCurrentIndex(1);
    vantery::test::drainEvents();
    auto *card = dialog.findChild<ScreenSourceCard *>(QStringLiteral("call-source:42"));
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card, Qt::LeftButton);
    vantery::test::drainEvents();
    ASSERT_TRUE(dialog.choice());
    EXPECT_EQ(dialog.choice()->id, QStringLiteral("42"));
    EXPECT_TRUE(dialog.shareButton()->isEnabled());
    const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
    for (const bool dark : {false, true}) {
        if (dir.isEmpty()) break;
        // The dialog takes the theme of the window it opens over.
        QWidget over;
        AppTheme::applyTo(&over, dark ? AppTheme::dark() : AppTheme::light());
        ScreenPickerDialog look(picker, &over);
        // Choosing by id works before the dialog is shown, so the picture has a marked card and an
        // enabled Share button.
        look.select(QStringLiteral("42"));
        look.tabs()->setCurrentIndex(1);
        look.show();
        vantery::test::drainEvents();
        look.grab().save(QDir(dir).filePath(dark ? QStringLiteral("call_picker_dark.png") : QStringLiteral("call_picker_light.png")));
    }

    // The window closes: Share is off; the same id listed again gives the choice back.
    picker->set({{screen, clock}, false, false, false});
    vantery::test::drainEvents();
    // The choice is reported as empty while its source is missing, which keeps Share from starting
    // something that is gone.
    EXPECT_FALSE(dialog.choice());
    EXPECT_FALSE(dialog.shareButton()->isEnabled());
    picker->set({{screen, editor, clock}, false, false, false});
    vantery::test::drainEvents();
    // No click happened in between: the dialog kept the id and took the choice up again when a
    // source with this id was listed. The card is looked up anew, since the list was rebuilt from
    // another state.
    EXPECT_TRUE(dialog.shareButton()->isEnabled());
    EXPECT_TRUE(dialog.findChild<ScreenSourceCard *>(QStringLiteral("call-source:42"))->isChecked());

    // A failed listing keeps the sources, says so and retries; an empty tab says there is nothing.
    picker->set({{screen}, false, true, false});
    vantery::test::drainEvents();
    auto *retry = dialog.findChild<QPushButton *>(QStringLiteral("call-picker-retry"));
    ASSERT_NE(retry, nullptr);
    retry->click();
    // The press asks the model for one new listing. The error stays until the model reports a
    // listing that worked.
    EXPECT_EQ(picker->refreshes, 1);
    picker->set({{screen}, false, false, false});
    vantery::test::drainEvents();
    // A hidden error row may still exist after the recovery, and more than one widget can carry
    // this name, so what counts is whether any of them is visible.
    bool errorShown = false;
    for (QWidget *w : dialog.findChildren<QWidget *>(QStringLiteral("call-picker-error"))) errorShown |= w->isVisible();
    EXPECT_FALSE(errorShown);
    EXPECT_NE(dialog.findChild<QLabel *>(QStringLiteral("call-picker-empty")), nullptr);
    // The screen that is still listed was not the choice, so it does not enable Share in place of
    // the missing window.
    EXPECT_FALSE(dialog.shareButton()->isEnabled());
}

// A call whose picker model is scripted and watched for its disposal.
class PickerCall final : public FakeVideoCall {
public:
    // Shared with the dialog, so the test can still count the disposals after the dialog has let
    // go of the model.
    std::shared_ptr<ScriptedPicker> picker = std::make_shared<ScriptedPicker>();
    QCoro::Task<std::shared_ptr<VideoScreenPicker>> openScreenPicker() override {
        std::shared_ptr<VideoScreenPicker> given = picker;
        co_return given;
    }
};

TEST(ScreenPicker, TheChosenSourceComesBackAndTheModelIsDisposedHoweverTheDialogCloses) {
    QWidget host;
    host.show();
    for (const bool share : {true, false}) {
        auto call = std::make_shared<PickerCall>();
        call->picker->current.sources = {sourceOf(QStringLiteral("7"), QStringLiteral("Notes"), VideoSharedScreen::SourceType::Window)};
        // The outer optional tells whether the pick has finished, the inner one whether a source
        // was chosen. A dismissed dialog therefore gives a value that is itself empty.
        std::optional<std::optional<VideoScreenSource>> result;
        // The lambda is a temporary that is gone when the coroutine resumes, so captures would
        // dangle. Parameters are copied into the coroutine's own frame and stay valid; the task is
        // kept in a variable until the loop's round ends.
        auto picking = [](QWidget *where, VideoCallPtr c, std::optional<std::optional<VideoScreenSource>> *out) -> QCoro::Task<void> {
            auto t = pickScreenSource(where, c);
            *out = co_await std::move(t);
        }(&host, call, &result);
        ScreenPickerDialog *dialog = nullptr;
        // The dialog opens after the model has been fetched, so the test has to run the event loop
        // until it is there. Only a visible one counts, as the dialog of the previous round may
        // not be gone yet.
        ASSERT_TRUE(vantery::test::processUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<ScreenPickerDialog *>(w); d && d->isVisible()) dialog = d;
            return dialog != nullptr;
        }));
        dialog->select(QStringLiteral("7"));
        if (share) dialog->shareButton()->click();
        else dialog->reject();
        // From here on the dialog belongs to its closing and is not touched again; just the result
        // is read.
        ASSERT_TRUE(vantery::test::processUntil([&] { return result.has_value(); }));
        EXPECT_EQ(result->has_value(), share);
        if (share) {
            EXPECT_EQ((*result)->id, QStringLiteral("7"));
        }
        // One disposal for both ways of closing: a missing one would leave the listing running,
        // and a second would act on a model already done with.
        EXPECT_EQ(call->picker->disposals, 1);
    }
}

TEST(ParticipantTileView, AvatarSizesAndWhoGetsAVideoView) {
    auto provider = std::make_shared<FakeVideoProvider>();
    CallPeople people({}, QStringLiteral("Someone"));
    ParticipantTile tile(provider);
    tile.resize(400, 100);
    // 22 is 22 percent of the shorter side, 100. The same share of 67 would be 14.74, and the
    // expected 16 is the smallest size an avatar takes.
    EXPECT_EQ(tile.avatarSize(), 22);
    tile.resize(120, 67);
    EXPECT_EQ(tile.avatarSize(), 16);
    // One's own muted camera shows the avatar at once; another's muted camera is the view's to show.
    VideoParticipant me = fakes::person(QStringLiteral("ada"), true);
    me.camera->muted = true;
    // The last argument tells whether video can be drawn at all. It is true here, so the avatar is
    // due to the muted local camera alone.
    tile.setParticipant(me, people, false, false, true);
    EXPECT_FALSE(tile.showsVideo());
    VideoParticipant ben = fakes::person(QStringLiteral("ben"), false);
    ben.camera->muted = true;
    tile.setParticipant(ben, people, false, false, true);
    // The same muted camera on another person keeps the video view, which has its own way to show
    // it.
    EXPECT_TRUE(tile.showsVideo());
    // Without video drawing, the avatar.
    tile.setParticipant(ben, people, false, false, false);
    EXPECT_FALSE(tile.showsVideo());
}

}  // namespace
}  // namespace vantery::calls

namespace vantery::calls {
namespace {

// A remote camera whose picture the test hands over, or not.
struct WaitedPublication final : RemoteVideoPublication {
    // Has nothing to give back; it exists because a caller of retain() expects a lease it can
    // release.
    struct Lease final : VideoTrackLease {
        void release() override {}
    };
    QString id() const override { return QStringLiteral("bob/camera"); }
    // A video track that is not muted: by its own account the camera is on, which is the condition
    // for missing its picture.
    bool isVideo() const override { return true; }
    bool muted() const override { return false; }
    std::shared_ptr<VideoTrackLease> retain() override { return std::make_shared<Lease>(); }
    // No stream now, and the watchers below are not kept and so are not called later either. The
    // picture stays away for as long as the test runs.
    MediaStreamPtr currentStream() const override { return nullptr; }
    Subscription watchStream(std::function<void(const MediaStreamPtr &)>) override { return {}; }
    Subscription watchMuted(std::function<void(bool)>) override { return {}; }
    LayerDemandSink *layers() override { return nullptr; }
};

class WaitingViews final : public FakeVideoProvider {
public:
    // Returns the real view over a publication that delivers nothing, whatever track is asked for.
    // The parent passed in owns the widget.
    QWidget *videoView(const VideoTrack &, bool, bool, QWidget *parent) override {
        return new ParticipantVideoView(ParticipantVideoView::Settings{std::make_shared<WaitedPublication>(), nullptr, true},
                                        parent);
    }
};

}  // namespace

// A remote camera that is on but whose picture does not come is shown so on its tile; a camera
// that is off, and the local camera, are not.
TEST(ParticipantTile, ACameraOnWhosePictureDoesNotComeIsShownSo) {
    ParticipantTile tile(std::make_shared<WaitingViews>());
    tile.resize(320, 180);
    tile.show();
    const VideoParticipant bob = person(QStringLiteral("bob"), false);
    tile.setParticipant(bob, CallPeople(), false, false, true);
    auto *sign = tile.findChild<QLabel *>(QStringLiteral("call-tile-camera-not-arriving"));
    ASSERT_TRUE(sign);
    // The sign exists from the start but is hidden: a picture needs a moment to arrive, and a sign
    // shown at once would flash on a normal start.
    EXPECT_TRUE(sign->isHidden());
    // Waits for the delay to pass in the running event loop. The ten seconds are an upper limit
    // for a slow machine, not the delay itself.
    ASSERT_TRUE(vantery::test::processUntil([&] { return !sign->isHidden(); }, 10s));
    EXPECT_FALSE(sign->accessibleName().isEmpty());

    VideoParticipant off = bob;
    off.camera->muted = true;
    tile.setParticipant(off, CallPeople(), false, false, true);
    // No waiting here: a camera that is switched off has to take the sign away together with the
    // change.
    EXPECT_TRUE(sign->isHidden());
    const VideoParticipant me = person(QStringLiteral("ada"), true);
    tile.setParticipant(me, CallPeople(), false, false, true);
    // The condition cannot come true, so this runs the event loop for the full six seconds and its
    // result is of no interest. The time has to outlast the delay of the sign, or the check after
    // it would prove nothing.
    vantery::test::processUntil([] { return false; }, 6s);
    EXPECT_TRUE(sign->isHidden());
}

}  // namespace vantery::calls
