/*
 * Drives the camera source, the microphone source and the device list against a fake backend and a
 * clock that moves by hand, so a 30-second timeout is tested without waiting for it. A test sets
 * the backend's devices and its capture handler first, then starts a source and looks at the
 * requests made, the errors reported and the streams stopped. The source and the test share one
 * device list through the fixture, so a refresh by the test reaches the source. Nothing moves on
 * without the event loop, which is why draining comes between an action and its check.
 */
#include <gtest/gtest.h>

#include "vantery/features/calls/engine/realtime_log.h"
#include "vantery/features/calls/media/local_media_source.h"
#include "vantery/features/calls/media/media_device_list.h"
#include "vantery/features/calls/media/tests/media_test_support.h"

using namespace vantery;
using namespace vantery::calls;
using namespace vantery::calls::test;
using namespace std::chrono_literals;
using vantery::test::drainEvents;

namespace {

// State for one test. The members go away in reverse order, so the list goes before the backend
// and the clock it was created with, and the error subscription before the list of errors it
// fills.
struct Fixture {
    std::shared_ptr<vantery::test::FakeTime> time = std::make_shared<vantery::test::FakeTime>();
    FakeBackend backend;
    std::shared_ptr<MediaDeviceList> list;
    QList<MediaExceptionPtr> errors;
    Subscription errorSub;
    QStringList warnings;

    Fixture() {
        // The logger is one for the whole process and holds a pointer to this fixture, so the
        // destructor has to take it out again; otherwise a later warning would write into a
        // destroyed object.
        RealtimeLog::setLogger([this](const EngineLogRecord &r) { warnings.append(r.message); });
    }
    ~Fixture() { RealtimeLog::setLogger({}); }
    std::shared_ptr<MediaDeviceList> devices() {
        // Created on first use and then kept: the source under test and a later refresh() must
        // work on the same list.
        if (!list) list = MediaDeviceList::create(backend, time);
        return list;
    }
    template <class S>
    std::shared_ptr<S> watch(std::shared_ptr<S> s) {
        // There is one subscription slot, so watching a second source would replace the first
        // one's.
        errorSub = s->errors.listen([this](const MediaExceptionPtr &e) { errors.append(e); });
        return s;
    }
    // Runs the task while time moves on by hand.
    template <class T>
    T run(QCoro::Task<T> task, std::chrono::milliseconds step = 0ms, int steps = 0) {
        // T must have a value, since optional<void> does not exist. Tests therefore wrap a task
        // without a result in a small coroutine that returns true.
        std::optional<T> out;
        // The task and the result go in as parameters, not captures: captures live in the lambda
        // object, a temporary that is gone once this statement ends, while the coroutine may still
        // be suspended.
        auto driver = [](QCoro::Task<T> t, std::optional<T> &o) -> QCoro::Task<void> { o = co_await std::move(t); }(std::move(task), out);
        // At most 50 turns, so a stuck task fails instead of hanging the test. Each turn drains
        // before it moves the clock, which lets the task set its timers first. With the defaults
        // time stands still; a step of 10 s and 3 steps would add up to 30 s.
        for (int i = 0; i < 50 && !out; ++i) {
            drainEvents();
            if (steps-- > 0) time->advance(step);
        }
        // The failure is recorded here. The T{} below only lets the test go on, and for a bool it
        // looks like an ordinary false.
        EXPECT_TRUE(out.has_value());
        return out.value_or(T{});
    }
};

const MediaDeviceKind cam = MediaDeviceKind::videoInput;
const MediaDeviceKind mic = MediaDeviceKind::audioInput;

}  // namespace

TEST(CameraSource, ThreeFailingCamerasExhaustTheListWithTheLastCause) {
    Fixture f;
    f.backend.devices = {device(cam, QStringLiteral("c1"), QStringLiteral("One")), device(cam, QStringLiteral("c2"), QStringLiteral("Two")),
                         device(cam, QStringLiteral("c3"), QStringLiteral("Three"))};
    // The id goes into the error text, so the test can tell which attempt the reported cause came
    // from.
    f.backend.userMedia = [](const QJsonObject &c) {
        return FakeBackend::failing(std::make_exception_ptr(std::runtime_error(("broken " + requestedId(c)).toStdString())));
    };
    auto camera = f.watch(CameraSource::create(f.backend, f.devices(), f.time));
    EXPECT_FALSE(f.run(camera->startBroadcasting()));
    // One error for the whole run, not one per camera. The ASSERT also guards the indexing below.
    ASSERT_EQ(f.errors.size(), 1);
    EXPECT_EQ(f.errors[0]->typeName(), QStringLiteral("DevicesExhaustedException"));
    EXPECT_EQ(f.errors[0]->message(), QStringLiteral("None of 3 videoinput devices produced a track."));
    EXPECT_EQ(errorTextOf(f.errors[0]->cause()), QStringLiteral("broken c3"));
    EXPECT_EQ(f.backend.requests.size(), 3);
    EXPECT_FALSE(camera->enabled.value());
    EXPECT_EQ(camera->failedDevices().size(), 3);
}

// An empty list does not mean giving up: one request goes out that asks only for a facing, and the
// message differs from that of a list tried to its end.
TEST(CameraSource, NoListedCameraTriesOnceUnconstrained) {
    Fixture f;
    f.backend.userMedia = [](const QJsonObject &) { return FakeBackend::failing(std::make_exception_ptr(std::runtime_error("none"))); };
    auto camera = f.watch(CameraSource::create(f.backend, f.devices(), f.time));
    EXPECT_FALSE(f.run(camera->startBroadcasting()));
    ASSERT_EQ(f.backend.requests.size(), 1);
    EXPECT_EQ(f.backend.requests[0].value(QStringLiteral("video")).toObject().value(QStringLiteral("facingMode")).toString(),
              QStringLiteral("user"));
    ASSERT_EQ(f.errors.size(), 1);
    EXPECT_EQ(f.errors[0]->message(), QStringLiteral("No videoinput device produced a track."));
}

TEST(CameraSource, PermissionRefusalStopsAtOnce) {
    Fixture f;
    f.backend.devices = {device(cam, QStringLiteral("c1"), QStringLiteral("One")), device(cam, QStringLiteral("c2"), QStringLiteral("Two"))};
    f.backend.userMedia = [](const QJsonObject &) {
        return FakeBackend::failing(std::make_exception_ptr(std::runtime_error("NotAllowedError: Permission denied")));
    };
    auto camera = f.watch(CameraSource::create(f.backend, f.devices(), f.time));
    f.run(camera->startBroadcasting());
    // Two cameras are listed but only one request is made: a refusal concerns the permission and
    // not the device, so c2 is not tried.
    EXPECT_EQ(f.backend.requests.size(), 1);
    ASSERT_EQ(f.errors.size(), 1);
    EXPECT_TRUE(f.errors[0]->text().startsWith(QStringLiteral("MediaPermissionDeniedException: Access to the videoinput device was denied. (cause: ")))
        << f.errors[0]->text().toStdString();
}

TEST(CameraSource, AHangIsCutAt30SecondsAndTheLateStreamReleased) {
    Fixture f;
    f.backend.devices = {device(cam, QStringLiteral("c1"), QStringLiteral("One"))};
    Pending pending;
    // The future stays open until the test resolves it, which stands for a capture that hangs.
    f.backend.userMedia = [&](const QJsonObject &) { return pending.promise->future(); };
    auto camera = f.watch(CameraSource::create(f.backend, f.devices(), f.time));
    std::optional<bool> started;
    // Not run(), because the test has to look at the result between two moves of the clock.
    auto driver = [](std::shared_ptr<CameraSource> c, std::optional<bool> &out) -> QCoro::Task<void> {
        out = co_await c->startBroadcasting();
    }(camera, started);
    drainEvents();
    // One millisecond short of the limit: 29999 ms must not end the attempt, and the 1 ms below
    // makes it 30000.
    f.time->advance(29999ms);
    drainEvents();
    EXPECT_FALSE(started);
    f.time->advance(1ms);
    for (int i = 0; i < 5 && !started; ++i) drainEvents();
    // An empty optional is not equal to false, so this checks both that the start has ended and
    // that it was refused.
    ASSERT_EQ(started, false);
    ASSERT_EQ(f.errors.size(), 1);
    EXPECT_EQ(f.errors[0]->message(), QStringLiteral("The videoinput capture did not start within 30000 ms."));
    EXPECT_TRUE(f.warnings.contains(QStringLiteral("getUserMedia (videoinput) did not complete within 30000 ms")));
    // The stream arrives after the attempt was given up. It must be stopped and not adopted, or
    // the camera would stay open with nobody using it.
    const MediaStreamPtr late = streamOf({rtc::MediaKind::Video});
    pending.resolve(late);
    drainEvents();
    EXPECT_TRUE(stopped(late));
    EXPECT_FALSE(camera->track.value());
}

TEST(MicrophoneSource, DefaultBeforeEnumerationMuteKeepsCaptureAndUnplugSwitches) {
    Fixture f;
    f.backend.devices = {device(mic, QStringLiteral("m1"), QStringLiteral("Desk")), device(mic, QStringLiteral("m2"), QStringLiteral("Headset"))};
    f.backend.userMedia = [](const QJsonObject &c) { return FakeBackend::ready(streamOf({rtc::MediaKind::Audio}, requestedId(c))); };
    auto microphone = f.watch(MicrophoneSource::create(f.backend, f.devices(), f.time));
    EXPECT_TRUE(f.run(microphone->startBroadcasting()));
    ASSERT_EQ(f.backend.requests.size(), 1);
    EXPECT_EQ(requestedId(f.backend.requests[0]), QStringLiteral("default"));  // before any enumeration
    EXPECT_EQ(f.backend.enumerations, 0);
    // A copy, so that its stream can still be checked after the source has moved to another
    // device.
    const CapturedTrack first = *microphone->track.value();

    // Muting keeps the device open and withholds only the broadcast track.
    f.run([](std::shared_ptr<MicrophoneSource> m) -> QCoro::Task<bool> { co_await m->stopBroadcasting(); co_return true; }(microphone));
    EXPECT_TRUE(microphone->track.value());
    EXPECT_FALSE(microphone->broadcastTrack.value());
    EXPECT_FALSE(stopped(first.stream));

    // Choosing m1: captured, then the old capture released, never a gap.
    QList<bool> hadTrack;
    // Notes for each change whether there was a track. Taking the new capture before releasing the
    // old one gives only true; the other order would leave a false in between.
    Subscription gaps = microphone->track.onChange([&](const std::optional<CapturedTrack> &t) { hadTrack.append(t.has_value()); });
    f.run([](std::shared_ptr<MicrophoneSource> m, MediaDevice d) -> QCoro::Task<bool> {
        co_await m->setPreferredDevice(d);
        co_return true;
    }(microphone, f.backend.devices[0]));
    EXPECT_EQ(microphone->track.value()->device->deviceId, QStringLiteral("m1"));
    EXPECT_TRUE(stopped(first.stream));
    EXPECT_FALSE(hadTrack.contains(false));

    // m1 unplugged: the source moves to m2 without a gap.
    const CapturedTrack onM1 = *microphone->track.value();
    // Changing the fake's devices announces nothing by itself; the refresh() below is what makes
    // the list notice.
    f.backend.devices = {device(mic, QStringLiteral("m2"), QStringLiteral("Headset"))};
    f.run([](std::shared_ptr<MediaDeviceList> l) -> QCoro::Task<bool> { co_await l->refresh(); co_return true; }(f.devices()));
    // The source's switch follows from the list's change, so it gets a few more turns of the loop
    // to finish.
    for (int i = 0; i < 5; ++i) drainEvents();
    ASSERT_TRUE(microphone->track.value());
    EXPECT_EQ(microphone->track.value()->device->deviceId, QStringLiteral("m2"));
    EXPECT_TRUE(stopped(onM1.stream));
    EXPECT_FALSE(hadTrack.contains(false));
}

TEST(CameraSource, MuteReleasesAndADisposedSourceRefuses) {
    Fixture f;
    f.backend.devices = {device(cam, QStringLiteral("c1"), QStringLiteral("One"))};
    auto camera = f.watch(CameraSource::create(f.backend, f.devices(), f.time));
    EXPECT_TRUE(f.run(camera->startBroadcasting()));
    const MediaStreamPtr stream = camera->track.value()->stream;
    // Unlike the microphone, a muted camera gives up its device: the stream is stopped and the
    // track is gone.
    f.run([](std::shared_ptr<CameraSource> c) -> QCoro::Task<bool> { co_await c->stopBroadcasting(); co_return true; }(camera));
    EXPECT_TRUE(stopped(stream));
    EXPECT_FALSE(camera->track.value());
    f.run([](std::shared_ptr<CameraSource> c) -> QCoro::Task<bool> {
        co_await c->dispose();
        co_await c->dispose();  // harmless
        co_return true;
    }(camera));
    try {
        // Not run(): there the exception would stay inside the driver coroutine, which nobody
        // awaits, and the test would see only a missing result.
        vantery::test::await(camera->startBroadcasting());
        FAIL() << "a disposed source started";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message, QStringLiteral("This CameraSource has been disposed."));
    }
}

TEST(MediaDeviceList, LazyCoalescedSilentOnRepeatsAndLimitedTo10Seconds) {
    Fixture f;
    f.backend.devices = {device(mic, QStringLiteral("m1"), QStringLiteral("Desk")), device(cam, QStringLiteral("c1"), QStringLiteral("Cam"))};
    auto list = f.devices();
    f.backend.changes.emit(1);  // before start: ignored
    drainEvents();
    EXPECT_EQ(f.backend.enumerations, 0);
    EXPECT_TRUE(list->devices().isEmpty());
    // The second read before the loop has turned. Both must share one enumeration, so the count
    // below is 1 and not 2.
    list->devices();
    drainEvents();
    EXPECT_EQ(f.backend.enumerations, 1);
    EXPECT_EQ(list->devices().size(), 2);

    int all = 0, cameras = 0, micLists = 0;
    // This stream reports changes only, while the two watchers below also get the current list as
    // their first call. That is why the counts differ later on.
    Subscription a = list->deviceStream().onChange([&](const QList<MediaDevice> &) { ++all; });
    Subscription c = list->watchDevicesOfKind(cam, [&](const QList<MediaDevice> &) { ++cameras; });
    Subscription m = list->watchDevicesOfKind(mic, [&](const QList<MediaDevice> &) { ++micLists; });
    drainEvents();
    f.backend.changes.emit(1);  // the same devices again
    drainEvents();
    // The announcement did cause a second enumeration, but an equal result is not passed on.
    EXPECT_EQ(f.backend.enumerations, 2);
    EXPECT_EQ(all, 0);
    f.backend.devices.append(device(mic, QStringLiteral("m2"), QStringLiteral("Headset")));
    f.backend.changes.emit(1);
    drainEvents();
    EXPECT_EQ(all, 1);
    EXPECT_EQ(cameras, 1);   // the first list only
    EXPECT_EQ(micLists, 2);  // first, then the plugged microphone

    // Started and not finished, so the next enumeration waits on it.
    f.backend.enumerateHang = std::make_shared<QPromise<void>>();
    f.backend.enumerateHang->start();
    // Not awaited, as it cannot finish yet. The drain below lets it begin before the clock moves
    // by the 10 s limit.
    list->refresh();
    drainEvents();
    f.time->advance(10s);
    drainEvents();
    EXPECT_TRUE(f.warnings.contains(QStringLiteral("enumerateDevices failed")));
    // A failed enumeration keeps the last known devices: m1, c1 and m2.
    EXPECT_EQ(list->devices().size(), 3);
    list->dispose();
    list->dispose();
    // The held enumeration ends only after the list was disposed, twice even; the late answer has
    // to pass without effect.
    f.backend.enumerateHang->finish();
    drainEvents();
}

TEST(DevicePriority, RanksThenFacingThenPosition) {
    MediaDevice virt = device(cam, QStringLiteral("v"), QStringLiteral("Virtual Cam"));
    MediaDevice back = device(cam, QStringLiteral("b"), QStringLiteral("Back"));
    back.facing = CameraFacing::environment;
    MediaDevice front = device(cam, QStringLiteral("f"), QStringLiteral("Front"));
    front.facing = CameraFacing::user;
    MediaDevice plain = device(cam, QStringLiteral("p"), QStringLiteral("USB"));
    MediaDevice failed = device(cam, QStringLiteral("x"), QStringLiteral("Broken"));
    // The input order works against the result: the back camera stands before the plain one and
    // the failed one before the front one, so position alone cannot explain the order below. A
    // camera that faces the wrong way comes after one given no facing, the virtual one after both,
    // and the failed one last.
    const QList<MediaDevice> order = prioritizeDevices({virt, back, failed, plain, front}, {failed}, std::nullopt, CameraFacing::user);
    QStringList ids;
    for (const MediaDevice &d : order) ids << d.deviceId;
    EXPECT_EQ(ids, (QStringList{"f", "p", "b", "v", "x"}));
    // An explicit preference outweighs the low rank of a virtual camera.
    EXPECT_EQ(prioritizeDevices({virt, plain}, {}, virt, std::nullopt).first().deviceId, QStringLiteral("v"));
    // Same label, other id: the same device.
    EXPECT_TRUE(sameDeviceAs(device(mic, QStringLiteral("1"), QStringLiteral("Mic")), device(mic, QStringLiteral("2"), QStringLiteral("Mic"))));
}

TEST(CameraSource, APreferredCameraThatFailedDoesNotTakeOverUntilChosenAgain) {
    Fixture f;
    const MediaDevice one = device(cam, QStringLiteral("c1"), QStringLiteral("One")), two = device(cam, QStringLiteral("c2"), QStringLiteral("Two"));
    f.backend.devices = {one, two};
    // Captured by reference, so the camera can be repaired in the middle of the test.
    bool oneBroken = true;
    f.backend.userMedia = [&](const QJsonObject &c) {
        if (requestedId(c) == QStringLiteral("c1") && oneBroken) {
            return FakeBackend::failing(std::make_exception_ptr(std::runtime_error("busy")));
        }
        return FakeBackend::ready(streamOf({rtc::MediaKind::Video}, requestedId(c)));
    };
    auto camera = f.watch(CameraSource::create(f.backend, f.devices(), f.time, one));
    EXPECT_TRUE(f.run(camera->startBroadcasting()));
    EXPECT_EQ(camera->track.value()->device->deviceId, QStringLiteral("c2"));  // fell back and kept it
    oneBroken = false;
    f.run([](std::shared_ptr<CameraSource> c) -> QCoro::Task<bool> { co_await c->requestReconcile(); co_return true; }(camera));
    EXPECT_EQ(camera->track.value()->device->deviceId, QStringLiteral("c2"));  // c1 failed here: not retried by itself
    // The same device that was preferred from the start. Choosing it again is what gives it
    // another try after its failure.
    f.run([](std::shared_ptr<CameraSource> c, MediaDevice d) -> QCoro::Task<bool> {
        co_await c->setPreferredDevice(d);
        co_return true;
    }(camera, one));
    EXPECT_EQ(camera->track.value()->device->deviceId, QStringLiteral("c1"));

    // Unplugging the last camera keeps the current track.
    f.backend.devices = {};
    f.run([](std::shared_ptr<MediaDeviceList> l) -> QCoro::Task<bool> { co_await l->refresh(); co_return true; }(f.devices()));
    for (int i = 0; i < 5; ++i) drainEvents();
    ASSERT_TRUE(camera->track.value());
    EXPECT_EQ(camera->track.value()->device->deviceId, QStringLiteral("c1"));
    // Falling back to c2 was no error either: nothing is reported as long as some camera delivers.
    EXPECT_TRUE(f.errors.isEmpty());
}
