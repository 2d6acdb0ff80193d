#include "vantery/features/pages/application/license_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vantery/features/pages/application/editor_licenses.h"

namespace vantery {
namespace {

TEST(LicenseRegistry, CollectsInOrderAndSkipsAFailingCollector) {
    LicenseRegistry::resetForTests();
    LicenseRegistry::addCollector([] { return std::vector<LicenseEntry>{{{"a"}, "A text"}}; });
    LicenseRegistry::addCollector([]() -> std::vector<LicenseEntry> { throw std::runtime_error("unreadable"); });
    LicenseRegistry::addCollector([] { return std::vector<LicenseEntry>{{{"b", "c"}, "BC text"}}; });
    EXPECT_EQ(LicenseRegistry::entries(), (std::vector<LicenseEntry>{{{"a"}, "A text"}, {{"b", "c"}, "BC text"}}));
    LicenseRegistry::resetForTests();
}

TEST(EditorLicenses, RegistersOncePerProcessAndAddsNoTextsYet) {
    LicenseRegistry::resetForTests();
    EditorLicenses::registerLicenses();
    EditorLicenses::registerLicenses();
    EXPECT_EQ(LicenseRegistry::collectorCount(), 1u);
    EXPECT_TRUE(LicenseRegistry::entries().empty());
    LicenseRegistry::resetForTests();
}

}  // namespace
}  // namespace vantery
