#include "packages/rtc_engine/rtc_engine_loader.h"

#include <dlfcn.h>

#include <QtCore/QCoreApplication>

#include <atomic>
#include <mutex>

namespace vantery::rtc {

namespace {

std::atomic<CreateEngineFunction> g_create{nullptr};

// The executable links the engine and exports its entry (see packages/rtc_engine).
CreateEngineFunction load() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (CreateEngineFunction f = g_create.load()) return f;
    auto f = reinterpret_cast<CreateEngineFunction>(dlsym(RTLD_DEFAULT, "vantery_rtc_create_engine"));
    if (!f) {
        throw RtcError("LIBRARY_MISSING", "this program has no call engine");
    }
    g_create = f;
    return f;
}

}  // namespace

std::unique_ptr<Engine> createEngine(const EngineOptions &options) {
    CreateEngineFunction create = load();
    std::unique_ptr<Engine> engine(create(&options));
    if (!engine) {
        throw RtcError("INTERNAL_ERROR", "the engine could not start");
    }
    return engine;
}

Engine &appEngine() {
    static Engine *engine = [] {
        EngineOptions options;
        options.audio = EngineOptions::Audio::Pulse;
        options.context = QCoreApplication::instance();
        // A call runs several codecs at once (its camera, a share, each member's picture): the
        // threads of one spin on each other whenever the machine is short of processor, and a
        // member back from a drop-out stayed at a few frames a second for twenty seconds.
        options.codecCores = 1;
        // Never deleted: its threads may still deliver to the app while it exits.
        return createEngine(options).release();
    }();
    return *engine;
}

bool engineLoaded() { return g_create.load() != nullptr; }

}  // namespace vantery::rtc
