/*
 * Turns the editor's packaged JSON list into LicenseEntry values and offers them to
 * LicenseRegistry as a collector. Registering stores just the function; the resource is opened and
 * parsed when the registry runs it. A file that can't be opened or has the wrong shape ends as an
 * empty list here, so the registry sees no exception from it.
 */
#include "vantery/features/pages/application/editor_licenses.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <mutex>
#include <stdexcept>

#include "vantery/core/logging/log_safe.h"

namespace vantery {

void EditorLicenses::registerLicenses() {
    static std::once_flag once;
    std::call_once(once, [] { LicenseRegistry::addCollector(&EditorLicenses::collect); });
}

std::vector<LicenseEntry> EditorLicenses::entriesOf(const QByteArray &json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    const QJsonObject root = doc.object();
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !root.value(QStringLiteral("packages")).isArray() ||
        !root.value(QStringLiteral("texts")).isArray()) {
        throw std::runtime_error("not a licence list");
    }
    const QJsonArray texts = root.value(QStringLiteral("texts")).toArray();
    std::vector<LicenseEntry> out;
    for (const QJsonValue &package : root.value(QStringLiteral("packages")).toArray()) {
        const QJsonValue name = package.toObject().value(QStringLiteral("name"));
        const QJsonValue index = package.toObject().value(QStringLiteral("text"));
        // A missing, non-numeric or fractional index such as 1.5 becomes -1 and fails the range
        // check below. With two texts, 0 and 1 pass and 2 is skipped.
        const int at = index.isDouble() ? index.toInt(-1) : -1;
        if (!name.isString() || at < 0 || at >= texts.size() || !texts.at(at).isString()) {
            continue;  // malformed entry
        }
        out.push_back(LicenseEntry{{name.toString()}, texts.at(at).toString()});
    }
    return out;
}

std::vector<LicenseEntry> EditorLicenses::collect() {
    try {
        QFile file(QStringLiteral(":/page_editor/licenses.json"));
        // Throwing sends an unopened file through the same handler as a parse failure.
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("missing");
        }
        return entriesOf(file.readAll());
    } catch (...) {
        logSafe(QStringLiteral("pages: editor licences unavailable"), std::current_exception());
        return {};
    }
}

}  // namespace vantery
