#pragma once

// One GIF as a widget (the composer's chip, single views): its still picture, animated while
// it is visible in its scrolled area, the window is looked at, the autoplay choice or the
// user's tap lets it and the shared budget gives it a slot.

#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

namespace vantery::gifs {

class GifPlayers;

class GifPlayer : public QWidget {
    Q_OBJECT
public:
    // `tappable`: a tap plays or pauses it, and the "GIF" badge shows while it is paused.
    GifPlayer(QString url, QString still, QSizeF size, QString label, bool tappable,
              std::shared_ptr<GifPlayers> players, QWidget *parent = nullptr);
    ~GifPlayer() override;
    void setSource(QString url, QString still, QSizeF size);
    QSize sizeHint() const override;
    bool animating() const;
    // Whether any of it shows: laid out, shown and not clipped away by its scrolled area.
    bool onScreen() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void scheduleCheck();
    void toggle();  // a tap: plays a still picture, stops a playing one
    QString _url;
    QString _still;
    QSizeF _size;
    bool _tappable;
    bool _hovered = false;
    bool _checkScheduled = false;
    std::optional<bool> _choice;
    std::shared_ptr<GifPlayers> _players;
    QMetaObject::Connection _scroll;
};

}  // namespace vantery::gifs
