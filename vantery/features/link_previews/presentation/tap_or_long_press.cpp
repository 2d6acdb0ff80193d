/*
 * A press arms a one-shot timer, and whether it fires before the release decides which action
 * runs; the flag it sets outlives the timer, so the release that follows stays silent.
 */
#include "vantery/features/link_previews/presentation/tap_or_long_press.h"

#include "vantery/core/clock/timer_factory.h"

namespace vantery {

TapOrLongPressRecognizer::TapOrLongPressRecognizer(std::shared_ptr<TimerFactory> timers) : _timers(std::move(timers)) {}

// The timer's callback captures this, so a pending hold is cancelled before the members go.
TapOrLongPressRecognizer::~TapOrLongPressRecognizer() { tapCancel(); }

void TapOrLongPressRecognizer::tapDown() {
    _longPressed = false;
    tapCancel();
    _hold = _timers->oneShot(kHold, [this] {
        _longPressed = true;
        if (claimGesture) claimGesture();
        if (longPressAction) longPressAction();
    });
}

void TapOrLongPressRecognizer::tap() {
    tapCancel();
    if (!_longPressed && tapAction) {
        tapAction();
    }
    _longPressed = false;
}

void TapOrLongPressRecognizer::tapCancel() {
    if (_hold) {
        _hold->cancel();
        _hold.reset();
    }
}

}  // namespace vantery
