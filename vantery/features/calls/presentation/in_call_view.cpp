/*
 * Shows a call as two stacked pages, one while it connects and one once it is joined. setCall()
 * hands the call to a CallMediaBuilder, makes or drops the actions and the control bar, and
 * switches the page. Each change the builder reports runs refreshJoined(), which passes the
 * current media on to the banners, the stage and the controls. Setters store their value first, so
 * it can arrive before the call does. Notices about ended screen shares take a separate path, and
 * the one for the user's own share waits until the window is on screen.
 */
#include "vantery/features/calls/presentation/in_call_view.h"

#include <QtCore/QEvent>
#include <QtGui/QShortcut>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/calls/presentation/call_stage.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

namespace {

// Plain text keeps markup in a title from being interpreted. The ignored width policy and the zero
// minimum let a long title be cut rather than widen the whole view.
QLabel *titleLabel(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setObjectName(QStringLiteral("call-title"));
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 1.25);
    f.setWeight(QFont::DemiBold);
    l->setFont(f);
    l->setTextFormat(Qt::PlainText);
    l->setMinimumWidth(0);
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return l;
}

}  // namespace

// Builds both pages at once, but the control bar is made only in setCall(), since it needs the
// actions of a real call.
InCallView::InCallView(QString callId, VideoProviderPtr provider, Actions actions,
                       std::shared_ptr<TimerFactory> timers, QWidget *parent)
    : QWidget(parent), _callId(std::move(callId)), _provider(std::move(provider)), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("call-in-call"));
    // The call keeps its own dark look in a light app.
    AppTheme::applyTo(this, AppTheme::dark(AppTheme::seedOf(parent)));
    // A child widget does not fill its background by itself, so without this the light parent
    // would show through behind the dark theme.
    setAutoFillBackground(true);
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);

    // The callbacks hold a bare this, which works because the view owns the builder and destroys
    // it in its own destructor.
    _builder = std::make_unique<CallMediaBuilder>(
        CallMediaBuilder::Callbacks{
            [this](const std::exception_ptr &e) { showCallError(this, e); },
            [this](const VideoScreenShareEnded &e) { onShareEnded(e); },
            [this](const VideoParticipant &p) { onRemoteShareEnded(p); }},
        std::move(timers));
    connect(_builder.get(), &CallMediaBuilder::changed, this, [this] { refreshJoined(); });

    // A row: the call, then the meeting chat when it is open beside it.
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *pane = new ToastPane(this, 48);
    // The stretch gives the call the width that is left once setSidePanel() has added a divider
    // and a panel, which have none.
    outer->addWidget(pane, 1);
    auto *paneLayout = new QVBoxLayout(pane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget(pane);
    paneLayout->addWidget(_pages);

    // Connecting: the title, the status in the middle, hang-up at the bottom.
    auto *connecting = new QWidget(_pages);
    connecting->setObjectName(QStringLiteral("call-connecting-view"));
    auto *cc = new QVBoxLayout(connecting);
    cc->setContentsMargins(16, 16, 16, 16);
    _connectingTitle = titleLabel(connecting);
    cc->addWidget(_connectingTitle);
    cc->addStretch(1);
    _connectingIcon = new QLabel(connecting);
    _connectingIcon->setAlignment(Qt::AlignCenter);
    cc->addWidget(_connectingIcon);
    _connectingStatus = new QLabel(connecting);
    _connectingStatus->setAlignment(Qt::AlignCenter);
    _connectingStatus->setWordWrap(true);
    cc->addWidget(_connectingStatus);
    _retry = new QPushButton(t.callsRetry(), connecting);
    _retry->setObjectName(QStringLiteral("call-media-retry"));
    cc->addWidget(_retry, 0, Qt::AlignHCenter);
    cc->addStretch(1);
    auto *hangUp = new CallControlButton(QStringLiteral("call-hang-up"), connecting);
    hangUp->setGlyph(CallGlyph::callEnd);
    hangUp->setLook(CallControlButton::Look::hangUp);
    hangUp->setLabel(t.callsHangUp());
    cc->addWidget(hangUp, 0, Qt::AlignHCenter);
    // The action is looked up at the click, and one that was not supplied is skipped.
    connect(_retry, &QPushButton::clicked, this, [this] {
        if (_actions.retryMedia) _actions.retryMedia();
    });
    connect(hangUp, &QAbstractButton::clicked, this, [this] {
        if (_actions.hangUp) _actions.hangUp();
    });
    // This page has to be added first: a stack shows its first page at the start, and setCall()
    // returns to it by index 0.
    _pages->addWidget(connecting);

    // Joined.
    _joined = new QWidget(_pages);
    _joined->setObjectName(QStringLiteral("call-joined"));
    // The page itself can hold the focus, so that setCall() can put it there and the shortcuts
    // below work without a click first.
    _joined->setFocusPolicy(Qt::StrongFocus);
    auto *jc = new QVBoxLayout(_joined);
    jc->setContentsMargins(0, 8, 0, 0);
    jc->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 0, 16, 8);
    _joinedTitle = titleLabel(_joined);
    header->addWidget(_joinedTitle, 1);
    _connectingPill = new CallPill(QStringLiteral("call-connecting"), t.localDataConnecting(), _joined);
    header->addWidget(_connectingPill);
    jc->addLayout(header);
    // Holds the rows given to addBannerRow() and, below them, the container that rebuildBanners()
    // replaces.
    _bannerBox = new QVBoxLayout;
    _bannerBox->setContentsMargins(0, 0, 0, 0);
    jc->addLayout(_bannerBox);
    _stageArea = new QWidget(_joined);
    auto *sa = new QVBoxLayout(_stageArea);
    sa->setContentsMargins(8, 0, 8, 0);
    _stage = new CallStageView(_provider, _stageArea);
    sa->addWidget(_stage);
    // A child of the stage area but not in its layout, so it can float over the stage;
    // refreshJoined() places it.
    _startAudio = new QPushButton(callIcon(CallGlyph::speaker, Qt::white, 18), t.callsViewEnableAudio(), _stageArea);
    _startAudio->setObjectName(QStringLiteral("call-start-audio"));
    _startAudio->hide();
    jc->addWidget(ToastArea::around(_stageArea), 1);
    _pages->addWidget(_joined);

    auto *mute = new QShortcut(muteShortcut(), _joined);
    // The key works only while the focus is inside the joined page. A side panel is a child of the
    // view, not of this page, so typing there does not reach it.
    mute->setContext(Qt::WidgetWithChildrenShortcut);
    mute->setAutoRepeat(true);
    // _callActions is null until a call is set and again after it is taken away.
    connect(mute, &QShortcut::activated, this, [this] {
        if (_callActions) _callActions->toggleMicrophone();
    });
    auto *camera = new QShortcut(cameraShortcut(), _joined);
    camera->setContext(Qt::WidgetWithChildrenShortcut);
    camera->setAutoRepeat(true);
    connect(camera, &QShortcut::activated, this, [this] {
        if (_callActions) _callActions->toggleCamera();
    });
    connect(_startAudio, &QPushButton::clicked, this, [this] {
        if (_callActions) _callActions->startAudio();
    });

    // Fills the connecting page from the default state, so it has its icon and text before
    // setConnecting() is ever called.
    refreshConnecting();
}

InCallView::~InCallView() {
    // No deferred notice outlives the view.
    if (_watchedWindow) _watchedWindow->removeEventFilter(this);
    // The builder's callbacks and its signal reach into this view, so it goes first, while the
    // widgets they use still exist.
    _builder.reset();
}

// Written to both pages, so that switching between them needs no update.
void InCallView::setTitle(const QString &title) {
    _title = title;
    _connectingTitle->setText(title);
    _joinedTitle->setText(title);
    // The joined call takes the focus (its keys act on the call): a reader hears whose call it is.
    _joined->setAccessibleName(title);
}

// Before the call is joined the names are only kept; refreshJoined() reads them later.
void InCallView::setPeople(const CallPeople &people) {
    _people = people;
    if (joined()) refreshJoined();
}

void InCallView::setConnecting(Connecting connecting) {
    _connecting = std::move(connecting);
    refreshConnecting();
}

// The joined page takes over the row. Inserting at 0 puts the latest row on top, and
// rebuildBanners() leaves it alone because it replaces only its own container.
void InCallView::addBannerRow(QWidget *row) {
    row->setParent(_joined);
    _bannerBox->insertWidget(0, row);
}

void InCallView::setVideoDrawn(bool drawn) {
    if (drawn == _videoDrawn) return;
    _videoDrawn = drawn;
    if (joined()) refreshJoined();
}

// Also kept in _actions, because the bar may not exist yet; refreshJoined() passes it on once it
// does.
void InCallView::setChatControl(std::optional<MeetingChatControl> chat) {
    _actions.chat = std::move(chat);
    if (_controls) _controls->setChat(_actions.chat);
}

// The view takes over the panel, and null closes the current one. The layout order is call,
// divider, panel.
void InCallView::setSidePanel(QWidget *panel) {
    // Without this check, setting the same panel again would delete the very widget that is to be
    // shown.
    if (panel == _sidePanel) return;
    // Later: the old panel's close button may be running the click that closes it.
    for (QWidget *old : {_sidePanel, _sideDivider}) {
        if (!old) continue;
        // Hidden at once, since the deletion waits for the event loop and the old panel would
        // otherwise stay visible beside the new one.
        old->hide();
        old->deleteLater();
    }
    _sidePanel = panel;
    // The old divider is about to be deleted, so the pointer must not survive for the next call to
    // find.
    _sideDivider = nullptr;
    if (!panel) return;
    _sideDivider = new QFrame(this);
    static_cast<QFrame *>(_sideDivider)->setFrameShape(QFrame::VLine);
    _sideDivider->setFixedWidth(1);
    layout()->addWidget(_sideDivider);
    panel->setParent(this);
    layout()->addWidget(panel);
    panel->show();
}

// The builder's call is the one source of this state; no second flag has to be kept in step.
bool InCallView::joined() const { return _builder->call() != nullptr; }

const CallMedia &InCallView::media() const { return _builder->media(); }

namespace {
std::vector<InCallView::Extension> &extensions() {
    // Made on first use, so an extension can register during static initialisation in whatever
    // order that runs. The list is shared by all views and nothing is taken out of it.
    static std::vector<InCallView::Extension> list;
    return list;
}
}  // namespace

void InCallView::addExtension(Extension extension) { extensions().push_back(std::move(extension)); }

// Null means the call is over. Setting the current call again, or null twice, does nothing, so the
// focus does not move and no extension runs.
void InCallView::setCall(VideoCallPtr call) {
    if (call == _builder->call()) return;
    if (call) {
        _callActions = std::make_unique<CallActions>(this, call, _actions.pickScreen);
        if (!_controls) {
            _controls = new CallControls(_callActions.get(), _actions.hangUp, _actions.go, _joined);
            static_cast<QVBoxLayout *>(_joined->layout())->addWidget(_controls);
        }
    }
    // From here on joined() and media() answer for the new call. It comes after the controls are
    // made, so a change raised during this call finds them.
    _builder->setCall(call);
    if (call) {
        _pages->setCurrentWidget(_joined);
        // Focus has to be inside the joined page for the mute and camera keys to work.
        _joined->setFocus();
    } else {
        _callActions.reset();
        delete _controls;
        _controls = nullptr;
        _pages->setCurrentIndex(0);
    }
    // Run last, when the page and the controls are settled, and with null as well, so that an
    // extension can undo what it added.
    for (const Extension &extension : extensions()) extension(*this, call);
}

// One label serves both states, and its object name changes with them, so code that looks it up by
// name can tell a failure from plain waiting. The retry button shows only after a failure.
void InCallView::refreshConnecting() {
    const AppLocalizations t = AppLocalizations::of(this);
    const ThemePtr theme = AppTheme::resolve(this);
    if (_connecting.failed) {
        _connectingIcon->setPixmap(callIcon(CallGlyph::error, theme->color(ColorRole::error), 48).pixmap(48, 48));
        _connectingStatus->setObjectName(QStringLiteral("call-media-error"));
        // A failure without a stored error is given a general one, so callErrorText() always gets
        // an exception to describe.
        _connectingStatus->setText(callErrorText(
            this, _connecting.error ? _connecting.error : std::make_exception_ptr(VideoException(VideoErrorKind::Other))));
        _retry->show();
    } else {
        _connectingIcon->setPixmap(
            callIcon(CallGlyph::phoneSettings, theme->color(ColorRole::primary), 48).pixmap(48, 48));
        _connectingStatus->setObjectName(QStringLiteral("call-status"));
        _connectingStatus->setText(t.localDataConnecting());
        _retry->hide();
    }
    // Set after either branch, so a screen reader gets the same words as the screen.
    _connectingStatus->setAccessibleName(_connectingStatus->text());
}

// Passes on the whole state every time rather than working out what changed. It runs on each
// change of the builder and when the people or the drawing of video change.
void InCallView::refreshJoined() {
    if (!joined()) return;
    const CallMedia &m = _builder->media();
    // Only the first connecting uses the pill; a connection that is being restored or is lost gets
    // a banner instead.
    _connectingPill->setVisible(m.connection == VideoConnectionState::Connecting);
    rebuildBanners();
    _stage->setMedia(m, _people, _videoDrawn);
    _startAudio->setVisible(m.audioBlocked);
    if (m.audioBlocked) {
        const QSize s = _startAudio->sizeHint();
        // Centred by hand from the size hint: in an area 800 wide, a button of 160 starts at x =
        // 320. raise() then puts it above the stage, which is its sibling.
        _startAudio->setGeometry((_stageArea->width() - s.width()) / 2, (_stageArea->height() - s.height()) / 2,
                                 s.width(), s.height());
        _startAudio->raise();
    }
    if (_controls) {
        _controls->setMedia(m);
        // Repeated on each refresh, so a bar made after setChatControl() gets the chat button too.
        _controls->setChat(_actions.chat);
    }
    traceCallKeys(this);
}

// Makes the banners anew from the media on each refresh. At most three show together: one for the
// connection, one for the user's own screen share and one for video that is not drawn.
void InCallView::rebuildBanners() {
    const AppLocalizations t = AppLocalizations::of(this);
    const CallMedia &m = _builder->media();
    // Later: a banner's button may be running the click that brought this change.
    if (_banners) {
        _banners->hide();
        _banners->deleteLater();
    }
    _banners = new QWidget(_joined);
    auto *col = new QVBoxLayout(_banners);
    col->setContentsMargins(8, 0, 8, 0);
    col->setSpacing(8);
    // Returns the banner so that an action can be attached in the same expression.
    auto add = [&](CallBanner *b) {
        col->addWidget(b);
        return b;
    };
    if (m.connection == VideoConnectionState::Reconnecting) {
        add(new CallBanner(QStringLiteral("call-reconnecting"), CallGlyph::sync, t.callsViewReconnecting(), _banners));
    } else if (m.connection == VideoConnectionState::Disconnected) {
        add(new CallBanner(QStringLiteral("call-disconnected"), CallGlyph::noNetwork, t.callsViewDisconnected(), _banners))
            ->setAction(QStringLiteral("call-reconnect"), t.callsViewReconnect(), [this] {
                if (_callActions) _callActions->reconnect();
            });
    }
    // A share that is running wins over the starting flag, so the two share banners never show
    // together.
    const bool sharing = sharingScreen(m.local);
    if (m.screenShareStarting && !sharing) {
        add(new CallBanner(QStringLiteral("call-share-starting-banner"), CallGlyph::shareScreen,
                           t.callsViewShareStarting(), _banners))
            ->setAction(QStringLiteral("call-share-cancel"), t.commonCancel(), [this] {
                if (_callActions) _callActions->toggleScreenShare();
            });
    } else if (sharing) {
        add(new CallBanner(QStringLiteral("call-sharing-banner"), CallGlyph::shareScreen, t.callsViewSharingYours(),
                           _banners))
            ->setAction(QStringLiteral("call-stop-sharing"), t.callsViewStopSharing(), [this] {
                if (_callActions) _callActions->toggleScreenShare();
            });
    }
    if (!_videoDrawn) {
        add(new CallBanner(QStringLiteral("call-no-video-banner"), CallGlyph::cameraOff, t.callsViewVideoOffCpu(),
                           _banners))
            ->setAction(QStringLiteral("call-switch-to-gpu"), t.callsViewSwitchToGpu(), [this] {
                if (_actions.switchToGpu) _actions.switchToGpu();
            });
    }
    // The space below exists only when there is a banner; an empty container adds no height above
    // the stage.
    col->setContentsMargins(8, 0, 8, col->count() > 0 ? 8 : 0);
    // Appended at the end, so rows from addBannerRow() stay above these however often they are
    // rebuilt.
    _bannerBox->addWidget(_banners);
}

// Looks at the window, not at this widget: it must be shown and not minimized. Whether another
// window covers it is not considered.
bool InCallView::onScreen() const {
    const QWidget *w = window();
    return w && w->isVisible() && !w->isMinimized();
}

// Moves the event filter when the view has come into another window, so only the current one is
// watched.
void InCallView::watchWindow() {
    QWidget *w = window();
    if (w == _watchedWindow) return;
    if (_watchedWindow) _watchedWindow->removeEventFilter(this);
    _watchedWindow = w;
    if (w && w != this) w->installEventFilter(this);
}

void InCallView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The view may have been moved to another window since it was last shown.
    watchWindow();
}

bool InCallView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _watchedWindow && _pendingShareEnded &&
        (event->type() == QEvent::Show || event->type() == QEvent::WindowStateChange ||
         event->type() == QEvent::WindowActivate)) {
        // The filter sees the event before the window has handled it, so the check is queued for
        // the event loop. With this as the context, the queued call is dropped if the view is
        // destroyed first.
        QMetaObject::invokeMethod(this, [this] {
            if (_pendingShareEnded && onScreen()) {
                // exchange() empties the stored text as it takes it. Restoring a window can send a
                // state change and an activation, which queue two calls; the second finds nothing,
                // and the notice shows once.
                const QString text = *std::exchange(_pendingShareEnded, std::nullopt);
                showCallNotice(this, text, QStringLiteral("call-share-ended"));
            }
        }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void InCallView::onShareEnded(const VideoScreenShareEnded &ended) {
    const QString text = screenShareEndedText(AppLocalizations::of(this), ended);
    // A newer notice replaces one still waiting for the window.
    _pendingShareEnded.reset();
    if (onScreen()) {
        showCallNotice(this, text, QStringLiteral("call-share-ended"));
        return;
    }
    // The filter must be on the current window before the text is stored, since its events are
    // what bring the notice up later.
    watchWindow();
    _pendingShareEnded = text;
}

void InCallView::onRemoteShareEnded(const VideoParticipant &participant) {
    // Unlike the end of the user's own share, this news is dropped when the window is off screen,
    // not kept for later.
    if (!onScreen()) return;
    showCallNotice(this, AppLocalizations::of(this).callsViewStoppedSharing(_people.isolatedNameOf(participant.userId)),
                   QStringLiteral("call-share-stopped-remote"));
}

}  // namespace vantery::calls
