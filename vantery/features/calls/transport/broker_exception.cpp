/*
 * Builds the texts of the broker errors: what() takes its bytes from the virtual text(), whose
 * base form opens with kindName(), so a subclass changes its message by overriding either one.
 */
#include "vantery/features/calls/transport/broker_exception.h"

namespace vantery::calls {

BrokerException::BrokerException(QString operation, std::optional<int> status, std::optional<QString> errorCode,
                                 std::optional<QString> errorDescription)
    : _operation(std::move(operation)), _status(status), _errorCode(std::move(errorCode)),
      _errorDescription(std::move(errorDescription)) {}

QString BrokerException::text() const {
    QString out = kindName() + u'(' + _operation;
    if (_status) out += QStringLiteral(", status: ") + QString::number(*_status);
    if (_errorCode) out += QStringLiteral(", errorCode: ") + *_errorCode;
    return out + u')';
}

const char *BrokerException::what() const noexcept {
    // An exception leaving a noexcept function ends the program, so a failed allocation falls back
    // to a literal.
    try {
        // The returned pointer needs storage that outlives the call; the next what() on this
        // object overwrites it.
        _what = text().toStdString();
    } catch (...) {
        return "BrokerException";
    }
    return _what.c_str();
}

std::optional<QString> BrokerException::logSafeCode() const {
    // Without a status the bare error code is returned, which may itself be nullopt.
    if (!_status) return _errorCode;
    QString code = QStringLiteral("HTTP ") + QString::number(*_status);
    if (_errorCode) code += u' ' + *_errorCode;
    return code;
}

QString BrokerTimeoutException::text() const {
    return QStringLiteral("BrokerTimeoutException(%1, timeout: %2 ms)").arg(operation()).arg(_timeout.count());
}

QString BrokerProtocolException::text() const {
    QString out = kindName() + u'(' + operation();
    if (status()) out += QStringLiteral(", status: ") + QString::number(*status());
    return out + QStringLiteral(", ") + _detail + u')';
}

}  // namespace vantery::calls
