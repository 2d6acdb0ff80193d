#pragma once

// A press on a masked link: released before 300 ms it opens the link; held 300 ms it runs the
// second action instead (and claims the gesture so text selection stops), even when it is
// released afterwards as a tap.

#include <chrono>
#include <functional>
#include <memory>

namespace vantery {

class Timer;
class TimerFactory;

class TapOrLongPressRecognizer {
public:
    static constexpr std::chrono::milliseconds kHold{300};

    explicit TapOrLongPressRecognizer(std::shared_ptr<TimerFactory> timers);
    ~TapOrLongPressRecognizer();

    std::function<void()> tapAction;
    std::function<void()> longPressAction;
    // Called when the hold makes this recognizer the winner of the gesture.
    std::function<void()> claimGesture;

    void tapDown();
    void tap();
    void tapCancel();
    bool longPressed() const { return _longPressed; }

private:
    std::shared_ptr<TimerFactory> _timers;
    std::unique_ptr<Timer> _hold;
    bool _longPressed = false;
};

}  // namespace vantery
