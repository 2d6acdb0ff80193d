#pragma once

// Animated pictures shared by the places that show them: one movie per slot (a picture at one
// size), playing while at least one place holds it and paused when the last one lets go.
// Which place may play, and for how long, is the owner's rule (budgets, focus, settings).

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <functional>
#include <memory>

class QBuffer;
class QMovie;
class QObject;

namespace vantery {

class SharedMovie {
public:
    SharedMovie();
    ~SharedMovie();
    SharedMovie(const SharedMovie &) = delete;
    SharedMovie &operator=(const SharedMovie &) = delete;

    // Plays `bytes` (already checked as a sane picture) at the size `scaled` gives for the
    // picture's own frame size; `onFrame` runs on every new frame while `context` lives. False
    // when the bytes are no movie (the movie is then failed).
    bool open(QByteArray bytes, const std::function<QSize(QSize)> &scaled, QObject *context,
              std::function<void()> onFrame);
    void fail();
    bool loading() const { return _loading; }
    bool failed() const { return _failed; }
    bool hasHolders() const { return !_holders.isEmpty(); }
    bool isRunning() const;

    void hold(const void *holder) { _holders.insert(holder); }
    // Pauses once nobody holds it.
    void drop(const void *holder);
    // The current frame, running the movie (it was paused or not yet started); null until the
    // first frame or while it loads.
    QImage play();

private:
    QByteArray _bytes;
    std::unique_ptr<QBuffer> _buffer;
    std::unique_ptr<QMovie> _movie;
    QSet<const void *> _holders;
    bool _loading = true;
    bool _failed = false;
};

// The movies by slot, and which slot each place holds.
class SharedMovies {
public:
    // The movie of `slot`; `created` is set when it was made now (the caller loads it).
    std::shared_ptr<SharedMovie> movie(const QString &slot, bool *created = nullptr);
    // `holder` plays `slot` from now on.
    void attach(const void *holder, const QString &slot);
    // The slot `holder` holds, empty when none.
    QString slotOf(const void *holder) const { return _holderSlot.value(holder); }
    bool holds(const void *holder) const { return _holderSlot.contains(holder); }
    // `holder` lets go of its movie; true when it held one.
    bool detach(const void *holder);
    QList<const void *> holders() const { return _holderSlot.keys(); }
    std::shared_ptr<SharedMovie> movieOf(const void *holder) const { return _movies.value(slotOf(holder)); }
    int count() const { return int(_movies.size()); }

private:
    QHash<QString, std::shared_ptr<SharedMovie>> _movies;
    QHash<const void *, QString> _holderSlot;
};

}  // namespace vantery
