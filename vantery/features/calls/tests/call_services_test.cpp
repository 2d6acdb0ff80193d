// The device defaults' stored form and matching, the ringtone shared by ringing calls and the
// share border's choice of window.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/features/calls/application/call_sounds.h"
#include "vantery/features/calls/application/call_defaults_controller.h"
#include "vantery/features/calls/application/share_border.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/calls/tests/call_fakes.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::calls {
namespace {

using namespace std::chrono_literals;
using vantery::test::await;

// Writes through the controller and then reads the raw text under its key, so a change to the
// stored form shows up here. The second half feeds handwritten texts to the reader, which has to
// give defaults for whatever it cannot use.
TEST(CallDefaults, AreStoredExactlyAndReadLeniently) {
    auto prefs = std::make_shared<MemoryPrefsStore>();
    CallDefaultsController c(prefs);
    await(c.setJoinWithCameraOff(true));
    // Only what differs from the defaults is written: the other switches and the unset devices do
    // not appear in the text.
    EXPECT_EQ(prefs->getString(QLatin1String(kCallDefaultsKey)), QStringLiteral("{\"joinWithCameraOff\":true}"));
    await(c.setJoinWithCameraOff(false));
    // With the last setting back at its default nothing is left to store, and the key is gone
    // instead of holding an empty object.
    EXPECT_FALSE(prefs->getString(QLatin1String(kCallDefaultsKey)));
    // The id contains a quotation mark, so it comes back whole only if the text is escaped on
    // writing and unescaped on reading.
    await(c.setDevice(VideoDeviceKind::Microphone, VideoDevice{QStringLiteral("m\"1"), VideoDeviceKind::Microphone,
                                                               QStringLiteral("Mic"), false, false}));
    EXPECT_EQ(CallDefaults::fromJsonText(*prefs->getString(QLatin1String(kCallDefaultsKey))).microphone,
              (StoredDevice{QStringLiteral("m\"1"), QStringLiteral("Mic")}));

    struct Case {
        const char *text;
        std::optional<StoredDevice> microphone;
    };
    // An id that is a number is not converted, so no device is read. A missing label is accepted
    // and read as empty. A list at the top level and text that is not JSON both give plain
    // defaults.
    for (const Case &k : {Case{"{\"microphone\":{\"id\":5}}", std::nullopt},
                          Case{"{\"microphone\":{\"id\":\"a\"}}", StoredDevice{QStringLiteral("a"), QString()}},
                          Case{"[1,2]", std::nullopt}, Case{"not json", std::nullopt}}) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(CallDefaults::fromJsonText(QString::fromLatin1(k.text)).microphone, k.microphone);
    }
    // Only a JSON true switches the setting on; the number 1 does not count as true.
    EXPECT_FALSE(CallDefaults::fromJsonText(QStringLiteral("{\"joinWithMicOff\":1}")).joinWithMicOff);
}

TEST(CallDefaults, MatchByIdThenLabelWithinTheKind) {
    const QList<VideoDevice> devices{{QStringLiteral("a"), VideoDeviceKind::Camera, QStringLiteral("Cam"), false, false},
                                     {QStringLiteral("b"), VideoDeviceKind::Microphone, QStringLiteral("Mic"), false, false}};
    // The id "gone" is not in the list, so the label decides and finds "b".
    EXPECT_EQ(matchStoredDevice({QStringLiteral("gone"), QStringLiteral("Mic")}, VideoDeviceKind::Microphone, devices)->id,
              QStringLiteral("b"));
    // A device with the id "a" exists, but it is a camera. Matching stays within the kind asked
    // for, and the empty label gives no second chance.
    EXPECT_FALSE(matchStoredDevice({QStringLiteral("a"), QString()}, VideoDeviceKind::Microphone, devices));
    EXPECT_EQ(matchStoredDevice({QString(), QStringLiteral("Cam")}, VideoDeviceKind::Camera, devices)->id,
              QStringLiteral("a"));
    // Empty id and empty label mean that nothing was stored. This must not match just any camera.
    EXPECT_FALSE(matchStoredDevice({QString(), QString()}, VideoDeviceKind::Camera, devices));
}

TEST(Ringtone, TwoRingingCallsShareOneSoundAndALateLoadNeverPlays) {
    auto time = std::make_shared<vantery::test::FakeTime>();
    auto log = std::make_shared<test::FakePlayer::Log>();
    auto ringtone = std::make_shared<ClipRingtone>([log] { return std::make_unique<test::FakePlayer>(log); }, time);
    // The starts are kept and not awaited, because the load they begin is answered by hand only
    // further down.
    auto first = ringtone->start(QStringLiteral("a"));
    auto second = ringtone->start(QStringLiteral("b"));
    // The second call joins the load already under way instead of beginning one of its own.
    ASSERT_EQ(log->pending.size(), 1u);
    // Plays the part of the sound finishing its load. Both calls are ringing by now, yet the
    // player starts only once.
    log->pending[0](true);
    vantery::test::drainEvents();
    EXPECT_EQ(log->plays, 1);
    EXPECT_EQ(log->made, 1);
    // A name that is not ringing changes nothing, and stopping "a" leaves "b" ringing, so the
    // sound goes on. Only the stop of the last ringing call reaches the player.
    await(ringtone->stop(QStringLiteral("nobody")));
    await(ringtone->stop(QStringLiteral("a")));
    EXPECT_EQ(log->stops, 0);
    await(ringtone->stop(QStringLiteral("b")));
    EXPECT_EQ(log->stops, 1);

    // A ring stopped while loading never plays; a load over 10 s gets one more attempt.
    auto slow = std::make_shared<test::FakePlayer::Log>();
    auto other = std::make_shared<ClipRingtone>([slow] { return std::make_unique<test::FakePlayer>(slow); }, time);
    auto ring = other->start(QStringLiteral("c"));
    // Nobody answers the first load, so after ten seconds of fake time a second player is made,
    // which brings made to 2.
    time->advance(10s);
    vantery::test::drainEvents();
    EXPECT_EQ(slow->made, 2);
    await(other->stop(QStringLiteral("c")));
    // The answer to the second attempt comes after the ring was stopped. A successful load must
    // not start the sound on its own; some call must still be ringing.
    slow->pending.back()(true);
    vantery::test::drainEvents();
    EXPECT_EQ(slow->plays, 0);
}

using test::RecordingChannel;

// A window share that differs from others only by its source id, which is also the id seen in the
// recorded "show" lines.
VideoSharedScreen window(const QString &id) {
    return {VideoSharedScreen::SourceType::Window, id, true, {}};
}

// The request goes to the host only when a kind is wanted; its answer is only logged, and no
// host answer (or none at all) ever reaches the caller as a failure.
// The sound system goes with the application: a player made before the quit lets its effect go
// then, and afterwards loads nothing and plays nothing instead of touching it.
TEST(Ringtone, APlayerLetsItsEffectGoWhenTheApplicationQuits) {
    // Made before the event loop runs and quits, since the test is about a player that already
    // exists at that moment.
    std::unique_ptr<SoundPlayer> player = effectPlayers()();
    // quit() has no effect before exec() has started, so it is queued and runs as soon as the loop
    // does.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    // Empty until the callback runs, so a callback that never came is told apart from one that
    // reported false. No events are processed before the check, so load() has to answer at once.
    std::optional<bool> loaded;
    player->load(ringtoneSound(), true, [&](bool ok) { loaded = ok; });
    EXPECT_EQ(loaded, std::optional<bool>(false));
    player->play();
    EXPECT_FALSE(player->isPlaying());
    player->stop();
    player.reset();
}

// A lost X connection exits the process without a quit: a player still held then goes with the
// other static objects, after the sound system's own.
TEST(RingtoneDeathTest, APlayerHeldToTheProcessExitLetsItGo) {
    // This style runs the test program anew for the child instead of only forking it, so the child
    // does not start as a copy of a process whose other threads are gone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, so its alarm and its exit leave the test run alone.
    // std::exit destroys static objects in reverse order of their construction. held is
    // constructed empty before the player is made, so statics first created while making or
    // loading the player are destroyed before it. Exit code 0 means that this went through without
    // a crash.
    EXPECT_EXIT(
        {
            alarm(20);  // a hang fails the test instead of holding it
            static std::unique_ptr<SoundPlayer> held;
            held = effectPlayers()();
            bool done = false;
            held->load(ringtoneSound(), false, [&](bool) { done = true; });
            vantery::test::processUntil([&] { return done; }, 10s);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(MediaPermissions, AsksTheHostForTheWantedKindsAndOnlyLogsTheAnswer) {
    const QString channel = QString::fromLatin1(ChannelMediaPermissions::kChannel);
    QStringList lines;
    installQtMessageRouting();
    // The sink writes into a local list, so it has to be removed before the test returns; the last
    // lines do this.
    setLogSink([&](const QString &line) { lines << line; });
    QList<QVariantMap> asked;
    // The handler refers to this variable, so assigning a new reply changes what the host answers
    // to later requests.
    ChannelReply reply = ChannelReply::success(QVariantMap{{QStringLiteral("camera"), QStringLiteral("denied")},
                                                           {QStringLiteral("microphone"), QStringLiteral("granted")}});
    PlatformChannels::instance().setHandler(channel, [&](const QString &method, const QVariant &args, ChannelResultCallback done) {
        EXPECT_EQ(method, QStringLiteral("request"));
        asked << args.toMap();
        done(reply);
    });
    ProviderContainer container;
    auto permissions = container.read(mediaPermissionsProvider);
    const auto linesWith = [&](const QString &text) {
        QStringList found;
        for (const QString &l : lines)
            if (l.contains(text)) found << l;
        return found;
    };

    // With neither kind wanted the host is not asked at all.
    await(permissions->request(false, false));
    EXPECT_TRUE(asked.isEmpty());

    await(permissions->request(true, true));
    await(permissions->request(false, true));
    ASSERT_EQ(asked.size(), 2);
    // Both kinds are named in each request, and one that is not wanted is sent as false instead of
    // being left out.
    EXPECT_EQ(asked[0], (QVariantMap{{QStringLiteral("microphone"), true}, {QStringLiteral("camera"), true}}));
    EXPECT_EQ(asked[1], (QVariantMap{{QStringLiteral("microphone"), true}, {QStringLiteral("camera"), false}}));
    // The microphone comes first in the log although a QVariantMap sorts camera before it, so the
    // line has its own fixed order. Two requests got this same answer, hence two lines.
    EXPECT_EQ(linesWith(QStringLiteral("calls: media permissions: {microphone: granted, camera: denied}")).size(), 2)
        << lines.join(QLatin1Char('\n')).toStdString();

    reply = ChannelReply::error(QStringLiteral("denied_by_policy"), QStringLiteral("no"));
    await(permissions->request(true, false));
    EXPECT_EQ(linesWith(QStringLiteral("calls: media permissions not asked")).size(), 1);

    // A host without the channel, or one that does not know the method, stays quiet.
    reply = ChannelReply::notImplemented();
    await(permissions->request(true, false));
    PlatformChannels::instance().setHandler(channel, nullptr);
    await(permissions->request(true, true));
    // The text searched for is the common beginning of both kinds of line: two answers and one
    // refusal make three. The last two requests, to a host that did not know the method and to
    // none at all, added nothing.
    EXPECT_EQ(linesWith(QStringLiteral("calls: media permissions")).size(), 3);

    setLogSink(nullptr);
    qInstallMessageHandler(nullptr);
}

TEST(ShareBorder, FramesTheNewestWindowShareOnlyAndFollowsItsCalls) {
    auto channel = std::make_shared<RecordingChannel>();
    auto aside = std::make_shared<ShareBorderStepAside>();
    auto border = std::make_shared<ShareBorderController>(channel, aside);
    // The controller passes its work on asynchronously, so the recorded calls are complete only
    // after idle() has finished.
    const auto settle = [&] { await(border->idle()); };
    border->update(QStringLiteral("c1"), VideoSharedScreen{VideoSharedScreen::SourceType::Screen, "0", true, {}});
    settle();
    EXPECT_TRUE(channel->calls.isEmpty());  // a whole screen is never framed
    border->update(QStringLiteral("c1"), window(QStringLiteral("11")));
    border->update(QStringLiteral("c2"), window(QStringLiteral("22")));
    settle();
    // Each newer window share takes the frame over. The colour is written as eight hex digits with
    // alpha first, here the default, as no seed has been set yet.
    EXPECT_EQ(channel->calls, (QStringList{"show 11 ff7318a7", "show 22 ff7318a7"}));
    border->setSeed(0xFF112233);
    // The same colour again must not reach the host a second time.
    border->setSeed(0xFF112233);
    settle();
    EXPECT_EQ(channel->calls.count(QStringLiteral("setColors ff112233")), 1);
    // When the newest share steps aside, the frame falls back to the older one, window 11, and
    // already uses the new colour.
    aside->set(QStringLiteral("c2"), true);
    settle();
    EXPECT_EQ(channel->calls.last(), QStringLiteral("show 11 ff112233"));
    aside->set(QStringLiteral("c2"), false);
    // Everything up to the second release happens before settle(), so only the end state is
    // checked: no share is left and the frame is hidden.
    border->release(QStringLiteral("c2"));
    border->release(QStringLiteral("c1"));
    settle();
    EXPECT_EQ(channel->calls.last(), QStringLiteral("hide"));

    // Forgotten shares stay unframed until another source is shared.
    border->update(QStringLiteral("c1"), window(QStringLiteral("11")));
    await(border->forgetAll());
    // Counted after forgetAll(), since that may send something itself. Only calls caused by the
    // next update would change the number.
    const qsizetype before = channel->calls.size();
    border->update(QStringLiteral("c1"), window(QStringLiteral("11")));
    settle();
    EXPECT_EQ(channel->calls.size(), before);
    border->update(QStringLiteral("c1"), window(QStringLiteral("33")));
    settle();
    EXPECT_EQ(channel->calls.last(), QStringLiteral("show 33 ff112233"));
}

TEST(ShareBorder, AHostThatRefusesTheFrameNeverGetsRecoloured) {
    auto channel = std::make_shared<RecordingChannel>();
    // The recording host now answers each request with a refusal, so no frame is up after the
    // first "show".
    channel->answer = false;
    auto border = std::make_shared<ShareBorderController>(channel, nullptr);
    border->update(QStringLiteral("c1"), window(QStringLiteral("11")));
    await(border->idle());
    border->setSeed(0xFF000000);
    await(border->idle());
    // Only the refused "show" is recorded. With no frame on the screen there is nothing to
    // recolour, so the new seed is not sent.
    EXPECT_EQ(channel->calls, QStringList{"show 11 ff7318a7"});
}

// Through the app's providers: the frame takes the organisation's colour, and a new colour
// recolours the frame shown without showing it again.
TEST(ShareBorder, TakesTheOrganisationsColourAndFollowsItsChanges) {
    auto channel = std::make_shared<RecordingChannel>();
    // Shared between the test and the provider's function, so the test can change the colour after
    // the container has been built.
    auto colour = std::make_shared<std::optional<QString>>(QStringLiteral("#12AB3C"));
    ProviderContainer container({
        shareBorderChannelProvider.overrideWithValue(std::static_pointer_cast<ShareBorderChannel>(channel)),
        orgThemeColorProvider.overrideWith([colour](Ref &) { return *colour; }),
    });
    auto border = container.read(shareBorderProvider);
    border->update(QStringLiteral("c1"), window(QStringLiteral("11")));
    await(border->idle());
    // The organisation's colour has no alpha part; the frame gets it as fully opaque, so "#12AB3C"
    // becomes ff12ab3c.
    EXPECT_EQ(channel->calls, QStringList{"show 11 ff12ab3c"});
    *colour = QStringLiteral("#AABBCC");
    // Assigning the new colour does not notify the container. Invalidating makes the provider
    // compute its value again, and the events processed next let the border hear of it.
    container.invalidate(orgThemeColorProvider);
    vantery::test::drainEvents();
    await(border->idle());
    EXPECT_EQ(channel->calls, (QStringList{"show 11 ff12ab3c", "setColors ffaabbcc"}));
    // An organisation without a colour of its own: the default frame colour.
    colour->reset();
    container.invalidate(orgThemeColorProvider);
    vantery::test::drainEvents();
    await(border->idle());
    EXPECT_EQ(channel->calls.last(), QStringLiteral("setColors ff7318a7"));
}

}  // namespace
}  // namespace vantery::calls
