/*
 * Routes named calls to registered handlers and brings their replies back to the calling thread.
 * Two separate tables, one for invoke and one for invokeApp, share a mutex and a common dispatch
 * step, which wraps the caller's callback before the handler sees it. A separate process-wide
 * handler, under its own mutex, takes errors passed to handleEventError.
 */
#include "vantery/core/channels/platform_channels.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QThread>

#include <atomic>
#include <memory>

namespace vantery {

ChannelReply ChannelReply::success(QVariant value) {
    ChannelReply r;
    r.kind = Kind::Success;
    r.result = std::move(value);
    return r;
}

// Nothing is set here, so the default kind of ChannelReply has to stay NotImplemented.
ChannelReply ChannelReply::notImplemented() { return ChannelReply{}; }

ChannelReply ChannelReply::error(QString code, QString message) {
    ChannelReply r;
    r.kind = Kind::Error;
    r.errorCode = std::move(code);
    r.errorMessage = std::move(message);
    return r;
}

PlatformChannels &PlatformChannels::instance() {
    static PlatformChannels channels;
    return channels;
}

// Registering again replaces the channel's earlier handler, and an empty handler unregisters it.
void PlatformChannels::setHandler(const QString &channel, ChannelHandler handler) {
    std::lock_guard lock(_mutex);
    if (handler) {
        _handlers.insert(channel, std::move(handler));
    } else {
        _handlers.remove(channel);
    }
}

bool PlatformChannels::hasHandler(const QString &channel) const {
    std::lock_guard lock(_mutex);
    return _handlers.contains(channel);
}

void PlatformChannels::invoke(const QString &channel, const QString &method, const QVariant &arguments,
                              ChannelResultCallback onReply) {
    ChannelHandler handler;
    {
        std::lock_guard lock(_mutex);
        // Copied under the lock and called after it is released, so a handler may itself register
        // or invoke channels. An unknown channel yields an empty handler, which dispatch answers
        // as not implemented.
        handler = _handlers.value(channel);
    }
    dispatch(std::move(handler), method, arguments, std::move(onReply));
}

void PlatformChannels::setAppHandler(const QString &channel, ChannelHandler handler) {
    std::lock_guard lock(_mutex);
    if (handler) {
        _appHandlers.insert(channel, std::move(handler));
    } else {
        _appHandlers.remove(channel);
    }
}

void PlatformChannels::invokeApp(const QString &channel, const QString &method, const QVariant &arguments,
                                 ChannelResultCallback onReply) {
    ChannelHandler handler;
    {
        std::lock_guard lock(_mutex);
        handler = _appHandlers.value(channel);
    }
    dispatch(std::move(handler), method, arguments, std::move(onReply));
}

void PlatformChannels::dispatch(ChannelHandler handler, const QString &method, const QVariant &arguments,
                                ChannelResultCallback onReply) {
    // The reply goes back to the caller's thread, and only once, even when a handler
    // calls it twice or from another thread.
    auto target = std::make_shared<QPointer<QThread>>(QThread::currentThread());
    // Shared by every copy of deliver, so the limit of one reply holds across copies. The first
    // exchange returns false and goes on; later ones return true and stop.
    auto delivered = std::make_shared<std::atomic_bool>(false);
    auto deliver = [target, delivered, onReply = std::move(onReply)](ChannelReply reply) mutable {
        if (delivered->exchange(true)) {
            return;
        }
        // If the caller's thread object has been destroyed, the reply is dropped and onReply never
        // runs.
        QThread *thread = target->data();
        if (!thread) {
            return;
        }
        QObject *receiver = QCoreApplication::instance();
        auto run = [onReply, reply = std::move(reply)]() mutable {
            if (onReply) {
                onReply(std::move(reply));
            }
        };
        // Queued even when the handler replies at once on this same thread, so onReply never runs
        // inside invoke and the calling thread needs a running event loop.
        if (thread == QCoreApplication::instance()->thread() && receiver) {
            QMetaObject::invokeMethod(receiver, std::move(run), Qt::QueuedConnection);
        } else {
            // A caller on another thread: post through a helper living on that thread.
            auto *helper = new QObject;
            // The helper is created on the replying thread, which is therefore allowed to move it;
            // it has no parent, as moveToThread requires, and deletes itself after the callback.
            helper->moveToThread(thread);
            QMetaObject::invokeMethod(
                helper,
                [helper, run = std::move(run)]() mutable {
                    run();
                    helper->deleteLater();
                },
                Qt::QueuedConnection);
        }
    };
    // The missing-handler answer takes the same queued path, so callers see one timing for every
    // outcome.
    if (!handler) {
        deliver(ChannelReply::notImplemented());
        return;
    }
    handler(method, arguments, std::move(deliver));
}

namespace {
std::mutex eventErrorMutex;
// A function-local static is built on first use, so it is ready even during static initialisation.
EventErrorHandler &eventErrorHandler() {
    static EventErrorHandler handler;
    return handler;
}
}  // namespace

void setEventErrorHandler(EventErrorHandler handler) {
    std::lock_guard lock(eventErrorMutex);
    eventErrorHandler() = std::move(handler);
}

// Returns false when no handler is installed, leaving the error with the caller. The handler runs
// outside the lock, so it may replace itself.
bool handleEventError(std::exception_ptr error) {
    EventErrorHandler handler;
    {
        std::lock_guard lock(eventErrorMutex);
        handler = eventErrorHandler();
    }
    if (!handler) {
        return false;
    }
    handler(std::move(error));
    return true;
}

}  // namespace vantery
