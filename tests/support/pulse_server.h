/*
 * Starts a PulseAudio process on a socket in a temporary folder and polls it with pactl until it
 * answers. From that moment until destruction, PULSE_SERVER of the whole process names that
 * socket, so clients have to connect within the object's lifetime. A missing program or a failed
 * start raises no error: it leaves ready() false and the process's environment as it was. Loading
 * modules and choosing defaults both come down to one pactl run that reports success as a bool.
 */
#pragma once

// A PulseAudio sound server of the test's own: a private runtime folder, no autospawn, null
// sinks and sine sources loaded on request. The process's PULSE_SERVER points at it while it
// runs, so the code under test reaches it as it would the user's server.

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <cstdlib>
#include <memory>

namespace vantery::test {

class PulseServer {
public:
    PulseServer() {
        _program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        _pactl = QStandardPaths::findExecutable(QStringLiteral("pactl"));
        if (_program.isEmpty() || _pactl.isEmpty() || !_dir.isValid()) return;
        // The private paths go into `_env`, which the server and each pactl run receive; the test
        // process's own variables stay as they are at this stage.
        const QString runtime = _dir.path() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        QDir().mkpath(_dir.path() + QStringLiteral("/state"));
        _env = QProcessEnvironment::systemEnvironment();
        _env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), runtime);
        _env.insert(QStringLiteral("PULSE_STATE_PATH"), _dir.path() + QStringLiteral("/state"));
        _env.insert(QStringLiteral("HOME"), _dir.path());
        // Off the session bus that tests running side by side share: each server stays the test's own.
        _env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        // The protocol module gets no socket argument, so it listens at `native` in
        // PULSE_RUNTIME_PATH; this address has to follow `runtime`.
        _server = QStringLiteral("unix:") + runtime + QStringLiteral("/native");
        _env.insert(QStringLiteral("PULSE_SERVER"), _server);
        // No default script: only the modules the test loads, plus the protocol it talks.
        QFile script(_dir.path() + QStringLiteral("/test.pa"));
        script.open(QIODevice::WriteOnly);
        script.write("load-module module-native-protocol-unix\n");
        script.close();
        _process.setProcessEnvironment(_env);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Kept in the foreground so that `_process` is the server itself and the destructor's kill
        // reaches it.
        _process.start(_program, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                                  QStringLiteral("--disallow-exit"), QStringLiteral("--system=false"),
                                  QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error"),
                                  QStringLiteral("-F"), script.fileName()});
        if (!_process.waitForStarted(10000)) return;
        QElapsedTimer t;
        t.start();
        // A started process may not accept connections yet, so `pactl info` is repeated with 50 ms
        // pauses. The limit is checked between attempts, and one attempt can itself wait up to 10
        // s.
        while (t.elapsed() < 15000) {
            if (pactl({QStringLiteral("info")})) {
                _ready = true;
                break;
            }
            QThread::msleep(50);
        }
        if (_ready) {
            // Saved before it is overwritten; the destructor puts it back under the same `_ready`
            // condition.
            _oldServer = qgetenv("PULSE_SERVER");
            qputenv("PULSE_SERVER", _server.toLocal8Bit());
        }
    }

    ~PulseServer() {
        if (_ready) {
            // qgetenv gives an empty value for an unset variable, so empty here means removing it
            // again.
            if (_oldServer.isEmpty()) qunsetenv("PULSE_SERVER");
            else qputenv("PULSE_SERVER", _oldServer);
        }
        // Stopped here in the body, before the members go and `_dir` removes the folder the server
        // works in.
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    bool ready() const { return _ready; }

    bool loadNullSink(const QString &name) {
        return pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name,
                      QStringLiteral("rate=48000")});
    }
    bool loadSineSource(const QString &name, int frequency) {
        return pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                      QStringLiteral("source_name=") + name, QStringLiteral("frequency=") + QString::number(frequency),
                      QStringLiteral("rate=48000")});
    }
    bool setDefaultSink(const QString &name) { return pactl({QStringLiteral("set-default-sink"), name}); }
    bool setDefaultSource(const QString &name) { return pactl({QStringLiteral("set-default-source"), name}); }

    // False when pactl cannot start, runs past 10 s, crashes or exits with a code other than 0.
    bool pactl(const QStringList &args) {
        QProcess p;
        p.setProcessEnvironment(_env);
        p.start(_pactl, args);
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

private:
    QTemporaryDir _dir;
    QString _program;
    QString _pactl;
    QString _server;
    QByteArray _oldServer;
    QProcessEnvironment _env;
    QProcess _process;
    bool _ready = false;
};

}  // namespace vantery::test
