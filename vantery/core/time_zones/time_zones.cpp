/*
 * Loads zone names from a text file into one process-wide set and sorted list, and makes zones
 * only for names in that set. Lookups load on demand, and the shared state is filled only after a
 * successful read, so a failed one leaves it unloaded. Switching the path resets that state, and
 * the next lookup that needs names reads the new file.
 */
#include "vantery/core/time_zones/time_zones.h"

#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtCore/QTextStream>
#include <algorithm>

#include "vantery/core/logging/log_safe.h"

namespace vantery {

namespace {

const QString kUtc = QStringLiteral("UTC");

struct Database {
    QString path = QStringLiteral("/usr/share/zoneinfo/tzdata.zi");
    bool loaded = false;
    QSet<QString> known;
    QStringList names;
};

Database &database() {
    static Database db;
    return db;
}

// "Z <name> ..." names a zone, "L <target> <name>" a link.
bool readNames(const QString &path, QSet<QString> &known) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        if (line.startsWith(QLatin1String("Z "))) {
            const QString name = line.section(QLatin1Char(' '), 1, 1);
            if (!name.isEmpty()) known.insert(name);
        } else if (line.startsWith(QLatin1String("L "))) {
            // A link's own name follows its target: "L Europe/Paris Europe/Monaco" gives
            // Europe/Monaco as field 2, counting from 0.
            const QString name = line.section(QLatin1Char(' '), 2, 2);
            if (!name.isEmpty()) known.insert(name);
        }
    }
    // A file that opens but yields no names counts as a failed read too.
    return !known.isEmpty();
}

}  // namespace

void TimeZones::ensureLoaded() {
    Database &db = database();
    if (db.loaded) return;
    QSet<QString> known;
    if (!readNames(db.path, known)) {
        qWarning().noquote() << QStringLiteral("schedule: the time-zone database could not be read");
        return;
    }
    // UTC is taken out before sorting so that it can lead the list without appearing twice, even
    // if the file names it.
    known.remove(kUtc);
    QStringList names(known.begin(), known.end());
    std::sort(names.begin(), names.end());
    names.prepend(kUtc);
    known.insert(kUtc);
    db.known = std::move(known);
    db.names = std::move(names);
    db.loaded = true;
}

std::optional<QTimeZone> TimeZones::find(const QString &name) {
    // Answered before loading, so UTC works even when the database cannot be read.
    if (name == kUtc) return QTimeZone::utc();
    ensureLoaded();
    if (!database().known.contains(name)) return std::nullopt;
    QTimeZone zone(name.toUtf8());
    if (!zone.isValid()) return std::nullopt;
    return zone;
}

bool TimeZones::isKnown(const QString &name) { return find(name).has_value(); }

QString TimeZones::normalize(const std::optional<QString> &name) {
    if (!name) return kUtc;
    const QString trimmed = name->trimmed();
    if (trimmed.isEmpty() || !isKnown(trimmed)) return kUtc;
    return trimmed;
}

const QStringList &TimeZones::names() {
    ensureLoaded();
    // Empty, without even UTC, until a read has succeeded. The reference is to the shared list, so
    // useDatabase empties it for whoever still holds it.
    return database().names;
}

void TimeZones::useDatabase(const QString &path) {
    Database &db = database();
    db = Database();
    if (!path.isEmpty()) db.path = path;
}

}  // namespace vantery
