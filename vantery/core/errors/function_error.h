#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <optional>

namespace vantery {

class FunctionException;

// The error body of an edge function: {"error": {"code", "message", "details"}}.
struct FunctionError {
    std::optional<QString> code;
    std::optional<QString> message;
    QJsonObject details;  // empty when absent

    static FunctionError parse(const FunctionException &error);
};

}  // namespace vantery
