#pragma once

// openbox on the test's X display, for tests whose windows need a window manager's hints
// (EWMH stacking, the active window, process ids). Test code only.

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>

namespace vantery::test {

class WindowManager {
public:
    WindowManager() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (program.isEmpty()) return;
        _wm.start(program, {QStringLiteral("--sm-disable")});
        _ok = _wm.waitForStarted(5000);
        QThread::msleep(300);  // openbox takes the screen before windows map
    }
    ~WindowManager() {
        _wm.kill();
        _wm.waitForFinished(5000);
    }
    bool ok() const { return _ok; }

private:
    QProcess _wm;
    bool _ok = false;
};

}  // namespace vantery::test
