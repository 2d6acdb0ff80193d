#include "vantery/features/pages/application/editor_licenses.h"

#include <mutex>

namespace vantery {

void EditorLicenses::registerLicenses() {
    static std::once_flag once;
    std::call_once(once, [] { LicenseRegistry::addCollector(&EditorLicenses::collect); });
}

std::vector<LicenseEntry> EditorLicenses::collect() { return {}; }

}  // namespace vantery
