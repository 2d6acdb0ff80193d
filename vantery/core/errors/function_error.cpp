/*
 * Reads the code, message and details out of a function's JSON error body, and falls back to the
 * HTTP status when there is no "error" object.
 */
#include "vantery/core/errors/function_error.h"

#include "vantery/core/errors/backend_exceptions.h"

namespace vantery {

namespace {
// A code or message that is not a text is left out rather than guessed at.
std::optional<QString> textOf(const QJsonValue &v) {
    if (v.isString()) {
        return v.toString();
    }
    return std::nullopt;
}
}  // namespace

FunctionError FunctionError::parse(const FunctionException &error) {
    FunctionError out;
    if (error.details.isObject()) {
        const QJsonValue inner = error.details.toObject().value(QLatin1String("error"));
        if (inner.isObject()) {
            const QJsonObject map = inner.toObject();
            out.code = textOf(map.value(QLatin1String("code")));
            out.message = textOf(map.value(QLatin1String("message")));
            const QJsonValue details = map.value(QLatin1String("details"));
            // Details of another JSON type are dropped, which leaves the object empty.
            if (details.isObject()) {
                out.details = details.toObject();
            }
            // The body wins even when its code is missing: a 429 with an "error" object does not
            // become rate_limited.
            return out;
        }
    }
    if (error.status == 429) {
        out.code = QStringLiteral("rate_limited");
    }
    return out;
}

}  // namespace vantery
