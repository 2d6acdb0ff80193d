#pragma once

#include <QCoroTask>
#include <memory>
#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

// Binds what the account screens show of the features built on sign-in: the user's
// organisations and whether sign-up is open.
std::vector<ProviderOverride> accountBindingOverrides();

class PrefsStore;
class ProviderContainer;

// A stored session the service refused at start ended the session as one ended while running
// does: its device copy stays for the next sign-in. Runs before the launch checks judge it.
QCoro::Task<void> keepSessionRefusedAtStart(std::shared_ptr<PrefsStore> prefs);

// Counts the queued writes of a copy kept without a count, so the sign-in screen can name them
// to someone else signing in.
void countKeptCopy(ProviderContainer &container);

}  // namespace vantery
