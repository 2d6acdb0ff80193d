/*
 * Lets message bodies look up custom emoji and draw them with frames from the shared players. Each
 * painted place, keyed by owner and position, holds a token that stands for it in the players;
 * pixmap() stamps it with the current round, and the timed sweep() releases places that stopped
 * being painted. Both setters tell listeners of a change through the notices object.
 */
#include "vantery/features/emoji/presentation/catalog_emoji_source.h"

#include "vantery/features/emoji/application/custom_emoji_images.h"
#include "vantery/features/emoji/application/custom_emoji_players.h"

namespace vantery {

namespace {
constexpr int kConvertedMax = 256;
}  // namespace

CatalogEmojiSource::CatalogEmojiSource() : _notices(std::make_unique<CustomEmojiNotices>()) {
    _sweeper.setInterval(kSweepMs);
    QObject::connect(&_sweeper, &QTimer::timeout, _notices.get(), [this] { sweep(); });
}

CatalogEmojiSource::~CatalogEmojiSource() {
    _sweeper.stop();
    releaseAll();
    QObject::disconnect(_playersConnection);
}

void CatalogEmojiSource::setCatalog(CustomEmojiCatalog catalog) {
    if (catalog == _catalog) {
        return;
    }
    _catalog = std::move(catalog);
    Q_EMIT _notices->catalogChanged();
}

void CatalogEmojiSource::setPlayers(std::shared_ptr<CustomEmojiPlayers> players) {
    if (players == _players) {
        return;
    }
    // The tokens are known to the old players, so they have to be released before _players is
    // replaced.
    releaseAll();
    QObject::disconnect(_playersConnection);
    _players = std::move(players);
    _converted.clear();
    if (_players) {
        _playersConnection = QObject::connect(_players.get(), &CustomEmojiPlayers::updated, _notices.get(),
                                              &CustomEmojiNotices::picturesChanged);
    }
    Q_EMIT _notices->picturesChanged();
}

std::optional<CustomEmojiEntry> CatalogEmojiSource::find(const QString &id) const {
    const std::optional<CustomEmoji> emoji = _catalog.find(id);
    if (!emoji) {
        return std::nullopt;
    }
    return CustomEmojiEntry{emoji->id, emoji->name, emoji->isPurged(), emoji->hasImage()};
}

QPixmap CatalogEmojiSource::pixmap(const QString &id, int size, qreal devicePixelRatio, const void *owner,
                                   int position) const {
    const std::optional<CustomEmoji> emoji = _catalog.find(id);
    if (!emoji || !_players || size <= 0) {
        return {};
    }
    Place &place = _places[qMakePair(owner, position)];
    if (!place.token) {
        place.token = std::make_shared<char>();
    }
    place.paintedIn = _round;
    if (!_sweeper.isActive()) {
        _sweeper.start();
    }
    const int side = customEmojiDecodeSize(size, devicePixelRatio > 0 ? devicePixelRatio : 1.0);
    // Only a painted place asks, so it is on screen.
    const QImage image = _players->frame(*emoji, side, place.token.get(), true);
    if (image.isNull()) {
        return {};
    }
    const qint64 key = image.cacheKey();
    if (const auto found = _converted.constFind(key); found != _converted.constEnd()) {
        return found.value();
    }
    QPixmap converted = QPixmap::fromImage(image);
    // The longer side is mapped to the requested size: a 96 by 48 image at size 24 gets ratio 4
    // and shows as 24 by 12.
    converted.setDevicePixelRatio(qreal(std::max(image.width(), image.height())) / size);
    if (_converted.size() >= kConvertedMax) {
        _converted.clear();
    }
    _converted.insert(key, converted);
    return converted;
}

// A place painted in round 5 survives the sweep that ends round 5 and goes at the end of round 6
// if it was not painted again, so it is released between one and two intervals after its last
// paint. The timer stops when no place is left, and pixmap() starts it again.
void CatalogEmojiSource::sweep() const {
    for (auto it = _places.begin(); it != _places.end();) {
        if (it->paintedIn < _round) {
            if (_players) {
                _players->release(it->token.get());
            }
            it = _places.erase(it);
        } else {
            ++it;
        }
    }
    ++_round;
    if (_places.isEmpty()) {
        _sweeper.stop();
    }
}

void CatalogEmojiSource::releaseAll() const {
    if (_players) {
        for (const Place &place : std::as_const(_places)) {
            _players->release(place.token.get());
        }
    }
    _places.clear();
}

}  // namespace vantery
