/*
 * Checks the built-in project templates at two levels: the raw JSON document and the
 * ProjectTemplate objects parsed from it. A table of expected values pins the shipped content, so
 * a change to a template has to be made here as well. Members the tests do not look up on the
 * parsed object, such as board columns and labels, are read from the raw JSON. The reader's rules
 * are tested on a tiny template with one member replaced at a time, so that a failure points to
 * one rule.
 */
#include "vantery/features/projects/domain/project_templates.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {
namespace {

// Parses the document anew on each call and bypasses the template reader. An unknown key gives an
// empty object and not an error.
QJsonObject rawTemplate(const QString &key) {
    return QJsonDocument::fromJson(QByteArray(projectTemplateDocument())).object().value(key).toObject();
}

// Keeps the order of the statuses, so comparing the result checks the order as well as the keys.
QStringList statusKeys(const TemplateWorkflow &w) {
    QStringList out;
    for (const TemplateStatus &s : w.statuses) out.append(s.systemKey);
    return out;
}

// The smallest template the reader accepts; tests break one rule at a time.
QJsonObject minimalTemplate() {
    // Two values are odd on purpose: "*" names a workflow "default" that is not in the list, and
    // "x" is no known category. TypesOfAWorkflow relies on both to check the fallbacks.
    return QJsonDocument::fromJson(R"({"key":"t","version":1,"features":{},"types":[{"system_key":"task","default":true}],
        "workflows":[{"system_key":"flow","name":{"en":"Flow"},"statuses":[{"system_key":"todo","category":"x","color":"#000000"}]}],
        "type_workflows":{"*":"default"},"board_columns":[],"fields":[],"labels":[],"starter_docs":[]})")
        .object();
}

}  // namespace

TEST(ProjectTemplates, TheShippedDocumentHoldsTheFiveTemplatesInOrder) {
    // This is the order the table must keep. QJsonObject sorts its keys, so it cannot come from
    // the member order of the parsed document.
    const QStringList order{"software_scrum", "software_kanban", "design", "ops", "marketing"};
    EXPECT_EQ(projectTemplateKeys(), order);
    EXPECT_EQ(projectTemplates().size(), 5);
    // The document's own member order is alphabetical; the table does not depend on it.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray(projectTemplateDocument())).object().keys(),
              (QStringList{"design", "marketing", "ops", "software_kanban", "software_scrum"}));
}

TEST(ProjectTemplates, GoldenTables) {
    struct Case {
        QString key;
        QStringList tabs;
        QStringList types;
        QString defaultType;
        QList<QStringList> workflows;  // system key, then its statuses
        int columns;
        int fields;
        int docs;
        bool prominent;
    };
    // The column count follows from the statuses. Ops has 6 statuses in its main workflow and 5
    // for incidents, and "resolved" is in both, so 6 + 5 - 1 = 10 columns. Scrum has 8 different
    // status keys but 7 columns, so not every status there has a column of its own.
    const Case cases[] = {
        {"software_scrum", {"board", "backlog", "sprints", "releases", "table", "calendar", "reports"},
         {"epic", "story", "task", "bug", "chore", "subtask"}, "story",
         {{"default", "backlog", "todo", "in_progress", "in_review", "done", "canceled"},
          {"bug", "triage", "todo", "in_progress", "in_review", "done", "wont_fix"}}, 7, 2, 3, false},
        {"software_kanban", {"board", "list", "releases", "table", "calendar", "reports"},
         {"epic", "story", "task", "bug", "chore", "subtask"}, "task",
         {{"default", "todo", "in_progress", "in_review", "done", "canceled"},
          {"bug", "triage", "todo", "in_progress", "in_review", "done", "wont_fix"}}, 7, 2, 2, false},
        {"design", {"board", "calendar", "list", "table"}, {"epic", "request", "deliverable", "task", "subtask"}, "request",
         {{"default", "requested", "briefed", "in_progress", "in_review", "changes_requested", "approved", "canceled"}}, 7, 2,
         2, false},
        {"ops", {"board", "list", "calendar", "table"}, {"request", "incident", "task", "subtask"}, "request",
         {{"default", "new", "triaged", "in_progress", "waiting_on_requester", "resolved", "wont_do"},
          {"incident", "reported", "investigating", "mitigated", "resolved", "canceled"}}, 10, 3, 2, true},
        {"marketing", {"board", "list", "calendar", "table"}, {"campaign", "deliverable", "task", "subtask"}, "deliverable",
         {{"default", "todo", "in_progress", "waiting", "done", "canceled"}}, 5, 3, 2, false},
    };
    for (const Case &c : cases) {
        // Adds the template key to each failure message below, since all the templates run through
        // the same lines.
        SCOPED_TRACE(c.key.toStdString());
        const ProjectTemplate *t = projectTemplate(c.key);
        // Stops the test here, because the lines below dereference the pointer.
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->key, c.key);
        EXPECT_EQ(t->tabOrder, c.tabs);
        EXPECT_EQ(t->types, c.types);
        EXPECT_EQ(t->defaultType, c.defaultType);
        // The sizes must match before the loop indexes both lists with the same i.
        ASSERT_EQ(t->workflows.size(), c.workflows.size());
        for (qsizetype i = 0; i < c.workflows.size(); ++i) {
            EXPECT_EQ(t->workflows[i].systemKey, c.workflows[i].first());
            // The first entry is the workflow's own key, so mid(1) leaves just its statuses.
            EXPECT_EQ(statusKeys(t->workflows[i]), c.workflows[i].mid(1));
        }
        EXPECT_EQ(t->fields.size(), c.fields);
        EXPECT_EQ(t->starterDocs.size(), c.docs);
        EXPECT_EQ(t->dueDatesProminent, c.prominent);
        const QJsonObject raw = rawTemplate(c.key);
        EXPECT_EQ(raw.value("version").toInt(), 1);
        EXPECT_EQ(raw.value("board_columns").toArray().size(), c.columns);
        EXPECT_TRUE(raw.value("labels").toArray().isEmpty());
        for (const QJsonValue &column : raw.value("board_columns").toArray()) {
            const QJsonObject o = column.toObject();
            // Each column holds exactly one status, whose key is also the key of the column.
            EXPECT_EQ(o.value("statuses").toArray(), QJsonArray{o.value("system_key")});
            // The one limit in all the templates is 5, on "in_progress" in the kanban template.
            // Elsewhere the member must be there as an explicit null: a missing member reads as
            // Undefined, which is not equal to Null.
            const bool wip = c.key == "software_kanban" && o.value("system_key") == "in_progress";
            EXPECT_EQ(o.value("wip_limit"), wip ? QJsonValue(5) : QJsonValue(QJsonValue::Null)) << o.value("system_key").toString().toStdString();
        }
        for (const QJsonValue &workflow : raw.value("workflows").toArray()) {
            const QJsonArray statuses = workflow.toObject().value("statuses").toArray();
            // The first status of each workflow is the initial one and no other is. A missing
            // "initial" reads as false, so the later statuses may leave it out.
            for (qsizetype i = 0; i < statuses.size(); ++i)
                EXPECT_EQ(statuses[i].toObject().value("initial").toBool(), i == 0);
            EXPECT_FALSE(workflow.toObject().value("restrict_transitions").toBool());
        }
    }
    // Spot checks of colours, categories, options and texts.
    const ProjectTemplate &scrum = *projectTemplate(QStringLiteral("software_scrum"));
    EXPECT_EQ(scrum.workflows[0].statuses[2].color, "#2563EB");
    EXPECT_EQ(scrum.workflows[0].statuses[5].category, work::WorkStatusCategory::canceled);
    EXPECT_EQ(scrum.workflows[0].name.texts.value("sr-Cyrl"), QString::fromUtf8("Развој"));
    const QJsonObject ops = rawTemplate("ops");
    // The option id is a literal in the document and not made at run time, so it has to stay the
    // same from one build to the next.
    EXPECT_EQ(ops.value("fields").toArray()[0].toObject().value("options").toArray()[4].toObject().value("id").toString(),
              "b9fc51d4-935f-559f-b41b-527b4db89884");
    EXPECT_EQ(rawTemplate("software_scrum").value("features").toObject().value("estimate_values").toArray(),
              (QJsonArray{1, 2, 3, 5, 8, 13}));
    EXPECT_EQ(projectTemplate(QStringLiteral("ops"))->fields[1].name.inLanguage(AppLanguage::french),
              QString::fromUtf8("Personne demandeuse"));
}

// Pins what each lookup does with a key it does not know. The name falls back to the key itself,
// the tab order to no value, the due date flag to false, and the family and description to those
// of software.
TEST(ProjectTemplates, Lookups) {
    const AppLocalizations l(QStringLiteral("en"));
    EXPECT_EQ(projectTemplateName(l, QStringLiteral("kanban")), "kanban");
    // No template at all gives an empty name, unlike an unknown key, which is shown as it is.
    EXPECT_EQ(projectTemplateName(l, std::nullopt), "");
    EXPECT_EQ(projectTemplateName(l, QStringLiteral("ops")), "Ops/IT");
    EXPECT_EQ(projectTemplateName(l, QStringLiteral("software_kanban")), QString::fromUtf8("Software · Kanban"));
    EXPECT_EQ(templateTabOrder(QStringLiteral("software_kanban")),
              (QStringList{"board", "list", "releases", "table", "calendar", "reports"}));
    // "kanban" is not a template key; the full key is "software_kanban". No value lets the caller
    // tell this from a template with an empty tab order.
    EXPECT_FALSE(templateTabOrder(QStringLiteral("kanban")).has_value());
    EXPECT_FALSE(templateTabOrder(std::nullopt).has_value());
    for (const QString &key : projectTemplateKeys()) EXPECT_EQ(templateDueDatesProminent(key), key == "ops");
    EXPECT_FALSE(templateDueDatesProminent(QStringLiteral("nope")));
    EXPECT_EQ(templateFamily::of("design"), TemplateFamily::design);
    EXPECT_EQ(templateFamily::of("software_kanban"), TemplateFamily::software);
    EXPECT_EQ(templateFamily::of("unknown"), TemplateFamily::software);
    // An unknown key gets the general software text, while the scrum template has a text of its
    // own.
    EXPECT_EQ(projectTemplateDescription(l, QStringLiteral("unknown")), l.projectTemplateSoftwareDescription());
    EXPECT_EQ(projectTemplateDescription(l, QStringLiteral("software_scrum")), l.projectTemplateSoftwareScrumDescription());
    EXPECT_EQ(projectTemplateDescription(l, QStringLiteral("ops")), l.projectTemplateOpsDescription());
}

TEST(ProjectTemplates, TypesOfAWorkflow) {
    const ProjectTemplate &scrum = *projectTemplate(QStringLiteral("software_scrum"));
    // A type bound to a workflow of its own belongs to that one only. Scrum has six types and
    // "bug" has its own workflow, so the main workflow is left with the other five, in their
    // template order.
    EXPECT_EQ(scrum.typesOf(scrum.workflows[1]), QStringList{"bug"});
    EXPECT_EQ(scrum.typesOf(scrum.mainWorkflow()), (QStringList{"epic", "story", "task", "chore", "subtask"}));
    const ProjectTemplate &ops = *projectTemplate(QStringLiteral("ops"));
    EXPECT_EQ(ops.typesOf(ops.workflows[1]), QStringList{"incident"});
    EXPECT_EQ(ops.typesOf(ops.mainWorkflow()), (QStringList{"request", "task", "subtask"}));
    // Without a workflow "default" the first one is the main workflow and takes every type.
    const ProjectTemplate t = ProjectTemplate::fromJson(minimalTemplate());
    // Compares addresses, so mainWorkflow() must return a reference into the template's own list
    // and not a copy.
    EXPECT_EQ(&t.mainWorkflow(), &t.workflows[0]);
    EXPECT_EQ(t.typesOf(t.mainWorkflow()), QStringList{"task"});
    // The category "x" is unknown and reads as notStarted instead of failing the template.
    EXPECT_EQ(t.workflows[0].statuses[0].category, work::WorkStatusCategory::notStarted);
}

TEST(ProjectTemplates, TextsInEachLanguage) {
    const TemplateText name = TemplateText::fromJson(QJsonDocument::fromJson(
        QString::fromUtf8(R"({"en":"Development","es-419":"Desarrollo","fr-CA":"Développement","sr-Cyrl":"Развој","x":3,"y":null})").toUtf8()).object());
    EXPECT_EQ(name.texts.size(), 4);  // members that are no text are dropped
    // There is no Latin text in the input. It is made from the Cyrillic one, letter by letter:
    // "Развој" becomes "Razvoj".
    EXPECT_EQ(name.inLanguage(AppLanguage::serbianLatin), "Razvoj");
    EXPECT_EQ(name.inLanguage(AppLanguage::serbianCyrillic), QString::fromUtf8("Развој"));
    EXPECT_EQ(name.inLanguage(AppLanguage::spanish), "Desarrollo");
    // A language without a text of its own falls back to English.
    EXPECT_EQ(name.inLanguage(AppLanguage::pseudoLong), "Development");
    // With neither Spanish nor English there is nothing to fall back to. The French text is not
    // used in its place.
    EXPECT_EQ(TemplateText::fromJson(QJsonDocument::fromJson(R"({"fr-CA":"Seul"})").object()).inLanguage(AppLanguage::spanish), "");
    // A value that is no object gives an empty text and does not throw.
    EXPECT_TRUE(TemplateText::fromJson(QJsonValue(3)).texts.isEmpty());
}

// Every starter doc opens with its template text, in each language the templates are written in,
// as markdown with headings and a list under the page's own title.
TEST(ProjectTemplates, StarterDocsCarryTheirBody) {
    // The order matters, because the last check in the loop compares this list with keys() as a
    // whole.
    const QStringList tags{"en", "es-419", "fr-CA", "sr-Cyrl"};
    for (const QString &key : projectTemplateKeys()) {
        const ProjectTemplate &t = *projectTemplate(key);
        // Without this a template with no docs would pass, as the loop below would not run.
        ASSERT_FALSE(t.starterDocs.isEmpty()) << key.toStdString();
        for (const TemplateDoc &doc : t.starterDocs) {
            SCOPED_TRACE((key + " / " + doc.title.texts.value("en")).toStdString());
            for (const QString &tag : tags) {
                const QString body = doc.body.texts.value(tag);
                // A heading may be the very first line, which has no line break before it, so both
                // forms are accepted.
                EXPECT_TRUE(body.startsWith("## ") || body.contains("\n## ")) << tag.toStdString();
                EXPECT_FALSE(body.contains(doc.title.texts.value(tag) + "\n")) << "the page shows its title already";
                EXPECT_TRUE(body.contains("\n- ") || body.contains("\n1. ")) << tag.toStdString();
            }
            EXPECT_EQ(doc.body.texts.keys(), tags);
        }
    }
    const ProjectTemplate &scrum = *projectTemplate(QStringLiteral("software_scrum"));
    EXPECT_TRUE(scrum.starterDocs[2].body.inLanguage(AppLanguage::english).contains("\n## What went well\n"));
    // The Latin text is derived from the Cyrillic body, so this also shows that the markdown
    // around it survives the conversion.
    EXPECT_TRUE(scrum.starterDocs[2].body.inLanguage(AppLanguage::serbianLatin).contains("\n## Šta je išlo dobro\n"));
    EXPECT_TRUE(projectTemplate(QStringLiteral("ops"))->starterDocs[1].body.inLanguage(AppLanguage::french).contains("\n## Escalade\n"));

    // A doc without a body, or with one of another form, reads as an empty page.
    for (const QJsonValue &body : {QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Null), QJsonValue("text"),
                                   QJsonValue(QJsonObject{{"en", 3}})}) {
        QJsonObject doc{{"system_key", "notes"}, {"title", QJsonObject{{"en", "Notes"}}}};
        // Undefined stands for a doc with no "body" member at all, so nothing is inserted for it.
        if (!body.isUndefined()) doc.insert("body", body);
        QJsonObject raw = minimalTemplate();
        raw.insert("starter_docs", QJsonArray{doc});
        const ProjectTemplate t = ProjectTemplate::fromJson(raw);
        ASSERT_EQ(t.starterDocs.size(), 1);
        EXPECT_EQ(t.starterDocs[0].title.inLanguage(AppLanguage::english), "Notes");
        EXPECT_EQ(t.starterDocs[0].body.inLanguage(AppLanguage::english), "");
    }
}

TEST(ProjectTemplates, RulesOfTheForm) {
    // Returns the minimal template with one member set, either at the top level or inside
    // "features".
    auto with = [](const QString &member, const QJsonValue &value, bool inFeatures = false) {
        QJsonObject t = minimalTemplate();
        if (inFeatures) {
            // toObject() gives a copy, so the changed object has to be inserted again below.
            QJsonObject f = t.value("features").toObject();
            f.insert(member, value);
            t.insert("features", f);
        } else {
            t.insert(member, value);
        }
        return t;
    };
    // Null means "not set" for these two lists and reads as an empty one, but a list with one
    // element of the wrong type throws.
    EXPECT_NO_THROW(ProjectTemplate::fromJson(with("tab_order", QJsonValue::Null, true)));
    EXPECT_NO_THROW(ProjectTemplate::fromJson(with("estimate_values", QJsonValue::Null, true)));
    EXPECT_TRUE(ProjectTemplate::fromJson(with("tab_order", QJsonValue::Null, true)).tabOrder.isEmpty());
    EXPECT_THROW(ProjectTemplate::fromJson(with("tab_order", QJsonArray{"board", 3}, true)), TemplateFormatError);
    EXPECT_THROW(ProjectTemplate::fromJson(with("estimate_values", QJsonArray{1, "two"}, true)), TemplateFormatError);
    // The only type lacks "default": true, and a template must name its default type.
    EXPECT_THROW(ProjectTemplate::fromJson(with("types", QJsonArray{QJsonObject{{"system_key", "task"}}})), TemplateFormatError);
    EXPECT_THROW(ProjectTemplate::fromJson(with("version", 1.5)), TemplateFormatError);
    EXPECT_THROW(ProjectTemplate::fromJson(with("features", 1)), TemplateFormatError);
    EXPECT_THROW(ProjectTemplate::fromJson(with("board_columns", QJsonObject{})), TemplateFormatError);
    // A broken template fails the whole table; members of other names are ignored.
    QJsonObject doc{{"ops", with("key", 3)}};
    EXPECT_THROW(parseProjectTemplates(QJsonDocument(doc).toJson()), TemplateFormatError);
    // The 3 under "other" would fail if it were read. The table is keyed by the member name, so
    // the result holds "design" although the template inside calls itself "t".
    QJsonObject other{{"other", 3}, {"design", minimalTemplate()}};
    EXPECT_EQ(parseProjectTemplates(QJsonDocument(other).toJson()).keys(), QStringList{"design"});
}

}  // namespace vantery::projects
