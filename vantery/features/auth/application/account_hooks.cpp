#include "vantery/features/auth/application/account_hooks.h"

namespace vantery {

const Provider<SignupAvailability> accountSignupProvider(QStringLiteral("accountSignupProvider"),
                                                         [](Ref &) { return SignupAvailability::closed; });

}  // namespace vantery
