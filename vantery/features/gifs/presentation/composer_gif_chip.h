#pragma once

// The composer's attached GIF: the playing picture, its title, a hint and a remove button.

#include <QtWidgets/QFrame>
#include <memory>

#include "vantery/core/models/chat/message_gif.h"

namespace vantery::gifs {

class GifPlayers;
class GifPlayer;

class ComposerGifChip : public QFrame {
    Q_OBJECT
public:
    ComposerGifChip(MessageGif gif, std::shared_ptr<GifPlayers> players, QWidget *parent = nullptr);
    const MessageGif &gif() const { return _gif; }
    GifPlayer *player() const { return _player; }

Q_SIGNALS:
    void removeRequested();

private:
    MessageGif _gif;
    GifPlayer *_player = nullptr;
};

}  // namespace vantery::gifs
