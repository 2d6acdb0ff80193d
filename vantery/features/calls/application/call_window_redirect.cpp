/*
 * Gives every location the same answer, no redirect, without reading its arguments.
 */
#include "vantery/features/calls/application/call_window_redirect.h"

namespace vantery {

std::optional<QString> callWindowRedirect(Ref &, const QString &, const Router *) { return std::nullopt; }

}  // namespace vantery
