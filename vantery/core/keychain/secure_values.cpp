#include "vantery/core/keychain/secure_values.h"

#include <qt6keychain/keychain.h>

#include <QCoroDBusPendingCall>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCall>
#include <QtDBus/QDBusPendingReply>
#include <coroutine>
#include <memory>

#include "vantery/core/keychain/async_mutex.h"

namespace vantery {

QCoro::Task<bool> NativeSecureValues::available() {
    try {
        const std::optional<bool> answer = co_await isProtectedDataAvailable();
        co_return answer.value_or(true);
    } catch (...) {
        co_return true;
    }
}

namespace {

// The keychain cannot list the items of a service, so the wrapper keeps the names it
// wrote in one extra item of the same service. Names are not secret.
const QString kIndexItem = QStringLiteral("vantery.keychain.index");

// Waits for a job's `finished`, connected before the job starts.
class JobDone {
public:
    explicit JobDone(QKeychain::Job *job) {
        _connection = QObject::connect(job, &QKeychain::Job::finished, job, [this](QKeychain::Job *) {
            _done = true;
            if (_waiter) {
                auto w = _waiter;
                _waiter = {};
                w.resume();
            }
        });
    }
    JobDone(const JobDone &) = delete;
    JobDone &operator=(const JobDone &) = delete;
    ~JobDone() { QObject::disconnect(_connection); }

    struct Awaiter {
        JobDone *d;
        bool await_ready() const { return d->_done; }
        void await_suspend(std::coroutine_handle<> h) { d->_waiter = h; }
        void await_resume() { QObject::disconnect(d->_connection); }
    };
    Awaiter wait() { return Awaiter{this}; }

private:
    QMetaObject::Connection _connection;
    std::coroutine_handle<> _waiter;
    bool _done = false;
};

struct JobDeleter {
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};
template <class J>
using JobPtr = std::unique_ptr<J, JobDeleter>;

template <class J>
JobPtr<J> makeJob(const QString &service, const QString &name) {
    JobPtr<J> job(new J(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(name);
    return job;
}

SecureValuesException toException(const QKeychain::Job &job) {
    using K = SecureValuesException::Kind;
    K kind = K::Other;
    switch (job.error()) {
        case QKeychain::AccessDeniedByUser:
        case QKeychain::AccessDenied:
            kind = K::Locked;
            break;
        case QKeychain::NoBackendAvailable:
            kind = K::NoBackend;
            break;
        case QKeychain::CouldNotDeleteEntry:
            kind = K::CouldNotWrite;
            break;
        default:
            break;
    }
    return SecureValuesException(kind, job.errorString());
}

// One index lock per service, shared by every wrapper of that service in the process.
// Never destroyed (a write may wait at the process's exit); each waiter holds the lock it took.
std::shared_ptr<detail::AsyncMutex> indexLock(const QString &service) {
    static auto *locks = new QHash<QString, std::shared_ptr<detail::AsyncMutex>>;
    auto &lock = (*locks)[service];
    if (!lock) {
        lock = std::make_shared<detail::AsyncMutex>();
    }
    return lock;
}

// libsecret, under qtkeychain, answers "not found" for an item it could not unlock (a locked
// keyring whose unlock prompt failed or was dismissed). Before that answer is believed, the
// Secret Service is asked whether a locked item of that name exists. Without a Secret
// Service on the bus (another backend) the "not found" stands; any other failure of the
// question fails the read.
QCoro::Task<bool> lockedItemExists(QString service, QString name) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        co_return false;
    }
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // The attributes qtkeychain gives its items.
    const QMap<QString, QString> attributes{{QStringLiteral("user"), name}, {QStringLiteral("server"), service}};
    search << QVariant::fromValue(attributes);
    QDBusPendingCall call = bus.asyncCall(search);
    co_await call;
    QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = call;
    if (reply.isError()) {
        if (reply.error().type() == QDBusError::ServiceUnknown) {
            co_return false;
        }
        throw SecureValuesException(SecureValuesException::Kind::Other, reply.error().message());
    }
    co_return !reply.argumentAt<1>().isEmpty();
}

class SystemSecureValues final : public NativeSecureValues {
public:
    explicit SystemSecureValues(QString service) : _service(std::move(service)) {}

    QCoro::Task<std::optional<QString>> read(QString name) override { return readItem(_service, name); }

    QCoro::Task<void> write(QString name, QString value) override {
        const std::shared_ptr<detail::AsyncMutex> lock = indexLock(_service);
        auto guard = co_await lock->lock();
        // Listed before it exists: a name without an item is skipped by readAll, while an
        // item missing from the list would escape deleteWhere.
        QStringList names = co_await readIndex(_service);
        if (!names.contains(name)) {
            names.append(name);
            co_await writeIndex(_service, names);
        }
        co_await writeItem(_service, name, value);
    }

    QCoro::Task<void> remove(QString name) override {
        const std::shared_ptr<detail::AsyncMutex> lock = indexLock(_service);
        auto guard = co_await lock->lock();
        co_await deleteItem(_service, name);
        QStringList names = co_await readIndex(_service);
        if (names.removeAll(name) > 0) {
            if (names.isEmpty()) {
                co_await deleteItem(_service, kIndexItem);
            } else {
                co_await writeIndex(_service, names);
            }
        }
    }

    QCoro::Task<std::vector<Item>> readAll() override {
        const std::shared_ptr<detail::AsyncMutex> lock = indexLock(_service);
        auto guard = co_await lock->lock();
        const QStringList names = co_await readIndex(_service);
        std::vector<Item> items;
        for (const QString &name : names) {
            std::optional<QString> value = co_await readItem(_service, name);
            if (value) {
                items.emplace_back(name, *value);
            }
        }
        co_return items;
    }

    QCoro::Task<std::optional<bool>> isProtectedDataAvailable() override {
        // Secret Service has no such question; a locked keyring shows as a failing read.
        co_return std::nullopt;
    }

private:
    static QCoro::Task<std::optional<QString>> readItem(QString service, QString name) {
        auto job = makeJob<QKeychain::ReadPasswordJob>(service, name);
        JobDone done(job.get());
        job->start();
        co_await done.wait();
        if (job->error() == QKeychain::EntryNotFound) {
            const bool locked = co_await lockedItemExists(service, name);
            if (locked) {
                throw SecureValuesException(SecureValuesException::Kind::Locked,
                                            QStringLiteral("the keyring holding the item is locked"));
            }
            co_return std::nullopt;
        }
        if (job->error() != QKeychain::NoError) {
            throw toException(*job);
        }
        co_return job->textData();
    }

    static QCoro::Task<void> writeItem(QString service, QString name, QString value) {
        auto job = makeJob<QKeychain::WritePasswordJob>(service, name);
        job->setTextData(value);
        JobDone done(job.get());
        job->start();
        co_await done.wait();
        if (job->error() != QKeychain::NoError) {
            SecureValuesException e = toException(*job);
            if (e.kind == SecureValuesException::Kind::Other) {
                e.kind = SecureValuesException::Kind::CouldNotWrite;
            }
            throw e;
        }
    }

    static QCoro::Task<void> deleteItem(QString service, QString name) {
        auto job = makeJob<QKeychain::DeletePasswordJob>(service, name);
        JobDone done(job.get());
        job->start();
        co_await done.wait();
        if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
            throw toException(*job);
        }
    }

    static QCoro::Task<QStringList> readIndex(QString service) {
        std::optional<QString> text = co_await readItem(service, kIndexItem);
        QStringList names;
        if (!text) {
            co_return names;
        }
        const QJsonArray array = QJsonDocument::fromJson(text->toUtf8()).array();
        for (const auto &v : array) {
            if (v.isString() && !names.contains(v.toString())) {
                names.append(v.toString());
            }
        }
        co_return names;
    }

    static QCoro::Task<void> writeIndex(QString service, QStringList names) {
        const QString text =
            QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact));
        co_await writeItem(service, kIndexItem, text);
    }

    QString _service;
};

}  // namespace

std::shared_ptr<NativeSecureValues> NativeSecureValues::createSystem(QString service) {
    return std::make_shared<SystemSecureValues>(std::move(service));
}

}  // namespace vantery
