/*
 * Checks the key suggestions read from the device, and the parsing of the number in a query. The
 * device tests fill the organisation database with raw SQL, build a WorkKeyQuery either through
 * the query parser or by hand, and await suggestWorkKeysFromDevice. Results are compared as flat
 * lines in order, so ranking counts as much as content. The number test needs no database and
 * stands outside the fixture.
 */
#include "vantery/features/work/data/work_key_suggestions.h"

#include <gtest/gtest.h>

#include "vantery/features/work/data/work_test_fixture.h"

namespace vantery::work {
namespace {

// Goes through all(), so items come before initiatives and one expected list checks content and
// order together: number 4 titled "Fix login" becomes "ENG-4 Fix login".
QStringList shown(const WorkKeySuggestions &s) {
    QStringList out;
    for (const WorkKeySuggestion &k : s.all()) out << k.key + QStringLiteral(" ") + k.title;
    return out;
}

TEST_F(WorkDataTest, TheDeviceOffersTheNewestMatchingItemsOrInitiativesForTheTypedKey) {
    // The fixture's project is ENG.
    for (int n = 1; n <= 12; ++n) {
        org.exec(QStringLiteral("INSERT INTO work_items (id, project_id, number, title, status_category) "
                                "VALUES (?, ?, ?, ?, 'started')"),
                 {QStringLiteral("w%1").arg(n), kProjectId, qint64(n), QStringLiteral("Task %1").arg(n)});
    }
    // 13 would be the highest number of the project, so an unfiltered deleted row would head the
    // "ENG-" list and push out ENG-5.
    org.exec(QStringLiteral("INSERT INTO work_items (id, project_id, number, title) VALUES ('gone', ?, 13, 'Gone')"),
             {kProjectId});
    org.exec(QStringLiteral("UPDATE work_items SET deleted_at = 1 WHERE id = 'gone'"));
    // Without a number there is no key to insert. The title contains "Login", so "#login" would
    // show this row too if unnumbered items were let through.
    org.exec(
        QStringLiteral("INSERT INTO work_items (id, project_id, number, title) VALUES ('new', ?, NULL, 'Login 1')"),
        {kProjectId});
    // Only the title changes: "#login" has to find w4 by it, and the row keeps number 4 and its
    // started category for the last check.
    org.exec(QStringLiteral("UPDATE work_items SET title = 'Fix login' WHERE id = 'w4'"));
    org.exec(
        QStringLiteral("INSERT INTO project_keys (id, key, kind, is_current) VALUES ('k1', 'INIT', 'initiative', 1)"));
    org.exec(QStringLiteral("INSERT INTO initiatives (id, number, name) VALUES ('i3', 3, 'Login revamp')"));

    // The parser's result is dereferenced without a check, so the text must be one it accepts as a
    // key or "#" query.
    const auto key = [](const char *text) {
        const QString t = QString::fromLatin1(text);
        return *activeWorkKeyQuery(t, int(t.size()), true);
    };
    struct Case {
        WorkKeyQuery query;
        std::optional<QString> project;
        QStringList expected;
    };
    const std::vector<Case> cases{
        // The eight highest numbers of the project; deleted and unnumbered items never show.
        {key("ENG-"),
         std::nullopt,
         {"ENG-12 Task 12", "ENG-11 Task 11", "ENG-10 Task 10", "ENG-9 Task 9", "ENG-8 Task 8", "ENG-7 Task 7",
          "ENG-6 Task 6", "ENG-5 Task 5"}},
        // Numbers that start with the digits, or titles that contain them.
        {key("ENG-1"), std::nullopt, {"ENG-12 Task 12", "ENG-11 Task 11", "ENG-10 Task 10", "ENG-1 Task 1"}},
        // The initiative prefix offers initiatives only.
        {key("INIT-3"), std::nullopt, {"INIT-3 Login revamp"}},
        // A project key no local project has: nothing.
        {key("WEB-1"), std::nullopt, {}},
        // "#" in the project's channel: its items by title, and initiatives.
        {key("#login"), kProjectId, {"ENG-4 Fix login", "INIT-3 Login revamp"}},
    };
    for (const Case &c : cases) {
        const WorkKeySuggestions found = test::await(suggestWorkKeysFromDevice(*org.db, c.query, c.project));
        // The query text goes into the failure message, because all cases fail on this same line.
        EXPECT_EQ(shown(found), c.expected) << c.query.text.toStdString();
        EXPECT_TRUE(found.fromDevice);
    }
    // Neither shown() nor the equality of suggestions covers the category and the initiative flag,
    // so they are checked on their own.
    const WorkKeySuggestions found = test::await(suggestWorkKeysFromDevice(*org.db, key("ENG-4"), std::nullopt));
    ASSERT_FALSE(found.items.isEmpty());
    EXPECT_EQ(found.items[0].category, WorkStatusCategory::started);
    EXPECT_FALSE(found.items[0].isInitiative);
}

TEST_F(WorkDataTest, DeviceTitlesMatchInSearchFoldingAndWildcardsAreLiteral) {
    for (const auto &[n, title] : std::vector<std::pair<qint64, const char *>>{
             {1, "Écran noir"}, {2, "Rate 100% done"}, {3, "snake_case name"}, {4, "Plain"}}) {
        // fromUtf8 reads the two bytes of "É" as one character; fromLatin1 would make two of them
        // and the folding cases could not match.
        org.exec(QStringLiteral("INSERT INTO work_items (id, project_id, number, title) VALUES (?, ?, ?, ?)"),
                 {QStringLiteral("w%1").arg(n), kProjectId, n, QString::fromUtf8(title)});
    }
    // Built by hand so that "%" and "_" reach the search exactly as written. The extra 1 counts
    // the "#" in front of the text.
    const auto hash = [](const QString &text) {
        return WorkKeyQuery{WorkKeyTrigger::hash, 0, int(text.size()) + 1, text, std::nullopt};
    };
    const std::vector<std::pair<QString, QStringList>> cases{
        {QStringLiteral("écran"), {QStringLiteral("ENG-1 Écran noir")}},
        {QStringLiteral("ÉCRAN"), {QStringLiteral("ENG-1 Écran noir")}},
        {QStringLiteral("%"), {QStringLiteral("ENG-2 Rate 100% done")}},
        {QStringLiteral("_"), {QStringLiteral("ENG-3 snake_case name")}},
        {QStringLiteral("te_1"), {}},  // "_" would match the space of "Rate 100"
    };
    for (const auto &[text, expected] : cases) {
        const WorkKeySuggestions found = test::await(suggestWorkKeysFromDevice(*org.db, hash(text), kProjectId));
        EXPECT_EQ(shown(found), expected) << text.toStdString();
    }
}

TEST(WorkKeyQueryNumberTest, OnlyOneToNineDigitsWithoutALeadingZero) {
    const auto q = [](WorkKeyTrigger trigger, const char *text) {
        return WorkKeyQuery{trigger, 0, 0, QString::fromLatin1(text), std::nullopt};
    };
    EXPECT_EQ(workKeyQueryNumber(q(WorkKeyTrigger::hash, "12")), 12);
    EXPECT_EQ(workKeyQueryNumber(q(WorkKeyTrigger::key, "ABC-7")), 7);
    // The part after the dash is "0123": four digits fit the length, but the leading zero rejects
    // it.
    EXPECT_EQ(workKeyQueryNumber(q(WorkKeyTrigger::key, "ABC-0123")), std::nullopt);
    EXPECT_EQ(workKeyQueryNumber(q(WorkKeyTrigger::hash, "login")), std::nullopt);
    EXPECT_EQ(workKeyQueryNumber(q(WorkKeyTrigger::key, "ABC-")), std::nullopt);
    EXPECT_EQ(workKeyQueryNumber(q(WorkKeyTrigger::hash, "1234567890")), std::nullopt);
}

}  // namespace
}  // namespace vantery::work
