// The badge procedures on the stand-in: badge_summary gives the caller's counts in every
// organisation of theirs (the same summary the "badge" broadcast carries); report_activity
// takes the caller's device (p_device_id, a non-empty text, else 22023); this stand-in holds
// no phone to hold pushes for, so nothing more follows from it.

#include "tests/support/stand_in_backend/counts_push.h"
#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

void registerBadgeRpcs(RpcRegistry &registry) {
    registry.add(QStringLiteral("badge_summary"), {},
                 [](RpcCall &call) -> QJsonValue { return badgeSummary(call.world, call.me()); });
    registry.add(QStringLiteral("report_activity"), {QStringLiteral("p_device_id")}, [](RpcCall &call) -> QJsonValue {
        const QString device = call.text(QStringLiteral("p_device_id")).trimmed();
        if (device.isEmpty()) throw PgError(400, QStringLiteral("22023"), QStringLiteral("p_device_id is required"));
        call.me();
        return QJsonValue();
    });
}

}  // namespace vantery::test
