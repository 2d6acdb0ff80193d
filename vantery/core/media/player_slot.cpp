/*
 * Stores one player's address; a claim replaces the holder without asking it, and each real change
 * emits a signal.
 */
#include "vantery/core/media/player_slot.h"

namespace vantery {

void PlayerSlot::claim(const void *player) {
    if (_current == player) return;
    _current = player;
    Q_EMIT currentChanged();
}

void PlayerSlot::release(const void *player) {
    // A player already displaced cannot clear its successor's slot.
    if (!_current || _current != player) return;
    _current = nullptr;
    Q_EMIT currentChanged();
}

const Provider<std::shared_ptr<PlayerSlot>> playerSlotProvider(QStringLiteral("playerSlotProvider"),
                                                               [](Ref &) { return std::make_shared<PlayerSlot>(); });

}  // namespace vantery
