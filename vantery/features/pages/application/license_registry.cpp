/*
 * Holds the collectors in one mutex-guarded list and runs them on request, joining their results
 * into one list.
 */
#include "vantery/features/pages/application/license_registry.h"

#include <mutex>

#include "vantery/core/logging/log_safe.h"

namespace vantery {

namespace {
// Built on first use, so a collector added during another file's static initialisation still finds
// a ready mutex.
std::mutex &registryMutex() {
    static std::mutex m;
    return m;
}
std::vector<LicenseRegistry::Collector> &collectors() {
    static std::vector<LicenseRegistry::Collector> c;
    return c;
}
}  // namespace

void LicenseRegistry::addCollector(Collector collector) {
    std::lock_guard lock(registryMutex());
    collectors().push_back(std::move(collector));
}

std::vector<LicenseEntry> LicenseRegistry::entries() {
    std::vector<Collector> copy;
    {
        std::lock_guard lock(registryMutex());
        // Collectors run on this copy with the mutex released; one that called back into the
        // registry would otherwise deadlock.
        copy = collectors();
    }
    std::vector<LicenseEntry> result;
    for (const Collector &collect : copy) {
        try {
            std::vector<LicenseEntry> some = collect();
            // Reached after collect() returns, so a throwing collector contributes nothing.
            result.insert(result.end(), some.begin(), some.end());
        } catch (...) {
            logSafe(QStringLiteral("licences: a collector failed"), std::current_exception());
        }
    }
    return result;
}

size_t LicenseRegistry::collectorCount() {
    std::lock_guard lock(registryMutex());
    return collectors().size();
}

void LicenseRegistry::resetForTests() {
    std::lock_guard lock(registryMutex());
    collectors().clear();
}

}  // namespace vantery
