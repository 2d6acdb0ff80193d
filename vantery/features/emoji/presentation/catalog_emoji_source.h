#pragma once

// Custom emoji inside message bodies: the current organisation's catalog and the shared
// players behind the body's picture seam.

#include <QtCore/QHash>
#include <QtCore/QPair>
#include <QtCore/QTimer>
#include <memory>

#include "vantery/core/models/emoji/custom_emoji.h"
#include "vantery/features/messages/presentation/body/body_emoji.h"

namespace vantery {

class CustomEmojiPlayers;

// Message bodies see the current organisation's catalog and draw its pictures through the
// shared players. A place (a body's emoji at one position) animates while it keeps being
// painted; one not painted for a while (scrolled away, its list hidden) gives its slot back.
class CatalogEmojiSource final : public CustomEmojiSource {
public:
    static constexpr int kSweepMs = 1500;

    CatalogEmojiSource();
    ~CatalogEmojiSource() override;

    void setCatalog(CustomEmojiCatalog catalog);
    void setPlayers(std::shared_ptr<CustomEmojiPlayers> players);
    const std::shared_ptr<CustomEmojiPlayers> &players() const { return _players; }

    std::optional<CustomEmojiEntry> find(const QString &id) const override;
    QPixmap pixmap(const QString &id, int size, qreal devicePixelRatio, const void *owner,
                   int position) const override;
    CustomEmojiNotices *notices() const override { return _notices.get(); }

    // Places still holding a player (for tests).
    int placeCount() const { return int(_places.size()); }
    // Gives back the slots of places not painted since the previous sweep.
    void sweep() const;

private:
    struct Place {
        std::shared_ptr<char> token;  // the place's identity towards the players' budget
        quint64 paintedIn = 0;
    };
    void releaseAll() const;

    std::unique_ptr<CustomEmojiNotices> _notices;
    CustomEmojiCatalog _catalog;
    std::shared_ptr<CustomEmojiPlayers> _players;
    QMetaObject::Connection _playersConnection;
    mutable QHash<QPair<const void *, int>, Place> _places;
    mutable quint64 _round = 1;
    mutable QTimer _sweeper;
    mutable QHash<qint64, QPixmap> _converted;  // by image cache key
};

}  // namespace vantery
