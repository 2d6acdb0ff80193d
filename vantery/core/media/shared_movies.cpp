/*
 * Lets several places show one decoded animation per slot. A movie starts out empty, gets its data
 * from `open`, and is driven by `play`, which both gets it running and returns the frame to draw.
 * `SharedMovies` maps slots to movies and holders to slots; `attach` and `detach` keep the second
 * map in step with the holder set inside the movie. Letting go pauses a movie but leaves its slot
 * in the map.
 */
#include "vantery/core/media/shared_movies.h"

#include <QtCore/QBuffer>
#include <QtCore/QPointer>
#include <QtGui/QImageReader>
#include <QtGui/QMovie>

namespace vantery {

SharedMovie::SharedMovie() = default;

SharedMovie::~SharedMovie() {
    // The movie reads from the buffer: it goes first.
    _movie.reset();
    _buffer.reset();
}

bool SharedMovie::open(QByteArray bytes, const std::function<QSize(QSize)> &scaled, QObject *context,
                       std::function<void()> onFrame) {
    _loading = false;
    _bytes = std::move(bytes);
    // QBuffer keeps a pointer to `_bytes`, so the array must stay in place for as long as the
    // movie reads.
    _buffer = std::make_unique<QBuffer>(&_bytes);
    _buffer->open(QIODevice::ReadOnly);
    // The movie knows its frame size only after its first frame: the header tells it now, so
    // that every frame is decoded at the size drawn.
    QSize size;
    {
        QBuffer probe(&_bytes);
        probe.open(QIODevice::ReadOnly);
        size = QImageReader(&probe).size();
    }
    _movie = std::make_unique<QMovie>(_buffer.get());
    _movie->setCacheMode(QMovie::CacheNone);
    if (size.isValid() && !size.isEmpty()) {
        _movie->setScaledSize(scaled(size));
    }
    if (!_movie->isValid()) {
        fail();
        return false;
    }
    QObject::connect(_movie.get(), &QMovie::frameChanged, context, [onFrame = std::move(onFrame)](int) { onFrame(); });
    // Places may attach before the bytes arrive; with none attached, the first `play` starts the
    // movie.
    if (!_holders.isEmpty()) {
        _movie->start();
    }
    return true;
}

void SharedMovie::fail() {
    _loading = false;
    _failed = true;
    _movie.reset();
    _buffer.reset();
    _bytes.clear();
}

bool SharedMovie::isRunning() const { return _movie && _movie->state() == QMovie::Running; }

void SharedMovie::drop(const void *holder) {
    _holders.remove(holder);
    if (_holders.isEmpty() && _movie) {
        _movie->setPaused(true);
    }
}

QImage SharedMovie::play() {
    if (!_movie || _failed) {
        return {};
    }
    if (_movie->state() == QMovie::Paused) {
        _movie->setPaused(false);
    } else if (_movie->state() == QMovie::NotRunning) {
        // Unpausing has no effect on a movie that never started or has finished its loops, so
        // those need `start`.
        _movie->start();
    }
    return _movie->currentImage();
}

std::shared_ptr<SharedMovie> SharedMovies::movie(const QString &slot, bool *created) {
    // An unknown slot gets a null entry here, which is how a new one is recognised.
    std::shared_ptr<SharedMovie> &m = _movies[slot];
    if (created) {
        *created = !m;
    }
    if (!m) {
        m = std::make_shared<SharedMovie>();
    }
    return m;
}

void SharedMovies::attach(const void *holder, const QString &slot) {
    // The old movie loses this holder before the new slot overwrites the record of it.
    if (holds(holder) && slotOf(holder) != slot) {
        detach(holder);
    }
    _holderSlot.insert(holder, slot);
    movie(slot)->hold(holder);
}

bool SharedMovies::detach(const void *holder) {
    const auto it = _holderSlot.constFind(holder);
    if (it == _holderSlot.constEnd()) {
        return false;
    }
    if (const std::shared_ptr<SharedMovie> m = _movies.value(it.value())) {
        m->drop(holder);
    }
    _holderSlot.erase(it);
    return true;
}

}  // namespace vantery
