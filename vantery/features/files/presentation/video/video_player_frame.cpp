/*
 * Shows one video with its own painted control bar, and turns clicks, keys and a screen reader's
 * presses into calls on a VideoSession. The session holds what plays, while a frame keeps the last
 * picture, whether its controls show, and two timers. Requests go down through session(), which
 * makes the session on first need; answers come back as signals to onChanged and onFrame, which
 * update the panel and the controls and repaint. showVideoFullscreen puts a second frame on the
 * same session over the whole window, so both show one playback. Code that only reads must cope
 * with there being no session yet.
 */
#include "vantery/features/files/presentation/video/video_player_frame.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <utility>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/media/player_slot.h"
#include "vantery/core/widgets/covering_view.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/features/files/presentation/attachment_view.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::files {

// Whole seconds, rounded down, with negative times shown as 0:00. Hours appear only when there are
// some, and the minutes are padded only then: 65000 ms gives 1:05, and 3725000 ms gives 3725 s, so
// 1 hour, 62 % 60 = 2 minutes and 5 seconds, 1:02:05.
QString videoClockText(qint64 ms) {
    const qint64 total = std::max<qint64>(0, ms / 1000);
    const qint64 h = total / 3600;
    const qint64 m = total / 60 % 60;
    const QString s = QStringLiteral("%1").arg(total % 60, 2, 10, QChar(u'0'));
    if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QChar(u'0')).arg(s);
    return QStringLiteral("%1:%2").arg(m).arg(s);
}

// The rates in menu order. Each is an exact binary fraction, so openMoreMenu can find the current
// one with ==; a rate such as 1.1 would need more care there.
const QList<double> &videoSpeeds() {
    static const QList<double> speeds{0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
    return speeds;
}

// Drops trailing zeros but stops at ".0", so 1.5 goes from "1.50" to "1.5", and 1.0 from "1.00" to
// "1.0". QString::number does not follow the user's locale, so the key has a point everywhere.
// Rates that agree to two decimals share a key.
QString videoSpeedKey(double rate) {
    // As the menu writes them: 0.5, 0.75, 1.0, 1.25, 1.5, 2.0.
    QString number = QString::number(rate, 'f', 2);
    while (number.endsWith(u'0') && !number.endsWith(QLatin1String(".0"))) number.chop(1);
    return QStringLiteral("video-speed-") + number;
}

// Both rectangles must be in the same coordinates. Exactly half in view still counts as shown: of
// a 400 by 200 frame, 100 visible rows give 40000 * 2 against 80000, not less, while 90 rows give
// 72000 and count as hidden. An empty frame is never hidden. The 64-bit areas keep large sizes
// from overflowing.
bool mostlyHidden(const QRect &shown, const QRect &visible) {
    if (shown.isEmpty()) return false;
    const QRect inside = shown.intersected(visible);
    const qint64 area = qint64(shown.width()) * shown.height();
    const qint64 seen = inside.isEmpty() ? 0 : qint64(inside.width()) * inside.height();
    return seen * 2 < area;
}

namespace {

// "Normal" for 1, else "1.5×".
QString speedLabel(const QWidget *context, double rate) {
    const AppLocalizations t = AppLocalizations::of(context);
    if (rate == 1.0) return t.filesVideoSpeedNormal();
    return t.filesVideoSpeedValue(AppFormats::of(context).decimal(rate, 2));
}

}  // namespace


namespace {

// The bar's painted buttons as a screen reader sees them, each pressed as its click is: play and
// mute read as switches that are on while playing or muted.
void registerVideoBarForReaders() {
    using Button = VideoPlayerFrame::BarButton;
    // The cast is unchecked, so these callbacks hold only for widgets of the class named in the
    // registration below.
    const auto frame = [](const QWidget &w) -> const VideoPlayerFrame & { return static_cast<const VideoPlayerFrame &>(w); };
    PaintedParts parts;
    parts.role = QAccessible::Grouping;
    // While the stopped panel is up the bar is not painted, so it has no parts either; the panel's
    // own push buttons are real widgets. Part indices are BarButton values, so kBarButtons has to
    // cover them all from 0.
    parts.count = [frame](const QWidget &w) { return frame(w).failedPanelShown() ? 0 : VideoPlayerFrame::kBarButtons; };
    parts.name = [frame](const QWidget &w, int i) {
        const AppLocalizations t = AppLocalizations::of(&w);
        switch (Button(i)) {
            case Button::play: return t.filesVideoResume();
            case Button::mute: return t.filesVideoMute();
            case Button::fullScreen: return frame(w).fullScreen ? t.filesVideoExitFullScreen() : t.filesVideoFullScreen();
            case Button::more: return t.filesVideoMore();
        }
        return QString();
    };
    parts.rect = [frame](const QWidget &w, int i) { return frame(w).barButtonRect(Button(i)); };
    parts.partRole = [](const QWidget &, int i) {
        return Button(i) == Button::play || Button(i) == Button::mute ? QAccessible::CheckBox : QAccessible::Button;
    };
    // Play is on only in the playing phase: a video that is still opening, or whose player is
    // being swapped, reads as off.
    parts.selected = [frame](const QWidget &w, int i) {
        if (Button(i) == Button::play) return frame(w).phase() == VideoPlayerFrame::Phase::playing;
        return Button(i) == Button::mute && frame(w).muted();
    };
    parts.press = [](QWidget &w, int i) { static_cast<VideoPlayerFrame &>(w).pressBarButton(Button(i)); };
    registerPaintedParts("vantery::files::VideoPlayerFrame", std::move(parts));
}

}  // namespace

// Makes no session and no player yet. Until something calls session(), the frame stays idle with a
// black picture.
VideoPlayerFrame::VideoPlayerFrame(std::shared_ptr<VideoSources> sources, FileInfo file,
                                   std::shared_ptr<PlayerSlot> slot, QWidget *parent, Now now)
    : QWidget(parent),
      _sources(std::move(sources)),
      _file(std::move(file)),
      _slot(std::move(slot)),
      _now(std::move(now)) {
    build();
}

// The session must not be null. Members are initialised in the order they are declared, so _file
// has to stay declared before _session: it reads the argument that _session then moves from.
VideoPlayerFrame::VideoPlayerFrame(std::shared_ptr<VideoSession> session, QWidget *parent)
    : QWidget(parent), _file(session->file()), _session(std::move(session)) {
    build();
    follow();
    // Takes over the picture already on show, so the new frame need not stay black until the next
    // one arrives. As _frame is then set, firstFrame is not emitted for it.
    if (PlaybackController *player = _session->player()) _frame = player->frame();
    // The session may have changed phase long before this frame joined it, so the panel and
    // controls are brought into line now instead of at the next signal.
    onChanged();
}

void VideoPlayerFrame::build() {
    // Runs once per process, when the first frame is built, however many frames follow.
    static const bool registered = [] {
        registerVideoBarForReaders();
        return true;
    }();
    Q_UNUSED(registered);
    setObjectName(QStringLiteral("video-player-") + _file.id);
    setAccessibleName(AppLocalizations::of(this).filesVideoLabel(
        isolatedName(shownFileName(AppLocalizations::of(this), _file).line())));
    setAccessibleDescription(AppLocalizations::of(this).filesVideoKeysHint());
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent has to cover every pixel itself; its black
    // fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    _hide.setSingleShot(true);
    _hide.setInterval(kControlsHideMs);
    // The phase is checked again when the time is up, since controls must stay on a video that is
    // no longer playing.
    connect(&_hide, &QTimer::timeout, this, [this] {
        if (phase() != Phase::playing) return;
        _controls = false;
        update();
    });
    // Each move or resize starts this timer afresh, so a scrolling list leads to one check after
    // it has come to rest, not one per step.
    _visibility.setSingleShot(true);
    _visibility.setInterval(kVisibilitySettleMs);
    connect(&_visibility, &QTimer::timeout, this, [this] { checkVisibility(); });
    _panel = new QWidget(this);
    _panel->hide();
    auto *column = new QVBoxLayout(_panel);
    column->setAlignment(Qt::AlignCenter);
    // Keeps the text; the frame paints it in white over its veil.
    _panelText = new QLabel(_panel);
    _panelText->setAlignment(Qt::AlignCenter);
    _panelText->setWordWrap(true);
    _panelText->setFixedHeight(24);
    QPalette white = _panelText->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    white.setColor(QPalette::ButtonText, Qt::white);
    _panelText->setPalette(white);
    column->addWidget(_panelText);
    auto *actions = new QVBoxLayout();
    actions->setAlignment(Qt::AlignCenter);
    column->addLayout(actions);
    auto button = [this, actions, white] {
        auto *b = new QPushButton(_panel);
        b->setFlat(true);
        b->setPalette(white);
        b->setCursor(Qt::PointingHandCursor);
        actions->addWidget(b);
        return b;
    };
    _retry = button();
    _panelDownload = button();
    _panelOpenIn = button();
    connect(_retry, &QPushButton::clicked, this, [this] { retry(); });
    // The action is looked up at the click, because setShareActions can set or replace it after
    // the button is made.
    connect(_panelDownload, &QPushButton::clicked, this, [this] {
        if (_download) _download();
    });
    connect(_panelOpenIn, &QPushButton::clicked, this, [this] {
        if (_openIn) _openIn();
    });
}

// The session can outlive this frame when another frame shares it, so its signals are cut here,
// before the members their handlers use are destroyed.
VideoPlayerFrame::~VideoPlayerFrame() {
    if (_more) _more->close();
    if (_session) disconnect(_session.get(), nullptr, this, nullptr);
}

// Makes the session on first use and returns the same one from then on. The factory and the
// in-call check are taken as they are at that moment; a later in-call check reaches the session
// through setInCall.
const std::shared_ptr<VideoSession> &VideoPlayerFrame::session() {
    if (!_session) {
        const PlaybackFactory factory = _factory ? _factory : PlaybackFactory(&VideoPlayerPlayback::create);
        VideoAudioPolicy policy;
        policy.inCall = _inCall;
        _session = std::make_shared<VideoSession>(_file, _sources, factory, policy, _now, _slot);
        follow();
    }
    return _session;
}

// To be called once per session: a second call would connect the lambdas again and handle each
// signal twice.
void VideoPlayerFrame::follow() {
    connect(_session.get(), &VideoSession::changed, this, [this] { onChanged(); });
    connect(_session.get(), &VideoSession::frameChanged, this, [this] { onFrame(); });
}

// Folds the session's state into what the frame shows. In the ready state recreating is asked
// first, so a player being replaced reads as swapping even if the session also says it is playing.
VideoPlayerFrame::Phase VideoPlayerFrame::phase() const {
    if (!_session) return Phase::idle;
    switch (_session->phase()) {
        case VideoPhase::poster: return Phase::idle;
        case VideoPhase::loading: return Phase::opening;
        case VideoPhase::ready:
            if (_session->recreating()) return Phase::swapping;
            return _session->playing() ? Phase::playing : Phase::paused;
        case VideoPhase::needsConnection: return Phase::needsConnection;
        case VideoPhase::cannotPlay: return Phase::cannotPlay;
        case VideoPhase::failed: return Phase::failed;
    }
    return Phase::idle;
}

// The panel, the controls and phaseChanged react only when the phase differs from the last one
// handled. Other changes, such as mute or position, just repaint.
void VideoPlayerFrame::onChanged() {
    const Phase now = phase();
    // _shown is updated before anything else runs, so a phaseChanged listener that leads back into
    // this method does not find the same change again.
    const Phase was = std::exchange(_shown, now);
    if (now != was) {
        const bool stopped = now == Phase::failed || now == Phase::cannotPlay || now == Phase::needsConnection;
        if (stopped) showPanel();
        else _panel->hide();
        if (now == Phase::playing) showControls();
        // A video that leaves playing gets its controls back and keeps them, since the hide timer
        // is stopped.
        if (was == Phase::playing) {
            _controls = true;
            _hide.stop();
        }
        Q_EMIT phaseChanged();
    }
    update();
}

// A null image leaves the last picture in place, so the frame does not flash black between
// players.
void VideoPlayerFrame::onFrame() {
    PlaybackController *player = _session ? _session->player() : nullptr;
    if (!player) return;
    QImage image = player->frame();
    if (image.isNull()) return;
    // Read before _frame is overwritten, and emitted after, so a listener to firstFrame already
    // finds the picture set.
    const bool first = _frame.isNull();
    _frame = std::move(image);
    update();
    if (first) Q_EMIT firstFrame();
}

// Either action may be empty, which leaves its entry out of the menu. The panel decides what to
// offer when it is shown, so a change made while it is up shows there the next time.
void VideoPlayerFrame::setShareActions(std::function<void()> download, std::function<void()> openIn) {
    _download = std::move(download);
    _openIn = std::move(openIn);
}

// Kept for a session that is still to be made, and passed on to one that exists. The copy comes
// first because the argument is moved from afterwards.
void VideoPlayerFrame::setInCall(std::function<bool()> inCall) {
    _inCall = inCall;
    if (_session) _session->setInCall(std::move(inCall));
}

// Makes the session if there is none, so a rate chosen before playback has somewhere to be kept.
void VideoPlayerFrame::setSpeed(double rate) {
    session()->setSpeed(rate);
    showControls();
}

// Reading makes no session: without one the speed is 1.0, the position 0 and the sound not muted.
double VideoPlayerFrame::speed() const { return _session ? _session->speed() : 1.0; }

void VideoPlayerFrame::callStarted() { session()->callStarted(); }

QMenu *VideoPlayerFrame::moreMenu() const { return _more.data(); }

// isVisible also needs the frame itself to be on screen, so this is false for a hidden frame even
// if its phase is failed.
bool VideoPlayerFrame::failedPanelShown() const { return _panel && _panel->isVisible(); }

// The panel goes at once, without waiting for the session's answer. onChanged brings it back when
// the phase next changes to a stopped one.
void VideoPlayerFrame::retry() {
    _panel->hide();
    session()->retry();
}

// Works as a switch: pressing again while the menu is open closes it. The menu deletes itself on
// closing, so each opening builds it anew with the current speed and actions.
void VideoPlayerFrame::openMoreMenu() {
    if (_more) {
        _more->close();
        return;
    }
    const AppLocalizations t = AppLocalizations::of(this);
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("video-more-menu"));
    // The app's own colours, not those of the black frame and list it opens over.
    menu->setPalette(QApplication::palette(menu));
    const double current = speed();
    QMenu *speeds = menu->addMenu(t.filesVideoSpeedCurrent(speedLabel(this, current)));
    speeds->setObjectName(QStringLiteral("video-speed"));
    speeds->menuAction()->setObjectName(QStringLiteral("video-speed"));
    for (const double rate : videoSpeeds()) {
        QAction *entry = speeds->addAction(speedLabel(this, rate));
        entry->setObjectName(videoSpeedKey(rate));
        entry->setCheckable(true);
        entry->setChecked(rate == current);
        connect(entry, &QAction::triggered, this, [this, rate] { setSpeed(rate); });
    }
    if (_openIn) {
        QAction *open = menu->addAction(t.filesVideoOpenIn());
        open->setObjectName(QStringLiteral("video-open-in"));
        // Paused first, so the video does not play on here while it opens elsewhere. The action is
        // tested again because it can be replaced while the menu is open.
        connect(open, &QAction::triggered, this, [this] {
            pause();
            if (_openIn) _openIn();
        });
    }
    if (_download) {
        QAction *download = menu->addAction(t.filesDownload());
        download->setObjectName(QStringLiteral("video-download"));
        connect(download, &QAction::triggered, this, [this] {
            if (_download) _download();
        });
    }
    _more = menu;
    // showControls starts the hide timer during playback, so the stop has to come after it;
    // otherwise the bar would fade under the open menu.
    showControls();
    _hide.stop();
    // The menu has no size before it is shown, so its size hint places its lower right corner on
    // the bar's upper right. In a 640 by 360 frame the bar's top is 324 and a 200 by 120 menu
    // starts at (440, 204), then mapped to the screen.
    const QSize wanted = menu->sizeHint();
    const QPoint at = mapToGlobal(QPoint(int(moreRect().right()) - wanted.width(), int(barRect().top()) - wanted.height()));
    menu->popup(at);
}

void VideoPlayerFrame::play() {
    session()->start();
    showControls();
}

// Makes no session, as there is nothing to pause without one. The controls are brought back here
// as well, even if the phase does not change.
void VideoPlayerFrame::pause() {
    if (_session) _session->pause();
    _controls = true;
    _hide.stop();
    update();
}

void VideoPlayerFrame::toggle() {
    session()->togglePlay();
    showControls();
}

// Without a player there is no position to move from, so the key is ignored and no session is made
// for it.
void VideoPlayerFrame::seekBy(qint64 ms) {
    if (!_session || !_session->player()) return;
    _session->seekBy(ms);
    showControls();
}

void VideoPlayerFrame::setMuted(bool muted) {
    session()->setMuted(muted);
    update();
}

bool VideoPlayerFrame::muted() const { return _session && _session->muted(); }

qint64 VideoPlayerFrame::position() const { return _session ? _session->position() : 0; }

// Before there is a session the length comes from the file's own details, or is 0 if they have
// none: a file of 65000 ms reads "0:00 / 1:05".
QString VideoPlayerFrame::clockText() const {
    const qint64 duration = _session ? _session->duration() : _file.durationMs.value_or(0);
    return videoClockText(position()) + QStringLiteral(" / ") + videoClockText(duration);
}

// Calling this again restarts the wait, so the bar fades a full interval after the last movement.
// Outside playback the timer is not started and the bar stays.
void VideoPlayerFrame::showControls() {
    _controls = true;
    if (phase() == Phase::playing) _hide.start();
    update();
}

// Painted from back to front: black, the picture, then either the stopped panel's veil and text or
// the loading text and the bar. The panel ends the painting early, so no bar lies under it.
void VideoPlayerFrame::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), Qt::black);
    if (!_frame.isNull()) {
        // Fits the picture whole and centred, leaving black bands: 1280 by 720 in a 600 by 400
        // frame becomes 600 by 337.5, starting 31.25 down.
        const QSizeF shown = QSizeF(_frame.size()).scaled(size(), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
        p.drawImage(target, _frame);
    }
    const AppLocalizations t = AppLocalizations::of(this);
    const Phase shown = phase();
    p.setPen(Qt::white);
    if (failedPanelShown()) {
        // The panel's veil over the last picture, its text above the actions.
        p.fillRect(rect(), QColor(0, 0, 0, 178));
        // The text gets the space above the first button, measured in the frame's coordinates. At
        // least 24 pixels are kept for it when the button sits near the top.
        const int top = _retry->mapTo(this, QPoint(0, 0)).y();
        p.drawText(QRect(8, 0, width() - 16, std::max(24, top)), Qt::AlignCenter | Qt::TextWordWrap,
                   _panelText->text());
        return;
    }
    if ((shown == Phase::opening || shown == Phase::swapping) && _frame.isNull()) {
        p.drawText(rect(), Qt::AlignCenter, t.filesVideoLoading());
    }
    if (!_controls) return;
    // The bar: play or pause, the clock, mute; a progress line above it.
    const QRectF bar(0, height() - 36, width(), 36);
    p.fillRect(bar, QColor(0, 0, 0, 150));
    const qint64 duration = _session ? _session->duration() : 0;
    if (duration > 0) {
        // Clamped so that a position past the reported length cannot draw the line beyond the
        // frame. The test for a length above 0 also guards the division.
        const qreal share = std::clamp(qreal(position()) / qreal(duration), 0.0, 1.0);
        p.fillRect(QRectF(0, bar.top() - 3, width(), 3), QColor(255, 255, 255, 70));
        p.fillRect(QRectF(0, bar.top() - 3, width() * share, 3), Qt::white);
    }
    const QPointF c(bar.left() + 20, bar.center().y());
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    if (shown == Phase::playing) {
        p.drawRect(QRectF(c.x() - 6, c.y() - 7, 4, 14));
        p.drawRect(QRectF(c.x() + 2, c.y() - 7, 4, 14));
    } else {
        p.drawPolygon(QPolygonF{c + QPointF(-5, -8), c + QPointF(8, 0), c + QPointF(-5, 8)});
    }
    p.setPen(Qt::white);
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    p.drawText(QRectF(bar.left() + 40, bar.top(), 160, bar.height()), Qt::AlignLeft | Qt::AlignVCenter, clockText());
    // Mute, full screen and more, from the end of the bar.
    p.setPen(QPen(Qt::white, 1.6));
    p.setBrush(Qt::NoBrush);
    // The icon is 20 by 18 inside its 36 by 36 button; a click counts on the whole button.
    const QRectF mute = muteRect().adjusted(8, 9, -8, -9);
    QPolygonF speaker{QPointF(mute.left(), mute.center().y() - 3), QPointF(mute.left() + 5, mute.center().y() - 3),
                      QPointF(mute.left() + 10, mute.top()), QPointF(mute.left() + 10, mute.bottom()),
                      QPointF(mute.left() + 5, mute.center().y() + 3), QPointF(mute.left(), mute.center().y() + 3)};
    p.drawPolygon(speaker);
    if (muted()) {
        p.drawLine(QPointF(mute.right() - 6, mute.top() + 3), QPointF(mute.right(), mute.bottom() - 3));
        p.drawLine(QPointF(mute.right(), mute.top() + 3), QPointF(mute.right() - 6, mute.bottom() - 3));
    } else {
        // Qt counts angles in sixteenths of a degree from three o'clock, so this sound wave runs
        // from -60 to +60 degrees and opens towards the speaker.
        p.drawArc(QRectF(mute.right() - 10, mute.top() + 2, 8, mute.height() - 4), -60 * 16, 120 * 16);
    }
    const QRectF full = fullScreenRect().adjusted(11, 11, -11, -11);
    p.drawRect(full);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const QPointF dots = moreRect().center();
    for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(dots.x(), dots.y() + i * 5), 1.6, 1.6);
    if (speed() != 1.0) {
        p.setPen(Qt::white);
        p.drawText(QRectF(fullScreenRect().left() - 56, bar.top(), 50, bar.height()), Qt::AlignRight | Qt::AlignVCenter,
                   speedLabel(this, speed()));
    }
}

// Painting, clicks and the screen reader share these rectangles, worked out from the current size.
// At a width of 640 the buttons from the end are more at 604, full screen at 568 and mute at 532,
// each 36 wide. paintEvent writes the bar's own height out again, so the two must change together.
QRectF VideoPlayerFrame::barRect() const { return QRectF(0, height() - 36, width(), 36); }
QRectF VideoPlayerFrame::playRect() const { return QRectF(0, barRect().top(), 40, 36); }
QRectF VideoPlayerFrame::moreRect() const { return QRectF(width() - 36, barRect().top(), 36, 36); }
QRectF VideoPlayerFrame::fullScreenRect() const { return moreRect().translated(-36, 0); }
QRectF VideoPlayerFrame::muteRect() const { return fullScreenRect().translated(-36, 0); }

QRect VideoPlayerFrame::barButtonRect(BarButton button) const {
    if (failedPanelShown()) return {};
    switch (button) {
        case BarButton::play: return playRect().toRect();
        case BarButton::mute: return muteRect().toRect();
        case BarButton::fullScreen: return fullScreenRect().toRect();
        case BarButton::more: return moreRect().toRect();
    }
    return {};
}

// The one way in for clicks and for a screen reader, so both do the same and both do nothing while
// the stopped panel is up.
void VideoPlayerFrame::pressBarButton(BarButton button) {
    if (failedPanelShown()) return;
    switch (button) {
        case BarButton::play: toggle(); return;
        case BarButton::mute: setMuted(!muted()); return;
        // Only asks for the change. Whoever listens opens or closes the full screen page; the
        // frame does not set fullScreen itself.
        case BarButton::fullScreen: Q_EMIT fullScreenWanted(!fullScreen); return;
        case BarButton::more: openMoreMenu(); return;
    }
}

// One panel serves all three stopped phases. Its object names are set on each showing, so they
// tell which case is on show.
void VideoPlayerFrame::showPanel() {
    const AppLocalizations t = AppLocalizations::of(this);
    // Download decides for both share buttons: with an open action but no download, the panel
    // offers neither, though the menu still lists opening.
    const bool share = bool(_download);
    QString text;
    const Phase shown = phase();
    if (shown == Phase::cannotPlay) {
        _panel->setObjectName(QStringLiteral("video-cant-play"));
        text = t.filesVideoCantPlay();
        _retry->setObjectName(QStringLiteral("video-cant-play-retry"));
        _panelDownload->setObjectName(QStringLiteral("video-cant-play-download"));
        _panelOpenIn->setObjectName(QStringLiteral("video-cant-play-open-in"));
    } else {
        _panel->setObjectName(QStringLiteral("video-failed"));
        text = shown == Phase::needsConnection ? t.localDataNeedsConnection() : t.filesVideoFailed();
        _retry->setObjectName(QStringLiteral("video-retry"));
        _panelDownload->setObjectName(QStringLiteral("video-failed-download"));
        _panelOpenIn->setObjectName(QStringLiteral("video-failed-open-in"));
    }
    _panelText->setText(text);
    // The label only holds the text; paintEvent draws it. Were it visible, the text would appear
    // twice.
    _panelText->setVisible(false);
    _retry->setText(t.commonTryAgain());
    _panelDownload->setText(t.filesDownload());
    _panelOpenIn->setText(t.filesVideoOpenIn());
    // A video still on this device has no uploaded file to download or open.
    const bool offers = share && shown != Phase::needsConnection;
    _panelDownload->setVisible(offers);
    _panelOpenIn->setVisible(offers && bool(_openIn));
    // Has to follow the setText calls, since the size hint depends on the words in the current
    // language.
    for (QPushButton *b : {_retry, _panelDownload, _panelOpenIn}) b->setMinimumWidth(b->sizeHint().width());
    _panel->setGeometry(rect());
    _panel->show();
    _panel->raise();
    update();
}

void VideoPlayerFrame::checkVisibility() {
    // Scrolled mostly out of its list: paused, never started again by scrolling.
    if (fullScreen || !parentWidget() || phase() != Phase::playing || (_session && _session->fullscreen())) return;
    // geometry() is in the parent's coordinates, as is the parent's rect, so the two can be
    // compared directly. Clipping by widgets further up is not seen.
    if (mostlyHidden(geometry(), parentWidget()->rect())) pause();
}

void VideoPlayerFrame::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    // Moved with its row: painted anew, picture and bar, rather than shown from copied pixels.
    update();
    _visibility.start();
}

void VideoPlayerFrame::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The panel is in no layout of the frame, so it is resized by hand.
    if (_panel) _panel->setGeometry(rect());
    _visibility.start();
}

// The arrows follow the reading direction, so in a right-to-left layout the left arrow goes 5
// seconds forward; J and L keep their direction. Other keys, and Escape outside full screen, go to
// the base class, which lets a parent have them.
void VideoPlayerFrame::keyPressEvent(QKeyEvent *event) {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_K: toggle(); return;
        case Qt::Key_Left: seekBy(rtl ? 5000 : -5000); return;
        case Qt::Key_Right: seekBy(rtl ? -5000 : 5000); return;
        case Qt::Key_J: seekBy(-10000); return;
        case Qt::Key_L: seekBy(10000); return;
        case Qt::Key_M: setMuted(!muted()); return;
        case Qt::Key_F: Q_EMIT fullScreenWanted(!fullScreen); return;
        case Qt::Key_Escape:
            if (fullScreen) {
                Q_EMIT fullScreenWanted(false);
                return;
            }
            break;
        default: break;
    }
    QWidget::keyPressEvent(event);
}

void VideoPlayerFrame::mouseMoveEvent(QMouseEvent *event) {
    showControls();
    QWidget::mouseMoveEvent(event);
}

// A click anywhere outside the three end buttons plays or pauses, the picture included. QRectF
// counts its edges as inside, so on a shared edge the button tested first wins.
void VideoPlayerFrame::mouseReleaseEvent(QMouseEvent *event) {
    setFocus();
    if (event->button() == Qt::LeftButton && !failedPanelShown()) {
        const QPointF at = event->position();
        // The bar's buttons answer even when the controls had faded: the pointer brings them back.
        if (moreRect().contains(at)) pressBarButton(BarButton::more);
        else if (muteRect().contains(at)) pressBarButton(BarButton::mute);
        else if (fullScreenRect().contains(at)) pressBarButton(BarButton::fullScreen);
        else pressBarButton(BarButton::play);
    }
    QWidget::mouseReleaseEvent(event);
}

bool VideoPlayerFrame::eventFilter(QObject *watched, QEvent *event) {
    // Over the whole window, as it grows to the whole screen.
    if (fullScreen && watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void VideoPlayerFrame::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Started by the user: its keys come here from the start.
    if (!_focusedOnce) {
        // Only the first showing takes the focus; a frame hidden and shown again leaves it where
        // it is.
        _focusedOnce = true;
        setFocus(Qt::OtherFocusReason);
    }
}

void VideoPlayerFrame::leaveEvent(QEvent *event) {
    // During playback the bar goes as soon as the pointer leaves, without waiting for the timer.
    // In other phases it stays.
    if (phase() == Phase::playing) {
        _controls = false;
        update();
    }
    QWidget::leaveEvent(event);
}

namespace {
// The window's own full screen, remembered per window: leaving the video's full screen gives
// back a window that was full screen before.
void setWindowFullScreen(QWidget *window, bool on) {
    if (!window) return;
    static const char *const kBefore = "vantery-video-was-full-screen";
    if (on) {
        // Read before showFullScreen, after which it would always be true. A window already full
        // screen stores true, and leaving then skips showNormal.
        window->setProperty(kBefore, window->isFullScreen());
        window->showFullScreen();
    } else if (!window->property(kBefore).toBool()) {
        window->showNormal();
    }
}
}  // namespace

// The default acts on the window alone; the system interface and orientation hooks are there but
// do nothing. Callers still test each hook before use, as a platform may leave one empty.
const Provider<VideoFullscreenPlatform> videoFullscreenPlatformProvider(QStringLiteral("videoFullscreenPlatformProvider"),
                                                                         [](Ref &) {
                                                                             VideoFullscreenPlatform platform;
                                                                             platform.setWindowFullScreen = &setWindowFullScreen;
                                                                             platform.setSystemUiHidden = [](bool) {};
                                                                             platform.setAllowedOrientations =
                                                                                 [](const QList<Qt::ScreenOrientation> &) {};
                                                                             return platform;
                                                                         });

void showVideoFullscreen(VideoPlayerFrame *frame, const VideoFullscreenPlatform &platform) {
    QWidget *window = frame ? frame->window() : nullptr;
    if (!window) return;
    // Once per video: a second call while its page is open opens no second page.
    if (window->findChild<VideoPlayerFrame *>(QStringLiteral("video-fullscreen"), Qt::FindDirectChildrenOnly)) return;
    // Makes the session if the video was never started, so full screen also works straight from
    // the idle frame.
    const std::shared_ptr<VideoSession> session = frame->session();
    // The same session on a page of its own: the picture goes on where it is, without a reload.
    auto *page = new VideoPlayerFrame(session, window);
    // Replaces the name given by build(), and the check above looks for exactly this one. It
    // searches by window, so one window holds one page whichever frame asks.
    page->setObjectName(QStringLiteral("video-fullscreen"));
    page->fullScreen = true;
    page->setShareActions(frame->downloadAction(), frame->openInAction());
    page->setGeometry(window->rect());
    window->installEventFilter(page);
    session->setFullscreen(true);
    if (platform.setWindowFullScreen) platform.setWindowFullScreen(window, true);
    // A platform that turns the screen would hide its system interface and lock the orientation
    // by the video's shape here; a desktop window does not turn.
    const bool phone = platform.handlesOrientation && window->screen() &&
                       std::min(window->screen()->size().width(), window->screen()->size().height()) < 600;
    // The close handler keeps the same phone value, so the interface is shown again only where it
    // was hidden. With a platform that handles orientation, a 390 by 844 screen counts as a phone
    // by its short side, and 800 by 1280 does not.
    if (phone && platform.setSystemUiHidden) platform.setSystemUiHidden(true);
    // The window's screens under the page take no keys and no reader's action meanwhile; the
    // focus comes back to where it was when the page goes.
    makeCover(page, CoverOptions{CoverKind::modal, {}, [page]() -> QWidget * { return page; }});
    page->raise();
    page->show();
    page->setFocus();
    // Opening the page starts a paused or idle video; one that is playing is left alone.
    if (!session->playing()) page->play();
    // The list may drop its row, or the window may go, while the page is open, so the handler
    // tests each before use. The weak pointer keeps the handler itself from holding the session
    // alive.
    QPointer<VideoPlayerFrame> inline_(frame);
    QPointer<QWidget> win(window);
    std::weak_ptr<VideoSession> weak = session;
    QObject::connect(page, &VideoPlayerFrame::fullScreenWanted, page, [page, inline_, win, platform, phone, weak](bool on) {
        // The page is already full screen, so only a request to leave matters.
        if (on) return;
        if (win && platform.setWindowFullScreen) platform.setWindowFullScreen(win, false);
        if (phone && platform.setSystemUiHidden) platform.setSystemUiHidden(false);
        if (const std::shared_ptr<VideoSession> s = weak.lock()) s->setFullscreen(false);
        page->hide();
        // The request comes from inside the page's own key or mouse handler, which still uses the
        // page after the signal returns, so deletion waits for the event loop. Hiding it first
        // takes it off the screen at once.
        page->deleteLater();
        if (inline_) inline_->setFocus();
    });
}

}  // namespace vantery::files
