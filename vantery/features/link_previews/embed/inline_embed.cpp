/*
 * Plays one embedded video or post as a small state machine. load() gets a view from the provider
 * container, and from then on the view's events, the load timer, the shared player slot and the
 * visibility checks move the phase between idle, loading, live and failed. setPhase() stores a
 * phase and has rebuild() make the child widgets for it; unloadView() is the common way back,
 * dropping the view and freeing the slot. A shield object shared with the view tells whether input
 * is held off: focus, a press or a key lowers it, and an application event filter raises it after
 * a press elsewhere.
 */
#include "vantery/features/link_previews/embed/inline_embed.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/media/player_slot.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/theme_follower.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/handed_objects.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

using link_previews::EmbedEventType;
using link_previews::EmbedKind;

constexpr int kFailedPostHeight = 160;
constexpr int kMinPostHeight = 80;
constexpr int kMaxPostHeight = 2000;

// The returned reference points at one slot per thread that the next call refills, so use it at
// once and don't store it. A failed lookup falls back to English instead of throwing into widget
// code.
const AppLocalizations &texts(const QWidget *w) {
    // The player lives inside the message list, which always has a text table; English otherwise.
    static thread_local std::optional<AppLocalizations> held;
    try {
        held = AppLocalizations::of(w);
        return *held;
    } catch (...) {
        return englishL10n();
    }
}

// Covers the player and takes every pointer hit while the shield is up; nearly transparent.
class ShieldLayer final : public QWidget {
public:
    ShieldLayer(QWidget *parent, std::function<void()> pressed) : QWidget(parent), _pressed(std::move(pressed)) {
        setObjectName(QStringLiteral("inline-embed-shield"));
        setAttribute(Qt::WA_NoSystemBackground);
        setAccessiblePress(this, [this] {
            if (_pressed) _pressed();
        });
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 1));
    }
    void mousePressEvent(QMouseEvent *e) override {
        // Accepted, so the press that lowers the shield does not travel on to the player widget
        // underneath.
        e->accept();
        if (_pressed) _pressed();
    }
    void wheelEvent(QWheelEvent *e) override { e->ignore(); }  // the conversation scrolls

private:
    std::function<void()> _pressed;
};

}  // namespace

InlineEmbed::InlineEmbed(ProviderContainer &container, link_previews::EmbedTarget target, Options options, QWidget *parent)
    : QWidget(parent), _container(container), _target(std::move(target)), _options(std::move(options)) {
    setObjectName(QStringLiteral("inline-embed"));
    setFocusPolicy(Qt::StrongFocus);
    _slotHeld = container.listen<std::shared_ptr<PlayerSlot>>(playerSlotProvider, [](const auto &) {});
    _slot = container.read(playerSlotProvider);
    connect(_slot.get(), &PlayerSlot::currentChanged, this, [this] {
        // Idle and failed players ignore slot changes, and a player's own claim passes because
        // current() is then this widget.
        if ((_phase == Phase::loading || _phase == Phase::live) && _slot->current() != this) {
            unloadView(true);  // another player took the slot
        }
    });
    _loadTimer.setSingleShot(true);
    connect(&_loadTimer, &QTimer::timeout, this, [this] {
        if (_phase == Phase::loading) fail();
    });
    _shieldLayer = new ShieldLayer(this, [this] { unshield(); });
    _shieldLayer->hide();
    // Raising the shield in load() comes before the loading phase is set, so this handler leaves
    // the layer hidden then; rebuild() shows it once the phase has changed.
    connect(_shield.get(), &EmbedShield::changed, this, [this](bool up) {
        _shieldLayer->setVisible(up && (_phase == Phase::loading || _phase == Phase::live));
        if (up) _shieldLayer->raise();
        setAccessibleDescription(up ? texts(this).messagesEmbedShieldHint() : QString());
    });
    rebuild();
    followTheme(this, [this](QWidget *) { rebuild(); });
}

InlineEmbed::~InlineEmbed() {
    if (_routeInstalled) qApp->removeEventFilter(this);
    // With false there is no rebuild and no phaseChanged from a widget that is being destroyed.
    unloadView(false);
}

// A video keeps its ratio in every phase, failed too: 480 wide at 16:9 gives 270. A failed post
// takes the fixed panel height; otherwise the page's reported height, or the option until one
// arrives, is clamped, so 50 becomes 80 and 5000 becomes 2000.
int InlineEmbed::heightFor(int width) const {
    if (_target.provider().kind == EmbedKind::video) {
        const double ratio = _options.aspect.value_or(_target.provider().aspect.value_or(16.0 / 9.0));
        return int(std::lround(width / ratio));
    }
    if (_phase == Phase::failed) return kFailedPostHeight;
    return std::clamp(_reportedHeight.value_or(_options.postHeight), kMinPostHeight, kMaxPostHeight);
}

void InlineEmbed::openSource() {
    if (_options.source) openLinkOutside(*_options.source);
}

void InlineEmbed::load() {
    // Checked before anything is torn down: without an origin the phase and an existing view stay
    // as they are.
    const std::optional<QUrl> origin = _container.read(embedOriginProvider);
    if (!origin) {
        openSource();  // embeds cannot load here: the link opens in the browser instead
        return;
    }
    unloadView(false);
    EmbedViewRequest request;
    request.origin = *origin;
    request.pageUrl = _target.hostPageUrl(*origin, _target.provider().kind == EmbedKind::video);
    // The request needs the allowlist's own pointer, found again here by name. NativeEmbedView
    // dereferences it when it judges a navigation, so the target's provider must be in this list.
    for (const auto &p : link_previews::EmbedAllowlist::compiledIn().providers()) {
        if (p->name == _target.provider().name) request.provider = p;
    }
    request.shielded = _shield;
    request.openExternal = [](QUrl url) { return openLinkOutside(url); };
    const EmbedViewFactory factory = _container.read(embedViewFactoryProvider);
    _view = factory(request);
    // Connected before widget() is called, since that call may create the page and start its
    // events. If no widget comes back, loading still goes on, and without a ready or play event
    // the timer turns the attempt into a failure.
    connect(_view.get(), &EmbedView::event, this, &InlineEmbed::onEvent);
    if (QWidget *w = _view->widget()) {
        w->setParent(this);
        w->show();
    }
    _shield->set(true);
    _loadTimer.start(_options.loadTimeoutMs);
    // A height reported by the previous page must not size the new one; cleared before setPhase(),
    // whose rebuild makes the layout ask for the height again.
    _reportedHeight.reset();
    setPhase(Phase::loading);
    _slot->claim(this);
    QPointer<InlineEmbed> self(this);
    // Waits a turn and checks the phase again, because the load may have failed or been unloaded
    // by then. Gaining focus runs focusInEvent(), which lowers the shield and passes the focus on
    // to the page.
    QTimer::singleShot(0, this, [self] {
        if (self && (self->_phase == Phase::loading || self->_phase == Phase::live) && self->isVisible()) {
            self->setFocus(Qt::OtherFocusReason);
        }
    });
}

void InlineEmbed::retry() {
    // Going idle first removes the failed panel even when load() finds no origin and only opens
    // the link.
    setPhase(Phase::idle);
    load();
}

void InlineEmbed::onEvent(const link_previews::EmbedEvent &event) {
    switch (event.type) {
        case EmbedEventType::ready:
            _loadTimer.stop();
            // A ready that arrives after play changes nothing, as the phase is already live.
            if (_phase == Phase::loading) setPhase(Phase::live);
            break;
        case EmbedEventType::play:
            _loadTimer.stop();
            // Playing again while less than half in view must be able to trigger another pause, so
            // the mark is cleared.
            _pausedForVisibility = false;
            setPhase(Phase::live);
            break;
        case EmbedEventType::pause:
        case EmbedEventType::ended:
            update();
            break;
        case EmbedEventType::resize:
            // Only posts follow the page's height; videos keep their ratio. Zero and negative
            // heights are dropped, and 412.6 is kept as 413. The limits are applied later, in
            // heightFor().
            if (_target.provider().kind == EmbedKind::post && event.height > 0) {
                _reportedHeight = int(std::lround(event.height));
                updateGeometry();
                Q_EMIT heightChanged();
            }
            break;
        case EmbedEventType::fullscreen:
            _pageFullscreen = event.on;
            update();
            break;
        case EmbedEventType::error:
            fail();
            break;
    }
}

void InlineEmbed::fail() {
    // Unloading quietly sets the phase to idle, so setPhase() sees a real change and listeners get
    // a single phaseChanged, for failed.
    unloadView(false);
    setPhase(Phase::failed);
}

void InlineEmbed::unloadView(bool rebuildAfter) {
    if (!_view && _phase == Phase::idle) return;
    _loadTimer.stop();
    if (_view) {
        // Cut off before disposal, so nothing the view emits while closing can come back into
        // onEvent().
        disconnect(_view.get(), nullptr, this, nullptr);
        _view->dispose();
        _view.reset();
    }
    if (_routeInstalled) {
        qApp->removeEventFilter(this);
        _routeInstalled = false;
    }
    _pausedForVisibility = false;
    _pageFullscreen = false;
    _shield->set(false);
    // A failed player stays failed, which keeps its panel with the retry button. The phase is
    // settled before the slot is released, so a currentChanged caused by the release finds neither
    // loading nor live and cannot start a second unload.
    if (_phase != Phase::failed) _phase = Phase::idle;
    if (_slot) _slot->release(this);
    if (rebuildAfter) {
        rebuild();
        Q_EMIT phaseChanged(_phase);
    }
}

void InlineEmbed::setPhase(Phase phase) {
    const bool changed = _phase != phase;
    _phase = phase;
    // Rebuilds even when the phase is the same, but signals only a change, and after the rebuild,
    // so listeners meet the finished widgets.
    rebuild();
    if (changed) Q_EMIT phaseChanged(phase);
}

// At 0 the player unloads; at 0.3 it is told to pause, once, until the mark is cleared; at 0.6 the
// mark is cleared but playback is not resumed. While the page is fullscreen, the fraction in the
// list is ignored.
void InlineEmbed::visibilityChecked(double fraction) {
    if (!(_phase == Phase::loading || _phase == Phase::live) || _pageFullscreen) return;
    if (fraction <= 0) {
        unloadView(true);
    } else if (fraction >= 0.5) {
        _pausedForVisibility = false;
    } else if (!_pausedForVisibility && _view) {
        _view->send(link_previews::EmbedCommand::pause);
        _pausedForVisibility = true;
    }
}

void InlineEmbed::exitFullscreen() {
    if (_view) _view->send(link_previews::EmbedCommand::exitFullscreen);
    if (_pageFullscreen) {
        _pageFullscreen = false;
        update();
    }
}

void InlineEmbed::unshield() {
    if (!(_phase == Phase::loading || _phase == Phase::live)) return;
    _shield->set(false);
    if (_view) _view->focusPage();
    if (!_routeInstalled) {
        qApp->installEventFilter(this);  // a press anywhere else shields the player again
        _routeInstalled = true;
    }
}

void InlineEmbed::raiseShield() {
    if (!(_phase == Phase::loading || _phase == Phase::live) || _shield->up()) return;
    if (_routeInstalled) {
        // The filter sees every event in the application, so it stays installed only while the
        // shield is down.
        qApp->removeEventFilter(this);
        _routeInstalled = false;
    }
    _shield->set(true);
}

// Sees every object's events, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) bool InlineEmbed::eventFilter(QObject *watched, QEvent *event) {
    if (_routeInstalled && event->type() == QEvent::MouseButtonPress) {
        auto *w = widgetOf(watched);
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint global = mouse->globalPosition().toPoint();
        // Counted at window level, so one press is not judged again for each nested child. For a
        // player of 400 by 225, a press mapping to (420, 50) is outside and raises the shield;
        // (100, 100) is inside and does not.
        if (w && w->isWindow() && !rect().contains(mapFromGlobal(global))) {
            // Deferred, so the press finishes its delivery first and the filter is not removed
            // from within its own call. raiseShield() checks the phase and the shield again when
            // it runs.
            QTimer::singleShot(0, this, [this] { raiseShield(); });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void InlineEmbed::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    unshield();
}

void InlineEmbed::keyPressEvent(QKeyEvent *event) {
    // Escape is taken only while the page is fullscreen; otherwise it goes on to the base class.
    if (event->key() == Qt::Key_Escape && _pageFullscreen) {
        exitFullscreen();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        unshield();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void InlineEmbed::paintEvent(QPaintEvent *) {
    if (_target.provider().kind == EmbedKind::video) {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);  // video players stand on black
    }
}

void InlineEmbed::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void InlineEmbed::layoutChildren() {
    if (_view && _view->widget()) _view->widget()->setGeometry(rect());
    if (_loading) _loading->setGeometry(rect());
    if (_failed) _failed->setGeometry(rect());
    _shieldLayer->setGeometry(rect());
    // Raised last, to lie above the page and any newly made label or panel.
    _shieldLayer->raise();
}

void InlineEmbed::rebuild() {
    const AppLocalizations &t = texts(this);
    const bool video = _target.provider().kind == EmbedKind::video;
    const QString label = _target.provider().label;
    setAccessibleName(_phase == Phase::idle ? (video ? t.messagesEmbedPlay(label) : t.messagesEmbedLoadPost(label))
                                            : (video ? t.messagesEmbedPlayer(label) : t.messagesEmbedPost(label)));
    _shieldLayer->setAccessibleName(accessibleName());
    // The web view's own node takes the focus with its page: a reader hears it as the player.
    if (_view && _view->widget()) _view->widget()->setAccessibleName(accessibleName());
    _shieldLayer->setAccessibleDescription(t.messagesEmbedShieldHint());
    // Deleted at once, not later, so rebuild() must not run inside a signal sent by one of these
    // children.
    delete _loading;
    _loading = nullptr;
    delete _failed;
    _failed = nullptr;
    if (_phase == Phase::loading) {
        auto *loading = new QLabel(t.messagesEmbedLoading(), this);
        loading->setObjectName(QStringLiteral("inline-embed-loading"));
        loading->setAlignment(Qt::AlignCenter);
        loading->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (video) setKitLook(loading, "on-media");
        _loading = loading;
    }
    if (_phase == Phase::failed) {
        _failed = new QWidget(this);
        _failed->setObjectName(QStringLiteral("inline-embed-failed"));
        auto *column = new QVBoxLayout(_failed);
        column->setContentsMargins(12, 12, 12, 12);
        column->addStretch(1);
        auto *icon = new QLabel(_failed);
        // White on a video's black; otherwise the page's text colour, following a theme switch.
        if (video) icon->setPixmap(kitIcon(KitGlyph::warning, QColor(Qt::white), 24).pixmap(24, 24));
        else setThemedKitIcon(icon, KitGlyph::warning, ColorRole::onSurface, 24);
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon);
        auto *text = new QLabel(video ? t.messagesEmbedFailedVideo() : t.messagesEmbedFailedPost(), _failed);
        text->setObjectName(QStringLiteral("inline-embed-failed-text"));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        if (video) setKitLook(text, "on-media");
        column->addWidget(text);
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addStretch(1);
        // Text buttons in the player's own colours (white on a video's black).
        const char *buttonLook = video ? "on-media" : "link-button";
        auto *again = new QPushButton(t.commonTryAgain(), _failed);
        setKitLook(again, buttonLook);
        again->setObjectName(QStringLiteral("inline-embed-retry"));
        again->setFlat(true);
        // Retrying rebuilds and so deletes this very button; the zero timer lets its clicked
        // signal return first.
        connect(again, &QPushButton::clicked, this, [this] { QTimer::singleShot(0, this, [this] { retry(); }); });
        buttons->addWidget(again);
        if (_options.source) {
            auto *open = new QPushButton(t.messagesEmbedOpenInBrowser(), _failed);
            setKitLook(open, buttonLook);
            open->setObjectName(QStringLiteral("inline-embed-open"));
            open->setFlat(true);
            connect(open, &QPushButton::clicked, this, [this] { openSource(); });
            buttons->addWidget(open);
        }
        buttons->addStretch(1);
        column->addLayout(buttons);
        column->addStretch(1);
    }
    if (_loading) _loading->show();
    if (_failed) _failed->show();
    // Repeats the shield handler's condition, because a phase change alone sends no shield signal.
    _shieldLayer->setVisible(_shield->up() && (_phase == Phase::loading || _phase == Phase::live));
    layoutChildren();
    // The height depends on the phase, such as a post shrinking to its failed panel, so the
    // surrounding layout has to ask again.
    updateGeometry();
    update();
}

}  // namespace vantery
