#pragma once

#include <QtCore/QString>

#include <exception>
#include <functional>

namespace vantery {

// The one logging call of the app: "area: what failed", then the safe text of the error.
void logSafe(const QString &message, std::exception_ptr error = nullptr, const QString &stack = {});

// Where finished log lines go (standard error by default). Tests capture lines here.
using LogSink = std::function<void(const QString &line)>;
void setLogSink(LogSink sink);

}  // namespace vantery
