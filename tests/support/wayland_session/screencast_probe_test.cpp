// The screen-cast chain of a Wayland session, end to end with the real libwebrtc: its PipeWire
// screen capturer asks the desktop portal for a screen, our portal backend answers as the user of
// the picker would, and the frames come from the backend's PipeWire node (a moving pattern).
// Runs inside with-wayland-session.sh, which gives the session's bus, display and PipeWire.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "modules/desktop_capture/desktop_capture_options.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "modules/desktop_capture/desktop_frame.h"

namespace {

using Result = webrtc::DesktopCapturer::Result;
using namespace std::chrono_literals;

// What with-wayland-session.sh feeds by default.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Only caps, for a chain that never answers; on a loaded machine the first frame takes seconds.
constexpr auto kPatience = 60s;

// The portal backend's control interface (fake_screencast.py).
GVariant* control(const char* method, GVariant* args, const char* replyType) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        ADD_FAILURE() << "no session bus: " << error->message;
        g_error_free(error);
        return nullptr;
    }
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.impl.portal.desktop.vanterytest",
                                    "/org/freedesktop/portal/desktop", "org.vantery.test.FakeScreenCast", method, args,
                                    G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    return reply;
}

void choose(const char* choice) {
    if (GVariant* reply = control("SetChoice", g_variant_new("(s)", choice), "()")) g_variant_unref(reply);
}

unsigned endShares(const char* how) {
    unsigned ended = 0;
    if (GVariant* reply = control("EndShares", g_variant_new("(s)", how), "(u)")) {
        g_variant_get(reply, "(u)", &ended);
        g_variant_unref(reply);
    }
    return ended;
}

unsigned backendCount(const char* key) {
    unsigned value = 0;
    if (GVariant* reply = control("State", nullptr, "(a{sv})")) {
        GVariant* state = g_variant_get_child_value(reply, 0);
        g_variant_lookup(state, key, "u", &value);
        g_variant_unref(state);
        g_variant_unref(reply);
    }
    return value;
}

struct Recorder : webrtc::DesktopCapturer::Callback {
    int frames = 0;
    int changes = 0;
    int temporary = 0;
    int permanent = 0;
    int temporaryInARow = 0;
    size_t lastHash = 0;
    webrtc::DesktopSize size;
    std::chrono::steady_clock::time_point lastChange;

    void OnCaptureResult(Result result, std::unique_ptr<webrtc::DesktopFrame> frame) override {
        if (result == Result::ERROR_TEMPORARY) {
            ++temporary;
            ++temporaryInARow;
            return;
        }
        temporaryInARow = 0;
        if (result == Result::ERROR_PERMANENT) {
            ++permanent;
            return;
        }
        ++frames;
        size = frame->size();
        const auto bytes = std::string_view(reinterpret_cast<const char*>(frame->data()),
                                            static_cast<size_t>(frame->stride()) * frame->size().height());
        const size_t hash = std::hash<std::string_view>{}(bytes);
        if (frames == 1 || hash != lastHash) {
            ++changes;
            lastChange = std::chrono::steady_clock::now();
        }
        lastHash = hash;
    }
};

// One screen capture as the engine makes it: the portal's answers are delivered on the default
// main context, which the app's Qt event loop runs and this test pumps itself.
class Capture {
public:
    Capture() {
        auto options = webrtc::DesktopCaptureOptions::CreateDefault();
        options.set_allow_pipewire(true);
        capturer_ = webrtc::DesktopCapturer::CreateScreenCapturer(options);
    }

    webrtc::DesktopCapturer* capturer() { return capturer_.get(); }

    // Selects the portal's one source and starts.
    void start() {
        webrtc::DesktopCapturer::SourceList sources;
        ASSERT_TRUE(capturer_->GetSourceList(&sources));
        ASSERT_EQ(sources.size(), 1u) << "the portal decides the source: one entry stands for its picker";
        ASSERT_TRUE(capturer_->SelectSource(sources[0].id));
        capturer_->Start(&recorder);
    }

    // Asks for a frame every 20 ms, running the main context between, until `done` holds or
    // `patience` is over; whether it held.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds patience) {
        const auto end = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < end) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            capturer_->CaptureFrame();
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return done();
    }

    void pumpFor(std::chrono::milliseconds span) {
        pumpUntil([] { return false; }, span);
    }

    void stop() { capturer_.reset(); }

    Recorder recorder;

private:
    std::unique_ptr<webrtc::DesktopCapturer> capturer_;
};

// Pumps the main context until the backend counts `live` shares (the portal's Close of a session
// reaches it after the capturer is gone).
bool backendStreams(unsigned live) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (backendCount("streams") == live) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(WaylandScreenCast, SharedScreenDeliversChangingFramesOfItsSize) {
    ASSERT_TRUE(webrtc::DesktopCapturer::IsRunningUnderWayland()) << "run inside with-wayland-session.sh";
    choose("share");
    Capture capture;
    ASSERT_NE(capture.capturer(), nullptr);
    const auto started = std::chrono::steady_clock::now();
    capture.start();
    Recorder& r = capture.recorder;
    ASSERT_TRUE(capture.pumpUntil([&] { return r.frames > 0 || r.permanent > 0; }, kPatience))
        << "no frame; temporary errors: " << r.temporary;
    const auto first = std::chrono::steady_clock::now();
    std::printf("first frame %.2f s after Start\n", std::chrono::duration<double>(first - started).count());
    // A few changes show the picture moves; how fast is a figure, printed below: on a loaded
    // machine the pattern's own process made 10 frames in a minute.
    ASSERT_TRUE(capture.pumpUntil([&] { return r.changes >= 4 || r.permanent > 0; }, kPatience))
        << "the frames do not change: " << r.frames << " frames, " << r.changes << " different";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    EXPECT_EQ(r.permanent, 0);
    EXPECT_EQ(r.size.width(), kWidth);
    EXPECT_EQ(r.size.height(), kHeight);
    std::printf("first frame, then %d different frames in %.2f s (%.1f/s) of %d captured\n", r.changes - 1, seconds,
                (r.changes - 1) / seconds, r.frames);
    EXPECT_EQ(backendCount("streams"), 1u);

    // The app stopping the capture closes the portal's session, and the node goes with it.
    capture.stop();
    EXPECT_TRUE(backendStreams(0)) << "the share outlived the capturer";
}

// The user dismisses the picker, or it fails: no frame, and a permanent error the engine ends on.
TEST(WaylandScreenCast, RefusedPickerEndsPermanentlyWithoutAFrame) {
    for (const char* choice : {"cancel", "fail"}) {
        SCOPED_TRACE(choice);
        const unsigned refusedBefore = backendCount("refused");
        choose(choice);
        Capture capture;
        capture.start();
        Recorder& r = capture.recorder;
        EXPECT_TRUE(capture.pumpUntil([&] { return r.permanent > 0; }, kPatience)) << "no permanent error";
        EXPECT_EQ(r.frames, 0);
        EXPECT_EQ(backendCount("refused"), refusedBefore + 1);
    }
    choose("share");
}

// The user stops sharing from the desktop. libwebrtc never reports that as an error of its own:
// once the portal's session is Closed (what a desktop does, with or without the node still
// there) every capture after it is ERROR_TEMPORARY; when only the node goes away, it goes on
// handing out the last frame as a success. ERROR_PERMANENT never comes.
TEST(WaylandScreenCast, ShareEndedByTheUserStopsTheFrames) {
    struct Case {
        const char* how;
        bool temporaryFromThenOn;
    };
    for (const Case& c : {Case{"all", true}, Case{"session", true}, Case{"node", false}}) {
        SCOPED_TRACE(c.how);
        choose("share");
        Capture capture;
        capture.start();
        Recorder& r = capture.recorder;
        ASSERT_TRUE(capture.pumpUntil([&] { return r.changes >= 3 || r.permanent > 0; }, kPatience));
        ASSERT_EQ(endShares(c.how), 1u);
        const int framesAtEnd = r.frames;
        const int temporaryAtEnd = r.temporary;
        const int changesAtEnd = r.changes;
        // 150 captures, 20 ms apart, span 3 s or more: a live 15 frames/s stream would have changed.
        // The frame or two on their way when the session closed may still come first.
        if (c.temporaryFromThenOn) {
            EXPECT_TRUE(capture.pumpUntil([&] { return r.temporaryInARow >= 150 || r.permanent > 0; }, kPatience));
        } else {
            EXPECT_TRUE(capture.pumpUntil([&] { return r.frames - framesAtEnd >= 150 || r.permanent > 0; }, kPatience));
            EXPECT_EQ(r.temporary, temporaryAtEnd);
        }
        std::printf("%s: after the end %d frames (%d different), %d temporary, %d permanent\n", c.how,
                    r.frames - framesAtEnd, r.changes - changesAtEnd, r.temporary - temporaryAtEnd, r.permanent);
        EXPECT_EQ(r.permanent, 0);
        EXPECT_LE(r.changes - changesAtEnd, 2);
        capture.stop();
        EXPECT_TRUE(backendStreams(0));
    }
}

}  // namespace
