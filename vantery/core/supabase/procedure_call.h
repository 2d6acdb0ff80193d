#pragma once

// One remote procedure on the client a repository reads at call time; every failure (no client
// included) comes out as the repository's own error, made by `mapError`.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <exception>
#include <functional>

namespace vantery {

class SupabaseClient;

using ProcedureErrorMap = std::function<std::exception_ptr(const std::exception_ptr &)>;

QCoro::Task<QJsonValue> callProcedure(std::function<SupabaseClient *()> client, QString procedure, QJsonObject params,
                                      ProcedureErrorMap mapError);

}  // namespace vantery
