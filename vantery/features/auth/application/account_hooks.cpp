/*
 * Gives each account hook the answer it has before the app's composition binds a real one, chosen
 * so that callers can use the result without a special case. The two plain values are a loading
 * list and closed sign-up; the callables are filled with functions that finish at once. No
 * callback reads its Ref, so none of these defaults depends on another provider.
 */
#include "vantery/features/auth/application/account_hooks.h"

namespace vantery {

const Provider<AsyncValue<QList<OrgMembership>>> accountOrgsProvider(
    QStringLiteral("accountOrgsProvider"), [](Ref &) { return AsyncValue<QList<OrgMembership>>::loading(); });

const Provider<SignupAvailability> accountSignupProvider(QStringLiteral("accountSignupProvider"),
                                                         [](Ref &) { return SignupAvailability::closed; });

const Provider<SessionEndingHook> accountSessionEndingProvider(QStringLiteral("accountSessionEndingProvider"),
                                                               [](Ref &) {
                                                                   // A callable that does nothing, not an empty
                                                                   // std::function, which would throw
                                                                   // std::bad_function_call when called.
                                                                   return SessionEndingHook(
                                                                       [](QString, QString) -> QCoro::Task<void> {
                                                                           co_return;
                                                                       });
                                                               });

const Provider<std::shared_ptr<EndedSessionNote>> accountEndedSessionNoteProvider(
    QStringLiteral("accountEndedSessionNoteProvider"), [](Ref &) { return std::make_shared<EndedSessionNote>(); },
    ProviderLifetime::KeepAlive);

namespace {
QCoro::Task<bool> goOn(QWidget *) { co_return true; }
}  // namespace

const Provider<SignOutQuestion> accountSignOutQuestionProvider(QStringLiteral("accountSignOutQuestionProvider"),
                                                               [](Ref &) { return SignOutQuestion(goOn); });

const Provider<KeptCopyCheck> accountKeptCopyProvider(QStringLiteral("accountKeptCopyProvider"), [](Ref &) {
    // No value means no copy is kept; a KeptCopy with unsent -1 would mean a copy whose changes
    // were not counted.
    return KeptCopyCheck([](const QString &) { return std::optional<KeptCopy>(); });
});

}  // namespace vantery
