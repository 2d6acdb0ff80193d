#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace vantery {

// The web engine's sandbox refuses to start as root, and the engine then ends the whole
// process the first time a page or an embed opens. As root the engine runs without it.
struct WebEngineSandboxChoice {
    bool turnOff = false;  // set the engine's switch before it starts
    QString warning;       // one log line, empty when the sandbox is on
};

WebEngineSandboxChoice webEngineSandboxChoice(unsigned effectiveUid, const QByteArray &disableSandbox,
                                              const QByteArray &chromiumFlags);

// Applies the choice for this process and logs its warning; before anything starts the engine.
void prepareWebEngineSandbox();

}  // namespace vantery
