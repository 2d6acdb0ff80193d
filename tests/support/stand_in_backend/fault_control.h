#pragma once

// Lets a test that runs the stand-in as a program switch faults on while the app runs:
//   POST /stand-in/faults  (apikey: the service key)
//   {"method": "POST", "path": "/auth/v1/token", "query_has": "grant_type=refresh_token",
//    "status": 520, "times": 1}
//   {"method": "GET", "path": "/rest/v1/org_members", "query_has": "orgs(",
//    "without": {"column": "org_id", "value": "..."}, "times": 1}
//   {"method": "PATCH", "path": "/rest/v1/schedules", "status": 403, "code": "42501"}
//   {"method": "POST", "path": "/rest/v1/rpc/send_message", "commit_then_drop": true}
//   {"method": "POST", "path": "/rest/v1/rpc/send_agent_request", "delay_ms": 3000}
//   {"clear": true}    drops every planned fault
// Answers 204 once the fault is planned; 401 without the service key, 400 for a body it cannot read.
// And a row as an older service let it in, past the checks writes meet today:
//   POST /stand-in/rows  (apikey: the service key)
//   {"table": "messages", "row": {"id": "...", "created_at": "not-a-date", ...}}
// Answers 201 with the stored row.

namespace vantery::test {

class WorldBackend;

void installFaultControl(WorldBackend &backend);

}  // namespace vantery::test
