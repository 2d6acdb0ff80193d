#pragma once

// The five built-in project templates: what the enable-project dialog describes and previews,
// how a project's work tabs are ordered and whether its due dates are prominent. Creating a
// project from a template happens at the backend, which gets only the template key.

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>
#include <stdexcept>

#include "vantery/core/l10n/app_language.h"
#include "vantery/core/models/work/work_enums.h"
#include "vantery/features/projects/domain/project_template_document.h"

class QJsonObject;
class QJsonValue;

namespace vantery {
class AppLocalizations;
}

namespace vantery::projects {

// A template document that breaks a rule of its form.
class TemplateFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text per language tag ("en", "es-419", "fr-CA", "sr-Cyrl").
struct TemplateText {
    QMap<QString, QString> texts;

    static TemplateText fromJson(const QJsonValue &value);
    // The text for the app language: Serbian Latin from the Cyrillic text, pseudo languages
    // and missing tags as English, "" when there is no English text either.
    QString inLanguage(AppLanguage language) const;
    friend bool operator==(const TemplateText &, const TemplateText &) = default;
};

struct TemplateStatus {
    QString systemKey;
    work::WorkStatusCategory category = work::WorkStatusCategory::notStarted;
    QString color;  // #RRGGBB as written
};

struct TemplateWorkflow {
    QString systemKey;
    TemplateText name;
    QList<TemplateStatus> statuses;
};

struct TemplateField {
    TemplateText name;
};

struct TemplateDoc {
    TemplateText title;
    TemplateText body;  // the page's starting markdown; empty when the template has none
};

struct ProjectTemplate {
    QString key;
    bool dueDatesProminent = false;
    QStringList tabOrder;
    QStringList types;
    QString defaultType;
    QList<TemplateWorkflow> workflows;
    QMap<QString, QString> typeWorkflows;  // type key to workflow key, "*" for every other type
    QList<TemplateField> fields;
    QList<TemplateDoc> starterDocs;

    // Throws TemplateFormatError.
    static ProjectTemplate fromJson(const QJsonObject &object);
    // The workflow "default", else the first one. The template has at least one workflow
    // when it is used for this.
    const TemplateWorkflow &mainWorkflow() const;
    // The type keys, in template order, whose workflow is `workflow` (one of this template's).
    QStringList typesOf(const TemplateWorkflow &workflow) const;
};

enum class TemplateFamily { software, design, ops, marketing };

namespace templateFamily {
QList<TemplateFamily> all();
QStringList keys(TemplateFamily family);
TemplateFamily of(const QString &key);
QString name(TemplateFamily family);  // "software", "design", ...
QString label(const AppLocalizations &texts, TemplateFamily family);
QString description(const AppLocalizations &texts, TemplateFamily family);
}  // namespace templateFamily

// Template keys in the order of the table.
QStringList projectTemplateKeys();
// Parses the shipped document on first use; throws TemplateFormatError when it breaks a rule.
const QMap<QString, ProjectTemplate> &projectTemplates();
// The table of a document, in the fixed key order; members of other names are ignored.
QMap<QString, ProjectTemplate> parseProjectTemplates(const QByteArray &document);
const ProjectTemplate *projectTemplate(const std::optional<QString> &key);
std::optional<QStringList> templateTabOrder(const std::optional<QString> &key);
bool templateDueDatesProminent(const std::optional<QString> &key);
QString projectTemplateName(const AppLocalizations &texts, const std::optional<QString> &key);
QString projectTemplateDescription(const AppLocalizations &texts, const std::optional<QString> &key);


}  // namespace vantery::projects
