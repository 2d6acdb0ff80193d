/*
 * Decides, each time a place asks, which picture it shows now. frame() weighs visibility, focus,
 * the user's choice and the budget, then either attaches the place to a shared movie or falls back
 * to a still. Both kinds load in coroutines that use fetchMedia(), check the canvas size, store
 * the outcome and emit updated(), so that places ask frame() again. A holder is an opaque pointer
 * that ties a place to its movie and its budget slot. Loads are not cancelled when the object
 * dies, so after a wait they must read `_alive` before touching it.
 */
#include "vantery/features/gifs/application/gif_players.h"

#include <QtCore/QBuffer>
#include <QtCore/QPointer>
#include <QtGui/QImageReader>

#include "vantery/core/focus/app_focus.h"
#include "vantery/core/focus/focus_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/media/animation_budget.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/features/gifs/application/gif_state.h"

namespace vantery::gifs {

namespace {

// The limit is on area, not on each side: 8192 x 2048 gives the same 16,777,216 pixels and still
// passes.
constexpr qint64 kMaxSourcePixels = qint64(4096) * 4096;

QString slotKey(const QString &url, int width) { return url + QLatin1Char('@') + QString::number(width); }

// Reads the picture's header; a canvas larger than 4096 x 4096 is refused before decoding.
bool canvasAcceptable(QImageReader &reader) {
    // An invalid size also covers bytes that are no known picture and formats that can't tell
    // their size from the header; these are refused too. The product is taken in 64 bits because
    // 65536 x 65536 would overflow an int.
    const QSize size = reader.size();
    return size.isValid() && !size.isEmpty() && qint64(size.width()) * size.height() <= kMaxSourcePixels;
}

// Returns a null image for a refused canvas as well as for a failed decode; still() turns either
// into `failed`.
QImage decodeAt(const QByteArray &bytes, int width) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!canvasAcceptable(reader)) {
        return {};
    }
    const QSize source = reader.size();
    // Height follows the source's proportions: 400 x 300 at width 200 gives 150. A very flat
    // picture, such as 3000 x 2 at width 100, would round to 0, so at least one row is kept. The
    // division is sound because empty sizes were refused above.
    reader.setScaledSize(QSize(width, std::max(1, int(std::lround(double(width) * source.height() / source.width())))));
    return reader.read();
}

}  // namespace

bool gifPlaysByDefault(GifAutoplay autoplay, bool platformAnimationsOff, const MotionEnvironment &motion) {
    switch (autoplay) {
        case GifAutoplay::always:
            return true;
        case GifAutoplay::tapToPlay:
            return false;
        case GifAutoplay::automatic:
            break;
    }
    // Only `automatic` gets here; an explicit `always` or `tapToPlay` is settled without looking
    // at the motion environment.
    const bool animationsOff = platformAnimationsOff || motion.animationsOff;
    return !animationsOff && !motion.remote && !motion.software;
}

bool gifWantsPlay(bool onScreen, bool looking, std::optional<bool> choice, bool playsByDefault, GifAutoplay autoplay,
                  bool hovered) {
    if (!onScreen || !looking) return false;
    // A tap outranks both the default and hovering, so a GIF the user paused stays paused under
    // the pointer. Without a tap, hovering starts a GIF only under `automatic`, for instance in a
    // remote session where the default is off; under `tapToPlay` it does nothing.
    if (choice) return *choice;
    return playsByDefault || (autoplay == GifAutoplay::automatic && hovered);
}

GifPlayers::GifPlayers(std::shared_ptr<HttpClient> http, std::shared_ptr<GifAnimationBudget> budget,
                       std::shared_ptr<AppFocus> focus, QString mediaOrigin, QObject *parent)
    : QObject(parent),
      _http(std::move(http)),
      _budget(std::move(budget)),
      _focus(std::move(focus)),
      _mediaOrigin(std::move(mediaOrigin)) {
    if (_focus) {
        QPointer<GifPlayers> self(this);
        _focusToken = _focus->addListener([self] {
            if (self) {
                // On the next turn: never in the middle of another place's update.
                QMetaObject::invokeMethod(self, [self] {
                    if (self) self->onFocus();
                }, Qt::QueuedConnection);
            }
        });
    }
    if (_budget) {
        // A change in the budget may let in a place that was refused before, so it is passed on as
        // updated() and places ask again.
        connect(_budget.get(), &GifAnimationBudget::changed, this, &GifPlayers::updated);
    }
}

GifPlayers::~GifPlayers() {
    *_alive = false;
    // The focus object and the budget are shared and may outlive this one, so the listener and the
    // slots of holders still attached are handed back here.
    if (_focus) {
        _focus->removeListener(_focusToken);
    }
    if (_budget) {
        for (const void *holder : _movies.holders()) {
            _budget->release(holder);
        }
    }
}

// Starts or stops nothing by itself; the new choice takes effect when places answer updated() by
// calling frame().
void GifPlayers::setAutoplay(GifAutoplay autoplay) {
    if (_autoplay != autoplay) {
        _autoplay = autoplay;
        Q_EMIT updated();
    }
}

void GifPlayers::setMotion(const MotionEnvironment &motion) {
    if (!(_motion == motion)) {
        _motion = motion;
        Q_EMIT updated();
    }
}

bool GifPlayers::playsByDefault() const { return gifPlaysByDefault(_autoplay, animationsDisabled(), _motion); }

QUrl GifPlayers::fetchUrl(const QString &url) const {
    QUrl target(url);
    if (!_mediaOrigin.isEmpty()) {
        const QUrl origin(_mediaOrigin);
        // Only scheme, host and port are swapped; path and query stay. An origin without a port
        // yields -1, which clears any port the target had.
        target.setScheme(origin.scheme());
        target.setHost(origin.host());
        target.setPort(origin.port());
    }
    return target;
}

QCoro::Task<QByteArray> GifPlayers::fetchMedia(QString url) {
    // Only the service's own media is ever fetched.
    if (!isKlipyMediaUrl(url, QStringLiteral("webp")) && !isKlipyMediaUrl(url, QStringLiteral("jpg"))) {
        throw GifException(GifFailure::failed);
    }
    HttpRequest request;
    // The check above ran on the original address. The host is swapped only now, since the
    // replaced one need not be among the service's hosts.
    request.url = fetchUrl(url);
    auto sending = _http->send(request);
    const HttpResponse response = co_await std::move(sending);
    if (response.status != 200) {
        throw GifException(GifFailure::failed);
    }
    QByteArray body = response.body;
    co_return body;
}

GifPlayers::Still *GifPlayers::still(const QString &url, int width) {
    const QString key = slotKey(url, width);
    auto it = _stills.find(key);
    if (it != _stills.end()) {
        return &it.value();
    }
    // The entry exists before the fetch starts, so later calls for the same key find it and don't
    // fetch again. A failed load keeps its entry too and is not repeated.
    Still &s = _stills[key];
    s.loading = true;
    // await-safe: `self` is read after the wait only once `*alive`, its token, says it lives
    auto loading = [](GifPlayers *self, std::shared_ptr<bool> alive, QString url, QString key, int width) -> QCoro::Task<void> {
        QImage image;
        try {
            auto fetching = self->fetchMedia(url);
            const QByteArray bytes = co_await std::move(fetching);
            image = decodeAt(bytes, width);
        } catch (...) {
        }
        if (!*alive) {
            co_return;
        }
        // Looked up afresh: other stills may have been added during the wait, and an insertion
        // into a QHash can move its entries.
        Still &s = self->_stills[key];
        s.loading = false;
        s.image = image;
        s.failed = image.isNull();
        Q_EMIT self->updated();
    };
    // Everything is passed as a parameter, not captured: parameters are copied into the
    // coroutine's frame, while captures would vanish with the lambda when this method returns.
    loading(this, _alive, url, key, width);
    // The load runs at once up to its first wait and may even finish here, emitting updated().
    // Listeners could then grow the hash, so `s` is not reused.
    return &_stills[key];
}

std::shared_ptr<SharedMovie> GifPlayers::player(const QString &url, int width) {
    bool created = false;
    std::shared_ptr<SharedMovie> movie = _movies.movie(slotKey(url, width), &created);
    // Only the call that creates the movie starts a load; later callers share it, possibly before
    // it has been opened.
    if (created) {
        // await-safe: `self` is read after the wait only once `*alive`, its token, says it lives
        auto loading = [](GifPlayers *self, std::shared_ptr<bool> alive, QString url, std::shared_ptr<SharedMovie> movie,
                          int width) -> QCoro::Task<void> {
            QByteArray bytes;
            bool failed = false;
            try {
                auto fetching = self->fetchMedia(url);
                bytes = co_await std::move(fetching);
            } catch (...) {
                failed = true;
            }
            if (!*alive) {
                co_return;
            }
            // The header is checked on a separate buffer first, so an oversized animation never
            // reaches open().
            if (!failed) {
                QBuffer probe;
                probe.setData(bytes);
                probe.open(QIODevice::ReadOnly);
                QImageReader reader(&probe);
                failed = !canvasAcceptable(reader);
            }
            if (failed) {
                movie->fail();
            } else {
                QPointer<GifPlayers> guard(self);
                movie->open(
                    bytes,
                    [width](QSize size) {
                        return QSize(width, std::max(1, int(std::lround(double(width) * size.height() / size.width()))));
                    },
                    self,
                    [guard] {
                        if (guard) Q_EMIT guard->updated();
                    });
            }
            Q_EMIT self->updated();
        };
        loading(this, _alive, url, movie, width);
    }
    return movie;
}

GifPlayers::Frame GifPlayers::frame(const QString &url, const QString &stillUrl, int width, const void *holder,
                                    const Place &place) {
    // Clamped before any key is built, so widths 5000 and 9000 share the 4096 entry, and 0 becomes
    // 1.
    width = std::clamp(width, 1, 4096);
    Frame out;
    const bool looking = !_focus || _focus->isLooking();
    // `always` skips focus, taps and autoplay, but the place must still be on screen.
    const bool wants = place.always ? place.onScreen
                                    : gifWantsPlay(place.onScreen, looking, place.choice, playsByDefault(), _autoplay,
                                                   place.hovered);
    const QString mine = slotKey(url, width);
    // The holder now shows another picture or width; its old movie and slot are let go before a
    // new slot is requested.
    if (_movies.holds(holder) && _movies.slotOf(holder) != mine) {
        release(holder);
    }
    // An `always` place plays outside the budget: it doesn't request a slot, and one it may hold
    // from earlier is given back.
    if (wants && _budget && (place.always || _budget->request(holder))) {
        if (place.always) {
            _budget->release(holder);
        }
        const std::shared_ptr<SharedMovie> movie = player(url, width);
        _movies.attach(holder, mine);
        if (movie->failed()) {
            out.failed = true;
            return out;
        }
        const QImage current = movie->play();
        if (!current.isNull()) {
            out.image = current;
            out.animating = true;
            return out;
        }
        // The movie has no frame yet, so the still is shown below while the place already counts
        // as animating.
        out.animating = true;
    } else {
        release(holder);
        // A paused player keeps its frame over the still.
    }
    Still *s = still(stillUrl, width);
    out.image = s->image;
    out.failed = out.failed || s->failed;
    return out;
}

void GifPlayers::release(const void *holder) {
    // The slot is returned only when detach() reports a detachment, so attachment and slot end
    // together.
    if (_movies.detach(holder) && _budget) {
        _budget->release(holder);
    }
}

bool GifPlayers::isAnimating(const void *holder) const {
    const std::shared_ptr<SharedMovie> movie = _movies.movieOf(holder);
    return movie && movie->isRunning();
}

void GifPlayers::onFocus() {
    if (_focus && !_focus->isLooking()) {
        // Works on its own list because release() changes the attachments. An `always` place
        // attaches again at its next frame() call, as focus doesn't count for it.
        const QList<const void *> holders = _movies.holders();
        for (const void *h : holders) {
            release(h);
        }
    }
    Q_EMIT updated();
}

const Provider<std::shared_ptr<GifPlayers>> gifPlayersProvider(
    QStringLiteral("gifPlayersProvider"), [](Ref &ref) -> std::shared_ptr<GifPlayers> {
        std::shared_ptr<AppFocus> focus;
        try {
            focus = ref.watch(appFocusProvider);
        } catch (...) {
            // No window yet: the app counts as looked at.
        }
        auto players = std::make_shared<GifPlayers>(ref.watch(gifHttpProvider), ref.watch(gifAnimationBudgetProvider),
                                                    focus, ref.watch(gifServiceConfigProvider).mediaOrigin);
        std::shared_ptr<GifAutoplayController> autoplay = ref.watch(gifAutoplayProvider);
        // The signal reports later changes only, so the current value is copied by hand first;
        // motion below works the same way.
        players->setAutoplay(autoplay->state());
        QPointer<GifPlayers> guard(players.get());
        QObject::connect(autoplay.get(), &ControllerBase::changed, players.get(), [guard, autoplay] {
            if (guard) guard->setAutoplay(autoplay->state());
        });
        // If the motion environment can't be had, the players keep their default one and the
        // provider still succeeds.
        try {
            std::shared_ptr<MotionEnvironmentNotifier> motion = ref.watch(motionEnvironmentProvider);
            players->setMotion(motion->state());
            QObject::connect(motion.get(), &ControllerBase::changed, players.get(), [guard, motion] {
                if (guard) guard->setMotion(motion->state());
            });
        } catch (...) {
        }
        return players;
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::gifs
