#pragma once

#include <QtCore/QString>

#include <optional>

namespace vantery::calls {

// Repairs the RTX entries of a remote description whose "apt" names a payload type its own
// media section does not list: points them at the section's payload type of the same codec
// (found in the local description first, then in the remote one), or removes them. Returns
// the given string itself when nothing needed repair.
QString repairRtxAssociations(const QString &remoteSdp, const std::optional<QString> &localSdp);

}  // namespace vantery::calls
