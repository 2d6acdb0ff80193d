#pragma once

// A video or post playing inside its link preview card: the host page loads on activation,
// shows a progress mark until the page is ready, fails visibly after an error or 20 seconds
// without "ready", holds the app's one player slot, and shields input until the user engages.

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/link_previews/domain/embed_allowlist.h"
#include "vantery/features/link_previews/domain/embed_protocol.h"
#include "vantery/features/link_previews/embed/embed_view.h"

class QLabel;

namespace vantery {

class PlayerSlot;
class ProviderContainer;

class InlineEmbed : public QWidget {
    Q_OBJECT
public:
    enum class Phase { idle, loading, live, failed };
    struct Options {
        std::optional<QUrl> source;  // enables "Open in browser" and the fallback without an embed origin
        int postHeight = 320;
        int loadTimeoutMs = 20000;
        std::optional<double> aspect;
    };

    InlineEmbed(ProviderContainer &container, link_previews::EmbedTarget target, Options options,
                QWidget *parent = nullptr);
    ~InlineEmbed() override;

    Phase phase() const { return _phase; }
    bool shielded() const { return _shield->up(); }
    bool fullscreen() const { return _pageFullscreen; }
    EmbedView *view() const { return _view.get(); }
    // The height the player takes at `width`.
    int heightFor(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return heightFor(width); }

    void load();
    void retry();
    void exitFullscreen();
    // A settled visibility check of the list: the fraction of the player in view.
    void visibilityChecked(double fraction);
    void unload() { unloadView(true); }

Q_SIGNALS:
    void phaseChanged(InlineEmbed::Phase phase);
    void heightChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onEvent(const link_previews::EmbedEvent &event);
    void fail();
    void unloadView(bool rebuild);
    void setPhase(Phase phase);
    void unshield();
    void raiseShield();
    void openSource();
    void layoutChildren();
    void rebuild();

    ProviderContainer &_container;
    link_previews::EmbedTarget _target;
    Options _options;
    Phase _phase = Phase::idle;
    std::unique_ptr<EmbedView> _view;
    std::shared_ptr<EmbedShield> _shield = std::make_shared<EmbedShield>();
    std::shared_ptr<PlayerSlot> _slot;
    ProviderSubscription _slotHeld;  // keeps the app's one slot alive while players exist
    QTimer _loadTimer;
    bool _pausedForVisibility = false;
    bool _pageFullscreen = false;
    bool _routeInstalled = false;
    std::optional<int> _reportedHeight;
    QWidget *_shieldLayer = nullptr;
    QWidget *_loading = nullptr;
    QWidget *_failed = nullptr;
};

}  // namespace vantery
