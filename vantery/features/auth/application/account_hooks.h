#pragma once

#include <QtCore/QList>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/auth/domain/signup_availability.h"

namespace vantery {

// What the account screens show of the areas built on sign-in. The features that know the
// answers sit above this one, so the app's composition binds both.

// The signed-in user's organisations; loading until bound.
extern const Provider<AsyncValue<QList<OrgMembership>>> accountOrgsProvider;
// Whether the sign-in screen offers to make an account; closed until bound.
extern const Provider<SignupAvailability> accountSignupProvider;

}  // namespace vantery
