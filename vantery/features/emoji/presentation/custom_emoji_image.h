#pragma once

// One custom emoji as a widget (picker cells, previews): its still picture, animated while it is
// visible in its scrolled area, the window is looked at and a budget slot is free.

#include <QtWidgets/QWidget>
#include <memory>

#include "vantery/core/models/emoji/custom_emoji.h"

namespace vantery {

class CustomEmojiPlayers;

class CustomEmojiImage : public QWidget {
    Q_OBJECT
public:
    // `players` may be null: the placeholder shows. `label` replaces the spoken name.
    CustomEmojiImage(CustomEmoji emoji, int size, bool mayAnimate, std::shared_ptr<CustomEmojiPlayers> players,
                     QString label = {}, QWidget *parent = nullptr);
    ~CustomEmojiImage() override;
    void setEmoji(CustomEmoji emoji);
    QSize sizeHint() const override { return {_size, _size}; }
    // Whether any of it shows: laid out, shown and not clipped away by the scrolled area.
    bool onScreen() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // After a scroll: a view scrolled out of sight gives its slot back (it gets no paint).
    void scheduleCheck();
    bool _checkScheduled = false;
    QMetaObject::Connection _scrollH;
    QMetaObject::Connection _scrollV;
    CustomEmoji _emoji;
    int _size;
    bool _mayAnimate;
    bool _hovered = false;
    std::shared_ptr<CustomEmojiPlayers> _players;
};

}  // namespace vantery
