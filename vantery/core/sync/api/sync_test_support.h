#pragma once

// Shared by the sync engine's tests: the stateful stand-in backend seeded with the
// organisation world, and a signed-in backend client of one of its users, under the names
// these tests use. Test code only.

#include "tests/support/stand_in_backend/world_client.h"

namespace vantery::sync::sync_test {

inline const QString &kOrg = test::kOrgId;
inline const QString &kOtherOrg = test::kOtherOrgId;
inline const QString &kGeneral = test::kGeneralId;
inline const QString &kBoard = test::kBoardId;
inline const QString &kAlice = test::kAliceId;
inline const QString &kBob = test::kBobId;
inline const QString kBobMembership = QStringLiteral("d0000000-0000-4000-8000-000000000002");

using test::aliceEmail;
using test::bobEmail;
using Client = test::WorldClient;

}  // namespace vantery::sync::sync_test
