/*
 * Lists what can be shared and publishes it as snapshots on a state stream. A caller creates the
 * picker, calls start(), may then call refresh(), and follows state until dispose(). The picker
 * lives in a shared pointer because its callbacks lock weak references to it, while the capturer
 * is only borrowed and must outlive it.
 */
#pragma once

// The displays and windows that can be shared, with thumbnails, kept current while shown.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>

#include <memory>
#include <optional>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/calls/engine/coalescing_runner.h"
#include "vantery/features/calls/engine/state_stream.h"
#include "vantery/features/calls/media/media_capture_backend.h"
#include "vantery/features/calls/media/media_errors.h"

namespace vantery::calls {

struct ScreenPickerState {
    QList<ScreenSource> sources;  // displays first, then windows
    bool isLoading = false;
    // Can be set while sources is not empty: a failed load keeps the old list.
    std::shared_ptr<const ScreenSourcesException> error;
    std::shared_ptr<const ScreenCapturePermissionException> permission;

    QList<ScreenSource> screens() const;
    QList<ScreenSource> windows() const;
    bool operator==(const ScreenPickerState &o) const {
        // Both problems compare by pointer, so two separately created errors with the same text
        // make the states differ.
        return sources == o.sources && isLoading == o.isLoading && error == o.error && permission == o.permission;
    }
    QString text() const;
};

class ScreenSourcePicker : public std::enable_shared_from_this<ScreenSourcePicker> {
public:
    // X11 has no screen-recording permission, and its desktops are often black (Xvfb): the
    // hints that a missing permission blanked the thumbnails would be false there, so they are
    // off unless asked for.
    static std::shared_ptr<ScreenSourcePicker> create(DesktopCapturer &capturer, std::shared_ptr<TimerFactory> timers,
                                                      bool permissionHints = false);
    ~ScreenSourcePicker();

    static constexpr QSize thumbnailSize{320, 180};

    QFuture<void> start();
    // Before start() or after dispose() this loads nothing and returns a finished future.
    QFuture<void> refresh();
    // Repeated calls have no effect, and start() throws afterwards.
    void dispose();

    StateStream<ScreenPickerState> state{ScreenPickerState{}, true};

private:
    ScreenSourcePicker(DesktopCapturer &capturer, std::shared_ptr<TimerFactory> timers, bool permissionHints);
    QCoro::Task<void> load();
    QCoro::Task<void> update();
    void publish(QList<ScreenSource> sources, bool isLoading, std::shared_ptr<const ScreenSourcesException> error);
    std::shared_ptr<const ScreenCapturePermissionException> permissionFor(const QList<ScreenSource> &sources,
                                                                          const std::shared_ptr<const ScreenSourcesException> &error) const;
    ScreenSource remember(ScreenSource source);
    static QList<ScreenSource> ordered(const QList<ScreenSource> &sources);
    void onAdded(const ScreenSource &source);
    void onRemoved(const ScreenSource &source);
    void onChanged(const ScreenSource &source);

    DesktopCapturer &_capturer;
    std::shared_ptr<TimerFactory> _timers;
    QSet<ScreenSourceType> _types{ScreenSourceType::screen, ScreenSourceType::window};
    std::unique_ptr<CoalescingRunner> _loader;
    std::vector<Subscription> _subscriptions;
    std::unique_ptr<Timer> _refreshTimer;
    // Set once start() has run, which is what refresh() tests.
    std::optional<QFuture<void>> _started;
    bool _permissionHints;
    bool _disposed = false;
    // Set by the first successful listing and not cleared by later failures.
    bool _listedOnce = false;
    bool _updating = false;
    QHash<QString, QByteArray> _thumbnails;
    // Verdicts by source id, kept apart from the pictures because an empty thumbnail can have a
    // verdict but is not cached.
    QHash<QString, bool> _blank;
};

}  // namespace vantery::calls
