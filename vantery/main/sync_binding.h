#pragma once

// Binds the sync engine to what it must not know itself: the organisation's and the user's
// realtime channels become its feeds, and the two-factor status answers its lock check.

#include <QCoroTask>
#include <QtCore/QString>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

class TwoFactorRepository;

std::vector<ProviderOverride> syncBindingOverrides();

// Whether the two-factor requirement locks the user out of `orgId`, read afresh from the
// backend; none when it cannot be read (no repository, a failed or malformed answer), so an
// unreadable status never confirms a revocation.
QCoro::Task<std::optional<bool>> twoFactorLockOf(std::shared_ptr<TwoFactorRepository> repository, QString orgId);

}  // namespace vantery
