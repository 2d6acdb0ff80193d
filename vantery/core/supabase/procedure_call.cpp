/*
 * Looks the client up at call time, awaits its rpc and parks any exception, so that one rethrow
 * after the try block serves every kind of failure.
 */
#include "vantery/core/supabase/procedure_call.h"

#include <stdexcept>

#include "vantery/core/supabase/supabase_client.h"

namespace vantery {

QCoro::Task<QJsonValue> callProcedure(std::function<SupabaseClient *()> client, QString procedure, QJsonObject params,
                                      ProcedureErrorMap mapError) {
    std::exception_ptr failure;
    QJsonValue answer;
    try {
        SupabaseClient *c = client ? client() : nullptr;
        if (!c) throw std::runtime_error("no backend client");
        auto rpc = c->rpc(procedure, params);
        answer = co_await std::move(rpc);
    } catch (...) {
        failure = std::current_exception();
    }
    // Without a mapper the original exception goes on unchanged.
    if (failure) std::rethrow_exception(mapError ? mapError(failure) : failure);
    co_return answer;
}

}  // namespace vantery
