/*
 * Turns a CrashEvent into the JSON object that goes into a report, without changing the event.
 * Plain fields are written even when empty, while unset optionals and empty collections of the
 * event get no key at all. Exceptions, threads and breadcrumbs are each wrapped in an object with
 * a "values" array. Exceptions and threads share one stack conversion, and the event and its
 * breadcrumbs share one time format.
 */
#include "vantery/core/crash_reporting/crash_event.h"

#include <QtCore/QJsonArray>

namespace vantery {

namespace {

// Converts to UTC first, so the zone of `t` does not matter: 14:00 at UTC+2 is written as
// 12:00:00.000Z. An invalid time gives an empty string.
QString isoTime(const QDateTime &t) { return t.toUTC().toString(Qt::ISODateWithMs); }

// Keeps the order of the frames, so whoever fills the trace must already have put the innermost
// one last. A trace without frames still gives an empty array.
QJsonObject stackJson(const StackTrace &stack) {
    QJsonArray frames;
    for (const StackFrame &f : stack.frames) {
        QJsonObject o;
        // The name is not an optional; an empty string is what marks it as unknown.
        if (!f.function.isEmpty()) {
            o.insert(QStringLiteral("function"), f.function);
        }
        if (f.package) {
            o.insert(QStringLiteral("package"), *f.package);
        }
        if (f.absPath) {
            o.insert(QStringLiteral("abs_path"), *f.absPath);
        }
        if (f.fileName) {
            o.insert(QStringLiteral("filename"), *f.fileName);
        }
        // Zero is the default and means that the line is unknown.
        if (f.lineNo > 0) {
            o.insert(QStringLiteral("lineno"), f.lineNo);
        }
        if (f.contextLine) {
            o.insert(QStringLiteral("context_line"), *f.contextLine);
        }
        if (f.instructionAddr) {
            o.insert(QStringLiteral("instruction_addr"), *f.instructionAddr);
        }
        frames.append(o);
    }
    return QJsonObject{{QStringLiteral("frames"), frames}};
}

}  // namespace

QJsonObject CrashEvent::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("event_id"), eventId);
    o.insert(QStringLiteral("timestamp"), isoTime(timestamp));
    o.insert(QStringLiteral("level"), level);
    o.insert(QStringLiteral("platform"), platform);
    o.insert(QStringLiteral("release"), release);
    o.insert(QStringLiteral("dist"), dist);
    o.insert(QStringLiteral("environment"), environment);
    if (serverName) {
        o.insert(QStringLiteral("server_name"), *serverName);
    }
    if (request) {
        o.insert(QStringLiteral("request"), *request);
    }
    if (!extra.isEmpty()) {
        o.insert(QStringLiteral("extra"), extra);
    }
    if (user) {
        // The free-form data goes in first because insert replaces an existing key. If data has an
        // "id" of "a" and the user's id is "b", "b" is sent; with no id set, "a" stays.
        QJsonObject u = QJsonObject::fromVariantMap(user->data);
        if (user->id) {
            u.insert(QStringLiteral("id"), *user->id);
        }
        if (user->email) {
            u.insert(QStringLiteral("email"), *user->email);
        }
        if (user->username) {
            u.insert(QStringLiteral("username"), *user->username);
        }
        if (user->ipAddress) {
            u.insert(QStringLiteral("ip_address"), *user->ipAddress);
        }
        o.insert(QStringLiteral("user"), u);
    }
    if (!exceptions.empty()) {
        QJsonArray values;
        for (const ExceptionValue &e : exceptions) {
            QJsonObject v{{QStringLiteral("type"), e.type},
                          {QStringLiteral("mechanism"),
                           QJsonObject{{QStringLiteral("type"), e.mechanism}, {QStringLiteral("handled"), e.handled}}}};
            // captureException leaves this unset, so such a report has a type but no value unless
            // beforeSend adds one.
            if (e.value) {
                v.insert(QStringLiteral("value"), *e.value);
            }
            if (e.stackTrace) {
                v.insert(QStringLiteral("stacktrace"), stackJson(*e.stackTrace));
            }
            values.append(v);
        }
        o.insert(QStringLiteral("exception"), QJsonObject{{QStringLiteral("values"), values}});
    }
    if (!threads.empty()) {
        QJsonArray values;
        for (const ThreadInfo &t : threads) {
            QJsonObject v{{QStringLiteral("id"), t.id}, {QStringLiteral("crashed"), t.crashed}};
            if (t.name) {
                v.insert(QStringLiteral("name"), *t.name);
            }
            if (t.stackTrace) {
                v.insert(QStringLiteral("stacktrace"), stackJson(*t.stackTrace));
            }
            values.append(v);
        }
        o.insert(QStringLiteral("threads"), QJsonObject{{QStringLiteral("values"), values}});
    }
    if (!breadcrumbs.empty()) {
        QJsonArray values;
        for (const Breadcrumb &b : breadcrumbs) {
            QJsonObject v{{QStringLiteral("timestamp"), isoTime(b.timestamp)},
                          {QStringLiteral("category"), b.category},
                          {QStringLiteral("level"), b.level},
                          {QStringLiteral("type"), b.type}};
            if (b.message) {
                v.insert(QStringLiteral("message"), *b.message);
            }
            // Unset and empty differ here: an empty map is still written as an empty object.
            if (b.data) {
                v.insert(QStringLiteral("data"), QJsonObject::fromVariantMap(*b.data));
            }
            values.append(v);
        }
        o.insert(QStringLiteral("breadcrumbs"), QJsonObject{{QStringLiteral("values"), values}});
    }
    if (!contexts.isEmpty()) {
        QJsonObject c;
        // Each context is already a JSON object and is nested under its own name, such as "os" or
        // "device".
        for (auto it = contexts.cbegin(); it != contexts.cend(); ++it) {
            c.insert(it.key(), it.value());
        }
        o.insert(QStringLiteral("contexts"), c);
    }
    if (!tags.isEmpty()) {
        // QJsonObject has no conversion from a map of strings, so the tags are copied one by one.
        QJsonObject t;
        for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
            t.insert(it.key(), it.value());
        }
        o.insert(QStringLiteral("tags"), t);
    }
    return o;
}

}  // namespace vantery
