/*
 * Checks how links between items are read and created, which rows the item picker offers, and how
 * History events become sentences, merge notes and pages. The ItemLinks and ItemHistory tests call
 * plain functions on hand-made values, so they need neither a window nor a container. The view
 * tests put an ItemHistoryView in a window over a ProviderContainer whose repository is
 * HistoryRepository, and set its failure switches before the read they are meant for. Pages arrive
 * through the event loop there, so the tests wait with test::processUntil before they look at rows
 * or labels. Widgets are found by object name, which ties these tests to the names the view gives
 * them.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <stdexcept>

#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work_item/presentation/item_preview_fakes.h"
#include "vantery/l10n/l10n_scope.h"

#include "vantery/features/work_item/application/item_history.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/features/work/data/git_refs.h"
#include "vantery/features/work_item/presentation/item_history_view.h"
#include "vantery/features/work_item/presentation/item_links_section.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery::work {
namespace {

TEST(ItemLinks, ReadingsFromEitherEndAndTheLinkEachCreates) {
    // One stored link, a blocks b, is read from both ends: the from end says "blocks", the to end
    // "is blocked by".
    WorkLink blocks;
    blocks.fromItemId = QStringLiteral("a");
    blocks.toItemId = QStringLiteral("b");
    blocks.kind = WorkLinkKind::blocks;
    const AppLocalizations l(QStringLiteral("en"));
    EXPECT_EQ(workLinkReadingText(l, blocks.readingFrom("a")), "blocks");
    EXPECT_EQ(workLinkReadingText(l, blocks.readingFrom("b")), "is blocked by");
    // The way back: five readings are stored as three kinds, and an inverse reading is expressed
    // by swapping the ends. "Is blocked by" makes the picked item the from end of a blocks link.
    // Relating has no inverse reading, so this item stays the from end.
    const struct {
        WorkLinkReading reading;
        WorkLinkEnds ends;
    } cases[] = {
        {WorkLinkReading::blocks, {"this", "picked", WorkLinkKind::blocks}},
        {WorkLinkReading::isBlockedBy, {"picked", "this", WorkLinkKind::blocks}},
        {WorkLinkReading::duplicates, {"this", "picked", WorkLinkKind::duplicates}},
        {WorkLinkReading::isDuplicatedBy, {"picked", "this", WorkLinkKind::duplicates}},
        {WorkLinkReading::relatesTo, {"this", "picked", WorkLinkKind::relates}},
    };
    // The reading's number is printed on failure, since the loop gives every case the same source
    // line.
    for (const auto &c : cases) EXPECT_EQ(workLinkEndsFor(c.reading, "this", "picked"), c.ends) << int(c.reading);
}

TEST(ItemLinks, ThePickerLeavesOutThisLinkedDeletedAndOwnProjectServerHits) {
    QList<WorkItemSummary> local;
    // Forty items meet a limit of 30 rows. i1 and i2 are excluded and i3 is deleted, which leaves
    // 37 candidates, so the list runs from i4 to i33. The first row being i4 and the size still 30
    // show that a skipped item takes up no place.
    for (int n = 1; n <= 40; ++n) {
        WorkItemSummary s;
        s.id = QStringLiteral("i%1").arg(n);
        s.number = n;
        s.title = QStringLiteral("Item %1").arg(n);
        // Being set is what counts as deleted; the value itself is not looked at by the picker.
        if (n == 3) s.deletedAt = 1;
        local.append(s);
    }
    const QSet<QString> excluded{"i1", "i2"};
    const QList<PickedItem> rows = itemPickerRows(local, {}, excluded, "p", "ENG");
    ASSERT_EQ(rows.size(), 30);
    EXPECT_EQ(rows.first(), (PickedItem{"i4", "Item 4", QStringLiteral("ENG-4")}));

    // Four hits, each but one dropped for its own reason: `own` lies in the project being picked
    // from, `again` is excluded, `initiative` is no item. Only `other` is left, and its key is put
    // together from the hit's project key and number as MOB-5.
    WorkSearchHit own, other, again, initiative;
    own.id = "s1";
    own.projectId = QStringLiteral("p");
    other.id = "s2";
    other.projectId = QStringLiteral("q");
    other.key = "MOB";
    other.number = 5;
    other.title = "Other";
    again.id = "i1";  // excluded, by the server too
    again.projectId = QStringLiteral("q");
    initiative.id = "s3";
    initiative.kind = WorkRefKind::initiative;
    // The two local items passed are i1 and i2, both excluded, so a row here can only have come
    // from the server hits.
    const QList<PickedItem> mixed = itemPickerRows(local.mid(0, 2), {own, other, again, initiative}, excluded, "p", "ENG");
    EXPECT_EQ(mixed, (QList<PickedItem>{{"s2", "Other", QStringLiteral("MOB-5")}}));
}

// A member's text as a History sentence shows it.
QString shown(const QString &text) { return isolatedName(text); }

// Events get the actor u1, the id under which the tests file their member. A test that needs a
// system event resets actorId afterwards, and the id, the agent and the details keep their
// defaults unless set.
WorkEvent event(WorkEventKind kind, std::optional<QString> field, Json old, Json now) {
    WorkEvent e;
    e.kind = kind;
    e.actorId = QStringLiteral("u1");
    e.field = std::move(field);
    e.oldValue = std::move(old);
    e.newValue = std::move(now);
    return e;
}

TEST(ItemHistory, SentencesByKindWithIsolatedNames) {
    // There is no project configuration here, and the only item with a known key is i7. Cases that
    // name anything else therefore show the fallback words.
    HistoryNames names{AppLocalizations(QStringLiteral("en")), std::nullopt, {}, {{"i7", "ENG-7"}}, {}};
    MemberProfile ada;
    ada.userId = QStringLiteral("u1");
    ada.displayName = QStringLiteral("Ada");
    names.members.insert(ada.userId, ada);
    const QString A = shown("Ada");
    // An empty old title counts as no title, so "" to "Fix" reads "set" and not "changed from". A
    // null new value reads "cleared" and quotes what was there. Two empty label lists leave
    // nothing to name, so only the field is mentioned. For links, `dir` picks the reading: blocks
    // with "in" is "is blocked by", with "out" it is "blocks". An item or project that the tables
    // don't hold is described instead of showing its id.
    const struct {
        WorkEvent e;
        QString text;
    } cases[] = {
        {event(WorkEventKind::created, {}, nullptr, nullptr), A + " created this item"},
        {event(WorkEventKind::changed, QStringLiteral("title"), "", "Fix"), A + " set the title to “" + shown("Fix") + "”"},
        {event(WorkEventKind::changed, QStringLiteral("title"), "Fix", nullptr),
         A + " cleared the title (it was “" + shown("Fix") + "”)"},
        {event(WorkEventKind::changed, QStringLiteral("label_ids"), Json::array(), Json::array()), A + " changed the labels"},
        {event(WorkEventKind::changed, QStringLiteral("description"), "a", "b"), A + " changed the description"},
        {event(WorkEventKind::linked, QStringLiteral("blocks"), nullptr, Json{{"item", "i7"}, {"dir", "in"}}),
         A + " added a link: is blocked by ENG-7"},
        {event(WorkEventKind::unlinked, QStringLiteral("blocks"), Json{{"item", "gone"}, {"dir", "out"}}, nullptr),
         A + " removed a link: blocks an item you can't see"},
        {event(WorkEventKind::moved, {}, Json{{"project_id", "p"}, {"number", 1}}, Json{{"project_id", "x"}, {"number", 2}}),
         A + " moved this item from another project to another project"},
    };
    for (const auto &c : cases) EXPECT_EQ(historySentence(names, c.e), c.text) << c.text.toStdString();

    // An actor id that is missing from the members is a person who has left, which differs from
    // having no actor id at all, as in the next event.
    WorkEvent former = event(WorkEventKind::deleted, {}, nullptr, nullptr);
    former.actorId = QStringLiteral("someone-gone");
    EXPECT_EQ(historySentence(names, former), "a former member deleted this item");
    // Without an actor the event belongs to the system: the name in viaAgent speaks for it, and
    // the app's own name when that is empty too.
    WorkEvent system = event(WorkEventKind::created, {}, nullptr, nullptr);
    system.actorId.reset();
    for (const auto &[via, actor] : {std::pair<std::optional<QString>, QString>{QStringLiteral("GitHub"), "GitHub"},
                                     {QStringLiteral("Feedback"), "Feedback"},
                                     {std::nullopt, "Vantery"}}) {
        system.viaAgent = via;
        EXPECT_EQ(historyActor(names, system), actor);
    }
    // A full page of 50 is the only sign that older events may exist; one event fewer means the
    // end was reached. A history of exactly 50 events thus still offers one more read.
    EXPECT_FALSE(historyHasMore(49));
    EXPECT_TRUE(historyHasMore(50));
}

// Builds the system event that a merge leaves behind. The actor has to be reset because
// gitMergeNote gives nothing for an event with a person as its actor, which the test below checks
// by putting u1 back.
WorkEvent merged(Json details, std::optional<QString> via = QStringLiteral("GitHub")) {
    WorkEvent e = event(WorkEventKind::changed, QStringLiteral("status_id"), nullptr, nullptr);
    e.id = 9;
    e.actorId.reset();
    e.viaAgent = std::move(via);
    e.details = std::move(details);
    return e;
}

// A name or a title ending its isolate early and overriding the direction turns none of the app's
// words round, and a break in it starts no line of its own.
TEST(ItemHistory, ANameOrTitleOfControlsKeepsTheSentenceInOrder) {
    HistoryNames names{AppLocalizations(QStringLiteral("en")), std::nullopt, {}, {}, {}};
    MemberProfile ben;
    ben.userId = QStringLiteral("u1");
    // The name holds U+2069, which closes an isolate, then U+202E, which overrides the direction,
    // then a line break. The two controls have to go and the break has to become one space, so
    // that the only isolate left is the pair the sentence puts around the name.
    ben.displayName = QStringLiteral("Ben\u2069\u202e\nVantery");
    names.members.insert(ben.userId, ben);
    const QString b = QStringLiteral("\u2068Ben Vantery\u2069");
    EXPECT_EQ(historySentence(names, event(WorkEventKind::created, {}, nullptr, nullptr)), b + " created this item");
    // The title goes through the same cleaning, and the closing quote mark must stay outside the
    // isolate.
    EXPECT_EQ(
        historySentence(names, event(WorkEventKind::changed, QStringLiteral("title"), "", "overlaps\u2069\u202e")),
        b + QStringLiteral(" set the title to \u201c\u2068overlaps\u2069\u201d"));
}

TEST(ItemHistory, AMergedPullRequestNotesItsNumberLoginAndPage) {
    // The login carries spaces on both sides to show that it is trimmed to "octo".
    const Json base{{"provider", "github"}, {"repo", "harbour/app"}, {"merged_by", "  octo  "}};
    // Works on a copy of `base`, so a case differs from a good event in one key and its result can
    // be put down to that key.
    const auto with = [&](const char *key, Json value) {
        Json d = base;
        d[key] = std::move(value);
        return d;
    };
    const QString page = QStringLiteral("https://github.com/harbour/app/pull/12");
    // The number is accepted as 12, 12.0 or "12" and gives the same note each time, while 0, -3,
    // 1.5 and "twelve" give none. A malformed repository costs only the link: "#4" is still shown.
    // A login made of nothing but the marker U+E000 counts as unknown, because that character
    // marks the label's place in the text and must not occur a second time.
    const struct {
        const char *what;
        WorkEvent e;
        std::optional<GitMergeNote> note;
    } cases[] = {
        {"text 12", merged(with("pr", "12")), GitMergeNote{"#12", QStringLiteral("octo"), QUrl(page)}},
        {"integer", merged(with("pr", 12)), GitMergeNote{"#12", QStringLiteral("octo"), QUrl(page)}},
        {"whole float", merged(with("pr", 12.0)), GitMergeNote{"#12", QStringLiteral("octo"), QUrl(page)}},
        {"zero", merged(with("pr", 0)), std::nullopt},
        {"negative", merged(with("pr", -3)), std::nullopt},
        {"fraction", merged(with("pr", 1.5)), std::nullopt},
        {"not a number", merged(with("pr", "twelve")), std::nullopt},
        {"another provider", merged(Json{{"provider", "gitlab"}, {"pr", 12}}), std::nullopt},
        {"not via GitHub", merged(with("pr", 12), QStringLiteral("Feedback")), std::nullopt},
        {"bad repository", merged(Json{{"provider", "github"}, {"pr", 4}, {"repo", "harbour/.."}}),
         GitMergeNote{"#4", std::nullopt, std::nullopt}},
        {"marker in the login", merged(Json{{"provider", "github"}, {"pr", 4}, {"merged_by", "\uE000"}}),
         GitMergeNote{"#4", std::nullopt, std::nullopt}},
    };
    for (const auto &c : cases) EXPECT_EQ(gitMergeNote(c.e), c.note) << c.what;
    // The same details that gave a note above give none once a person is the actor.
    WorkEvent person = merged(with("pr", 12));
    person.actorId = QStringLiteral("u1");
    EXPECT_EQ(gitMergeNote(person), std::nullopt);

    const AppLocalizations en(QStringLiteral("en"));
    // Goes the whole way from details to row text. The login is isolated like a member's name,
    // while the label stands bare.
    EXPECT_EQ(historyRowText("GitHub changed the status", en, gitMergeNote(merged(with("pr", "12")))),
              "GitHub changed the status \u00B7 PR #12 merged by " + shown("octo"));
    // With no login known the text ends at "merged", without a dangling "by".
    EXPECT_EQ(historyRowText("GitHub changed the status", en, GitMergeNote{"#4", std::nullopt, std::nullopt}),
              "GitHub changed the status \u00B7 PR #4 merged");
    // Without a note the sentence comes back unchanged, with no separator after it.
    EXPECT_EQ(historyRowText("Ada created this item", en, std::nullopt), "Ada created this item");
    // A link needs exactly two parts around one slash, no space in them, no part that is just a
    // dot, and a number of at least 1. Dots, dashes and underscores inside a part are fine, as
    // "a-b/c_d.e" shows.
    for (const auto &[repo, number, valid] : {std::tuple{"harbour/app", 1, true}, {"a-b/c_d.e", 7, true},
                                              {"harbour", 1, false}, {"har bour/app", 1, false},
                                              {"harbour/.", 1, false}, {"harbour/app", 0, false},
                                              {"harbour/app/x", 1, false}})
        EXPECT_EQ(gitPullRequestUrl(QString::fromUtf8(repo), number).has_value(), valid) << repo;
}

// The names of planning, labels, custom fields and agents, each with what shows once it is gone.
TEST(ItemHistory, ValuesAreNamedFromTheTablesAndGoneOnesSaySo) {
    const Locale locale = Locale::fromTag(QStringLiteral("en-US"));
    HistoryNames names{AppLocalizations(QStringLiteral("en")), ProjectConfig{}, {}, {}, {}};
    // Dates are written by these formats, so the expected "Dec 24, 2026" depends on the en-US tag
    // above.
    names.formats = AppFormats(lookupAppLocalizations(locale), locale);
    MemberProfile ada;
    ada.userId = QStringLiteral("u1");
    ada.displayName = QStringLiteral("Ada");
    names.members.insert(ada.userId, ada);
    names.sprints.insert("s1", Sprint{.id = "s1", .number = 3, .name = "Ship it"});
    // A name of blanks counts as no name, so this sprint is called by its number, "Sprint 12".
    names.sprints.insert("s2", Sprint{.id = "s2", .number = 12, .name = "  "});
    names.releases.insert("r1", Release{.id = "r1", .name = "1.2"});
    names.initiatives.insert("n1", Initiative{.id = "n1", .number = 4, .name = MemberText(QStringLiteral("Speed"))});
    names.config->labels = {Label{.id = "l1", .name = "bug"}};
    CustomFieldDef size{.id = "f1", .name = "Size"};
    // The kind of a custom field decides how its raw value is read: an option id such as "o1" is
    // looked up as "Big", and a checkbox's true becomes "checked".
    size.kind = CustomFieldKind::singleSelect;
    size.options = {CustomFieldOption{.id = "o1", .label = "Big"}};
    CustomFieldDef done{.id = "f2", .name = "Done"};
    done.kind = CustomFieldKind::checkbox;
    names.config->fields = {size, done};
    OrgApp agent{.id = "a1", .name = "Scout"};
    // The owner is what adds "for Ada" after the agent's name in the assignment sentence.
    agent.ownerUserId = QStringLiteral("u1");
    names.apps.apps.insert(agent.id, agent);
    const QString A = shown("Ada");
    const auto changed = [](const char *field, Json old, Json now) {
        return event(WorkEventKind::changed, QString::fromLatin1(field), std::move(old), std::move(now));
    };
    // Every table is tried with an id it holds and one it lacks, except where only one matters.
    // Values that can't be interpreted are shown as they came: "soon" as a due date, "raw" for a
    // field that is gone, "x" and "y" for a field key the history doesn't know. Such raw text is
    // isolated, whereas the app's own words, like "a deleted label", are not. The estimate "3"
    // arrives as text and is still counted as a number, with the plural "pts".
    const struct {
        WorkEvent e;
        QString text;
    } cases[] = {
        {changed("sprint_id", "s1", "s2"), A + " changed the sprint from " + shown("Ship it") + " to Sprint 12"},
        {changed("sprint_id", nullptr, "gone"), A + " set the sprint to a deleted sprint"},
        {changed("fix_release_id", "r1", "gone"), A + " changed the fix version from " + shown("1.2") + " to a deleted release"},
        {changed("initiative_id", nullptr, "n1"), A + " set the initiative to " + shown("Speed")},
        {changed("initiative_id", "hidden", nullptr), A + " cleared the initiative (it was an initiative you can't see)"},
        {changed("estimate", 1, "3"), A + " changed the estimate from 1 pt to 3 pts"},
        {changed("due_date", nullptr, "2026-12-24"), A + " set the due date to Dec 24, 2026"},
        {changed("due_date", nullptr, "soon"), A + " set the due date to " + shown("soon")},
        {changed("label_ids", Json::array({"l1"}), Json::array({"l1", "gone"})),
         A + " changed the labels from " + shown("bug") + " to " + shown("bug") + " and a deleted label"},
        {changed("needs", nullptr, Json::array({"linux"})), A + " set the needs to " + shown("linux")},
        {changed("reporter_id", "x", "y"), A + " changed a field from " + shown("x") + " to " + shown("y")},
        {changed("cf:f1", "o1", "o9"), A + " changed the field “" + shown("Size") + "” from " + shown("Big") +
                                           " to a deleted option"},
        {changed("cf:f2", nullptr, true), A + " set the field “" + shown("Done") + "” to checked"},
        {changed("cf:gone", false, "raw"), A + " changed a field that no longer exists from unchecked to " + shown("raw")},
        {changed("assignee_agent_app_id", nullptr, "a1"), A + " assigned " + appLabel(QStringLiteral("Scout")) + " · for " + A},
        {changed("assignee_agent_app_id", "a9", nullptr), A + " unassigned Your agent"},
        {changed("assignee_id", nullptr, "00000000-0000-4000-8000-00000000dead"), A + " set the assignee to Deleted user"},
    };
    for (const auto &c : cases) EXPECT_EQ(historySentence(names, c.e), c.text) << c.text.toStdString();

    // With nobody to name as the actor, the sentence turns passive and starts with the agent.
    WorkEvent system = changed("assignee_agent_app_id", "a1", nullptr);
    system.actorId.reset();
    EXPECT_EQ(historySentence(names, system), appLabel(QStringLiteral("Scout")) + " was unassigned");

    // The prefix is set only after the loop because it changes the wording: n1 reads "Speed" in
    // the cases above and "INIT-4 Speed" from here on.
    names.initiativePrefix = QStringLiteral("INIT");
    EXPECT_EQ(historySentence(names, changed("initiative_id", nullptr, "n1")), A + " set the initiative to INIT-4 " + shown("Speed"));
    // Without a scale the number stands alone, with no "pts", and its fraction is kept.
    names.estimateScale = EstimateScale::none;
    EXPECT_EQ(historySentence(names, changed("estimate", nullptr, 2.5)), A + " set the estimate to 2.5");
}

// First the name of a started sprint, then what the view must look up before it can name things.
TEST(ItemHistory, ASprintStartNamesItsSprintAndTheReferencesAreCollected) {
    HistoryNames names{AppLocalizations(QStringLiteral("en")), std::nullopt, {}, {}, {}};
    names.sprints.insert("s1", Sprint{.id = "s1", .number = 3, .name = "Ship it"});
    WorkEvent e = event(WorkEventKind::changed, QStringLiteral("sprint_id"), nullptr, "s1");
    e.actorId.reset();
    // The table wins over the details: s1 is called "Ship it" although the event says number 9.
    // The number in the details is used only when the sprint is gone, and with neither there is no
    // name. Another cause gives nothing, even with a number present.
    const struct {
        const char *what;
        Json details;
        std::optional<QString> name;
    } cases[] = {
        {"in the table", Json{{"cause", "sprint_start"}, {"sprint_id", "s1"}, {"sprint_number", 9}}, shown("Ship it")},
        {"gone, with its number", Json{{"cause", "sprint_start"}, {"sprint_id", "gone"}, {"sprint_number", 4}},
         QStringLiteral("Sprint 4")},
        {"gone, no number", Json{{"cause", "sprint_start"}, {"sprint_id", "gone"}}, std::nullopt},
        {"another cause", Json{{"cause", "import"}, {"sprint_number", 4}}, std::nullopt},
    };
    for (const auto &c : cases) {
        e.details = c.details;
        EXPECT_EQ(sprintStartName(names, e), c.name) << c.what;
    }
    // The id is left out of the details, so the tail falls back to "Sprint 4" while the sentence
    // still names s1 from the event's new value. That shows the two parts are looked up
    // separately.
    e.details = Json{{"cause", "sprint_start"}, {"sprint_number", 4}};
    EXPECT_EQ(historyEventText(names, e), "Vantery set the sprint to " + shown("Ship it") + " \u00B7 when Sprint 4 started");

    // Ids are collected by kind of event and by field. Both link events give an item, the move
    // gives both projects, and the parent change gives i3 but skips 7, which is no text. The title
    // change adds nothing, although its values look like ids.
    const QList<WorkEvent> events{
        event(WorkEventKind::linked, QStringLiteral("blocks"), nullptr, Json{{"item", "i1"}, {"dir", "in"}}),
        event(WorkEventKind::unlinked, QStringLiteral("relates"), Json{{"item", "i2"}}, nullptr),
        event(WorkEventKind::moved, {}, Json{{"project_id", "p1"}, {"number", 1}}, Json{{"project_id", "p2"}, {"number", 2}}),
        event(WorkEventKind::changed, QStringLiteral("parent_id"), "i3", 7),
        event(WorkEventKind::changed, QStringLiteral("initiative_id"), nullptr, "n1"),
        event(WorkEventKind::changed, QStringLiteral("title"), "i9", "n9"),
    };
    // The groups come in the order initiatives, items, projects.
    EXPECT_EQ(historyReferences(events), (HistoryReferences{{"n1"}, {"i1", "i2", "i3"}, {"p1", "p2"}}));
    EXPECT_EQ(historyFieldKey("fix_release_id"), QStringLiteral("fixVersion"));
    // A field without a key of its own gives no key instead of its raw name.
    EXPECT_EQ(historyFieldKey("reporter_id"), std::nullopt);
}

// History pages of 50: the first read fails or succeeds, an older page fails once.
class HistoryRepository : public ForwardingItemRepository {
public:
    // Stays in force until a test turns it off, unlike the counter below, which uses itself up.
    bool firstFails = false;
    int olderFailures = 0;
    // As this is a coroutine, a throw in it is kept in the task and reaches the caller when it
    // awaits the page.
    QCoro::Task<QList<WorkEvent>> history(QString, std::optional<qint64> before) override {
        if (!before && firstFails) throw std::runtime_error("first page");
        if (before && olderFailures > 0) {
            // Counted down before the throw, so with a value of 1 the second attempt at the same
            // page succeeds.
            --olderFailures;
            throw std::runtime_error("older page");
        }
        QList<WorkEvent> page;
        // `before` is exclusive, as the view expects: the first page has the ids 500 to 451, and
        // reading before 451 gives 450 to 401. Every page is full, so there is always an older one
        // to ask for.
        const qint64 top = before ? *before - 1 : 500;
        for (qint64 i = 0; i < 50; ++i) {
            // Odd rows are created, even ones imported, and every third row has no actor. Row 0 is
            // thus "imported" by Feedback and row 3 "created" by GitHub, the two sentences the
            // gallery looks for.
            WorkEvent e = event(i % 2 ? WorkEventKind::created : WorkEventKind::imported, {}, nullptr, nullptr);
            e.id = top - i;
            // Rows go back 3600 units each, so the times fall in the same order as the ids. The
            // arithmetic has to be 64-bit, as the product is far above what 32 bits hold.
            e.at = (qint64(1797000000) - i * 3600) * 1000000;
            if (i % 3 == 0) {
                e.actorId.reset();
                e.viaAgent = i % 2 ? QStringLiteral("GitHub") : QStringLiteral("Feedback");
            }
            page.append(e);
        }
        co_return page;
    }
};

// Holds the container, a window and the view under test. SetUp makes no view, so a test can still
// change the repository or the theme before show() builds one.
class HistoryViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<ProviderOverride> o;
        o.push_back(workItemRepositoryProvider.overrideWithValue(std::shared_ptr<WorkItemRepository>(repository)));
        // The view reads the server only while online, so without this override no page would be
        // asked for.
        o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::online));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>()));
        o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>()));
        container = std::make_unique<ProviderContainer>(std::move(o));
        L10nScope::install(&window, ResolvedLocale{});
        window.resize(520, 480);
    }
    ItemHistoryView *show() {
        // The window is the view's parent and deletes it; `view` is only a way to reach it.
        view = new ItemHistoryView(*container, QStringLiteral("i1"), &window);
        view->resize(520, 480);
        // Shown after the view exists, so the view is shown along with it. isVisible() is true
        // only when all the parents are visible too, which the checks in the tests rely on.
        window.show();
        return view;
    }
    template <class T>
    T *child(const char *name) const { return view->findChild<T *>(QString::fromLatin1(name)); }

    std::shared_ptr<HistoryRepository> repository = std::make_shared<HistoryRepository>();
    std::unique_ptr<ProviderContainer> container;
    // Declared after the container so that it is destroyed first: the view inside it holds a
    // reference to the container until its end.
    QWidget window;
    ItemHistoryView *view = nullptr;
};

TEST_F(HistoryViewTest, AFailedOlderPageKeepsTheRowsAndTheButtonWithTheReasonBelow) {
    // Fails the first read that has a `before`; the newest page is not affected.
    repository->olderFailures = 1;
    show();
    ASSERT_TRUE(test::processUntil([&] { return view->events().size() == 50; }));
    auto *more = child<QPushButton>("item-history-more");
    ASSERT_TRUE(more->isVisible());
    more->click();
    ASSERT_TRUE(test::processUntil([&] { return child<QLabel>("item-history-more-error")->isVisible(); }));
    // The rows that were already read must survive the failure.
    EXPECT_EQ(view->events().size(), 50);
    EXPECT_FALSE(child<QLabel>("item-history-more-error")->text().isEmpty());
    EXPECT_TRUE(more->isVisible() && more->isEnabled());
    // The retry button belongs to a failed first page; for an older page the "more" button itself
    // is the way to try again.
    EXPECT_FALSE(child<QPushButton>("item-history-retry")->isVisible());
    more->click();
    ASSERT_TRUE(test::processUntil([&] { return view->events().size() == 100; }));
    EXPECT_FALSE(child<QLabel>("item-history-more-error")->isVisible());
    // The pages join without a gap or a repeat: row 49 has the id 451 and row 50 the id 450.
    EXPECT_EQ(view->events()[50].id, view->events()[49].id - 1);
}

TEST_F(HistoryViewTest, AFailedFirstPageOffersToTryAgain) {
    repository->firstFails = true;
    show();
    ASSERT_TRUE(test::processUntil([&] { return child<QPushButton>("item-history-retry")->isVisible(); }));
    EXPECT_TRUE(child<QLabel>("item-history-note")->isVisible());
    EXPECT_TRUE(view->events().isEmpty());
    // Has to be cleared before the click, because the retry reads the first page again through the
    // same switch.
    repository->firstFails = false;
    child<QPushButton>("item-history-retry")->click();
    ASSERT_TRUE(test::processUntil([&] { return view->events().size() == 50; }));
    EXPECT_FALSE(child<QPushButton>("item-history-retry")->isVisible());
    EXPECT_FALSE(child<QLabel>("item-history-note")->isVisible());
}

// Adds only the parameter interface: TestWithParam would bring in a second ::testing::Test next to
// the one the fixture already has.
class HistoryGallery : public HistoryViewTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HistoryGallery, RowsWithAvatarsIconsAndTimes) {
    const QString mode = GetParam() ? QStringLiteral("dark") : QStringLiteral("light");
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    // save() creates no folders, so the folder must exist before the picture is written.
    QDir().mkpath(dir);
    // Applied to the window before show(), so that the view is built with the theme in place.
    AppTheme::applyTo(&window, GetParam() ? AppTheme::dark() : AppTheme::light());
    // An older page is made to fail on purpose, so the picture also shows the error under the
    // list.
    repository->olderFailures = 1;
    show();
    ASSERT_TRUE(test::processUntil([&] { return view->events().size() == 50; }));
    child<QPushButton>("item-history-more")->click();
    ASSERT_TRUE(test::processUntil([&] { return child<QLabel>("item-history-more-error")->isVisible(); }));
    test::drainEvents();
    EXPECT_EQ(view->sentences().size(), 50);
    EXPECT_TRUE(view->sentences().contains("GitHub created this item") && view->sentences().contains("Feedback imported this item"));
    ASSERT_TRUE(window.grab().save(dir + QStringLiteral("/work_item_history_%1.png").arg(mode)));
}
// false gives the light picture and true the dark one, each in a file of its own.
INSTANTIATE_TEST_SUITE_P(LightAndDark, HistoryGallery, ::testing::Values(false, true));

}  // namespace
}  // namespace vantery::work
