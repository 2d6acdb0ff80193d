#pragma once

#include <QtCore/QObject>
#include <QtCore/QSet>

namespace vantery {

// The views that may play now, at most `max` of them. A release tells the waiting views in a
// queued call, never while they draw. Every animated picture family (GIFs, custom emoji) has
// its own budget of this kind.
class GifAnimationBudget : public QObject {
    Q_OBJECT
public:
    explicit GifAnimationBudget(int max, QObject *parent = nullptr) : QObject(parent), _max(max) {}
    ~GifAnimationBudget() override { _disposed = true; }
    // True when the holder holds a slot or one was free for it.
    bool request(const void *holder);
    void release(const void *holder);
    bool holds(const void *holder) const { return _holders.contains(holder); }
    int max() const { return _max; }
    int held() const { return int(_holders.size()); }

Q_SIGNALS:
    void changed();

private:
    int _max;
    QSet<const void *> _holders;
    bool _disposed = false;
};

}  // namespace vantery
