// The filter builder's trimming when projects change, clearing and applying, and the texts of
// its date and number fields.

#include <gtest/gtest.h>

#include "vantery/features/work_hub/domain/filter_builder_rules.h"

namespace vantery::work_hub {
namespace {

using namespace vantery::work;

// Builds a configuration holding nothing but ids, which is all the trimming compares. Names and
// other properties keep their defaults.
ProjectConfig config(const QString &project, const QStringList &statuses, const QStringList &labels,
                     const QStringList &fields) {
    ProjectConfig c;
    c.projectId = project;
    for (const QString &id : statuses) {
        WorkflowStatus s;
        s.id = id;
        c.statuses << s;
    }
    for (const QString &id : labels) {
        Label l;
        l.id = id;
        c.labels << l;
    }
    for (const QString &id : fields) {
        CustomFieldDef f;
        f.id = id;
        c.fields << f;
    }
    return c;
}

TEST(FilterBuilderRules, ChangingProjectsTrimsWhatNoLongerApplies) {
    // The two projects share no id, so whatever survives a change can be traced to one of them.
    const QHash<QString, ProjectConfig> configs{{"p1", config("p1", {"s1"}, {"l1"}, {"f1"})},
                                                {"p2", config("p2", {"s2"}, {"l2"}, {"f2"})}};
    WorkFilter one;
    one.projects = {"p1"};
    // "gone" belongs to neither configuration and must vanish from statuses and labels in every
    // case, even when p1 stays.
    one.statuses = {"s1", "gone"};
    one.labels = WorkLabelCondition{{"l1", "gone"}, {}};
    one.sprint = "sprint-9";
    one.release = "rel-3";
    one.custom.set("f1", WorkCustomCondition{{}, {}, {}, 1.0, std::nullopt, {}, {}, {}});
    // Categories and assignees are not tied to a project's configuration, so they must come
    // through unchanged.
    one.statusCategories = {WorkStatusCategory::started};
    one.assignees = {"me"};

    // A second project: the sprint and release ids and the custom condition go; the rest stays.
    const WorkFilter two = workBuilderWithProjects(one, {"p1", "p2"}, configs);
    EXPECT_EQ(two.projects, (QStringList{"p1", "p2"}));
    EXPECT_FALSE(two.sprint);
    EXPECT_FALSE(two.release);
    EXPECT_TRUE(two.custom.isEmpty());
    // s1 stays because p1 is still among the projects; adding p2 widens the accepted ids to s1 and
    // s2.
    EXPECT_EQ(two.statuses, (QStringList{"s1"}));
    EXPECT_EQ(two.labels->any, (QStringList{"l1"}));
    EXPECT_EQ(two.statusCategories, one.statusCategories);
    EXPECT_EQ(two.assignees, one.assignees);

    // "active" and "none" survive any change; the only project un-named drops ids and customs.
    for (const char *kept : {"active", "none"}) {
        WorkFilter f = one;
        f.sprint = QString::fromLatin1(kept);
        f.release = QStringLiteral("none");
        const WorkFilter none = workBuilderWithProjects(f, {}, configs);
        EXPECT_EQ(none.sprint, QString::fromLatin1(kept));
        EXPECT_EQ(none.release, "none");
        EXPECT_TRUE(none.custom.isEmpty());
        // Every loaded project's statuses count then.
        EXPECT_EQ(none.statuses, (QStringList{"s1"}));
    }
    // sprint-9 is an id, not one of the two lasting words, and an empty list does not count as a
    // single project.
    EXPECT_FALSE(workBuilderWithProjects(one, {}, configs).sprint);

    // One project whose configuration is not loaded keeps no id; the other's custom field goes.
    const WorkFilter unknown = workBuilderWithProjects(one, {"p9"}, configs);
    EXPECT_FALSE(unknown.sprint);
    EXPECT_TRUE(unknown.statuses.isEmpty());
    EXPECT_FALSE(unknown.labels) << "both lists empty: no label condition";
    // p2 is single and loaded, so custom conditions are looked at, but f1 is not among its fields.
    // With p1 the same condition stays.
    EXPECT_TRUE(workBuilderWithProjects(one, {"p2"}, configs).custom.isEmpty());
    EXPECT_EQ(workBuilderWithProjects(one, {"p1"}, configs).custom.size(), 1);
}

TEST(FilterBuilderRules, ClearKeepsUnknownKeysAndApplyTrimsTheText) {
    // future_key stands for a key the filter does not know. It has to survive clearing, so that
    // editing the filter here does not erase it.
    WorkFilter f = WorkFilter::fromJson(Json::parse(R"({"projects": ["p1"], "text": "x", "future_key": 3})"));
    const WorkFilter cleared = workBuilderCleared(f);
    EXPECT_TRUE(cleared.projects.isEmpty());
    EXPECT_FALSE(cleared.text);
    EXPECT_EQ(cleared.unknownKeys, f.unknownKeys);
    // Comparing the whole JSON shows that no other condition is left behind, beyond the two fields
    // checked above.
    EXPECT_EQ(cleared.toJson(), Json::parse(R"({"future_key": 3})"));
    // The outer blanks go, the one between the words stays.
    EXPECT_EQ(workBuilderApplied(f, "  two words ").text, "two words");
    EXPECT_FALSE(workBuilderApplied(f, "   ").text) << "blanks remove a text the filter had";
}

TEST(FilterBuilderRules, DateAndNumberFieldsReadOnlyWhatTheyMean) {
    // One text, whether it must be accepted, and what the bound read from it is written back as.
    // Rejected texts give no bound and therefore an empty string.
    struct Bound {
        const char *text;
        bool valid;
        QString stored;  // the text written back
    };
    // The rejected rows cover a day that February lacks, too many digits, an unknown word, and a
    // month and day without leading zeros.
    for (const Bound &b : {Bound{"", true, ""}, Bound{"today", true, "today"}, Bound{"+7d", true, "+7d"},
                           Bound{"-2w", true, "-2w"}, Bound{"2026-10-20", true, "2026-10-20"},
                           Bound{"2026-02-30", false, ""}, Bound{"+12345d", false, ""}, Bound{"soon", false, ""},
                           Bound{"2026-2-3", false, ""}}) {
        // Starts as false, so the accepted rows pass only if the function sets the flag itself.
        bool valid = false;
        const auto bound = workBuilderReadBound(QString::fromLatin1(b.text), &valid);
        EXPECT_EQ(valid, b.valid) << b.text;
        EXPECT_EQ(workBuilderBoundText(bound), b.stored) << b.text;
    }
    // An invalid field reports nothing, so the filter keeps its previous range.
    EXPECT_FALSE(workBuilderReadRange("2026-02-30", "+7d"));
    // The outer optional is filled because both fields could be read, and the next check looks at
    // the inner one, which is empty.
    ASSERT_TRUE(workBuilderReadRange("", ""));
    EXPECT_FALSE(*workBuilderReadRange("", "")) << "both empty: no range";
    // Two dereferences: the first passes the "could be read" level, the second reaches the range.
    // "today" is a relative bound of 0 days.
    EXPECT_EQ(**workBuilderReadRange("today", ""), (WorkDateRange{WorkDateBound(WorkRelativeDate{0, WorkDateUnit::day}), {}}));
    // Turning a shortcut into a range and back must give the same shortcut, or the builder could
    // not recognise its own choice.
    EXPECT_EQ(workUpdatedChoiceOf(workUpdatedChoiceRange(WorkUpdatedChoice::month)), WorkUpdatedChoice::month);
    // One week is not seven days.
    EXPECT_FALSE(workUpdatedChoiceOf(WorkDateRange{WorkDateBound(WorkRelativeDate{-1, WorkDateUnit::week}), {}}));

    struct Number {
        const char *text;
        bool valid;
        std::optional<double> value;
    };
    // A comma counts as the decimal sign, so "1,2,3" fails just like "1.2.3". "inf" would convert
    // to a double and is refused by the finite check.
    for (const Number &n : {Number{"12,5", true, 12.5}, Number{" 3 ", true, 3.0}, Number{"-0.25", true, -0.25},
                            Number{"", true, std::nullopt}, Number{"1.2.3", false, std::nullopt},
                            Number{"1,2,3", false, std::nullopt}, Number{"abc", false, std::nullopt},
                            Number{"inf", false, std::nullopt}}) {
        bool valid = false;
        EXPECT_EQ(workBuilderReadNumber(QString::fromLatin1(n.text), &valid), n.value) << n.text;
        // Needed beside the value check: an empty text and "abc" both give no value, and the flag
        // alone tells them apart.
        EXPECT_EQ(valid, n.valid) << n.text;
    }
    // A whole number is written without a decimal part, though it is held as a double.
    EXPECT_EQ(workBuilderNumberText(5.0), "5");
    EXPECT_EQ(workBuilderNumberText(2.5), "2.5");
    EXPECT_EQ(workBuilderNumberText(std::nullopt), "");
}

}  // namespace
}  // namespace vantery::work_hub
