#pragma once

#include <QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantery {

class TimerFactory;

using SignOutHook = std::function<QCoro::Task<void>()>;

// The clean-ups other services need run before the session ends, in registration order.
// Sign-out cannot hang on one of them: each gets `kHookTimeLimit`; a hook that fails or
// runs out of time is logged and skipped.
class SignOutHooks {
public:
    using HookId = quint64;
    static constexpr std::chrono::seconds kHookTimeLimit{15};

    explicit SignOutHooks(std::shared_ptr<TimerFactory> timers);

    HookId add(SignOutHook hook);
    // A hook with nothing to wait for.
    template <class F>
    requires std::is_void_v<std::invoke_result_t<F &>> HookId add(F hook) {
        return add(SignOutHook([hook = std::move(hook)]() mutable -> QCoro::Task<void> { return runPlain(hook); }));
    }
    // Removes the entry `id`; nothing when absent.
    void remove(HookId id);
    // A copy of the hooks in registration order.
    std::vector<SignOutHook> hooks() const;

    // Runs the hooks of a copy of the list taken now; never fails.
    QCoro::Task<void> run();

private:
    template <class F>
    static QCoro::Task<void> runPlain(F &hook) {
        hook();
        co_return;
    }
    std::shared_ptr<TimerFactory> _timers;
    std::vector<std::pair<HookId, SignOutHook>> _hooks;
    HookId _nextId = 1;
};

}  // namespace vantery
