#pragma once

#include <QtCore/QByteArray>
#include <vector>

#include "vantery/features/pages/application/license_registry.h"

namespace vantery {

// The licence texts of the packages bundled into the page editor, for the licences page.
class EditorLicenses {
public:
    // Adds the editor's collector to the LicenseRegistry once per process; later calls
    // do nothing.
    static void registerLicenses();
    // One entry per bundled package, read from the editor's licenses.json in the app's
    // resources; none (and one log line) when it is missing or malformed.
    static std::vector<LicenseEntry> collect();
    // The entries of one licenses.json text: {"packages": [{"name", "text"}], "texts": [...]}.
    // Throws std::runtime_error when it is not such an object; skips malformed packages.
    static std::vector<LicenseEntry> entriesOf(const QByteArray &json);
};

}  // namespace vantery
