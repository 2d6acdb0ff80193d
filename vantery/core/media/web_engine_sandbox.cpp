/*
 * Decides from the user id and two environment variables whether the web engine's sandbox must be
 * switched off, then applies that to the process environment. The decision is a pure function, so
 * it can be tested without being root.
 */
#include "vantery/core/media/web_engine_sandbox.h"

#include <QtCore/QList>
#include <unistd.h>

#include "vantery/core/logging/log_safe.h"

namespace vantery {

WebEngineSandboxChoice webEngineSandboxChoice(unsigned effectiveUid, const QByteArray &disableSandbox,
                                              const QByteArray &chromiumFlags) {
    WebEngineSandboxChoice choice;
    if (effectiveUid != 0) return choice;
    // Any non-empty value counts as already off. Flags are compared as whole words, so a longer
    // flag that merely contains the text does not match.
    const bool alreadyOff = !disableSandbox.isEmpty() || chromiumFlags.split(' ').contains("--no-sandbox");
    choice.turnOff = !alreadyOff;
    choice.warning = QStringLiteral("web engine: running as root, pages and embeds run without the engine's sandbox");
    return choice;
}

void prepareWebEngineSandbox() {
    const WebEngineSandboxChoice choice = webEngineSandboxChoice(
        unsigned(geteuid()), qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"));
    // The engine reads its switch when it first starts, later in this process.
    if (choice.turnOff) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!choice.warning.isEmpty()) logSafe(choice.warning);
}

}  // namespace vantery
