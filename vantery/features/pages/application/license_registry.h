#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <vector>

namespace vantery {

// One licence shown on the licences page: the packages it covers and its text.
struct LicenseEntry {
    QStringList packages;
    QString text;
    bool operator==(const LicenseEntry &) const = default;
};

// The process-wide registry of licence texts. Components add collectors; the licences
// page asks for every entry when it opens, so texts are only read then.
class LicenseRegistry {
public:
    using Collector = std::function<std::vector<LicenseEntry>()>;

    static void addCollector(Collector collector);
    // Every collector's entries in registration order; a failing collector is left out.
    static std::vector<LicenseEntry> entries();
    static size_t collectorCount();
    // Forgets every collector (tests only).
    static void resetForTests();
};

}  // namespace vantery
