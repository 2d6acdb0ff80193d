/*
 * Checks the settings rules with small hand-made inputs and expects exact results, with the error
 * texts compared in English. Table-driven cases cover the parsing and dialog checks at and just
 * past their limits. The column mapping tests share one configuration of two workflows on the same
 * two columns, and read the result through its JSON form. The time-zone test depends on the
 * system's own zone database, while the others build all their data themselves.
 */
#include "vantery/features/projects/application/project_settings_rules.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

using namespace work;

TEST(ProjectSettingsRules, EstimateValues) {
    struct Case {
        QString text;
        std::optional<QList<double>> values;
    };
    // 0.005 is 0.5 hundredths and rounds up to 1, giving 0.01. "nan" parses as a number and must
    // still be refused. Blank texts expect an empty list and not none.
    const Case cases[] = {
        {"3, 1, 3", QList<double>{1, 3}},
        {"1;2  3,,5", QList<double>{1, 2, 3, 5}},
        {"0.125", QList<double>{0.13}},
        {"0.005", QList<double>{0.01}},
        {"9999.99", QList<double>{9999.99}},
        {"1e1", QList<double>{10}},
        {"10000", std::nullopt},
        {"-1", std::nullopt},
        {"two", std::nullopt},
        {"nan", std::nullopt},
        {"", QList<double>{}},
        {"  ", QList<double>{}},
    };
    for (const Case &c : cases) EXPECT_EQ(parseEstimateValues(c.text), c.values) << c.text.toStdString();

    QStringList distinct;
    // The numbers 1 to 31 are all distinct, one more than the limit of 30.
    for (int i = 1; i <= 31; ++i) distinct.push_back(QString::number(i));
    EXPECT_FALSE(parseEstimateValues(distinct.join(", ")));
    // Two of the 31 become equal at two decimals: 30 remain.
    distinct[30] = QStringLiteral("30.001");
    // 30.001 is 3000.1 hundredths, which rounds to 3000, the same key as 30.
    const auto thirty = parseEstimateValues(distinct.join(", "));
    ASSERT_TRUE(thirty);
    EXPECT_EQ(thirty->size(), 30);

    // 13 takes the whole-number path; the two fractions take the shortest decimal form.
    EXPECT_EQ(plainEstimate(13), "13");
    EXPECT_EQ(plainEstimate(0.5), "0.5");
    EXPECT_EQ(plainEstimate(0.13), "0.13");
}

TEST(ProjectSettingsRules, NumberPromptAndNames) {
    const AppLocalizations l(QStringLiteral("en"));
    // 0 and 57 lie just outside the range, while the blank texts fail the conversion; all four
    // must give the same message.
    for (const char *bad : {"0", "57", "", "  "})
        EXPECT_EQ(settingsNumberError(l, QString::fromLatin1(bad), 1, 56), "Enter a whole number from 1 to 56.") << bad;
    EXPECT_FALSE(settingsNumberError(l, QStringLiteral(" 14 "), 1, 56));

    // Held in lower case, as the check requires; "Story" is lowered before the lookup and so
    // collides.
    const QSet<QString> taken{QStringLiteral("story")};
    EXPECT_EQ(settingsNameError(l, QStringLiteral("Story"), 40, taken), "That name is already used here.");
    EXPECT_EQ(settingsNameError(l, QString(), 40, taken), "Enter a name.");
    // 41 characters is one too many, and the 40 of the next check are just accepted.
    EXPECT_EQ(settingsNameError(l, QString(41, QLatin1Char('a')), 40, taken), "Use at most 40 characters.");
    EXPECT_FALSE(settingsNameError(l, QString(40, QLatin1Char('a')), 40, taken));
}

TEST(ProjectSettingsRules, ColumnDialog) {
    const AppLocalizations l(QStringLiteral("en"));
    const QSet<QString> taken{QStringLiteral("done")};
    struct Case {
        QString name, wip;
        bool nameError, wipError;
        std::optional<qint64> limit;
    };
    // "007" reads as 7 in base ten, and 999 is the largest limit allowed. The long row of nines
    // overflows qint64, so no limit is parsed and the error still appears. "DONE" with "0" expects
    // both errors at once.
    const Case cases[] = {
        {"QA", "", false, false, std::nullopt}, {"QA", "999", false, false, 999}, {"QA", "007", false, false, 7},
        {"QA", "0", false, true, 0},            {"QA", "1000", false, true, 1000},
        {"QA", "99999999999999999999999", false, true, std::nullopt},
        {"DONE", "0", true, true, 0},           {" ", "", true, false, std::nullopt},
    };
    for (const Case &c : cases) {
        const ColumnDialogCheck check = checkColumnDialog(l, c.name, c.wip, taken);
        EXPECT_EQ(bool(check.nameError), c.nameError) << c.name.toStdString() << "/" << c.wip.toStdString();
        EXPECT_EQ(bool(check.wipError), c.wipError) << c.wip.toStdString();
        if (c.wipError) {
            EXPECT_EQ(*check.wipError, "Enter a whole number from 1 to 999.");
        } else {
            // Compared for accepted texts, where a blank one must leave no limit.
            EXPECT_EQ(check.wipLimit, c.limit);
        }
    }
}

namespace {

// A non-empty archivedAt is what marks a status as archived; the value 1 has no further meaning
// here.
WorkflowStatus status(const QString &id, const QString &workflow, const QString &name, std::optional<QString> column,
                      bool archived = false) {
    WorkflowStatus s;
    s.id = id;
    s.workflowId = workflow;
    s.name = name;
    s.boardColumnId = std::move(column);
    if (archived) s.archivedAt = 1;
    return s;
}

// Both workflows use columns A and B, so an edit of one column can concern either workflow or
// both. In w1, A holds a1 and the archived x1, and B holds b1; in w2, A holds a2 and B holds b2.
ProjectConfig twoWorkflows() {
    ProjectConfig c;
    c.projectId = QStringLiteral("p");
    for (const char *w : {"w1", "w2"}) {
        Workflow wf;
        wf.id = QString::fromLatin1(w);
        wf.name = wf.id;
        c.workflows.push_back(wf);
    }
    c.statuses = {status("a1", "w1", "To do", "A"), status("b1", "w1", "Done", "B"),
                  status("x1", "w1", "Old", "A", true), status("a2", "w2", "Open", "A"),
                  status("b2", "w2", "Done", "B")};
    BoardColumn a, b;
    a.id = QStringLiteral("A");
    b.id = QStringLiteral("B");
    b.position = 1;
    c.boardColumns = {a, b};
    return c;
}

// Writes each status as "id=column", with "-" for a null column. Going through toJson also checks
// that a status off the board is written as null.
QStringList columnsOf(const WorkflowDefinition &definition) {
    QStringList out;
    const Json json = definition.toJson();
    for (const Json &s : json["statuses"])
        out.push_back(QString::fromStdString(s["id"].get<std::string>()) + QLatin1Char('=') +
                      (s["board_column_id"].is_null() ? QStringLiteral("-")
                                                      : QString::fromStdString(s["board_column_id"].get<std::string>())));
    return out;
}

}  // namespace

TEST(ProjectSettingsRules, MappingChanges) {
    const ProjectConfig c = twoWorkflows();
    // Unchanged: nothing to send.
    EXPECT_TRUE(mappingChanges(c, QStringLiteral("A"), {QStringLiteral("a1"), QStringLiteral("a2")}).isEmpty());
    // Ticking another column's status moves it, for that status's workflow only; the archived
    // status keeps its column.
    const auto moved = mappingChanges(c, QStringLiteral("A"), {QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("b1")});
    // b1 belongs to w1, so w2 has no moved status and is left out.
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0].workflow.id, "w1");
    EXPECT_EQ(columnsOf(moved[0]), (QStringList{"a1=A", "b1=A", "x1=A"}));
    EXPECT_TRUE(moved[0].typeIds.isEmpty());
    EXPECT_TRUE(moved[0].replacements.isEmpty());
    // Clearing every status of a column takes them off the board in each workflow concerned.
    const auto cleared = mappingChanges(c, QStringLiteral("A"), {});
    // Each workflow had one live status in A, a1 and a2, so both definitions are returned; the
    // archived x1 stays in A.
    ASSERT_EQ(cleared.size(), 2);
    EXPECT_EQ(columnsOf(cleared[0]), (QStringList{"a1=-", "b1=B", "x1=A"}));
    EXPECT_EQ(columnsOf(cleared[1]), (QStringList{"a2=-", "b2=B"}));
    // An archived status offered anyway does not move.
    EXPECT_TRUE(mappingChanges(c, QStringLiteral("B"), {QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("x1")})
                    .isEmpty());

    const AppLocalizations l(QStringLiteral("en"));
    // b1 and b2 are both named "Done" and are listed once.
    EXPECT_EQ(settingsStatusesText(l, c.statusesInColumn(QStringLiteral("B"))), "Done");
    EXPECT_EQ(settingsStatusesText(l, {}), "No statuses");
}

TEST(ProjectSettingsRules, TimeZones) {
    const QStringList &names = TimeZones::names();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.first(), "UTC");
    const QStringList empty = TimeZones::suggestions(QStringLiteral("  "));
    // Holds only where the system lists at least 50 zones, UTC included.
    EXPECT_EQ(empty.size(), 50);
    EXPECT_EQ(empty.first(), "UTC");
    EXPECT_EQ(empty.mid(1), names.mid(1, 49));
    // All three spellings reduce to the key "new york".
    for (const char *q : {"new york", "NEW_YORK", "New York"})
        EXPECT_TRUE(TimeZones::suggestions(QString::fromLatin1(q)).contains("America/New_York")) << q;
    EXPECT_TRUE(TimeZones::isKnown(QStringLiteral("America/New_York")));
    // The search treats a space and "_" alike, but the exact lookup does not.
    EXPECT_FALSE(TimeZones::isKnown(QStringLiteral("America/New York")));
}

TEST(ProjectSettingsRules, FieldsAndPalette) {
    const AppLocalizations l(QStringLiteral("en"));
    EXPECT_EQ(settingsPalette().indexOf("#2563EB"), 7);
    // The index counts from 0, so 2 is the third colour; 10 wraps round to the first.
    EXPECT_EQ(optionColourAt(2), "#EA580C");
    EXPECT_EQ(optionColourAt(10), "#8A8F98");
    EXPECT_EQ(fieldOptionsError(l, CustomFieldKind::singleSelect, {}), "Add at least one option.");
    EXPECT_EQ(fieldOptionsError(l, CustomFieldKind::multiSelect, {"a", ""}), "Every option needs a name.");
    QStringList many;
    for (int i = 0; i < 101; ++i) many.push_back(QString::number(i));
    EXPECT_EQ(fieldOptionsError(l, CustomFieldKind::singleSelect, many), "A field can have at most 100 options.");
    // A kind without options accepts an empty list, which a select kind refuses.
    EXPECT_FALSE(fieldOptionsError(l, CustomFieldKind::number, {}));

    ProjectConfig c;
    EXPECT_EQ(nextFieldPosition(c), 0);
    QList<CustomFieldDef> active;
    for (int i = 0; i < 3; ++i) {
        CustomFieldDef f;
        f.id = QString::number(i);
        f.position = i;
        active.push_back(f);
    }
    CustomFieldDef archived;
    // Lies beyond the live positions 0 to 2, so the 8 expected below shows that archived fields
    // are counted.
    archived.position = 7;
    archived.archivedAt = 1;
    c.fields = active;
    c.fields.push_back(archived);
    EXPECT_EQ(nextFieldPosition(c), 8);
    // The new order is 1, 0, 2. Field 2 keeps its position, so just the other two come back, in
    // their new order.
    const QList<CustomFieldDef> moved = fieldMoves(active, 0, 1);
    ASSERT_EQ(moved.size(), 2);
    EXPECT_EQ(moved[0].id, "1");
    EXPECT_EQ(moved[0].position, 0);
    EXPECT_EQ(moved[1].id, "0");
    EXPECT_EQ(moved[1].position, 1);
}

TEST(ProjectSettingsRules, AdminCandidates) {
    auto member = [](const char *id, const char *name, OrgRole role, bool active = true) {
        MemberProfile m;
        m.userId = QString::fromLatin1(id);
        m.displayName = QString::fromUtf8(name);
        m.role = role;
        m.active = active;
        return m;
    };
    QHash<QString, MemberProfile> members;
    // u3 is a guest and u4 is inactive. u5 is left out because of the ProjectAdmin entry below,
    // not because of the organisation role, which the function tests only for guests. u7, passed
    // later, has no profile here.
    for (const MemberProfile &m : {member("u1", "bea", OrgRole::member), member("u2", "Zoe", OrgRole::member),
                                   member("u3", "Gus", OrgRole::guest), member("u4", "Ina", OrgRole::member, false),
                                   member("u5", "Al", OrgRole::admin), member("u6", "Ann", OrgRole::member)})
        members.insert(m.userId, m);
    ProjectAdmin admin;
    admin.userId = QStringLiteral("u5");
    const QList<MemberProfile> out =
        adminCandidates({"u1", "u2", "u3", "u4", "u5", "u6", "u7"}, members, QList<ProjectAdmin>{admin});
    QStringList names;
    for (const MemberProfile &m : out) names.push_back(m.displayName);
    // Guests, inactive members, admins and ids without a profile are left out; capitals first.
    EXPECT_EQ(names, (QStringList{"Ann", "Zoe", "bea"}));
}

}  // namespace vantery::projects
