#pragma once

// A message's GIF inside its row of the painted message list: sized with the row, painted from
// the shared players (each row is its own holder under the animation budget), a tap plays or
// pauses it, the open button shows the viewer. Frames repaint only the rows that show them.

#include <QtCore/QHash>
#include <memory>

#include "vantery/features/messages/presentation/timeline/row_content.h"

namespace vantery::gifs {

class GifPlayers;

class GifRowContents final : public timeline::RowContentSource {
    Q_OBJECT
public:
    // `container` may be null (no viewer); `players` may be null (stills never load).
    GifRowContents(ProviderContainer *container, std::shared_ptr<GifPlayers> players);
    ~GifRowContents() override;
    std::vector<std::shared_ptr<timeline::RowContent>> contentsFor(const Message &message, qreal width,
                                                                   const timeline::RowContentEnv &env) override;

    // Rows whose GIF was painted and has not left the screen since.
    int shownCount() const { return int(_shown.size()); }

private:
    friend class GifRowContent;
    ProviderContainer *_container;
    std::shared_ptr<GifPlayers> _players;
    QHash<const void *, QString> _shown;  // holder -> message id
    QHash<QString, bool> _choices;        // the user's tap per message: play or pause
};

}  // namespace vantery::gifs
