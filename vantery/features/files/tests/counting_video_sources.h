#pragma once

// Video sources for tests: each open or refresh counted and answered by `make`, offline when told,
// and what comes back through release kept.

#include <QtCore/QList>
#include <functional>

#include "vantery/features/files/presentation/video/playback_source.h"

namespace vantery::files {

class CountingSources final : public VideoSources {
public:
    std::function<PlaybackSource()> make;
    bool offline = false;
    int opens = 0;
    int refreshes = 0;
    QList<PlaybackSource> released;

    QCoro::Task<PlaybackSource> open(FileInfo) override {
        ++opens;
        if (offline) throw VideoNeedsConnection();
        PlaybackSource s = make();
        co_return s;
    }
    QCoro::Task<PlaybackSource> refresh(FileInfo) override {
        ++refreshes;
        if (offline) throw VideoNeedsConnection();
        PlaybackSource s = make();
        co_return s;
    }
    QCoro::Task<void> release(PlaybackSource source) override {
        released.append(source);
        co_return;
    }
};

}  // namespace vantery::files
