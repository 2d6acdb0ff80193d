#pragma once

#include <QtCore/QString>
#include <QtCore/QVariant>

#include <QCoroTask>
#include <stdexcept>

namespace vantery {

// The native side does not answer this method (or the channel has no handler).
class MissingPluginException : public std::runtime_error {
public:
    MissingPluginException(QString channel, QString method);
    QString channel;
    QString method;
};

// The native side answered with an error code such as "bad_args".
class PlatformException : public std::runtime_error {
public:
    PlatformException(QString code, QString message);
    QString code;
    QString message;
};

// The App's view of one named platform channel.
class MethodChannel {
public:
    explicit MethodChannel(QString name) : _name(std::move(name)) {}
    const QString &name() const { return _name; }

    // Throws MissingPluginException or PlatformException.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;

private:
    QString _name;
};

}  // namespace vantery
