#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <exception>
#include <functional>
#include <mutex>

#if defined(VANTERY_CHANNELS_BUILD)
#define VANTERY_CHANNELS_EXPORT __attribute__((visibility("default")))
#else
#define VANTERY_CHANNELS_EXPORT
#endif

namespace vantery {

// The answer to one channel call.
struct VANTERY_CHANNELS_EXPORT ChannelReply {
    enum class Kind { Success, NotImplemented, Error };
    Kind kind = Kind::NotImplemented;
    QVariant result;
    QString errorCode;
    QString errorMessage;

    static ChannelReply success(QVariant value = {});
    static ChannelReply notImplemented();
    static ChannelReply error(QString code, QString message = {});
    bool ok() const { return kind == Kind::Success; }
};

using ChannelResultCallback = std::function<void(ChannelReply)>;
// A handler answers a method call by calling `reply` exactly once, now or later.
using ChannelHandler =
    std::function<void(const QString &method, const QVariant &arguments, ChannelResultCallback reply)>;

// The in-process registry of named platform channels. The executable registers the
// native side; the App calls channels only by name. Replies always arrive
// asynchronously on the caller's thread (through its event loop).
class VANTERY_CHANNELS_EXPORT PlatformChannels {
public:
    static PlatformChannels &instance();

    // Replaces the handler of `channel`; an empty handler removes it.
    void setHandler(const QString &channel, ChannelHandler handler);
    bool hasHandler(const QString &channel) const;

    // Calls `method` on `channel`; `onReply` runs later on the calling thread's event loop.
    // A channel without a handler answers "not implemented", as does a handler that
    // does not know the method.
    void invoke(const QString &channel, const QString &method, const QVariant &arguments,
                ChannelResultCallback onReply);

    // The other direction on the same channel: the App answers calls the native side makes
    // (window events, "reopen"). Same rules as above.
    void setAppHandler(const QString &channel, ChannelHandler handler);
    void invokeApp(const QString &channel, const QString &method, const QVariant &arguments,
                   ChannelResultCallback onReply = {});

private:
    PlatformChannels() = default;
    static void dispatch(ChannelHandler handler, const QString &method, const QVariant &arguments,
                         ChannelResultCallback onReply);
    mutable std::mutex _mutex;
    QHash<QString, ChannelHandler> _handlers;
    QHash<QString, ChannelHandler> _appHandlers;
};

// An exception that escapes an event handler of the executable's application object is
// handed to this handler (the App installs one that reports it); false without one.
using EventErrorHandler = std::function<void(std::exception_ptr)>;
VANTERY_CHANNELS_EXPORT void setEventErrorHandler(EventErrorHandler handler);
VANTERY_CHANNELS_EXPORT bool handleEventError(std::exception_ptr error);

}  // namespace vantery
