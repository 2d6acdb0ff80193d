#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <exception>
#include <optional>
#include <vector>

namespace vantery {

// The parts of a crash-report event that this app fills, in the service's vocabulary.

struct StackFrame {
    QString function;
    std::optional<QString> package;  // the module (a library identifier, no path)
    std::optional<QString> absPath;
    std::optional<QString> fileName;
    int lineNo = 0;
    std::optional<QString> contextLine;  // the source line
    std::optional<QString> instructionAddr;
};

struct StackTrace {
    std::vector<StackFrame> frames;
};

struct ExceptionValue {
    QString type;
    std::optional<QString> value;
    std::optional<StackTrace> stackTrace;
    QString mechanism = QStringLiteral("generic");
    bool handled = true;
    std::exception_ptr error;  // the error object itself, when at hand (never sent)
};

struct ThreadInfo {
    QString id;
    std::optional<QString> name;
    std::optional<StackTrace> stackTrace;
    bool crashed = false;
};

struct Breadcrumb {
    QDateTime timestamp;
    QString category;
    QString level = QStringLiteral("info");
    QString type = QStringLiteral("default");
    std::optional<QString> message;
    std::optional<QVariantMap> data;
};

struct CrashUser {
    std::optional<QString> id;
    std::optional<QString> email;
    std::optional<QString> username;
    std::optional<QString> ipAddress;
    QVariantMap data;
};

struct CrashEvent {
    QString eventId;  // 32 lower-case hex digits
    QDateTime timestamp;
    QString level = QStringLiteral("error");
    QString platform = QStringLiteral("native");
    QString release;
    QString dist;
    QString environment;
    std::optional<QString> serverName;
    std::optional<QJsonObject> request;
    QJsonObject extra;
    std::optional<CrashUser> user;
    std::vector<ExceptionValue> exceptions;
    std::vector<ThreadInfo> threads;
    std::vector<Breadcrumb> breadcrumbs;
    QMap<QString, QJsonObject> contexts;
    QMap<QString, QString> tags;

    // The event's JSON payload as the service reads it.
    QJsonObject toJson() const;
};

}  // namespace vantery
