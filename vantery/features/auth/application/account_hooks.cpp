#include "vantery/features/auth/application/account_hooks.h"

namespace vantery {

const Provider<AsyncValue<QList<OrgMembership>>> accountOrgsProvider(
    QStringLiteral("accountOrgsProvider"), [](Ref &) { return AsyncValue<QList<OrgMembership>>::loading(); });

const Provider<SignupAvailability> accountSignupProvider(QStringLiteral("accountSignupProvider"),
                                                         [](Ref &) { return SignupAvailability::closed; });

}  // namespace vantery
