/*
 * Turns a callback-based platform call into a coroutine that returns the reply's value or throws.
 * invokeMethod gives PlatformChannels a callback that stores the reply in a QObject and emits its
 * signal; the coroutine sleeps on that signal, then the reply's kind picks the result or the
 * exception.
 */
#include "vantery/core/channels/method_channel.h"

#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/clock/next_signal.h"

#include <QtCore/QObject>

namespace vantery {

MissingPluginException::MissingPluginException(QString channel_, QString method_)
    : std::runtime_error("not implemented"), channel(std::move(channel_)), method(std::move(method_)) {}

PlatformException::PlatformException(QString code_, QString message_)
    : std::runtime_error("platform error"), code(std::move(code_)), message(std::move(message_)) {}

namespace {
class ReplyWaiter : public QObject {
    Q_OBJECT
public:
    ChannelReply reply;
Q_SIGNALS:
    void done();
};
}  // namespace

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const {
    // The channel's name by value: a caller may let the channel go while the reply comes.
    const QString name = _name;
    auto waiter = std::make_unique<ReplyWaiter>();
    // A reply that comes after the waiter is destroyed finds a null guard and is dropped.
    QPointer<ReplyWaiter> guard(waiter.get());
    PlatformChannels::instance().invoke(name, method, arguments, [guard](ChannelReply reply) {
        if (guard) {
            guard->reply = std::move(reply);
            Q_EMIT guard->done();
        }
    });
    // The reply is queued to this thread, never delivered inside invoke, so done cannot fire
    // before this wait begins.
    co_await nextSignal(waiter.get(), &ReplyWaiter::done);
    ChannelReply reply = std::move(waiter->reply);
    switch (reply.kind) {
    case ChannelReply::Kind::Success:
        co_return reply.result;
    case ChannelReply::Kind::NotImplemented:
        throw MissingPluginException(name, method);
    case ChannelReply::Kind::Error:
        break;
    }
    throw PlatformException(reply.errorCode, reply.errorMessage);
}

}  // namespace vantery

#include "method_channel.moc"
