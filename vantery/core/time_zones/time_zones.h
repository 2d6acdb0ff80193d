#pragma once

// The zone names of the system's time-zone database (every zone and link of
// /usr/share/zoneinfo/tzdata.zi, and "UTC"), looked up exactly. QTimeZone also takes names
// outside that set ("utc", "posix/..."), so a zone is made only for a name in it.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimeZone>
#include <optional>

namespace vantery {

class TimeZones {
public:
    // Reads the names once per process; a failed read is tried again at the next call.
    static void ensureLoaded();
    // The exact text "UTC" is always the UTC zone; any other name is looked up as written.
    static std::optional<QTimeZone> find(const QString &name);
    static bool isKnown(const QString &name);
    // Trimmed, when known; "UTC" for none, an empty or an unknown name.
    static QString normalize(const std::optional<QString> &name);
    // "UTC" first, then every name in order.
    static const QStringList &names();

    // Reads the names from another file (tests); an empty path restores the system's.
    static void useDatabase(const QString &path);
};

}  // namespace vantery
