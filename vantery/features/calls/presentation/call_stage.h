#pragma once

// The participant area of a joined call: the tiles, the shared screen and the four arrangements
// (the local tile alone, picture in picture, the grid, the shared screen with its strip). Tiles
// are made once per participant and only move, so a video view keeps its renderer.

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include <map>
#include <optional>

#include "vantery/features/calls/application/call_media.h"
#include "vantery/features/calls/presentation/call_glyphs.h"
#include "vantery/features/calls/presentation/call_notices.h"

class QAbstractButton;
class QHBoxLayout;

namespace vantery {
class InitialsAvatar;
}

namespace vantery::calls {

struct GridFit {
    int columns = 0;
    int rows = 0;
    QSizeF tile;
    bool operator==(const GridFit &) const = default;
    QString toString() const;
};

// The even grid for `count` tiles in `size` with 8 between them.
GridFit fitGrid(int count, QSizeF size);
// The inset of picture in picture in an area.
QSizeF pictureInPictureInset(QSizeF area);
// The size of one strip tile beside (wide) or below a shared screen.
QSizeF stripTileSize(QSizeF area);

// White text on translucent black, rounded.
class CallPill : public QLabel {
    Q_OBJECT
public:
    CallPill(const QString &key, const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A notice bar above the participant area: icon, message, an optional text button.
class CallBanner : public QFrame {
    Q_OBJECT
public:
    CallBanner(const QString &key, CallGlyph glyph, const QString &message, QWidget *parent = nullptr);
    // The action button, keyed.
    QAbstractButton *setAction(const QString &key, const QString &label, std::function<void()> action);
    QString message() const;
    // The leading picture, for a banner whose mark is not a glyph.
    QLabel *icon() const { return _icon; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *_icon;
    QLabel *_text;
    QHBoxLayout *_row;
    CallGlyph _glyph;
};

// One participant: camera video or the avatar, a speaking ring and a name chip. "call-tile:<id>".
class ParticipantTile : public QWidget {
    Q_OBJECT
public:
    static QString keyFor(const QString &participantId) { return QStringLiteral("call-tile:") + participantId; }
    ParticipantTile(VideoProviderPtr provider, QWidget *parent = nullptr);
    void setParticipant(const VideoParticipant &participant, const CallPeople &people, bool speaking, bool compact,
                        bool videoDrawn);
    const VideoParticipant &participant() const { return _participant; }
    bool speaking() const { return _speaking; }
    bool compact() const { return _compact; }
    bool showsVideo() const { return _video != nullptr; }
    int avatarSize() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void layoutContent();
    // A remote camera that is on but whose picture has not come for a while is shown as such.
    void followArrival();
    VideoProviderPtr _provider;
    VideoParticipant _participant;
    bool _speaking = false;
    bool _compact = false;
    QString _videoTrackId;
    QWidget *_video = nullptr;
    QString _name;
    std::optional<MemberProfile> _member;
    std::shared_ptr<PaintedAvatars> _pictures;
    QMetaObject::Connection _picturesArrived;
    QWidget *_chip;
    QLabel *_chipMic;
    QLabel *_chipCamera;
    QLabel *_chipPoor;
    QLabel *_chipNotArriving;
    QLabel *_chipName;
    QTimer *_arrival;
};

// The presenter's shared screen ("call-stage") with its "… is sharing their screen" pill.
class ScreenStage : public QWidget {
    Q_OBJECT
public:
    ScreenStage(VideoProviderPtr provider, QWidget *parent = nullptr);
    void setPresenter(const VideoParticipant &presenter, const QString &name, bool videoDrawn);
    const std::optional<VideoParticipant> &presenter() const { return _presenter; }
    // The "is sharing" label over the picture; off while each point of the picture is someone's
    // input (remote control), the stage's accessible name still says it.
    void setLabelShown(bool shown);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    VideoProviderPtr _provider;
    std::optional<VideoParticipant> _presenter;
    QString _trackId;
    QWidget *_video = nullptr;
    QLabel *_noVideo;
    CallPill *_pill;
};

// Places the tiles of a call by its media.
class CallStageView : public QWidget {
    Q_OBJECT
public:
    enum class Arrangement { alone, pictureInPicture, grid, presenter };
    CallStageView(VideoProviderPtr provider, QWidget *parent = nullptr);
    void setMedia(const CallMedia &media, const CallPeople &people, bool videoDrawn);
    Arrangement arrangement() const { return _arrangement; }
    // The tiles in display order of the current arrangement.
    QList<ParticipantTile *> orderedTiles() const { return _order; }
    ParticipantTile *tileOf(const QString &participantId) const;
    ScreenStage *screenStage() const { return _screen; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    ParticipantTile *tile(const VideoParticipant &p);
    VideoProviderPtr _provider;
    std::map<QString, QPointer<ParticipantTile>> _tiles;
    QList<ParticipantTile *> _order;
    Arrangement _arrangement = Arrangement::alone;
    ScreenStage *_screen;
    CallPill *_waiting;
    QWidget *_strip;
};

}  // namespace vantery::calls
