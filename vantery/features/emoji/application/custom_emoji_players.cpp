/*
 * Serves painted views with the picture to draw right now, and starts downloads as a side effect
 * of being asked. A paint calls `frame`, which tries for a budget slot and a shared movie and
 * falls back to the still picture; loads finish later and emit `updated`, so places paint again
 * and find the result. Stills, running loads, failure times and movies are keyed by picture and
 * size, while budget slots and movie attachments are keyed by the holder pointer. The two are
 * taken and given back together, through `frame` and `release`. Loads outlive a paint, so they
 * check a shared alive flag before they touch the object again.
 */
#include "vantery/features/emoji/application/custom_emoji_players.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>

#include "vantery/core/focus/app_focus.h"
#include "vantery/core/focus/focus_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/media/motion_environment.h"
#include "vantery/features/emoji/application/custom_emoji_images.h"

namespace vantery {

namespace {
// The timer starts on the first call and is shared by the whole process. Only differences between
// two readings mean anything, and a change of the system's date cannot stretch or cut the retry
// pause.
qint64 monotonicMs() {
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

// Key "abc" at 32 pixels gives "abc@32", so the same picture at 32 and at 64 pixels is decoded and
// played separately.
QString slotKey(const QString &key, int side) { return key + QLatin1Char('@') + QString::number(side); }
}  // namespace

CustomEmojiPlayers::CustomEmojiPlayers(std::shared_ptr<CustomEmojiImages> images,
                                       std::shared_ptr<GifAnimationBudget> budget, std::shared_ptr<AppFocus> focus,
                                       QObject *parent)
    : QObject(parent),
      _images(std::move(images)),
      _budget(std::move(budget)),
      _focus(std::move(focus)),
      _clock(monotonicMs) {
    if (_focus) {
        QPointer<CustomEmojiPlayers> self(this);
        _focusToken = _focus->addListener([self] {
            if (self) {
                self->onFocus();
            }
        });
    }
    // A slot freed by one place may suit another that was refused. Repainting makes the refused
    // place call `frame` and ask again.
    if (_budget) {
        connect(_budget.get(), &GifAnimationBudget::changed, this, &CustomEmojiPlayers::updated);
    }
}

// The flag goes down first, so a load that resumes from now on ends without reading the object.
// The budget is shared and can outlive this object, hence the slots of places still attached are
// handed back here.
CustomEmojiPlayers::~CustomEmojiPlayers() {
    *_alive = false;
    if (_focus) {
        _focus->removeListener(_focusToken);
    }
    if (_budget) {
        for (const void *holder : _movies.holders()) {
            _budget->release(holder);
        }
    }
}

QImage CustomEmojiPlayers::still(const CustomEmoji &emoji, int side) {
    // An animated emoji also gets its still key here, so its still picture is cached apart from
    // its movie.
    const std::optional<QString> key = customEmojiImageKey(emoji, false);
    if (!key || !_images) {
        return {};
    }
    const QString slot = slotKey(*key, side);
    if (const auto it = _stills.constFind(slot); it != _stills.constEnd()) {
        return *it;
    }
    // A picture that failed is asked again only after a pause: places are painted many times a
    // second, and each paint would otherwise start a download.
    if (const auto failed = _failedAt.constFind(slot);
        failed != _failedAt.constEnd() && _clock() - failed.value() < kRetryFailedMs) {
        // A failure noted at clock 10,000 returns a null image until 40,000; the first paint from
        // then on starts a new load.
        return {};
    }
    if (!_loading.contains(slot)) {
        // Marked before the load starts, so further paints of the same slot during the wait do not
        // start a second one. The mark is removed once the load ends, whether it worked or not.
        _loading.insert(slot);
        // await-safe: `self` is read after the wait only once `*alive`, its token, says it lives
        auto loading = [](CustomEmojiPlayers *self, std::shared_ptr<bool> alive, std::shared_ptr<CustomEmojiImages> images,
                          CustomEmoji emoji, QString slot, int side) -> QCoro::Task<void> {
            QImage image;
            try {
                auto task = images->load(emoji, false);
                const QByteArray bytes = co_await std::move(task);
                image = decodeCustomEmoji(bytes, side);
            } catch (...) {
            }
            if (!*alive) {
                co_return;
            }
            // A thrown error and bytes that do not decode both leave the image null and take the
            // same path. Only success emits `updated`; a failure is just noted with its time, and
            // a later paint finds the pause.
            self->_loading.remove(slot);
            if (!image.isNull()) {
                self->_failedAt.remove(slot);
                self->_stills.insert(slot, image);
                Q_EMIT self->updated();
            } else {
                self->_failedAt.insert(slot, self->_clock());
            }
        };
        loading(this, _alive, _images, emoji, slot, side);
    }
    return {};
}

// Returns the movie of the slot at once, even while its bytes are loading. Only the call that
// creates the movie starts the download; later callers share the same object and wait for the same
// result.
std::shared_ptr<SharedMovie> CustomEmojiPlayers::player(const CustomEmoji &emoji, int side) {
    const std::optional<QString> key = customEmojiImageKey(emoji, true);
    if (!key || !_images) {
        return nullptr;
    }
    bool created = false;
    std::shared_ptr<SharedMovie> movie = _movies.movie(slotKey(*key, side), &created);
    if (created) {
        // await-safe: `self` is read after the wait only once `*alive`, its token, says it lives
        auto loading = [](CustomEmojiPlayers *self, std::shared_ptr<bool> alive, std::shared_ptr<CustomEmojiImages> images,
                          CustomEmoji emoji, std::shared_ptr<SharedMovie> movie, int side) -> QCoro::Task<void> {
            QByteArray bytes;
            bool failed = false;
            try {
                auto task = images->load(emoji, true);
                bytes = co_await std::move(task);
            } catch (...) {
                failed = true;
            }
            if (!*alive) {
                co_return;
            }
            // Untrusted bytes: only a picture whose header reads and whose canvas is sane is played.
            if (failed || !readPictureFacts(bytes)) {
                movie->fail();
            } else {
                QPointer<CustomEmojiPlayers> guard(self);
                // The size function fits the canvas inside the square and keeps its proportions: a
                // 128 x 64 picture at side 32 plays at 32 x 16. The last callback goes through a
                // guarded pointer, because a movie is shared and may call after this object is
                // gone.
                movie->open(
                    bytes, [side](QSize size) { return size.scaled(side, side, Qt::KeepAspectRatio); }, self,
                    [guard] {
                        if (guard) Q_EMIT guard->updated();
                    });
            }
            Q_EMIT self->updated();
        };
        loading(this, _alive, _images, emoji, movie, side);
    }
    return movie;
}

QImage CustomEmojiPlayers::frame(const CustomEmoji &emoji, int side, const void *holder, bool onScreen,
                                 bool mayAnimate, bool hovered) {
    // When the emoji has no animated picture of its own, both keys are equal and it is treated as
    // a still, so it takes no budget slot.
    const bool animates = mayAnimate && emoji.animated && customEmojiImageKey(emoji, true) != customEmojiImageKey(emoji, false);
    const bool looking = !_focus || _focus->isLooking();
    // With the system's animations off, custom emoji stay still unless the rule says otherwise.
    const bool playsByDefault = _rule ? _rule->first : !animationsDisabled();
    const bool hoverPlays = _rule ? _rule->second : true;
    if (animates && onScreen && looking && (playsByDefault || (hovered && hoverPlays)) && _budget) {
        const QString mine = slotKey(*customEmojiImageKey(emoji, true), side);
        // A place reused for another emoji or size still holds the old movie. It lets go of it,
        // and of its slot, before it asks for the new one.
        if (_movies.holds(holder) && _movies.slotOf(holder) != mine) {
            release(holder);
        }
        // The request is repeated on each paint of an animating place. A refusal, or a movie with
        // no frame yet, falls through to the still picture below; in the second case the place
        // keeps its slot while the bytes load.
        if (_budget->request(holder)) {
            const std::shared_ptr<SharedMovie> movie = player(emoji, side);
            _movies.attach(holder, mine);
            const QImage current = movie ? movie->play() : QImage();
            if (!current.isNull()) {
                return current;
            }
        }
    } else {
        // As soon as one condition fails, such as scrolling away or the pointer leaving a
        // hover-only picture, the next paint returns the slot.
        release(holder);
    }
    return still(emoji, side);
}

void CustomEmojiPlayers::release(const void *holder) {
    // The budget is told only when the holder was really attached, so calling this for a place
    // that never played does nothing. `frame` relies on that, since it calls it for still places
    // too.
    if (_movies.detach(holder) && _budget) {
        _budget->release(holder);
    }
}

bool CustomEmojiPlayers::isPlaying(const void *holder) const {
    const std::shared_ptr<SharedMovie> movie = _movies.movieOf(holder);
    return movie && movie->isRunning();
}

void CustomEmojiPlayers::setPlayRule(bool playsByDefault, bool hoverPlays) {
    const std::pair<bool, bool> rule{playsByDefault, hoverPlays};
    if (_rule == rule) {
        return;
    }
    _rule = rule;
    // Places ask again when drawn; a place that may no longer play gives its slot back then.
    Q_EMIT updated();
}

void CustomEmojiPlayers::onFocus() {
    if (_focus && !_focus->isLooking()) {
        // Nobody looks at the window: every animation stops and every slot is freed.
        const QList<const void *> holders = _movies.holders();
        for (const void *h : holders) {
            release(h);
        }
    }
    // Also sent when the user comes back: the repaint is what makes places ask for their slots and
    // play again.
    Q_EMIT updated();
}

const Provider<std::shared_ptr<CustomEmojiPlayers>> customEmojiPlayersProvider(
    QStringLiteral("customEmojiPlayersProvider"), [](Ref &ref) -> std::shared_ptr<CustomEmojiPlayers> {
        std::shared_ptr<CustomEmojiImages> images = ref.watch(customEmojiImagesProvider);
        if (!images) {
            return nullptr;
        }
        std::shared_ptr<AppFocus> focus;
        try {
            focus = ref.watch(appFocusProvider);
        } catch (...) {
            // No window yet: the app counts as looked at.
        }
        return std::make_shared<CustomEmojiPlayers>(images, ref.watch(customEmojiAnimationBudgetProvider), focus);
    });

}  // namespace vantery
