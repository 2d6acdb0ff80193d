#pragma once

// Video sources for tests: each open or refresh counted and answered by `make`, offline when told,
// and what comes back through release kept; and the window the players of a test show in.

#include <gtest/gtest.h>

#include <QtCore/QList>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

#include "tests/support/task_helpers.h"
#include "vantery/core/media/player_slot.h"
#include "vantery/features/files/presentation/video/playback_source.h"
#include "vantery/l10n/l10n_scope.h"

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

// Players in a shown window of 320 x 400 sharing one player slot.
class VideoWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        L10nScope::install(&window, ResolvedLocale{});
        window.resize(320, 400);
        window.show();
    }
    void TearDown() override { test::drainEvents(); }

    QWidget window;
    std::shared_ptr<PlayerSlot> players = std::make_shared<PlayerSlot>();
};

}  // namespace vantery::files
