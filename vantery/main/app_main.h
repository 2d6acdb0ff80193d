#pragma once

struct VanteryHostInfo;

namespace vantery {

// Starts the App on the running event loop: runs start-up, then shows the root view.
void startApp(const VanteryHostInfo &host);

}  // namespace vantery
