/*
 * Turns the built-in template document from JSON into ProjectTemplate values and answers lookups
 * by template key. parseProjectTemplates() checks the outer form and hands each known member to
 * ProjectTemplate::fromJson(), which reads the parts through the small helpers below and throws
 * TemplateFormatError at the first broken rule. projectTemplates() keeps the parsed table for the
 * life of the program, and the lookups near the end read from it. The templateFamily functions and
 * the name and description functions work from fixed keys and never touch that table.
 */
#include "vantery/features/projects/domain/project_templates.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include "vantery/core/search/serbian_latin.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {
namespace {

[[noreturn]] void fail(const QString &what) { throw TemplateFormatError(what.toStdString()); }

QJsonObject objectOf(const QJsonValue &value, const QString &what) {
    if (!value.isObject()) fail(what + QStringLiteral(" must be an object"));
    return value.toObject();
}

// With nullIsEmpty, a missing member (undefined in Qt's JSON) and an explicit null both count as
// an empty list. A value of another type, such as a string, still throws, so the flag makes a list
// optional but not loosely typed.
QJsonArray listOf(const QJsonValue &value, const QString &what, bool nullIsEmpty = false) {
    if (nullIsEmpty && (value.isNull() || value.isUndefined())) return {};
    if (!value.isArray()) fail(what + QStringLiteral(" must be a list"));
    return value.toArray();
}

QString textOf(const QJsonValue &value, const QString &what) {
    if (!value.isString()) fail(what + QStringLiteral(" must be a string"));
    return value.toString();
}

// Strict on purpose of type: the number 1 or the string "true" gives false, and nothing is thrown.
bool isTrue(const QJsonValue &value) { return value.isBool() && value.toBool(); }

// A category that is missing or no string reaches the parser as empty text, so this helper itself
// does not reject it.
work::WorkStatusCategory categoryOf(const QJsonValue &value) {
    return work::parseWorkStatusCategoryText(value.isString() ? value.toString() : QString());
}

TemplateWorkflow readWorkflow(const QJsonObject &object) {
    TemplateWorkflow workflow;
    workflow.systemKey = textOf(object.value(u"system_key"), QStringLiteral("workflow system_key"));
    workflow.name = TemplateText::fromJson(object.value(u"name"));
    for (const QJsonValue &s : listOf(object.value(u"statuses"), QStringLiteral("statuses"))) {
        const QJsonObject status = objectOf(s, QStringLiteral("status"));
        TemplateStatus out;
        out.systemKey = textOf(status.value(u"system_key"), QStringLiteral("status system_key"));
        out.category = categoryOf(status.value(u"category"));
        out.color = textOf(status.value(u"color"), QStringLiteral("status color"));
        workflow.statuses.append(out);
    }
    return workflow;
}

// Checks more than it keeps: system_key, options and type_keys must have the right form, but just
// the name ends up in the TemplateField.
TemplateField readField(const QJsonObject &object) {
    textOf(object.value(u"system_key"), QStringLiteral("field system_key"));
    TemplateField field{TemplateText::fromJson(object.value(u"name"))};
    // The label's result is dropped; what can throw here is an options value that is no list or an
    // entry that is no object. A missing label passes.
    for (const QJsonValue &o : listOf(object.value(u"options"), QStringLiteral("options"), true))
        TemplateText::fromJson(objectOf(o, QStringLiteral("option")).value(u"label"));
    // Unlike options, a type_keys value that is no list is skipped without an error; the entries
    // are checked only when there is a list.
    const QJsonValue typeKeys = object.value(u"type_keys");
    if (typeKeys.isArray())
        for (const QJsonValue &k : typeKeys.toArray()) textOf(k, QStringLiteral("type_keys entry"));
    return field;
}

}  // namespace

// Lenient, unlike the other readers: a value that is no object gives an empty TemplateText, and
// entries that are not strings are dropped. Missing translations therefore surface later, in
// inLanguage().
TemplateText TemplateText::fromJson(const QJsonValue &value) {
    TemplateText text;
    if (!value.isObject()) return text;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString()) text.texts.insert(it.key(), it.value().toString());
    return text;
}

QString TemplateText::inLanguage(AppLanguage language) const {
    // Must come before the tag is taken, so that a pseudo language looks up the English text
    // rather than its own tag.
    if (appLanguage::reviewStatus(language) == ReviewStatus::pseudo) language = AppLanguage::english;
    const QString tag = appLanguage::tag(language);
    // A Serbian Latin text in the document wins over the one transliterated from Cyrillic. With
    // neither present, control falls through to the English lookup below.
    if (tag == u"sr-Latn") {
        if (texts.contains(tag)) return texts.value(tag);
        if (texts.contains(QStringLiteral("sr-Cyrl"))) return search::serbianToLatin(texts.value(QStringLiteral("sr-Cyrl")));
    }
    if (texts.contains(tag)) return texts.value(tag);
    return texts.value(QStringLiteral("en"));
}

ProjectTemplate ProjectTemplate::fromJson(const QJsonObject &object) {
    ProjectTemplate t;
    const QJsonObject features = objectOf(object.value(u"features"), QStringLiteral("features"));
    const QJsonArray types = listOf(object.value(u"types"), QStringLiteral("types"));
    // Checked up front, so the loop further down can call toObject() on each type without testing
    // it again.
    for (const QJsonValue &type : types) objectOf(type, QStringLiteral("type"));
    t.key = textOf(object.value(u"key"), QStringLiteral("key"));
    const QJsonValue version = object.value(u"version");
    // toInteger() gives 0 for a number with a fraction, so 1.5 is compared with 0.0 and fails,
    // while 2 or 2.0 passes. The version is checked but not stored.
    if (!version.isDouble() || version.toDouble() != double(version.toInteger()))
        fail(QStringLiteral("version must be an integer"));
    for (const QJsonValue &v : listOf(features.value(u"estimate_values"), QStringLiteral("estimate_values"), true))
        if (!v.isDouble()) fail(QStringLiteral("estimate_values must hold numbers"));
    t.dueDatesProminent = isTrue(features.value(u"due_dates_prominent"));
    for (const QJsonValue &tab : listOf(features.value(u"tab_order"), QStringLiteral("tab_order"), true))
        t.tabOrder.append(textOf(tab, QStringLiteral("tab_order entry")));
    QStringList defaults;
    for (const QJsonValue &type : types) {
        const QJsonObject o = type.toObject();
        const QString key = textOf(o.value(u"system_key"), QStringLiteral("type system_key"));
        t.types.append(key);
        if (isTrue(o.value(u"default"))) defaults.append(key);
    }
    if (defaults.isEmpty()) fail(QStringLiteral("no default type"));
    // When several types are flagged as default, the first in document order wins; the others stay
    // ordinary entries of `types`.
    t.defaultType = defaults.first();
    for (const QJsonValue &w : listOf(object.value(u"workflows"), QStringLiteral("workflows")))
        t.workflows.append(readWorkflow(objectOf(w, QStringLiteral("workflow"))));
    const QJsonObject typeWorkflows = objectOf(object.value(u"type_workflows"), QStringLiteral("type_workflows"));
    // Neither side is checked against `types` or `workflows`; typesOf() copes with a workflow key
    // that does not exist.
    for (auto it = typeWorkflows.begin(); it != typeWorkflows.end(); ++it)
        t.typeWorkflows.insert(it.key(), textOf(it.value(), QStringLiteral("type_workflows value")));
    listOf(object.value(u"board_columns"), QStringLiteral("board_columns"));
    for (const QJsonValue &f : listOf(object.value(u"fields"), QStringLiteral("fields")))
        t.fields.append(readField(objectOf(f, QStringLiteral("field"))));
    for (const QJsonValue &d : listOf(object.value(u"starter_docs"), QStringLiteral("starter_docs"))) {
        const QJsonObject doc = objectOf(d, QStringLiteral("starter doc"));
        textOf(doc.value(u"system_key"), QStringLiteral("starter doc system_key"));
        t.starterDocs.append(
            TemplateDoc{TemplateText::fromJson(doc.value(u"title")), TemplateText::fromJson(doc.value(u"body"))});
    }
    return t;
}

// Returns a reference into `workflows`, so it is valid only while that list is unchanged.
// typesOf() relies on getting the element itself and not a copy.
const TemplateWorkflow &ProjectTemplate::mainWorkflow() const {
    for (const TemplateWorkflow &w : workflows)
        if (w.systemKey == u"default") return w;
    return workflows.first();
}

// Each type belongs to exactly one workflow: its own entry in typeWorkflows, else the "*" entry,
// else the main workflow when no workflow has the wanted key. With types task and bug and the map
// {bug: triage, *: default}, bug is listed for triage and task for default.
QStringList ProjectTemplate::typesOf(const TemplateWorkflow &workflow) const {
    QStringList out;
    for (const QString &type : types) {
        const QString wanted = typeWorkflows.contains(type) ? typeWorkflows.value(type) : typeWorkflows.value(QStringLiteral("*"));
        const TemplateWorkflow *of = &mainWorkflow();
        for (const TemplateWorkflow &w : workflows)
            if (w.systemKey == wanted) {
                of = &w;
                break;
            }
        // Compares addresses, not contents: `workflow` must be an element of this template's own
        // list, as a copy would match no type.
        if (of == &workflow) out.append(type);
    }
    return out;
}

namespace templateFamily {

QList<TemplateFamily> all() {
    return {TemplateFamily::software, TemplateFamily::design, TemplateFamily::ops, TemplateFamily::marketing};
}

// The one place that ties template keys to families; of() searches it. A key added to
// projectTemplateKeys() needs an entry here too, or of() files it under software.
QStringList keys(TemplateFamily family) {
    switch (family) {
        case TemplateFamily::software: return {QStringLiteral("software_scrum"), QStringLiteral("software_kanban")};
        case TemplateFamily::design: return {QStringLiteral("design")};
        case TemplateFamily::ops: return {QStringLiteral("ops")};
        case TemplateFamily::marketing: return {QStringLiteral("marketing")};
    }
    return {};
}

// An unknown or empty key falls back to software, so the result alone does not tell whether the
// key is known.
TemplateFamily of(const QString &key) {
    for (TemplateFamily f : all())
        if (keys(f).contains(key)) return f;
    return TemplateFamily::software;
}

QString name(TemplateFamily family) {
    switch (family) {
        case TemplateFamily::software: return QStringLiteral("software");
        case TemplateFamily::design: return QStringLiteral("design");
        case TemplateFamily::ops: return QStringLiteral("ops");
        case TemplateFamily::marketing: return QStringLiteral("marketing");
    }
    return {};
}

// Software gets one shared label here, whereas projectTemplateName() tells its Scrum and Kanban
// templates apart.
QString label(const AppLocalizations &l, TemplateFamily family) {
    switch (family) {
        case TemplateFamily::software: return l.projectTemplateSoftwareName();
        case TemplateFamily::design: return l.projectTemplateDesignName();
        case TemplateFamily::ops: return l.projectTemplateOpsName();
        case TemplateFamily::marketing: return l.projectTemplateMarketingName();
    }
    return {};
}

QString description(const AppLocalizations &l, TemplateFamily family) {
    switch (family) {
        case TemplateFamily::software: return l.projectTemplateSoftwareDescription();
        case TemplateFamily::design: return l.projectTemplateDesignDescription();
        case TemplateFamily::ops: return l.projectTemplateOpsDescription();
        case TemplateFamily::marketing: return l.projectTemplateMarketingDescription();
    }
    return {};
}

}  // namespace templateFamily

QStringList projectTemplateKeys() {
    return {QStringLiteral("software_scrum"), QStringLiteral("software_kanban"), QStringLiteral("design"),
            QStringLiteral("ops"), QStringLiteral("marketing")};
}

// One malformed template makes the whole parse throw, but a known key that is absent or holds no
// object is just left out, so the table can have fewer entries than projectTemplateKeys(). QMap
// iterates in sorted key order (design first), so take the display order from
// projectTemplateKeys().
QMap<QString, ProjectTemplate> parseProjectTemplates(const QByteArray &document) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) fail(QStringLiteral("the template document is no object"));
    const QJsonObject root = doc.object();
    QMap<QString, ProjectTemplate> table;
    for (const QString &key : projectTemplateKeys()) {
        const QJsonValue member = root.value(key);
        if (member.isObject()) table.insert(key, ProjectTemplate::fromJson(member.toObject()));
    }
    return table;
}

const QMap<QString, ProjectTemplate> &projectTemplates() {
    // Initialised once, even with concurrent first callers. If parsing throws, the table stays
    // uninitialised and the next call parses again.
    static const QMap<QString, ProjectTemplate> table = parseProjectTemplates(QByteArray(projectTemplateDocument()));
    return table;
}

// Null for no key and for a key not in the table. Otherwise the pointer refers into the static
// table, so callers need not free it and may keep it while the program runs.
const ProjectTemplate *projectTemplate(const std::optional<QString> &key) {
    if (!key) return nullptr;
    const auto &table = projectTemplates();
    const auto it = table.constFind(*key);
    return it == table.constEnd() ? nullptr : &*it;
}

// nullopt means there is no such template; an empty list means the template exists but gives no
// tab order.
std::optional<QStringList> templateTabOrder(const std::optional<QString> &key) {
    const ProjectTemplate *t = projectTemplate(key);
    if (!t) return std::nullopt;
    return t->tabOrder;
}

bool templateDueDatesProminent(const std::optional<QString> &key) {
    const ProjectTemplate *t = projectTemplate(key);
    return t && t->dueDatesProminent;
}

// An unknown key is shown as it stands, so a project with a template this table does not know
// still gets a visible name; no key gives an empty one.
QString projectTemplateName(const AppLocalizations &l, const std::optional<QString> &key) {
    if (!key) return QString();
    if (*key == u"software_scrum") return l.projectTemplateSoftwareScrumName();
    if (*key == u"software_kanban") return l.projectTemplateSoftwareKanbanName();
    if (*key == u"design") return l.projectTemplateDesignName();
    if (*key == u"ops") return l.projectTemplateOpsName();
    if (*key == u"marketing") return l.projectTemplateMarketingName();
    return *key;
}

// The two software keys are handled first because their family has a single description for both.
// Other keys go through the family, so a missing or unknown key yields the general software
// description, not an empty text as in projectTemplateName().
QString projectTemplateDescription(const AppLocalizations &l, const std::optional<QString> &key) {
    if (key && *key == u"software_scrum") return l.projectTemplateSoftwareScrumDescription();
    if (key && *key == u"software_kanban") return l.projectTemplateSoftwareKanbanDescription();
    return templateFamily::description(l, templateFamily::of(key.value_or(QString())));
}

}  // namespace vantery::projects
