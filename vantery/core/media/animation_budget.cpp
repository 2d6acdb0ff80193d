/*
 * Grants slots by holder address up to a fixed limit; asking again while holding one succeeds
 * without using another.
 */
#include "vantery/core/media/animation_budget.h"

#include <QtCore/QTimer>

namespace vantery {

bool GifAnimationBudget::request(const void *holder) {
    if (_holders.contains(holder)) {
        return true;
    }
    if (_holders.size() >= _max) {
        return false;
    }
    _holders.insert(holder);
    return true;
}

void GifAnimationBudget::release(const void *holder) {
    // An address without a slot frees nothing, so no change is reported.
    if (!_holders.remove(holder)) {
        return;
    }
    QTimer::singleShot(0, this, [this] {
        if (!_disposed) {
            Q_EMIT changed();
        }
    });
}

}  // namespace vantery
