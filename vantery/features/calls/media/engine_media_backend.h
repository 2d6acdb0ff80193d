#pragma once

// The media backend over the call engine: capture through libwebrtc (V4L2 cameras, the sound
// server, X11 screens and windows), devices from the engine, changes from the DeviceMonitor,
// and screen geometry from X11.

#include <QtCore/QHash>

#include "vantery/features/calls/engine/media_backend.h"
#include "vantery/features/calls/media/media_capture_backend.h"
#include "vantery/features/calls/media/screen_geometry.h"
#include "vantery/features/calls/media/x11_window_watcher.h"

namespace vantery::calls {

class X11DesktopCapturer final : public DesktopCapturer {
public:
    X11DesktopCapturer(rtc::Engine &engine, std::unique_ptr<NativeScreenGeometry> geometry);
    ~X11DesktopCapturer() override { *_alive = false; }

    QCoro::Task<QList<ScreenSource>> getSources(QSet<ScreenSourceType> types, std::optional<QSize> thumbnailSize) override;
    QCoro::Task<void> updateSources(QSet<ScreenSourceType> types, bool thumbnails = false) override;
    std::optional<ScreenSourceEndCause> endCauseOf(const ScreenSource &source) override;
    std::optional<ScreenGeometry> geometryOf(const ScreenSource &source) override;

    // Whether a listed id is a window; unknown ids are judged by their size (XIDs are large).
    bool isWindow(const QString &id) const;
    // The app's own windows are left out of the listing; a test whose windows play another
    // program's lists them.
    void offerOwnWindows(bool offer) { _offerOwn = offer; }

private:
    QCoro::Task<QList<ScreenSource>> list(QSet<ScreenSourceType> types, std::optional<QSize> thumbnailSize);
    QCoro::Task<std::optional<QByteArray>> thumbnailOf(rtc::DisplaySource source, QSize size);

    void watchWindows(const QList<ScreenSource> &sources);
    void onWindowDestroyed(quint32 window);

    rtc::Engine &_engine;
    ScreenGeometryLookup _lookup;
    X11WindowWatcher _watcher;
    QHash<QString, ScreenSource> _known;  // the last listing, by id
    bool _offerOwn = false;
    QHash<QString, bool> _windows;
    // Destroyed windows, by the count of destructions when each was seen: a listing begun
    // before one may still name it. X gives a later window the same id again, and a listing
    // begun after the destruction that names it names that new window.
    QHash<QString, quint64> _destroyed;
    quint64 _destructions = 0;
    std::optional<QSize> _thumbnailSize;
    // A listing looks at this after each wait: the backend may go with its devices while it runs.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

class EngineMediaBackend final : public MediaCaptureBackend {
public:
    explicit EngineMediaBackend(rtc::Engine &engine);

    QCoro::Task<MediaStreamPtr> getUserMedia(QJsonObject constraints) override;
    QCoro::Task<MediaStreamPtr> getDisplayMedia(QJsonObject constraints) override;
    QCoro::Task<QList<MediaDevice>> enumerateDevices() override;
    Subscription watchDeviceChanges(std::function<void()> onChange) override;
    DesktopCapturer &desktopCapturer() override { return _desktop; }
    bool usesSystemPicker() const override { return _engine.systemPicksDisplays(); }

    // The synthetic camera offered when VANTERY_TEST_CAMERA=pattern (never otherwise).
    static bool testCameraEnabled();
    static QString testCameraId() { return QStringLiteral("vantery-test-pattern"); }

private:
    rtc::Engine &_engine;
    NativeWebrtcMediaBackend _native;
    X11DesktopCapturer _desktop;
};

}  // namespace vantery::calls
