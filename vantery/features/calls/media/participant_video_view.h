#pragma once

// Shows one participant's video: a remote publication (leased while on screen) or a local
// source, through a renderer whose work runs one step at a time; a placeholder while there is
// nothing to show or the track is muted; a renderer handed over to a new view of the same
// stream within 500 ms.

#include <QtWidgets/QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/calls/engine/state_stream.h"
#include "vantery/features/calls/media/local_media_source.h"
#include "vantery/features/calls/media/simulcast_layer_reporter.h"
#include "vantery/features/calls/media/video_renderer.h"

class QStackedLayout;

namespace vantery::calls {

class VideoTrackLease {
public:
    virtual ~VideoTrackLease() = default;
    virtual void release() = 0;
};

// What a view needs of a room's remote publication.
class RemoteVideoPublication {
public:
    virtual ~RemoteVideoPublication() = default;
    virtual QString id() const = 0;
    virtual bool isVideo() const = 0;
    virtual bool muted() const = 0;
    virtual std::shared_ptr<VideoTrackLease> retain() = 0;
    virtual MediaStreamPtr currentStream() const = 0;
    virtual Subscription watchStream(std::function<void(const MediaStreamPtr &)> fn) = 0;
    virtual Subscription watchMuted(std::function<void(bool)> fn) = 0;
    // The room's layer selection, or none.
    virtual LayerDemandSink *layers() = 0;
};

// Parked renderers by stream, each for 500 ms.
class RendererHandOver {
public:
    static RendererHandOver &instance();
    void setTimers(std::shared_ptr<TimerFactory> timers) { _timers = std::move(timers); }
    void park(const MediaStreamPtr &stream, std::unique_ptr<VideoRenderer> renderer);
    std::unique_ptr<VideoRenderer> take(const MediaStreamPtr &stream);
    int parkedCount() const { return int(_parked.size()); }

private:
    struct Entry {
        std::weak_ptr<MediaStream> stream;
        std::unique_ptr<VideoRenderer> renderer;
        std::unique_ptr<Timer> expiry;
    };
    std::shared_ptr<TimerFactory> _timers = systemTimerFactory();
    std::map<const MediaStream *, Entry> _parked;
};

class ParticipantVideoView : public QWidget {
    Q_OBJECT
public:
    using RendererFactory = std::function<std::unique_ptr<VideoRenderer>()>;
    static RendererFactory &defaultRendererFactory();

    struct Settings {
        std::shared_ptr<RemoteVideoPublication> publication;
        std::shared_ptr<LocalMediaSource> source;
        bool subscribe = false;
        VideoViewFit fit = VideoViewFit::contain;
        std::optional<bool> mirror;
        bool reportLayers = false;
        // Nothing drawn instead of video: what lies behind the view (a tile's avatar) shows.
        bool clearPlaceholder = false;
    };

    explicit ParticipantVideoView(Settings settings, QWidget *parent = nullptr);
    ~ParticipantVideoView() override;

    void setSettings(Settings settings);
    bool showsVideo() const;
    bool mirrored() const;
    VideoRenderer *renderer() const { return _renderer.get(); }
    bool holdsLease() const { return _lease != nullptr; }
    // Resolves when every queued renderer step has run.
    bool idle() const { return _queued == 0; }
    // The frame drawn last; null before the first.
    QImage lastFrame() const;

Q_SIGNALS:
    void videoShownChanged(bool shown);
    // After each frame painted, with the number painted so far by the current renderer.
    void framePainted(quint64 painted);

private:
    void attach();
    void detach(bool disposing);
    void updateLease();
    void show(const MediaStreamPtr &stream);
    void enqueue(std::function<QCoro::Task<void>()> step);
    QCoro::Task<void> drain();
    QCoro::Task<void> apply(MediaStreamPtr stream);
    void rebuild();
    void adopt(std::unique_ptr<VideoRenderer> renderer, const MediaStreamPtr &stream);

    Settings _settings;
    std::vector<Subscription> _subscriptions;
    std::shared_ptr<VideoTrackLease> _lease;
    MediaStreamPtr _wanted;
    MediaStreamPtr _shown;
    bool _muted = false;
    std::unique_ptr<VideoRenderer> _renderer;
    bool _ready = false;
    std::deque<std::function<QCoro::Task<void>()>> _steps;
    int _queued = 0;
    bool _draining = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    QStackedLayout *_stack = nullptr;
    QWidget *_placeholder = nullptr;
    SimulcastLayerReporter *_reporter = nullptr;
    // Wraps the placeholder of a view that reports layers.
    SimulcastLayerReporter *_waiting = nullptr;
    QWidget *_content = nullptr;
    bool _wasShown = false;
};

}  // namespace vantery::calls
