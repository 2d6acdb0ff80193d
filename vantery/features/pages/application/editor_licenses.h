#pragma once

#include <vector>

#include "vantery/features/pages/application/license_registry.h"

namespace vantery {

// The licence texts of the page editor's components for the licences page.
class EditorLicenses {
public:
    // Adds the editor's collector to the LicenseRegistry once per process; later calls
    // do nothing.
    static void registerLicenses();
    // The editor's entries. The embedded editor is not bundled yet, so there are none.
    static std::vector<LicenseEntry> collect();
};

}  // namespace vantery
