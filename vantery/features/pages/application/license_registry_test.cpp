/*
 * Checks the registry with hand-made collectors, then checks the real editor list against the
 * dependencies in the editor's package manifest. Both tests work on the same process-wide
 * registry, so they empty it before and after use.
 */
#include "vantery/features/pages/application/license_registry.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <algorithm>
#include <stdexcept>

#include "vantery/features/pages/application/editor_licenses.h"
#include "tests/support/test_paths.h"

namespace vantery {
namespace {

TEST(LicenseRegistry, CollectsInOrderAndSkipsAFailingCollector) {
    LicenseRegistry::resetForTests();
    LicenseRegistry::addCollector([] { return std::vector<LicenseEntry>{{{"a"}, "A text"}}; });
    // Placed between two working collectors, so the expected list shows that the one after a
    // failure still runs.
    LicenseRegistry::addCollector([]() -> std::vector<LicenseEntry> { throw std::runtime_error("unreadable"); });
    LicenseRegistry::addCollector([] { return std::vector<LicenseEntry>{{{"b", "c"}, "BC text"}}; });
    EXPECT_EQ(LicenseRegistry::entries(), (std::vector<LicenseEntry>{{{"a"}, "A text"}, {{"b", "c"}, "BC text"}}));
    LicenseRegistry::resetForTests();
}

// The licences page lists what LicenseRegistry holds: once the editor has registered, every
// library the editor bundles is there by name, with its licence text.
TEST(EditorLicenses, ListsEveryBundledLibraryWithItsLicenceText) {
#ifndef VANTERY_EDITOR_PACKAGE_JSON
    GTEST_SKIP() << "built without the editor page";
#else
    LicenseRegistry::resetForTests();
    EditorLicenses::registerLicenses();
    // The second call must leave the count at 1. The reset above doesn't rearm the once flag, so
    // the first call has to be the process's first.
    EditorLicenses::registerLicenses();
    EXPECT_EQ(LicenseRegistry::collectorCount(), 1u);
    const std::vector<LicenseEntry> entries = LicenseRegistry::entries();
    QFile manifest(vantery::test::besideTest(VANTERY_EDITOR_PACKAGE_JSON));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    const QStringList bundled = QJsonDocument::fromJson(manifest.readAll()).object().value(QStringLiteral("dependencies")).toObject().keys();
    // With no dependencies the loop below would check nothing and still pass.
    ASSERT_FALSE(bundled.isEmpty());
    for (const QString &library : bundled) {
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const LicenseEntry &e) {
            return e.packages.contains(library);
        });
        // ASSERT leaves the test here, before the end iterator could be dereferenced below.
        ASSERT_NE(it, entries.end()) << library.toStdString();
        EXPECT_TRUE(it->text.contains(QStringLiteral("Copyright"), Qt::CaseInsensitive) ||
                    it->text.contains(QStringLiteral("License"), Qt::CaseInsensitive))
            << library.toStdString();
    }
    for (const LicenseEntry &e : entries) {
        EXPECT_FALSE(e.packages.isEmpty());
        // A text of 100 characters or fewer after trimming fails, which catches placeholders and
        // bare licence names.
        EXPECT_GT(e.text.trimmed().size(), 100) << e.packages.join(QStringLiteral(", ")).toStdString();
    }
    LicenseRegistry::resetForTests();
#endif
}

}  // namespace
}  // namespace vantery
