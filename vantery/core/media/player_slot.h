#pragma once

#include <QtCore/QObject>
#include <memory>

#include "vantery/core/providers/provider.h"

namespace vantery {

// At most one media player plays at a time: the one holding the slot. Holders listen
// and pause or unload when another player takes it.
class PlayerSlot : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const void *current() const { return _current; }
    void claim(const void *player);
    // Only the holder can release the slot.
    void release(const void *player);

Q_SIGNALS:
    void currentChanged();

private:
    const void *_current = nullptr;
};

extern const Provider<std::shared_ptr<PlayerSlot>> playerSlotProvider;

}  // namespace vantery
