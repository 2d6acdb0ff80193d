// The stateful stand-in backend as a program, so that tests can run app processes against
// one backend and kill them: `vantery_stand_in_server <seed.json> [--state FILE] [--port N] [--max-rows N] [--link-lifetime SECS]
// [--call-silence SECS]` listens on a loopback port (N, else the one kept in the state file, else a free one), prints
// one JSON line {"url","port","anon_key","service_key"} and serves until SIGTERM or SIGINT,
// then prints "stopped" and exits 0. The state file keeps the port, so a stand-in started
// again comes back where the running apps look for it.
// A seed's "anon_key" (text) is accepted as an anonymous key besides the printed one; its
// "token_lifetime_secs" (number) sets how long access tokens last (an hour when absent).
// With --state, the world starts from FILE when it exists (else from the seed) and is written
// back to it every few seconds while it changes and on SIGTERM or SIGINT, each time whole
// (a new file renamed over the old one), on a thread of its own so that requests go on while it
// is written. Stored objects are not in it: each is written once into FILE.objects/, in a file
// the state names, and removed from there once no saved state names it.
// With VANTERY_STAND_IN_REQUEST_LOG set to a file, each request is appended to it as it
// arrives: "<ms since the epoch> <method> <path>[?<query>]", one line each (no headers, no body),
// and each data channel of the media service as "<ms> SFU datachannels/new ...".
// POST /stand-in/faults with the service key plans a fault (fault_control.h); POST
// /stand-in/updates sets the update feed it serves (update_feed.h); POST /stand-in/media-cut
// cuts a user's media sessions off for a while. --call-silence sets how long a call member may
// send no heartbeat before the service counts them gone (90 s).

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtNetwork/QSslCertificate>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSaveFile>
#include <QtCore/QSocketNotifier>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <csignal>
#include <functional>
#include <memory>
#include <cstdio>
#include <optional>

#include "tests/support/stand_in_backend/fault_control.h"
#include "tests/support/stand_in_backend/update_feed.h"
#include "tests/support/stand_in_backend/planning_rules.h"
#include "tests/support/stand_in_backend/world_backend.h"
#include "tests/support/stand_in_sfu/stand_in_sfu.h"

namespace {
int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char c = 's';
    // Only async-signal-safe work here: wake the event loop.
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &c, 1);
}

std::optional<QJsonObject> readJsonObject(const QString &path, const char *what) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "stand-in: the %s file cannot be read\n", what);
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (!doc.isObject()) {
        std::fprintf(stderr, "stand-in: the %s file is not a JSON object: %s\n", what,
                     qPrintable(error.errorString()));
        return std::nullopt;
    }
    return doc.object();
}

// The state as JSON values, which share their rows with the world: cheap to take, and safe to
// turn into text on another thread while the world goes on (a row written meanwhile is copied).
QJsonObject stateOf(vantery::test::WorldBackend &backend) {
    return QJsonObject{{QStringLiteral("port"), backend.url().port()},
                       {QStringLiteral("world"), backend.world().state()},
                       {QStringLiteral("auth"), backend.auth().state()},
                       {QStringLiteral("storage"), backend.storage().state()}};
}

// The text of `value` handed to `out` in pieces, none larger than one row or one change (the
// values below the first few levels): the whole text of a large world is never held at once.
void jsonPieces(const QJsonValue &value, int depth, const std::function<void(const QByteArray &)> &out) {
    const auto compact = [](const QJsonValue &v) {
        const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        return wrapped.mid(1, wrapped.size() - 2);
    };
    constexpr int kSplitDepth = 4;
    if (depth < kSplitDepth && value.isObject()) {
        const QJsonObject o = value.toObject();
        out("{");
        for (auto it = o.begin(); it != o.end(); ++it) {
            out((it == o.begin() ? QByteArray() : QByteArray(",")) + compact(it.key()) + ':');
            jsonPieces(it.value(), depth + 1, out);
        }
        out("}");
    } else if (depth < kSplitDepth && value.isArray()) {
        const QJsonArray a = value.toArray();
        out("[");
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (i > 0) out(",");
            jsonPieces(a.at(i), depth + 1, out);
        }
        out("]");
    } else {
        out(compact(value));
    }
}

// Replaces the file whole; only the owner may read it (it holds passwords and the secret the
// sessions are signed with).
bool writeState(const QString &path, const std::function<void(QSaveFile &)> &write) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    write(file);
    return file.commit();
}

bool writeState(const QString &path, const QByteArray &bytes) {
    return writeState(path, [&bytes](QSaveFile &file) { file.write(bytes); });
}

// One save: the new objects' files, then the state that names them, then the files no object
// names any more.
struct Save {
    QString statePath;
    QString folder;
    QList<vantery::test::ObjectFile> objects;
    QJsonObject values;
    QByteArray digest;   // of the state's text
    QByteArray written;  // the digest of what the last save wrote
    QStringList kept;

    // The state's digest, then the files unless nothing changed since the last save. Only the
    // digest of the last text is kept: the text itself was as large as the world.
    bool writeChanged() {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        jsonPieces(values, 0, [&hash](const QByteArray &piece) { hash.addData(piece); });
        digest = hash.result();
        const bool ok = (digest == written && objects.isEmpty()) || run();
        values = {};
        return ok;
    }

    bool run() const {
        for (const vantery::test::ObjectFile &o : objects) {
            if (!writeState(folder + QLatin1Char('/') + o.name, o.bytes)) {
                return false;
            }
        }
        if (!writeState(statePath, [this](QSaveFile &file) {
                jsonPieces(values, 0, [&file](const QByteArray &piece) { file.write(piece); });
            })) {
            return false;
        }
        const QSet<QString> keep(kept.begin(), kept.end());
        for (const QString &name : QDir(folder).entryList(QDir::Files)) {
            if (vantery::test::Storage::isObjectFileName(name) && !keep.contains(name)) {
                QFile::remove(folder + QLatin1Char('/') + name);
            }
        }
        return true;
    }
};

// Writes the state while it changes, one save at a time, off the event loop.
class StateSaver {
public:
    StateSaver(vantery::test::WorldBackend &backend, QString statePath)
        : _backend(backend), _statePath(std::move(statePath)), _folder(objectFolderOf(_statePath)) {}
    ~StateSaver() { finishWriting(); }

    static QString objectFolderOf(const QString &statePath) { return statePath + QStringLiteral(".objects"); }

    // Something a save would write may have changed: a request came, or the world wrote.
    void touched() { ++_touches; }

    // A save unless one is still being written (the next tick catches up); `wait`: waits for
    // that one, then saves here. A tick with nothing new since the last save writes nothing
    // and reads nothing: the whole state is not built again every few seconds while idle.
    void save(bool wait) {
        const std::pair<qint64, qint64> mark{_touches, _backend.world().head()};
        if (!wait && mark == _saved) {
            return;
        }
        if (_thread) {
            if (!wait) {
                return;
            }
            finishWriting();
        }
        if (!QDir().mkpath(_folder)) {
            std::fprintf(stderr, "stand-in: the objects folder cannot be made\n");
            return;
        }
        QFile::setPermissions(_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        auto job = std::make_shared<Save>();
        job->statePath = _statePath;
        job->folder = _folder;
        job->objects = _backend.storage().nameUnwrittenObjects();
        // Only the values are taken here; their text is made with the write, off the event loop,
        // so that a large world does not stall every request each time it is saved.
        job->values = stateOf(_backend);
        job->written = _written;
        job->kept = _backend.storage().objectFiles();
        _saved = mark;
        if (wait) {
            done(*job, job->writeChanged());
            return;
        }
        _job = job;
        _ok = std::make_shared<bool>(false);
        std::shared_ptr<bool> ok = _ok;
        _thread.reset(QThread::create([job, ok] { *ok = job->writeChanged(); }));
        QObject::connect(_thread.get(), &QThread::finished, _thread.get(), [this] { finishWriting(); });
        _thread->start();
    }

private:
    void finishWriting() {
        if (!_thread) {
            return;
        }
        _thread->wait();
        _thread.release()->deleteLater();
        done(*_job, *_ok);
        _job.reset();
    }
    void done(const Save &job, bool ok) {
        if (ok) {
            _written = job.digest;
            return;
        }
        std::fprintf(stderr, "stand-in: the state file cannot be written\n");
        _saved = {-1, -1};
        QStringList names;
        for (const vantery::test::ObjectFile &o : job.objects) {
            names.append(o.name);
        }
        _backend.storage().unnameObjects(names);
        _written.clear();
    }

    vantery::test::WorldBackend &_backend;
    QString _statePath;
    QString _folder;
    QByteArray _written;
    std::unique_ptr<QThread> _thread;
    std::shared_ptr<Save> _job;
    std::shared_ptr<bool> _ok;
    qint64 _touches = 0;
    std::pair<qint64, qint64> _saved{-1, -1};
};
}  // namespace

int main(int argc, char **argv) {
    // Before any thread, as the app: each media session runs an engine of its own, whose threads
    // would spread what a call frees over up to eight arenas a processor, kept after the call.
    mallopt(M_ARENA_MAX, 2);
    // As the app: a fixed threshold keeps each session's re-encoding out of the heap's holes, and
    // the heap's free top goes back at once.
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
    // A desktop session's soft descriptor limit is often 1,024: take what the hard one allows
    // (the connection bounds are read from it).
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString statePath;
    int port = 0;
    int maxRows = 0;
    int linkSecs = 0;
    int callSilenceSecs = 0;
    QString webhookCa;
    bool loopbackWebhooks = false;
    bool usage = args.size() < 2;
    for (int i = 2; i < args.size() && !usage; i += 2) {
        if (i + 1 >= args.size()) {
            usage = true;
        } else if (args[i] == QLatin1String("--state")) {
            statePath = args[i + 1];
        } else if (args[i] == QLatin1String("--port")) {
            bool ok = false;
            port = args[i + 1].toInt(&ok);
            usage = !ok || port <= 0 || port > 65535;
        } else if (args[i] == QLatin1String("--link-lifetime")) {
            bool ok = false;
            linkSecs = args[i + 1].toInt(&ok);
            usage = !ok || linkSecs <= 0;
        } else if (args[i] == QLatin1String("--call-silence")) {
            bool ok = false;
            callSilenceSecs = args[i + 1].toInt(&ok);
            usage = !ok || callSilenceSecs <= 0;
        } else if (args[i] == QLatin1String("--webhook-ca")) {
            webhookCa = args[i + 1];
        } else if (args[i] == QLatin1String("--loopback-webhooks")) {
            // A test switch: lets app webhooks reach a receiver on this machine.
            loopbackWebhooks = args[i + 1] == QLatin1String("on");
            usage = !loopbackWebhooks && args[i + 1] != QLatin1String("off");
        } else if (args[i] == QLatin1String("--max-rows")) {
            bool ok = false;
            maxRows = args[i + 1].toInt(&ok);
            usage = !ok || maxRows < 0;
        } else {
            usage = true;
        }
    }
    if (usage) {
        std::fprintf(stderr,
                     "usage: vantery_stand_in_server <seed.json> [--state FILE] [--port N] [--max-rows N] [--link-lifetime SECS]\n"
                     "       [--call-silence SECS] [--webhook-ca PEM] [--loopback-webhooks on|off]\n");
        return 2;
    }
    const std::optional<QJsonObject> seed = readJsonObject(args[1], "seed");
    if (!seed) {
        return 2;
    }
    std::optional<QJsonObject> saved;
    if (!statePath.isEmpty() && QFile::exists(statePath)) {
        saved = readJsonObject(statePath, "state");
        if (!saved) {
            return 2;
        }
    }
    if (::pipe(stopPipe) != 0) {
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    QSocketNotifier notifier(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char c = 0;
        [[maybe_unused]] const ssize_t n = ::read(stopPipe[0], &c, 1);
        app.quit();
    });

    int rc = 0;
    {
        vantery::test::WorldBackend backend(saved ? QJsonObject() : *seed);
        backend.rest().setMaxRows(maxRows);
        if (linkSecs > 0) backend.storage().fileLinkLifetimeSecs = linkSecs;
        if (callSilenceSecs > 0) backend.world().callSilenceMicros = qint64(callSilenceSecs) * 1000 * 1000;
        backend.apps().webhooks.allowLoopback = loopbackWebhooks;
        if (!webhookCa.isEmpty()) {
            backend.apps().webhooks.extraCas = QSslCertificate::fromPath(webhookCa);
            if (backend.apps().webhooks.extraCas.isEmpty()) {
                std::fprintf(stderr, "stand-in: no certificate in %s\n", qPrintable(webhookCa));
                return 2;
            }
        }
        if (saved) {
            backend.world().restore(saved->value(QLatin1String("world")).toObject());
            backend.auth().restore(saved->value(QLatin1String("auth")).toObject());
            try {
                backend.storage().restore(saved->value(QLatin1String("storage")).toObject(),
                                          StateSaver::objectFolderOf(statePath));
            } catch (const std::exception &e) {
                std::fprintf(stderr, "stand-in: the state file cannot be used: %s\n", e.what());
                return 2;
            }
        }
        const int keptPort = saved ? saved->value(QLatin1String("port")).toInt() : 0;
        if (port > 0 && !backend.transport().listenOn(quint16(port))) {
            std::fprintf(stderr, "stand-in: port %d is taken\n", port);
            return 1;
        }
        if (port == 0 && keptPort > 0 && !backend.transport().listenOn(quint16(keptPort))) {
            std::fprintf(stderr, "stand-in: the kept port %d is taken; running apps will not find this one\n",
                         keptPort);
        }
        vantery::test::installFaultControl(backend);
        vantery::test::installUpdateFeed(backend);
        vantery::test::installPlanningNight(backend);
        // The media service behind the broker function: its sessions start on first use.
        vantery::test::StandInSfu media;
        backend.broker().setMediaService(media.url(), media.secret());
        // A member gone from the call keeps no media: the service drops their sessions.
        backend.broker().setEndHook([&media](const QString &sessionId) { media.dropSession(sessionId); });
        // POST /stand-in/media-cut {"user_id", "ms"} with the service key: that user's media
        // sessions are dropped and none is made for `ms`, as when the user's network is gone;
        // "ms" 0 ends a cut early.
        backend.transport().on("POST", QStringLiteral("/stand-in/media-cut"),
                               [&backend, &media](const vantery::test::StandInRequest &request) {
                                   if (request.header("apikey") != backend.serviceKey().toUtf8()) {
                                       return vantery::test::StandInReply::json(
                                           401, QJsonObject{{QStringLiteral("message"), QStringLiteral("service key needed")}});
                                   }
                                   const QJsonObject o = request.json();
                                   const QString user = o.value(QLatin1String("user_id")).toString();
                                   const int ms = o.value(QLatin1String("ms")).toInt();
                                   QJsonArray cut;
                                   if (ms <= 0) {
                                       media.endCutOff();
                                       return vantery::test::StandInReply::json(
                                           200, QJsonObject{{QStringLiteral("cut"), cut}});
                                   }
                                   const auto grants = backend.broker().grants();
                                   for (auto it = grants.cbegin(); it != grants.cend(); ++it) {
                                       if (it->userId != user) continue;
                                       media.cutOff(it.key(), ms);
                                       cut.append(it.key());
                                   }
                                   return vantery::test::StandInReply::json(200, QJsonObject{{QStringLiteral("cut"), cut}});
                               });
        // GET /stand-in/media-first-packets?user_id=<id> with the service key: when the first
        // packet of each track that user's media sessions pushed came, {"tracks": [{"session",
        // "track", "kind", "at"}]} (msecs since epoch, to the flow check's 250 ms).
        backend.transport().on(
            "GET", QStringLiteral("/stand-in/media-first-packets"),
            [&backend, &media](const vantery::test::StandInRequest &request) {
                if (request.header("apikey") != backend.serviceKey().toUtf8()) {
                    return vantery::test::StandInReply::json(
                        401, QJsonObject{{QStringLiteral("message"), QStringLiteral("service key needed")}});
                }
                const QString user = request.queryValue(QStringLiteral("user_id"));
                const auto grants = backend.broker().grants();
                QJsonArray tracks;
                for (const QJsonValue &v : media.firstPackets()) {
                    const auto grant = grants.constFind(v.toObject().value(QLatin1String("session")).toString());
                    if (grant != grants.cend() && grant->userId == user) tracks.append(v);
                }
                return vantery::test::StandInReply::json(200, QJsonObject{{QStringLiteral("tracks"), tracks}});
            });
        // GET /stand-in/heap with the service key: the bytes the allocator holds for the process's
        // live objects, {"in_use"}. Resident memory also counts the free pages a call's
        // objects spread through the heap, which stay until the allocator hands them back.
        backend.transport().on(
            "GET", QStringLiteral("/stand-in/heap"), [&backend](const vantery::test::StandInRequest &request) {
                if (request.header("apikey") != backend.serviceKey().toUtf8()) {
                    return vantery::test::StandInReply::json(
                        401, QJsonObject{{QStringLiteral("message"), QStringLiteral("service key needed")}});
                }
                const struct mallinfo2 heap = mallinfo2();
                return vantery::test::StandInReply::json(
                    200, QJsonObject{{QStringLiteral("in_use"), double(heap.uordblks + heap.hblkhd)}});
            });
        if (const int lifetime = seed->value(QLatin1String("token_lifetime_secs")).toInt(); lifetime > 0) {
            backend.auth().tokenLifetimeSecs = lifetime;
        }
        const QString extraAnon = seed->value(QLatin1String("anon_key")).toString();
        if (!extraAnon.isEmpty()) {
            backend.auth().acceptAnonKey(extraAnon);
        }
        // A long run keeps only the latest requests and messages, for the request log below.
        backend.transport().setLogLimits(256, 16 * 1024 * 1024);
        // As a gateway and the realtime service do: idle connections and silent sockets end.
        backend.transport().idleMs = 120 * 1000;
        backend.transport().socketIdleMs = 120 * 1000;
        std::optional<StateSaver> saver;
        QTimer saving;
        if (!statePath.isEmpty()) {
            saver.emplace(backend, statePath);
            QObject::connect(&backend.transport(), &vantery::test::StandInBackend::requestReceived, &app,
                             [&] { saver->touched(); });
            saver->save(true);
            QObject::connect(&saving, &QTimer::timeout, &app, [&] { saver->save(false); });
            saving.start(3000);
        }
        const QJsonObject ready{{QStringLiteral("url"), backend.url().toString()},
                                {QStringLiteral("port"), backend.url().port()},
                                {QStringLiteral("anon_key"), backend.anonKey()},
                                {QStringLiteral("service_key"), backend.serviceKey()}};
        QFile requestLog(qEnvironmentVariable("VANTERY_STAND_IN_REQUEST_LOG"));
        if (!requestLog.fileName().isEmpty() && requestLog.open(QIODevice::WriteOnly | QIODevice::Append)) {
            QObject::connect(&backend.transport(), &vantery::test::StandInBackend::requestReceived, &app, [&] {
                const vantery::test::StandInRequest &r = backend.transport().requests().last();
                QByteArray line = QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' + r.method + ' ' +
                                  r.path.toUtf8();
                if (!r.rawQuery.isEmpty()) {
                    line += '?' + r.rawQuery;
                }
                requestLog.write(line + '\n');
                requestLog.flush();
            });
        }
        if (requestLog.isOpen()) {
            // What the scripted agent sessions leave undone, beside the requests ("<ms> AGENT no card: …").
            backend.agents().trace = [&requestLog](const QString &what) {
                requestLog.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + " AGENT " + what.toUtf8() +
                                 '\n');
                requestLog.flush();
            };
            // The media service's data channels, beside the requests ("<ms> SFU datachannels/new …").
            // A delayed answer as it goes out, beside the requests ("<ms> LATE GET /rest/v1/…").
            backend.transport().lateAnswerTrace = [&requestLog](const QString &what) {
                requestLog.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + " LATE " + what.toUtf8() +
                                 '\n');
                requestLog.flush();
            };
            media.setChannelLog([&requestLog](const QString &what) {
                requestLog.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + " SFU " + what.toUtf8() + '\n');
                requestLog.flush();
            });
        }
        std::printf("%s\n", QJsonDocument(ready).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        rc = app.exec();
        backend.agents().trace = {};
        backend.transport().lateAnswerTrace = {};
        if (saver) {
            saver->save(true);
        }
    }
    std::printf("stopped\n");
    std::fflush(stdout);
    return rc;
}
