#pragma once

// What a test driving the app from outside may ask of it, in a test build only: the app
// listens on the local socket named by VANTERY_TEST_HOOKS_SOCKET and answers one JSON line
// for each JSON line it reads:
//   {"op":"send","conversation_id":C,"message_id":M,"body":B[,"org_id":O]}
//       writes message M locally, pending, and queues its sending on the outbox of O, else of
//       the current organisation, as the composer does; answers {"seq":N,"org_id":O}
//   {"op":"current_org"}
//       answers {"org_id":O} (null while none is on screen)
//   {"op":"keep_on_device","value":false|true}
//       saves the device's storage choice; answers {"ok":true}
//   {"op":"read","db":"user"|O,"sql":[S...][,"user_id":U]}
//       reads the user's database, or organisation O's, of U, else of the signed-in user, with
//       a connection of its own inside the app that only reads (a statement that would write
//       is refused), as the test probe reads a stopped app's files: another process is refused
//       a database the app has open. Answers {"file":F,"key":K,"results":[rows of each S]},
//       with "error" beside what was read when a statement fails
// A failure answers {"error":"..."}. Without the variable, or in a build without tests,
// nothing listens.

namespace vantery {

class ProviderContainer;

void startTestHooks(ProviderContainer &container);

}  // namespace vantery
