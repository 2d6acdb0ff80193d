#pragma once

namespace vantery {

// The one list of HTTP statuses that mean "the service could not answer now, try again":
// 500 to 504 (the service or its gateway) and 520 to 530 (the edge network in front of it
// lost the origin). Whatever the body says, an answer with one of these is not a refusal.
// The auth client keeps the session on them, the PostgREST and function errors with them
// count as network errors, and the outbox retries writes they answered.
bool isRetryableStatus(int status);

// The statuses a replayed write is tried again for: the list above, any other 5xx, and 401
// (a token being refreshed), 408, 425 and 429.
bool isRetryableWriteStatus(int status);

}  // namespace vantery
