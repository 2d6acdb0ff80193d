#pragma once

// openbox on the test's X display, for tests whose windows need a window manager's hints
// (EWMH stacking, the active window, process ids). Test code only.

#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <initializer_list>

namespace vantery::test {

class WindowManager {
public:
    WindowManager() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (program.isEmpty()) return;
        _wm.start(program, {QStringLiteral("--sm-disable")});
        _ok = _wm.waitForStarted(5000) && managesTheScreen() && managesNewWindows();
    }
    ~WindowManager() {
        _wm.kill();
        _wm.waitForFinished(5000);
    }
    bool ok() const { return _ok; }

    // Waits until openbox manages every one of `windows` (shown already). A window mapped while
    // openbox still starts up can be dropped by it and stay unmapped: such a window is shown
    // again. A hang guard, not a budget.
    static bool manages(std::initializer_list<QWidget *> windows) {
        const QDeadlineTimer deadline(60000);
        QDeadlineTimer reshow(2000);
        while (!deadline.hasExpired()) {
            const QByteArray list = rootProperty("_NET_CLIENT_LIST");
            QList<QByteArray> managed = list.mid(list.indexOf('#') + 1).split(',');
            for (QByteArray &id : managed) id = id.trimmed();
            const auto isManaged = [&](QWidget *w) {
                return managed.contains("0x" + QByteArray::number(qulonglong(w->winId()), 16));
            };
            bool all = true;
            for (QWidget *w : windows) all = all && isManaged(w);
            if (all) return true;
            if (reshow.hasExpired()) {
                for (QWidget *w : windows) {
                    if (isManaged(w)) continue;
                    w->hide();
                    QApplication::processEvents();
                    w->show();
                }
                reshow.setRemainingTime(2000);
            }
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(20);
        }
        return false;
    }

private:
    // openbox names itself on the root window once it has taken the screen.
    static bool managesTheScreen() {
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            if (rootProperty("_NET_SUPPORTING_WM_CHECK").contains("window id #")) return true;
            QThread::msleep(50);
        }
        return false;
    }
    // It drops a window mapped during its start-up scan of the windows already there, and a
    // test's window mapped then stayed unmapped: it has started once it manages one of ours.
    static bool managesNewWindows() {
        QWidget first;
        first.setGeometry(0, 0, 16, 16);
        first.show();
        return manages({&first});
    }
    static QByteArray rootProperty(const char *name) {
        QProcess p;
        p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QString::fromLatin1(name)});
        return p.waitForFinished(10000) ? p.readAllStandardOutput() : QByteArray();
    }

    QProcess _wm;
    bool _ok = false;
};

}  // namespace vantery::test
