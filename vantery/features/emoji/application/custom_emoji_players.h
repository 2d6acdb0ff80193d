#pragma once

// Custom emoji pictures for painted views (message bodies, reactions, lists): still pictures
// decoded once per (picture, size), and one animation player per (picture, size) shared by
// every place that shows it. A place animates only while it is on screen, the window is looked
// at and the budget gives it a slot; otherwise it gets the still picture.

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtGui/QImage>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "vantery/core/media/shared_movies.h"
#include "vantery/core/models/emoji/custom_emoji.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

class AppFocus;
class CustomEmojiImages;
class GifAnimationBudget;

class CustomEmojiPlayers : public QObject {
    Q_OBJECT
public:
    // `focus` may be null (then the window counts as looked at).
    CustomEmojiPlayers(std::shared_ptr<CustomEmojiImages> images, std::shared_ptr<GifAnimationBudget> budget,
                       std::shared_ptr<AppFocus> focus, QObject *parent = nullptr);
    ~CustomEmojiPlayers() override;

    // What `holder` (a place on screen) draws now at `side` physical pixels; a null image while
    // the picture loads (`updated` follows) or when there is none.
    // `hovered`: the pointer rests on it, which plays it even while the system's animations are off.
    QImage frame(const CustomEmoji &emoji, int side, const void *holder, bool onScreen, bool mayAnimate = true,
                 bool hovered = false);
    // The place no longer shows anything animated (scrolled away, removed).
    void release(const void *holder);
    bool isPlaying(const void *holder) const;
    // The user's autoplay choice as it applies here: whether pictures play untouched, and whether
    // the pointer resting on one plays it. Until set, they play unless the system's animations
    // are off, and a hovered one always plays.
    void setPlayRule(bool playsByDefault, bool hoverPlays);
    // A still picture that failed to load is asked again after this pause.
    static constexpr qint64 kRetryFailedMs = 30'000;
    // Milliseconds of a steady clock (tests move it by hand).
    void setClock(std::function<qint64()> clock) { _clock = std::move(clock); }
    int playerCount() const { return _movies.count(); }

Q_SIGNALS:
    // A picture loaded, a frame advanced or a slot freed: painted places draw again.
    void updated();

private:
    QImage still(const CustomEmoji &emoji, int side);
    std::shared_ptr<SharedMovie> player(const CustomEmoji &emoji, int side);
    void onFocus();

    std::shared_ptr<CustomEmojiImages> _images;
    std::shared_ptr<GifAnimationBudget> _budget;
    std::shared_ptr<AppFocus> _focus;
    int _focusToken = 0;
    std::optional<std::pair<bool, bool>> _rule;
    QHash<QString, QImage> _stills;  // "key@side"
    QSet<QString> _loading;
    QHash<QString, qint64> _failedAt;  // "key@side" -> clock at the failure
    std::function<qint64()> _clock;
    SharedMovies _movies;  // by "key@side"
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The players of the current organisation's pictures, over the app's budget and the app's focus;
// null without an organisation.
extern const Provider<std::shared_ptr<CustomEmojiPlayers>> customEmojiPlayersProvider;

}  // namespace vantery
