#pragma once

class QUrl;

namespace vantery {

// Whether an incoming app link finishes a sign-in (carries a token, code or error), as
// opposed to an agent connection link, which carries a "code" of its own.
bool isAuthCallbackLink(const QUrl &link);

}  // namespace vantery
