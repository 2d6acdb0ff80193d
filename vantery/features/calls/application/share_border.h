#pragma once

// Which shared window of all the app's calls gets the coloured frame, in which colours, and
// when the frame goes away. The frame itself is drawn by the channel; its calls run one after
// another.

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/providers/provider.h"
#include "vantery/features/calls/application/video_provider.h"

namespace vantery::calls {

inline constexpr quint32 kShareBorderDefaultColor = 0xFF7318A7;

// The native side of the frame. Never throws to the controller.
class ShareBorderChannel {
public:
    virtual ~ShareBorderChannel() = default;
    // True when the frame was drawn around the source.
    virtual QCoro::Task<bool> show(quint32 color, quint32 outline, QString sourceId) = 0;
    virtual QCoro::Task<void> setColors(quint32 color, quint32 outline) = 0;
    virtual QCoro::Task<void> hide() = 0;
};

// A host with no frame: nothing is ever drawn.
class NoShareBorderChannel final : public ShareBorderChannel {
public:
    QCoro::Task<bool> show(quint32, quint32, QString) override { co_return false; }
    QCoro::Task<void> setColors(quint32, quint32) override { co_return; }
    QCoro::Task<void> hide() override { co_return; }
};

// Calls whose frame steps aside for a while (remote control's own overlay).
class ShareBorderStepAside {
public:
    void set(const QString &callId, bool on);
    bool contains(const QString &callId) const { return _calls.contains(callId); }
    int addListener(std::function<void()> listener);
    void removeListener(int id);

private:
    QSet<QString> _calls;
    std::vector<std::pair<int, std::function<void()>>> _listeners;
    int _nextId = 1;
};

class ShareBorderController : public std::enable_shared_from_this<ShareBorderController> {
public:
    ShareBorderController(std::shared_ptr<ShareBorderChannel> channel, std::shared_ptr<ShareBorderStepAside> stepAside);
    ~ShareBorderController();

    void update(const QString &callId, std::optional<VideoSharedScreen> screen);
    void release(const QString &callId) { update(callId, std::nullopt); }
    // Drops every share for good (until another source is shared) and waits for the hide.
    QCoro::Task<void> forgetAll();
    void setSeed(quint32 color);
    void dispose();
    // Completes when every queued channel call has run.
    QCoro::Task<void> idle();

    std::optional<QString> shownSource() const { return _shownSource; }
    bool shown() const { return _shown; }

    // The outline that stands out against a frame colour (ARGB).
    static quint32 contrastingOutline(quint32 color);

private:
    struct Job;
    void reconcile();
    void enqueue(std::function<QCoro::Task<void>()> job);
    QCoro::Task<void> drain();

    std::shared_ptr<ShareBorderChannel> _channel;
    std::shared_ptr<ShareBorderStepAside> _stepAside;
    int _stepAsideListener = 0;
    // Insertion-ordered shares: the newest last.
    QList<std::pair<QString, VideoSharedScreen>> _shares;
    QHash<QString, QString> _forgotten;
    quint32 _seed = kShareBorderDefaultColor;
    std::optional<QString> _shownSource;
    std::optional<std::pair<quint32, quint32>> _shownColors;
    bool _shown = false;
    bool _disposed = false;
    std::vector<std::function<QCoro::Task<void>()>> _queue;
    bool _draining = false;
    std::shared_ptr<class Completion> _idle;
};

extern const Provider<std::shared_ptr<ShareBorderChannel>> shareBorderChannelProvider;
extern const Provider<std::shared_ptr<ShareBorderStepAside>> shareBorderStepAsideProvider;
extern const Provider<std::shared_ptr<ShareBorderController>> shareBorderProvider;

}  // namespace vantery::calls
