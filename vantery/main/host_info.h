#pragma once

// What the executable hands to the App library's entry point. Plain data only: the two
// sides are separate binaries.
extern "C" {

enum VanteryWindowMode { VanteryWindowModeDefault = 0, VanteryWindowModeSingle = 1, VanteryWindowModeMulti = 2 };

struct VanteryHostInfo {
    int structSize;           // sizeof(VanteryHostInfo), for compatibility checks
    int windowMode;           // VanteryWindowMode
    int background;           // started hidden
    int argc;
    char **argv;
    const char *versionName;  // e.g. "0.1.0"
    const char *buildNumber;  // e.g. "1"
};

// The one exported function of the App library. Returns 0 once start-up has been
// scheduled on the event loop the executable owns.
typedef int (*VanteryAppMainFn)(const VanteryHostInfo *host);
}

#define VANTERY_APP_ENTRY_POINT "vantery_app_main"
