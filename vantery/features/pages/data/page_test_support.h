/*
 * Gives page tests predictable ids, a server row to start from and a way to catch an expected
 * failure. Nothing seeded here reaches a local database; a test that needs the page there has to
 * copy it itself.
 */
#pragma once

// Pages written straight into the stand-in's world, and reading an expected AppException.

#include <gtest/gtest.h>

#include "tests/support/signed_in_org.h"
#include "vantery/core/errors/app_exception.h"

namespace vantery::pages::page_test {

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

// A page written straight into the stand-in's world, as another member made it.
inline QJsonObject seedPage(test::WorldBackend &backend, const QString &id, const QString &title,
                     std::optional<QString> parent = std::nullopt, const QString &createdBy = test::kAliceId,
                     const QString &conversation = test::kGeneralId) {
    // Tests rely on version 1 and on the body "body of <title>" as the starting point of their
    // edits.
    return backend.world().insert(
        QStringLiteral("pages"),
        QJsonObject{{QStringLiteral("id"), id},
                    {QStringLiteral("org_id"), test::kOrgId},
                    {QStringLiteral("conversation_id"), conversation},
                    {QStringLiteral("parent_id"), parent ? QJsonValue(*parent) : QJsonValue(QJsonValue::Null)},
                    {QStringLiteral("title"), title},
                    {QStringLiteral("body"), QStringLiteral("body of ") + title},
                    {QStringLiteral("position"), 0},
                    {QStringLiteral("version"), 1},
                    {QStringLiteral("is_home"), false},
                    {QStringLiteral("created_by"), createdBy}});
}

// The number is padded to twelve digits: 1 ends in 000000000001.
inline QString pageId(int n) { return QStringLiteral("eeeeeeee-eeee-4eee-8eee-%1").arg(n, 12, 10, QLatin1Char('0')); }

// Other exception types pass through to the caller.
template <class Task>
AppException failureOf(Task task) {
    try {
        test::await(std::move(task));
    } catch (const AppException &e) {
        return e;
    }
    // Marks the test as failed without stopping it, so a placeholder has to be returned.
    ADD_FAILURE() << "no AppException";
    return AppException(std::nullopt, {}, false, std::nullopt);
}

}  // namespace vantery::pages::page_test
