#pragma once

#include <QCoroTask>
#include <optional>

class QWidget;

namespace vantery {

// The app's side of "vantery/caption": the host carries out the desktop's choice for a
// double-click on the app's own title bar. A host without the method is asked once.
class CaptionChannel {
public:
    static constexpr auto kChannel = "vantery/caption";
    static CaptionChannel &instance();

    // True when the call reached the host (it acted as the desktop's setting says); false when
    // the host lacks the method, from then on without asking again.
    QCoro::Task<bool> doubleClick(std::optional<qint64> viewId);
    bool doubleClickAvailable() const { return _doubleClick; }
    // Back to a host not yet asked (for tests).
    void reset() { _doubleClick = true; }

private:
    bool _doubleClick = true;
};

// A double-click on the title bar of `window` (the app draws that bar): the host's action, or
// where the host has none, maximise toggled here.
QCoro::Task<void> doubleClickTitleBar(QWidget *window);

}  // namespace vantery
