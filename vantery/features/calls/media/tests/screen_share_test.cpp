/*
 * Drives a screen share through choosing, capturing, following and ending, then checks the source
 * picker, the blank-thumbnail test and the window scale. Share joins a fake backend and a fake
 * clock to a real ScreenShareSource and records the ends and errors it emits. Timers run when a
 * test advances the clock; draining events or waiting on a condition then lets the suspended
 * coroutines go on. An end is reported for a share that had begun, while a capture that fails
 * shows up as an error and a false result from the start.
 */
#include <gtest/gtest.h>

#include "vantery/features/calls/engine/realtime_log.h"
#include "vantery/features/calls/media/screen_geometry.h"
#include "vantery/features/calls/media/screen_share_source.h"
#include "vantery/features/calls/media/screen_source_picker.h"
#include "vantery/features/calls/media/tests/media_test_support.h"
#include "vantery/features/calls/media/thumbnail_check.h"

using namespace vantery;
using namespace vantery::calls;
using namespace vantery::calls::test;
using namespace std::chrono_literals;
using vantery::test::drainEvents;

namespace {

// Each call builds a separate object, so a test that passes the same id twice relies on sources
// being matched by content and not by address.
ScreenSource windowSource(const QString &id) {
    ScreenSource s;
    s.id = id;
    s.name = QStringLiteral("Window ") + id;
    s.type = ScreenSourceType::window;
    return s;
}

// The order of the members matters: the source is created from the clock and the backend above it,
// and the subscriptions come last so that they go first, before the lists they append to. Their
// callbacks hold this, so a Share has to stay where it was made.
struct Share {
    std::shared_ptr<vantery::test::FakeTime> time = std::make_shared<vantery::test::FakeTime>();
    FakeBackend backend;
    std::shared_ptr<ScreenShareSource> source = ScreenShareSource::create(backend, time);
    QList<ScreenShareEndReason> ends;
    QList<MediaExceptionPtr> errors;
    Subscription endSub = source->ended.listen([this](const ScreenShareEndReason &r) { ends.append(r); });
    Subscription errorSub = source->errors.listen([this](const MediaExceptionPtr &e) { errors.append(e); });

    // Makes the window readable before selecting it, because the source looks up its geometry
    // while sharing. Returns false when the capture fails; the reason is then in errors.
    bool start(const ScreenSource &s) {
        backend.desktop.geometries.insert(s.id, ScreenGeometry{QRectF(10, 10, 400, 300), 1.0, false});
        vantery::test::await(source->select(s));
        return vantery::test::await(source->startBroadcasting());
    }
};

}  // namespace

TEST(ScreenShareSource, StartingWithoutASourceIsRefused) {
    Share s;
    try {
        vantery::test::await(s.source->startBroadcasting());
        FAIL();
    } catch (const ArgumentError &e) {
        EXPECT_EQ(e.message, QStringLiteral("Choose a ScreenSource first: start(source: ...) or select(...)."));
    }
}

namespace {

// Where the desktop's own picker chooses: the capture's first frame means a choice was made.
struct PickedShare : Share {
    MediaStreamPtr stream = streamOf({rtc::MediaKind::Video});
    std::optional<bool> started;
    PickedShare() {
        backend.systemPicker = true;
        // The stream is handed over at once, so what holds the start back is the wait for a first
        // frame, not the capture request.
        backend.displayMedia = [this](const QJsonObject &) { return FakeBackend::ready(stream); };
    }
    // The cast holds because streamOf() fills the stream with fake tracks, and this one was asked
    // for a single video track.
    FakeTrack &video() { return *static_cast<FakeTrack *>(stream->tracks.first().get()); }
    // Starts the share and returns once the desktop's picker is open (the capture waits on it).
    void openPicker() {
        // The returned task is not kept: the coroutine runs up to its first wait and later leaves
        // the outcome in started. An empty started therefore means that the picker is still open,
        // which is different from false, a start that failed.
        [](PickedShare *self) -> QCoro::Task<void> {
            QCoro::Task<bool> starting = self->source->startBroadcasting();
            self->started = co_await std::move(starting);
        }(this);
        // A sink on the video track is the sign that the source has the stream and is waiting for
        // its first frame.
        ASSERT_TRUE(vantery::test::processUntil([this] { return !video().sinks.isEmpty(); }));
    }
};

}  // namespace

TEST(ScreenShareSource, TheDesktopsPickerChoosesWhereThereIsOne) {
    PickedShare s;
    s.openPicker();
    ASSERT_EQ(s.backend.displayRequests.size(), 1);
    // No source was selected, so the request carries the plain default options.
    EXPECT_EQ(s.backend.displayRequests.first(), webScreenConstraints(ScreenShareOptions{}));
    EXPECT_FALSE(s.source->track.value());  // not before the user chose
    // Time alone must not settle the choice: without a frame the start stays pending and no track
    // is published.
    s.time->advance(300ms);
    EXPECT_FALSE(s.started);
    s.video().pushFrame(64, 36);
    ASSERT_TRUE(vantery::test::processUntil([&] { return s.started.has_value(); }));
    EXPECT_TRUE(*s.started);
    ASSERT_TRUE(s.source->track.value());
    EXPECT_TRUE(s.source->broadcasting.value());
    // The desktop stops the share by ending its stream: seen within the 500 ms look.
    s.video().stopped = true;
    s.time->advance(500ms);
    ASSERT_TRUE(vantery::test::processUntil([&] { return !s.ends.isEmpty(); }));
    EXPECT_EQ(s.ends, QList<ScreenShareEndReason>{ScreenShareEndReason::sourceClosed});
    // The stream just ended, so no cause is known. A window that closes gives the same end reason
    // but also sets a cause, as AClosedWindowEndsOnceWithItsCause shows.
    EXPECT_EQ(s.source->endCause(), std::nullopt);
    EXPECT_FALSE(s.source->track.value());
    EXPECT_TRUE(s.errors.isEmpty());
}

TEST(ScreenShareSource, TheDesktopsPickerDismissedOrTurnedOff) {
    {
        SCOPED_TRACE("dismissed: the stream ends before any frame");
        PickedShare s;
        s.openPicker();
        s.video().stopped = true;
        // The wait for the first frame also looks at whether the track has stopped, and 100 ms is
        // enough for that look.
        s.time->advance(100ms);
        ASSERT_TRUE(vantery::test::processUntil([&] { return s.started.has_value(); }));
        EXPECT_FALSE(*s.started);
        ASSERT_EQ(s.errors.size(), 1);
        EXPECT_EQ(s.errors.first()->typeName(), QStringLiteral("MediaCaptureException"));
        EXPECT_FALSE(s.errors.first()->cause());  // no cause: the call reads it as cancelled
        EXPECT_FALSE(s.source->track.value());
        // Nothing had been shared yet, so the dismissal is reported as an error and not as an end.
        EXPECT_TRUE(s.ends.isEmpty());
    }
    {
        SCOPED_TRACE("turned off while the picker is open");
        PickedShare s;
        s.openPicker();
        bool off = false;
        // Runs beside the test, since disabling and starting both have to finish and the clock
        // must be advanced while they are pending.
        [](PickedShare *self, bool *off) -> QCoro::Task<void> {
            QCoro::Task<void> disabling = self->source->disable();
            co_await std::move(disabling);
            *off = true;
        }(&s, &off);
        s.time->advance(100ms);
        ASSERT_TRUE(vantery::test::processUntil([&] { return off && s.started.has_value(); }));
        EXPECT_FALSE(*s.started);
        // Turning the share off is the user's own act: the start gives false as for a dismissal,
        // but without an error.
        EXPECT_TRUE(s.errors.isEmpty());
        EXPECT_TRUE(stopped(s.stream));  // the late capture is released
        EXPECT_FALSE(s.source->track.value());
    }
}

TEST(ScreenShareSource, RemovalThenReAddWithin500msEndsNothing) {
    Share s;
    ASSERT_TRUE(s.start(windowSource(QStringLiteral("77"))));
    s.backend.desktop.onRemoved.emit(windowSource(QStringLiteral("77")));
    // Still inside the 500 ms allowed for a return; the window is back at 400 ms. The 5 s that
    // follow run past that limit and past later checks, so a timer left behind would show up as an
    // end.
    s.time->advance(400ms);
    s.backend.desktop.onAdded.emit(windowSource(QStringLiteral("77")));
    s.time->advance(5s);
    drainEvents();
    EXPECT_TRUE(s.ends.isEmpty());
    EXPECT_TRUE(s.source->track.value());
}

TEST(ScreenShareSource, AClosedWindowEndsOnceWithItsCause) {
    Share s;
    ASSERT_TRUE(s.start(windowSource(QStringLiteral("77"))));
    // Kept here because the source drops its track when the share ends, and the stream has to be
    // checked after that.
    const MediaStreamPtr stream = s.source->track.value()->stream;
    s.time->advance(600ms);
    EXPECT_TRUE(s.source->sourceGeometry.value());  // followed every 500 ms
    // The window is still readable: the share goes on and is checked again after 3 s.
    s.backend.desktop.onRemoved.emit(windowSource(QStringLiteral("77")));
    // Past the 500 ms allowed for a return, the source looks at the window itself. Its geometry
    // can still be read, so the removal signal alone does not end the share.
    s.time->advance(600ms);
    EXPECT_TRUE(s.ends.isEmpty());
    // Now the window cannot be read any more, and the check that comes 3 s later takes it as
    // closed.
    s.backend.desktop.geometries.clear();
    s.time->advance(3s);
    for (int i = 0; i < 3; ++i) drainEvents();
    ASSERT_EQ(s.ends, QList<ScreenShareEndReason>{ScreenShareEndReason::sourceClosed});
    EXPECT_EQ(s.source->endCause(), ScreenSourceEndCause::closed);
    EXPECT_FALSE(s.source->enabled.value());
    EXPECT_FALSE(s.source->track.value());
    EXPECT_TRUE(stopped(stream));
    // Timers that outlive the end must not report it a second time.
    s.time->advance(10s);
    EXPECT_EQ(s.ends.size(), 1);
}

// X hands a destroyed window's id to the next window made, here readable and listed at once:
// that is another window, not the shared one coming back.
TEST(ScreenShareSource, ADestroyedWindowEndsAtOnceThoughANewOneTakesItsId) {
    Share s;
    ASSERT_TRUE(s.start(windowSource(QStringLiteral("77"))));
    const MediaStreamPtr stream = s.source->track.value()->stream;
    // The signal reaches the source for any window, so the id has to be compared before ending.
    s.backend.desktop.onDestroyed.emit(windowSource(QStringLiteral("76")));
    drainEvents();
    EXPECT_TRUE(s.ends.isEmpty()) << "another window's end";
    // The clock stands still through these three signals and the geometry of 77 stays readable.
    // Neither the time allowed for a return nor a look at the window could tell the two windows
    // apart, so the destroyed signal has to end the share by itself.
    s.backend.desktop.onDestroyed.emit(windowSource(QStringLiteral("77")));
    s.backend.desktop.onRemoved.emit(windowSource(QStringLiteral("77")));
    s.backend.desktop.onAdded.emit(windowSource(QStringLiteral("77")));
    for (int i = 0; i < 3; ++i) drainEvents();
    ASSERT_EQ(s.ends, QList<ScreenShareEndReason>{ScreenShareEndReason::sourceClosed});
    EXPECT_EQ(s.source->endCause(), ScreenSourceEndCause::closed);
    EXPECT_FALSE(s.source->track.value());
    EXPECT_TRUE(stopped(stream));
    s.time->advance(10s);
    drainEvents();
    EXPECT_EQ(s.ends.size(), 1);
}

TEST(ScreenShareSource, SwitchingSourcesIsSilentAndDisposingStopsOnce) {
    Share s;
    ASSERT_TRUE(s.start(windowSource(QStringLiteral("1"))));
    const MediaStreamPtr first = s.source->track.value()->stream;
    vantery::test::await(s.source->select(windowSource(QStringLiteral("1"))));
    EXPECT_EQ(s.source->track.value()->stream, first);  // same source, same options: kept
    // Replacing the source stops the old capture but reports no end, as the share itself goes on.
    vantery::test::await(s.source->select(windowSource(QStringLiteral("2"))));
    EXPECT_TRUE(stopped(first));
    EXPECT_TRUE(s.ends.isEmpty());
    vantery::test::await(s.source->dispose());
    // Disposing gives the reason stopped, not sourceClosed, and the end is delivered before the
    // stream of ends is closed.
    EXPECT_EQ(s.ends, QList<ScreenShareEndReason>{ScreenShareEndReason::stopped});
    EXPECT_TRUE(s.source->ended.isClosed());
}

TEST(ScreenShareSource, CaptureFailures) {
    // One way for a capture to fail: answer gets the number of the request, counted from 0, and
    // requests is how many are expected in all.
    struct Case {
        std::function<QFuture<MediaStreamPtr>(int)> answer;
        QString message;
        int requests;
    };
    // A source that was not found is asked for once more, hence 2 requests; other failures are
    // final after 1. The message follows the last failure: in the third case request 0 says "No
    // source found" and request 1 says "boom", so the general message is reported and not the one
    // about a missing source.
    const Case cases[] = {
        {[](int) { return FakeBackend::ready(streamOf({rtc::MediaKind::Audio})); }, QStringLiteral("getDisplayMedia returned no video."), 1},
        {[](int) { return FakeBackend::failing(std::make_exception_ptr(std::runtime_error("source not found"))); },
         QStringLiteral("The screen or window to share is no longer available."), 2},
        {[](int n) {
             return n == 0 ? FakeBackend::failing(std::make_exception_ptr(std::runtime_error("No source found")))
                           : FakeBackend::failing(std::make_exception_ptr(std::runtime_error("boom")));
         },
         QStringLiteral("Screen capture failed."), 2},
        {[](int) { return FakeBackend::failing(std::make_exception_ptr(std::runtime_error("SecurityError"))); },
         QStringLiteral("Screen capture permission was denied."), 1},
    };
    for (const Case &c : cases) {
        // A fresh Share for each case keeps requests and errors from adding up across cases.
        Share s;
        int n = 0;
        MediaStreamPtr given;
        s.backend.displayMedia = [&](const QJsonObject &) {
            QFuture<MediaStreamPtr> f = c.answer(n++);
            // Notes the stream if one was delivered. result() rethrows a stored exception, which
            // the empty catch absorbs, so given stays null for the failing answers.
            if (f.isFinished() && !f.isCanceled()) {
                try {
                    given = f.result();
                } catch (...) {
                }
            }
            return f;
        };
        EXPECT_FALSE(s.start(windowSource(QStringLiteral("5"))));
        ASSERT_EQ(s.errors.size(), 1) << c.message.toStdString();
        EXPECT_EQ(s.errors[0]->message(), c.message);
        EXPECT_EQ(int(s.backend.displayRequests.size()), c.requests);
        if (given) {
            // The stream without video is refused, yet it was captured and so has to be stopped
            // all the same.
            EXPECT_TRUE(stopped(given));
        }
        EXPECT_FALSE(s.source->enabled.value());
    }
}

TEST(ScreenSourcePicker, DisplaysFirstThumbnailsAndPermissionHints) {
    auto time = std::make_shared<vantery::test::FakeTime>();
    FakeDesktopCapturer capturer;
    QImage black(320, 180, QImage::Format_RGB888);
    black.fill(Qt::black);
    QImage bright = black;
    bright.setPixel(0, 0, qRgb(200, 200, 200));
    ScreenSource screen{QStringLiteral("0"), QStringLiteral("Screen"), ScreenSourceType::screen, encodeThumbnailTiff(black), std::nullopt};
    // The display is listed between two windows on purpose of order: the picker has to move it to
    // the front and keep the windows as they came.
    capturer.sources = {windowSource(QStringLiteral("10")), screen, windowSource(QStringLiteral("11"))};
    // Without the third argument the picker gives no permission hint, though it sees the same
    // black thumbnail as the second picker.
    auto quiet = ScreenSourcePicker::create(capturer, time);
    quiet->start();
    drainEvents();
    EXPECT_FALSE(quiet->state.value().permission);  // no such permission on X11
    quiet->dispose();
    // Set back so that the count further down belongs to the second picker.
    capturer.updates = 0;
    auto picker = ScreenSourcePicker::create(capturer, time, true);
    picker->start();
    picker->start();
    drainEvents();
    EXPECT_EQ(capturer.listings, 2);  // one each; two starts of one picker list once
    EXPECT_EQ(capturer.lastSize, QSize(320, 180));
    const ScreenPickerState st = picker->state.value();
    ASSERT_EQ(st.sources.size(), 3);
    EXPECT_EQ(st.sources[0].type, ScreenSourceType::screen);
    EXPECT_EQ(st.sources[1].id, QStringLiteral("10"));
    ASSERT_TRUE(st.permission);
    EXPECT_EQ(st.permission->message(), QStringLiteral("Every screen thumbnail is empty or black: Screen Recording permission is probably missing."));

    // A bright pixel clears it; a new window goes after the displays; a name change keeps the thumbnail.
    capturer.onThumbnailChanged.emit(screen.copyWith(std::nullopt, encodeThumbnailTiff(bright)));
    EXPECT_FALSE(picker->state.value().permission);
    // Emitting on the capturer changes the picker's state directly, without draining events.
    capturer.onAdded.emit(windowSource(QStringLiteral("12")));
    EXPECT_EQ(picker->state.value().sources.last().id, QStringLiteral("12"));
    ScreenSource renamed = screen;
    renamed.name = QStringLiteral("Renamed");
    // The update comes without a picture, so the one already held has to be carried over.
    renamed.thumbnail.reset();
    capturer.onNameChanged.emit(renamed);
    EXPECT_EQ(picker->state.value().sources[0].name, QStringLiteral("Renamed"));
    EXPECT_TRUE(picker->state.value().sources[0].thumbnail);
    capturer.onRemoved.emit(windowSource(QStringLiteral("10")));
    // Three were listed, 12 was added and 10 removed, which leaves three.
    EXPECT_EQ(picker->state.value().sources.size(), 3);
    time->advance(3s);
    EXPECT_GE(capturer.updates, 2);

    // Two failed listings keep the sources and say so.
    capturer.failListings = 2;
    picker->refresh();
    drainEvents();
    ASSERT_TRUE(picker->state.value().error);
    EXPECT_EQ(picker->state.value().error->message(), QStringLiteral("Listing screens and windows failed."));
    EXPECT_EQ(picker->state.value().sources.size(), 3);
    picker->dispose();
    // A disposed picker must put up with signals that still arrive, while starting it again is an
    // error.
    capturer.onAdded.emit(windowSource(QStringLiteral("13")));
    EXPECT_THROW(picker->start(), StateError);
}

TEST(ThumbnailCheck, VerdictsOnTiffLayouts) {
    QImage grey(8, 8, QImage::Format_RGB888);
    // The limit lies at 16: a picture with every channel at 16 counts as blank, and a single pixel
    // with 17 in one channel is enough to make it not blank.
    grey.fill(QColor(16, 16, 16));
    EXPECT_EQ(thumbnailLooksBlank(encodeThumbnailTiff(grey)), true);
    grey.setPixel(7, 7, qRgb(17, 0, 0));
    EXPECT_EQ(thumbnailLooksBlank(encodeThumbnailTiff(grey)), false);
    // No data at all counts as blank, whereas data that cannot be read gives no verdict, so
    // callers have three outcomes to handle.
    EXPECT_EQ(thumbnailLooksBlank(QByteArray()), true);
    QByteArray compressed = encodeThumbnailTiff(grey);
    // Compression (tag 259) is the fourth entry: its value sits at 8 + 2 + 3 × 12 + 8.
    compressed[8 + 2 + 3 * 12 + 8] = 5;
    EXPECT_EQ(thumbnailLooksBlank(compressed), std::nullopt);
    EXPECT_EQ(thumbnailLooksBlank(QByteArray("not a tiff")), std::nullopt);
}

TEST(ScreenGeometry, WindowScaleFromOverlapOrNearestDisplay) {
    const QList<DisplayRecord> displays{{QRectF(0, 0, 100, 100), QStringLiteral("0"), true, 1.0},
                                        {QRectF(100, 0, 100, 100), QStringLiteral("1"), false, 2.0}};
    // The window spans 50 to 150 and so lies half on each display.
    EXPECT_EQ(windowScaleFactor(QRectF(50, 0, 100, 50), displays), 1.0);   // a tie goes to the earlier display
    // Spans 90 to 190: 10 wide on the first display and 90 on the second.
    EXPECT_EQ(windowScaleFactor(QRectF(90, 0, 100, 50), displays), 2.0);   // the larger part
    // Touches neither display; it is 100 from the second one's edge and 200 from the first one's.
    EXPECT_EQ(windowScaleFactor(QRectF(300, 0, 10, 10), displays), 2.0);   // nearest
    // With no displays known the scale falls back to 1.0.
    EXPECT_EQ(windowScaleFactor(QRectF(0, 0, 10, 10), {}), 1.0);

    // A platform reader that always fails, to show that the lookup catches the exception and
    // answers with nothing.
    struct Native final : NativeScreenGeometry {
        int failures = 0;
        QList<DisplayRecord> displays() override {
            ++failures;
            throw std::runtime_error("no display");
        }
        std::optional<QRectF> windowFrame(const QString &) override { return std::nullopt; }
    };
    QStringList warnings;
    // The logger is shared by the whole process and this one refers to a local list, so it is
    // taken out again before the test ends.
    RealtimeLog::setLogger([&](const EngineLogRecord &r) { warnings.append(r.message); });
    ScreenGeometryLookup lookup(std::make_unique<Native>());
    EXPECT_FALSE(lookup.geometryOf(ScreenSourceType::screen, QStringLiteral("0")));
    // Being unable to read a display is not proof that it has gone, so no end cause is given. The
    // two lookups together log one warning.
    EXPECT_FALSE(lookup.endCauseOf(ScreenSourceType::screen, QStringLiteral("0")));
    EXPECT_EQ(warnings, QStringList{QStringLiteral("reading screen geometry failed")});
    RealtimeLog::setLogger({});

    auto native = createNativeScreenGeometry();
    // None of these can name an X window: ids are positive numbers of 32 bits, and 4294967296 is 2
    // to the power of 32, one more than fits.
    for (const char *bad : {"0", "-1", "abc", "4294967296"}) EXPECT_FALSE(native->windowFrame(QLatin1String(bad))) << bad;
}

TEST(ScreenShareSource, DisabledWhileCapturingReleasesTheLateStream) {
    Share s;
    // Holds the capture request open until resolve(), so that the stop can come in between.
    Pending pending;
    s.backend.displayMedia = [&](const QJsonObject &) { return pending.promise->future(); };
    s.backend.desktop.geometries.insert(QStringLiteral("9"), ScreenGeometry{});
    vantery::test::await(s.source->select(windowSource(QStringLiteral("9"))));
    std::optional<bool> started;
    // Takes its own shared_ptr, which lives in the coroutine's frame and keeps the source alive
    // while the start is pending.
    auto driver = [](std::shared_ptr<ScreenShareSource> src, std::optional<bool> &out) -> QCoro::Task<void> {
        out = co_await src->startBroadcasting();
    }(s.source, started);
    drainEvents();
    auto stopping = [](std::shared_ptr<ScreenShareSource> src) -> QCoro::Task<void> { co_await src->stopBroadcasting(); }(s.source);
    const MediaStreamPtr late = streamOf({rtc::MediaKind::Video});
    pending.resolve(late);
    for (int i = 0; i < 5; ++i) drainEvents();
    // An empty started would fail this too, so it also shows that the pending start has finished.
    EXPECT_EQ(started, false);
    EXPECT_TRUE(stopped(late));
    EXPECT_FALSE(s.source->track.value());
    // The share never began, so stopping it reports no end.
    EXPECT_TRUE(s.ends.isEmpty());
}
