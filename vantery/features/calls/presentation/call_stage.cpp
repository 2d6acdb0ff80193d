/*
 * Lays out and paints the picture area of a call: participant tiles, a shared screen, and small
 * pills and banners. CallStageView::setMedia takes a media snapshot, drops the tiles of people who
 * left, updates the rest, picks one of four arrangements and fills _order, which relayout() then
 * turns into geometry. Tiles are keyed by participant id and survive a change of arrangement, so a
 * running video view is kept while its track stays the same. Tiles and the screen stage ask the
 * video provider for a view when their track key changes. The free functions hold the size
 * arithmetic, in logical pixels.
 */
#include "vantery/features/calls/presentation/call_stage.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <cmath>

#include "vantery/core/theme/app_theme.h"
#include "vantery/features/calls/media/participant_video_view.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/core/widgets/painted_avatars.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

// How long a remote camera that is on may show no picture before its tile says it is not coming.
constexpr int kNotArrivingMs = 5000;

namespace {

// The gap between tiles. fitGrid() subtracts it when sizing and relayout() adds it when placing,
// so both must use the same value or the rows overrun the area.
constexpr double kGap = 8;

// Video clipped to the rounded corners of what holds it.
void clipToRoundedRect(QWidget *video, const QRect &rect, double radius) {
    // The mask is in the video's own coordinates, so its path starts at (0, 0) and not at the
    // rect's position. It has to be rebuilt at each change of size, which is why the layout
    // methods call this again.
    video->setGeometry(rect);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(rect.size())), radius, radius);
    video->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

}  // namespace

QString GridFit::toString() const {
    return QStringLiteral("GridFit(%1 x %2, Size(%3, %4))").arg(columns).arg(rows).arg(tile.width()).arg(tile.height());
}

// Tries each column count from 1 to n and keeps the one where a picture of the target shape comes
// out largest. Three tiles in 800 x 600: one column gives cells of 800 x 194.7 and an area of
// about 67,400, two give 396 x 296 and 88,209, three give 261.3 x 600 and about 38,400, so the
// result is 2 x 2 with tiles of 396 x 296.
GridFit fitGrid(int n, QSizeF size) {
    const double W = size.width();
    const double H = size.height();
    // No tiles or no room gives the empty result; relayout() takes zero columns as the sign to
    // hide the tiles.
    if (n <= 0 || W <= 0 || H <= 0) return {};
    // The shape used to compare candidates: 16:9 in a landscape or square area, 3:4 in a portrait
    // one.
    const double A = W >= H ? 16.0 / 9.0 : 3.0 / 4.0;
    // Returned unchanged when the gaps use up the room in each candidate, as with four tiles in 5
    // x 5. Its single cell has no size, and relayout() hides the tiles beyond it.
    GridFit fit{1, 1, QSizeF(0, 0)};
    double best = -1;
    for (int c = 1; c <= n; ++c) {
        // Rounded up, so columns times rows is at least n: five tiles in two columns need (5 + 1)
        // / 2 = 3 rows.
        const int r = (n + c - 1) / c;
        double w = (W - (c - 1) * kGap) / c;
        double h = (H - (r - 1) * kGap) / r;
        if (w <= 0 || h <= 0) continue;
        // The area of the largest picture of shape A inside the cell, not of the cell itself. A
        // cell wider than A is limited by its height, any other by its width.
        const double area = w / A > h ? (h * A) * h : w * (w / A);
        // A later candidate must win by more than half a square pixel, so a tie keeps the fewer
        // columns and rounding noise does not flip the grid.
        if (area <= best + 0.5) continue;
        // The tile may take any shape from 3:4 to 16:9 and is trimmed only beyond that. A cell of
        // 800 x 194.7 becomes about 346 wide, one of 261.3 x 600 becomes about 348 high.
        if (w / h > 16.0 / 9.0) w = h * 16.0 / 9.0;
        if (w / h < 3.0 / 4.0) h = w * 4.0 / 3.0;
        fit = {c, r, QSizeF(w, h)};
        best = area;
    }
    return fit;
}

// The size of the small own tile over the other person's: 22 % of the width up to 240 as 16:9, or
// in portrait 30 % up to 120 as 3:4. An area of 1000 x 600 gives 220 x 123.75, one of 300 x 600
// gives 90 x 120.
QSizeF pictureInPictureInset(QSizeF area) {
    const bool portrait = area.height() > area.width();
    const double w = portrait ? std::min(0.3 * area.width(), 120.0) : std::min(0.22 * area.width(), 240.0);
    return {w, portrait ? w * 4.0 / 3.0 : w * 9.0 / 16.0};
}

// The size of one 16:9 tile beside a shared screen. A square area counts as wide here, as it does
// in relayout(), and the two tests must agree. 800 x 600 gives 176 x 99, 360 x 640 gives 144 x 81.
QSizeF stripTileSize(QSizeF area) {
    const bool wide = area.width() >= area.height();
    const double t = wide ? std::min(0.22 * area.width(), 240.0) : std::min(0.4 * area.width(), 160.0);
    return {t, t * 9.0 / 16.0};
}

CallPill::CallPill(const QString &key, const QString &text, QWidget *parent) : QLabel(text, parent) {
    setObjectName(key);
    setAlignment(Qt::AlignCenter);
    setContentsMargins(12, 6, 12, 6);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    QFont f = font();
    f.setWeight(QFont::Medium);
    setFont(f);
}

// QLabel counts the contents margins set in the constructor, so callers can use the hint as the
// pill's full size.
QSize CallPill::sizeHint() const { return QLabel::sizeHint(); }

void CallPill::paintEvent(QPaintEvent *event) {
    {
        // This painter lives in its own block so that it has ended before QLabel opens another one
        // on the same widget to draw the text; two cannot be active at once.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 153));
        // Half the height for a low pill gives round ends; a pill of several lines stays at 16.
        const double radius = std::min(16.0, height() / 2.0);
        p.drawRoundedRect(QRectF(rect()), radius, radius);
    }
    QLabel::paintEvent(event);
}

// The text takes the row's spare width and wraps, so the banner can grow beyond its minimum height
// and buttons added later sit at the right edge.
CallBanner::CallBanner(const QString &key, CallGlyph glyph, const QString &message, QWidget *parent)
    : QFrame(parent), _glyph(glyph) {
    setObjectName(key);
    setMinimumHeight(44);
    setAccessibleName(message);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(12, 6, 6, 6);
    _row->setSpacing(12);
    const ThemePtr theme = AppTheme::resolve(parent);
    _icon = new QLabel(this);
    _icon->setPixmap(callIcon(glyph, theme->color(ColorRole::onSecondaryContainer), 18).pixmap(18, 18));
    _text = new QLabel(message, this);
    _text->setWordWrap(true);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, theme->color(ColorRole::onSecondaryContainer));
    _text->setPalette(pal);
    _row->addWidget(_icon);
    _row->addWidget(_text, 1);
}

// Appends a button at the end of the row and returns it, still owned by the banner. Each call adds
// another one; an empty action leaves a button that does nothing when clicked.
QAbstractButton *CallBanner::setAction(const QString &key, const QString &label, std::function<void()> action) {
    auto *button = new QPushButton(label, this);
    button->setObjectName(key);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
    _row->addWidget(button);
    return button;
}

QString CallBanner::message() const { return _text->text(); }

void CallBanner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::resolve(this)->color(ColorRole::secondaryContainer));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

ParticipantTile::ParticipantTile(VideoProviderPtr provider, QWidget *parent)
    : QWidget(parent), _provider(std::move(provider)) {
    // The chip and its labels are made once and live as long as the tile; setParticipant() only
    // changes what they show.
    _chip = new QWidget(this);
    _chip->setObjectName(QStringLiteral("call-tile-chip"));
    // A dark veil over the video, whatever the theme.
    _chip->setAutoFillBackground(true);
    QPalette veil = _chip->palette();
    veil.setColor(QPalette::Window, QColor(0, 0, 0, 140));
    _chip->setPalette(veil);
    auto *row = new QHBoxLayout(_chip);
    row->setSpacing(4);
    _chipMic = new QLabel(_chip);
    _chipCamera = new QLabel(_chip);
    _chipPoor = new QLabel(_chip);
    _chipNotArriving = new QLabel(_chip);
    _chipNotArriving->setObjectName(QStringLiteral("call-tile-camera-not-arriving"));
    _chipName = new QLabel(_chip);
    _arrival = new QTimer(this);
    _arrival->setSingleShot(true);
    _arrival->setInterval(kNotArrivingMs);
    // Runs when followArrival() has let the wait elapse. The extra icon widens the chip, so its
    // geometry is computed again.
    connect(_arrival, &QTimer::timeout, this, [this] {
        _chipNotArriving->show();
        layoutContent();
    });
    QPalette pal = _chipName->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    _chipName->setPalette(pal);
    _chipName->setObjectName(QStringLiteral("call-tile-name"));
    // This is also their order from left to right, with the name after them. A hidden label takes
    // no room in the row.
    for (QLabel *l : {_chipMic, _chipCamera, _chipPoor, _chipNotArriving}) {
        l->hide();
        row->addWidget(l);
    }
    row->addWidget(_chipName);
}

// The avatar's diameter, 22 % of the shorter side but at least 16: a tile of 640 x 360 gets 79,
// one of 60 x 40 gets 16 instead of 8.
int ParticipantTile::avatarSize() const { return std::max(16, int(0.22 * std::min(width(), height()))); }

// Brings the tile up to date with a snapshot and may be called as often as one arrives. The
// participant is stored first because followArrival() and paintEvent() read it later, and the
// layout comes last because the chip's width depends on the icons and text set here.
void ParticipantTile::setParticipant(const VideoParticipant &p, const CallPeople &people, bool speaking, bool compact,
                                     bool videoDrawn) {
    const AppLocalizations t = AppLocalizations::of(this);
    setObjectName(keyFor(p.participantId));
    _participant = p;
    _speaking = speaking;
    _compact = compact;
    const QString name = people.nameOf(p.userId);
    const QString label = p.isLocal ? t.callsViewYou(people.isolatedNameOf(p.userId)) : name;
    setAccessibleName(label);
    _name = name;
    _member = people.member(p.userId);
    // Only a change of picture source moves the connection, so the tile repaints for its current
    // source alone. paintEvent() asks for the photo again on each repaint.
    if (people.pictures() != _pictures) {
        disconnect(_picturesArrived);
        _pictures = people.pictures();
        if (_pictures) _picturesArrived = connect(_pictures.get(), &PaintedAvatars::arrived, this, [this] { update(); });
    }

    // The local muted camera shows the avatar at once; a remote one is the view's to show.
    const bool wantsVideo = videoDrawn && p.camera && !(p.isLocal && p.camera->muted) && _provider;
    // An empty key stands for no video. An unchanged key leaves the running view alone, so changes
    // of speaker, quality or name do not restart the picture.
    const QString trackId = wantsVideo ? trackKey(*p.camera) : QString();
    if (trackId != _videoTrackId) {
        delete _video;
        _video = nullptr;
        _videoTrackId = trackId;
        // No view (the track went meanwhile): the avatar stays.
        if (wantsVideo) _video = _provider->videoView(*p.camera, true, false, this);
        // Asked again at the next change.
        if (!_video) _videoTrackId.clear();
        // A new child lies on top of its siblings, so the chip has to be raised above it again.
        // Mouse events pass through the view to the tile.
        if (_video) {
            _video->setAttribute(Qt::WA_TransparentForMouseEvents);
            _video->show();
            _chip->raise();
            if (auto *view = qobject_cast<ParticipantVideoView *>(_video))
                connect(view, &ParticipantVideoView::videoShownChanged, this, [this] { followArrival(); });
        }
    }

    const int icon = compact ? 14 : 16;
    // A muted microphone takes precedence over speaking, as both share one label. With neither,
    // the label is hidden and keeps its old icon unseen.
    const bool micOff = !micOn(p);
    _chipMic->setVisible(micOff || speaking);
    if (micOff) {
        _chipMic->setObjectName(QStringLiteral("call-tile-mic-off"));
        _chipMic->setPixmap(callIcon(CallGlyph::microphoneOff, QColor::fromRgba(0xFFFF8A80), icon).pixmap(icon, icon));
        _chipMic->setAccessibleName(t.callsViewMicOff());
    } else if (speaking) {
        _chipMic->setObjectName(QStringLiteral("call-tile-speaking"));
        _chipMic->setPixmap(callIcon(CallGlyph::speaker, Qt::white, icon).pixmap(icon, icon));
        _chipMic->setAccessibleName(t.callsViewSpeaking());
    }
    _chipCamera->setVisible(!cameraOn(p));
    _chipCamera->setObjectName(QStringLiteral("call-tile-camera-off"));
    _chipCamera->setPixmap(callIcon(CallGlyph::cameraOff, Qt::white, icon).pixmap(icon, icon));
    _chipCamera->setAccessibleName(t.callsViewCameraOff());
    const bool poor = p.quality == VideoConnectionQuality::Poor || p.quality == VideoConnectionQuality::Lost;
    _chipPoor->setVisible(poor);
    _chipPoor->setObjectName(QStringLiteral("call-tile-poor"));
    _chipPoor->setPixmap(callIcon(CallGlyph::noNetwork, QColor::fromRgba(0xFFFFE57F), icon).pixmap(icon, icon));
    _chipPoor->setAccessibleName(t.callsViewPoorConnection());
    _chipNotArriving->setPixmap(callIcon(CallGlyph::cameraOff, QColor::fromRgba(0xFFFFE57F), icon).pixmap(icon, icon));
    _chipNotArriving->setAccessibleName(t.callsViewCameraNotArriving());
    _chipNotArriving->setToolTip(t.callsViewCameraNotArriving());
    followArrival();
    _chipName->setText(label);
    QFont f = _chipName->font();
    f.setPointSizeF(compact ? 8.5 : 9.5);
    _chipName->setFont(f);
    _chip->layout()->setContentsMargins(compact ? 4 : 8, compact ? 2 : 4, compact ? 4 : 8, compact ? 2 : 4);
    layoutContent();
    update();
}

// Starts, keeps or ends the wait for a remote camera that is on but shows no picture. Called at
// each snapshot and whenever the view starts or stops showing video.
void ParticipantTile::followArrival() {
    auto *view = qobject_cast<ParticipantVideoView *>(_video);
    // The local camera is left out, and a tile without a view has nothing to wait for.
    const bool waiting = view && !_participant.isLocal && cameraOn(_participant) && !view->showsVideo();
    if (!waiting) {
        _arrival->stop();
        // isHidden() tells whether the label itself was hidden, while isVisible() would also be
        // false when the tile or a parent is not on screen.
        if (!_chipNotArriving->isHidden()) {
            _chipNotArriving->hide();
            layoutContent();
        }
    } else if (_chipNotArriving->isHidden() && !_arrival->isActive()) {
        _arrival->start();
    }
}

void ParticipantTile::resizeEvent(QResizeEvent *) { layoutContent(); }

void ParticipantTile::layoutContent() {
    // The view covers the whole tile, so its mask is in the same coordinates as the tile's and can
    // be reused for it below.
    if (_video) clipToRoundedRect(_video, rect(), _compact ? 8 : 12);
    // A tile with video is the video's shape and paints all of it, so that what lies under it
    // (the stage under the picture in picture) is not painted again for each of its frames.
    if (_video) {
        setMask(_video->mask());
    } else {
        clearMask();
    }
    // With this attribute Qt no longer clears the background before painting, so paintEvent() must
    // fill the whole rect itself while there is a video.
    setAttribute(Qt::WA_OpaquePaintEvent, _video != nullptr);
    const int inset = _compact ? 4 : 8;
    const QSize chip = _chip->sizeHint();
    // A long name is cut at the tile's edge: a compact tile 120 wide leaves the chip at most 120 -
    // 2 * 4 = 112. The lower bound keeps a tiny tile from giving a negative width.
    const int w = std::min(chip.width(), std::max(0, width() - 2 * inset));
    _chip->setGeometry(inset, height() - inset - chip.height(), w, chip.height());
}

void ParticipantTile::paintEvent(QPaintEvent *) {
    const ThemePtr theme = AppTheme::resolve(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = _compact ? 8 : 12;
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // An opaque tile leaves no pixel of its mask unpainted, its rounded corners' edges included.
    if (testAttribute(Qt::WA_OpaquePaintEvent)) p.fillRect(rect(), theme->color(ColorRole::surfaceContainer));
    p.setPen(Qt::NoPen);
    p.setBrush(theme->color(ColorRole::surfaceContainer));
    p.drawRoundedRect(r, radius, radius);
    // A pen is drawn centred on its path, so the ring of width 3 is moved in by 1.5 to stay inside
    // the tile.
    if (_speaking) {
        p.setPen(QPen(theme->color(ColorRole::primary), 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), radius, radius);
    } else {
        p.setPen(QPen(theme->color(ColorRole::outlineVariant), 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, radius, radius);
    }
    // The avatar: initials on the member's colour, sized to the tile; a video view lies over
    // it and shows it until the first frame, and while the camera is muted.
    const double a = avatarSize();
    const QRectF circle((width() - a) / 2, (height() - a) / 2, a, a);
    // The member's photo once loaded; the initials until then and without one.
    if (_pictures && _member && _member->avatarKey) {
        const QPixmap photo = _pictures->memberPicture(_member->orgId, _member->userId, _member->avatarKey, a / 2,
                                                       devicePixelRatioF());
        // A null picture falls through to the initials; the source's arrived signal then brings
        // another paint.
        if (!photo.isNull()) {
            paintCircularPicture(p, circle, photo);
            return;
        }
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(InitialsAvatar::colorFor(_participant.userId)));
    p.drawEllipse(circle);
    QFont f = font();
    f.setPixelSize(std::max(7, int(a * 0.4)));
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(circle, Qt::AlignCenter, initialsOf(_name));
}

ScreenStage::ScreenStage(VideoProviderPtr provider, QWidget *parent) : QWidget(parent), _provider(std::move(provider)) {
    setObjectName(QStringLiteral("call-stage"));
    _noVideo = new QLabel(this);
    _noVideo->setObjectName(QStringLiteral("call-stage-no-video"));
    _noVideo->setWordWrap(true);
    _noVideo->setAlignment(Qt::AlignCenter);
    _noVideo->setContentsMargins(24, 24, 24, 24);
    _noVideo->hide();
    _pill = new CallPill(QStringLiteral("call-stage-pill"), QString(), this);
}

// Shows the presenter's screen, keeping the view while the track key is the same. Without a view
// the stored key is cleared, so the next call differs from it and asks the provider again.
void ScreenStage::setPresenter(const VideoParticipant &presenter, const QString &name, bool videoDrawn) {
    const AppLocalizations t = AppLocalizations::of(this);
    _presenter = presenter;
    const QString sharing = t.callsViewSharingTheirs(name);
    setAccessibleName(sharing);
    _pill->setText(sharing);
    _noVideo->setText(t.callsViewNoVideoOnCpu());
    const QString trackId = videoDrawn && presenter.screen && _provider ? trackKey(*presenter.screen) : QString();
    if (trackId != _trackId) {
        delete _video;
        _video = nullptr;
        _trackId = trackId;
        if (!trackId.isEmpty()) _video = _provider->videoView(*presenter.screen, false, false, this);
        if (!_video) _trackId.clear();
        if (_video) {
            _video->show();
            // The new view would otherwise cover the label, which was created before it.
            _pill->raise();
        }
    }
    _noVideo->setVisible(!videoDrawn);
    // The pill's text and the view may have changed without a change of size, so the layout is run
    // directly. The handler must therefore not use its event.
    resizeEvent(nullptr);
}

// setPresenter() does not touch the pill's visibility, so this choice lasts across later
// snapshots.
void ScreenStage::setLabelShown(bool shown) { _pill->setVisible(shown); }

void ScreenStage::resizeEvent(QResizeEvent *) {
    if (_video) clipToRoundedRect(_video, rect(), 12);
    _noVideo->setGeometry(rect());
    const QSize pill = _pill->sizeHint();
    _pill->setGeometry(8, 8, std::min(pill.width(), std::max(0, width() - 16)), pill.height());
}

void ScreenStage::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::resolve(this)->color(ColorRole::surfaceContainerLowest));
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

CallStageView::CallStageView(VideoProviderPtr provider, QWidget *parent)
    : QWidget(parent), _provider(std::move(provider)) {
    setObjectName(QStringLiteral("call-stage-area"));
    _screen = new ScreenStage(_provider, this);
    _screen->hide();
    // The strip is an empty widget marking the place of the tiles beside a shared screen. The
    // tiles are children of this view instead, so they move between arrangements without changing
    // parent.
    _strip = new QWidget(this);
    _strip->setObjectName(QStringLiteral("call-strip"));
    _strip->setAttribute(Qt::WA_TransparentForMouseEvents);
    _strip->hide();
    _waiting = new CallPill(QStringLiteral("call-waiting"), QString(), this);
    _waiting->hide();
}

ParticipantTile *CallStageView::tileOf(const QString &id) const {
    const auto it = _tiles.find(id);
    return it == _tiles.end() ? nullptr : it->second.data();
}

// Returns the participant's tile and makes one on first use or when the slot has become empty. A
// child added to a parent already on screen stays hidden until shown.
ParticipantTile *CallStageView::tile(const VideoParticipant &p) {
    auto &slot = _tiles[p.participantId];
    if (!slot) {
        slot = new ParticipantTile(_provider, this);
        slot->show();
    }
    return slot;
}

// The order in which tiles enter _order is the order relayout() places them in, and the own tile
// goes last in each arrangement.
void CallStageView::setMedia(const CallMedia &media, const CallPeople &people, bool videoDrawn) {
    // Participants who left lose their tiles.
    for (auto it = _tiles.begin(); it != _tiles.end();) {
        const bool kept = it->first == media.local.participantId ||
                          std::any_of(media.participants.begin(), media.participants.end(),
                                      [&](const VideoParticipant &p) { return p.participantId == it->first; });
        if (!kept || !it->second) {
            delete it->second.data();
            it = _tiles.erase(it);
        } else {
            ++it;
        }
    }
    // The list may still point at tiles deleted just above, so it is emptied before anything lays
    // out again.
    _order.clear();
    const auto presenter = media.presenter();
    if (presenter) {
        _arrangement = Arrangement::presenter;
        _screen->setPresenter(*presenter, people.isolatedNameOf(presenter->userId), videoDrawn);
        QList<VideoParticipant> remotes = media.participants;
        // Moves the dominant speaker to the front of a copy and keeps the others in order: A, B, C
        // with C speaking becomes C, A, B. The strip hides what does not fit from its end, so the
        // speaker is the last to go.
        if (media.dominantSpeaker) {
            std::stable_partition(remotes.begin(), remotes.end(),
                                  [&](const VideoParticipant &p) { return p.participantId == *media.dominantSpeaker; });
        }
        for (const auto &p : remotes) {
            ParticipantTile *t = tile(p);
            t->setParticipant(p, people, media.isSpeaking(p), true, videoDrawn);
            _order << t;
        }
        ParticipantTile *me = tile(media.local);
        me->setParticipant(media.local, people, media.isSpeaking(media.local), true, videoDrawn);
        _order << me;
    } else if (media.participants.isEmpty()) {
        _arrangement = Arrangement::alone;
        ParticipantTile *me = tile(media.local);
        me->setParticipant(media.local, people, media.isSpeaking(media.local), false, videoDrawn);
        _order << me;
    } else if (media.participants.size() == 1) {
        _arrangement = Arrangement::pictureInPicture;
        const VideoParticipant &other = media.participants.first();
        ParticipantTile *main = tile(other);
        main->setParticipant(other, people, media.isSpeaking(other), false, videoDrawn);
        ParticipantTile *me = tile(media.local);
        me->setParticipant(media.local, people, media.isSpeaking(media.local), true, videoDrawn);
        // relayout() relies on this order: index 0 fills the area, index 1 is the inset.
        _order << main << me;
    } else {
        _arrangement = Arrangement::grid;
        for (const auto &p : media.participants) {
            ParticipantTile *t = tile(p);
            t->setParticipant(p, people, media.isSpeaking(p), false, videoDrawn);
            _order << t;
        }
        ParticipantTile *me = tile(media.local);
        me->setParticipant(media.local, people, media.isSpeaking(media.local), false, videoDrawn);
        _order << me;
    }
    _waiting->setText(AppLocalizations::of(this).callsViewWaiting());
    relayout();
}

void CallStageView::resizeEvent(QResizeEvent *) { relayoutForWidth(this, [&] { relayout(); }); }

// Places the tiles of _order for the current arrangement and size. It reads no media, so a resize
// can run it on its own.
void CallStageView::relayout() {
    const QSizeF area = size();
    _screen->setVisible(_arrangement == Arrangement::presenter);
    _strip->setVisible(_arrangement == Arrangement::presenter);
    _waiting->setVisible(_arrangement == Arrangement::alone);
    // An earlier pass may have hidden tiles for lack of room; each pass starts with all shown and
    // hides again what does not fit.
    for (ParticipantTile *t : _order) t->show();
    if (_order.isEmpty()) return;  // before the first media
    switch (_arrangement) {
        case Arrangement::alone: {
            _order.first()->setGeometry(rect());
            const QSize pill = _waiting->sizeHint();
            // Centred, 60 % of the way from the middle to the top.
            const double y = height() / 2.0 * 0.4 - pill.height() / 2.0;
            // With a height of 500 and a pill 30 high, y is 250 * 0.4 - 15 = 85. In a very low
            // area the pill stops at the top edge.
            _waiting->setGeometry(int((width() - pill.width()) / 2.0), int(std::max(0.0, y)), pill.width(), pill.height());
            _waiting->raise();
            break;
        }
        case Arrangement::pictureInPicture: {
            _order[0]->setGeometry(rect());
            const QSizeF inset = pictureInPictureInset(area);
            // The inset keeps 12 from the right and bottom edges: in 1000 x 600 it starts at (768,
            // 464.25), which toRect() rounds.
            _order[1]->setGeometry(QRectF(area.width() - 12 - inset.width(), area.height() - 12 - inset.height(),
                                          inset.width(), inset.height())
                                       .toRect());
            // The own tile may be older than the other person's and so lie beneath it.
            _order[1]->raise();
            break;
        }
        case Arrangement::grid: {
            const GridFit fit = fitGrid(int(_order.size()), area);
            if (fit.columns == 0) {
                for (ParticipantTile *t : _order) t->hide();
                break;
            }
            const double blockH = fit.rows * fit.tile.height() + (fit.rows - 1) * kGap;
            double y = (area.height() - blockH) / 2;
            for (int r = 0; r < fit.rows; ++r) {
                const int from = r * fit.columns;
                const int to = std::min<int>((r + 1) * fit.columns, int(_order.size()));
                const int inRow = to - from;
                // Each row is centred by its own number of tiles. For three tiles in 800 x 600 the
                // first row starts at x = 0 and 404, and the single tile of the second at (800 -
                // 396) / 2 = 202.
                double x = (area.width() - (inRow * fit.tile.width() + (inRow - 1) * kGap)) / 2;
                for (int i = from; i < to; ++i) {
                    _order[i]->setGeometry(QRectF(x, y, fit.tile.width(), fit.tile.height()).toRect());
                    x += fit.tile.width() + kGap;
                }
                y += fit.tile.height() + kGap;
            }
            // Has work only when fitGrid() found no usable size and returned one cell; otherwise
            // the grid has a cell for each tile.
            for (int i = fit.rows * fit.columns; i < _order.size(); ++i) _order[i]->hide();
            break;
        }
        case Arrangement::presenter: {
            const QSizeF t = stripTileSize(area);
            const bool wide = area.width() >= area.height();
            QRectF stage;
            QRectF strip;
            // The strip stands to the right of a wide area and below a tall one, and the screen
            // takes the rest. At 1000 x 600 the tiles are 220 wide, the screen gets 772 and the
            // strip starts at 780.
            if (wide) {
                stage = QRectF(0, 0, area.width() - kGap - t.width(), area.height());
                strip = QRectF(stage.right() + kGap, 0, t.width(), area.height());
            } else {
                stage = QRectF(0, 0, area.width(), area.height() - kGap - t.height());
                strip = QRectF(0, stage.bottom() + kGap, area.width(), t.height());
            }
            _screen->setGeometry(stage.toRect());
            _strip->setGeometry(strip.toRect());
            double offset = 0;
            for (ParticipantTile *tile : _order) {
                const QRectF box = wide ? QRectF(strip.left(), strip.top() + offset, t.width(), t.height())
                                        : QRectF(strip.left() + offset, strip.top(), t.width(), t.height());
                tile->setGeometry(box.toRect());
                // A tile that would be cut off is hidden whole, with half a pixel of tolerance for
                // rounding. In a strip 600 high with tiles of 123.75 the fourth ends at 519 and
                // shows; the fifth would end at 650.75 and does not.
                tile->setVisible(wide ? box.bottom() <= strip.bottom() + 0.5 : box.right() <= strip.right() + 0.5);
                tile->raise();
                offset += (wide ? t.height() : t.width()) + kGap;
            }
            break;
        }
    }
}

}  // namespace vantery::calls
