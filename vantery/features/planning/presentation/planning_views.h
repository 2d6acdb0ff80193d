#pragma once

// The small pieces every planning screen shares: texts of amounts, dates and states, the facts
// row, the framed section, the error line, the date field of the dialogs.

#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_planning.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace vantery {
class ProviderContainer;
}

namespace vantery::planning {

using work::WorkDate;

// True when a project is given and it estimates (its scale is not none).
bool planningPoints(const std::optional<work::Project> &project);
// "{n} pts" / "{n} pt" with points, else the item count rounded to a whole number.
QString planningAmount(const QWidget *context, bool points, double amount);
QString planningNumber(const QWidget *context, double amount);
QString planningDate(const QWidget *context, const WorkDate &date);
std::optional<QString> planningDates(const QWidget *context, const std::optional<WorkDate> &start,
                                     const std::optional<WorkDate> &end);
QString planningJoin(const QWidget *context, const QStringList &texts);
// The current organisation's members as the device holds them (empty without one).
QHash<QString, MemberProfile> planningMembers(ProviderContainer &container);
QString sprintStateName(const QWidget *context, work::SprintState state);
// A plain-text label (names and goals are never read as rich text).
QLabel *planningLabel(const QString &text, QWidget *parent, const QString &key = {});

// One fact: the label above in a muted small style, the value below in a title style.
QWidget *planningFact(const QString &label, const QString &value, const QString &key, QWidget *parent);
// Facts left to right, wrapping onto further runs.
QWidget *planningFacts(const QList<QWidget *> &facts, QWidget *parent);

// A framed card with a title row (and an optional trailing action) above its body.
class PlanningSection : public QFrame {
public:
    PlanningSection(const QString &title, QWidget *body, QWidget *action, const QString &key, QWidget *parent);
};

// A date of the planning dialogs; a tap opens a calendar from 1 January five years before the
// date's year to 1 January five years after it.
// Keeps the project's realtime topic open while a planning tab is on screen; the organisation
// is read once, so a tab that outlives a switch releases the feed it opened.
class PlanningFeedHold {
public:
    PlanningFeedHold(ProviderContainer &container, QString projectId);
    ~PlanningFeedHold();
    PlanningFeedHold(const PlanningFeedHold &) = delete;
    PlanningFeedHold &operator=(const PlanningFeedHold &) = delete;

private:
    std::shared_ptr<void> _feed;
    QString _projectId;
};

// Keeps report sections alive across their tab's rebuilds: a section asked for again under the
// same key with the same inputs is the same widget, moved into the new page, so its report
// subscription stays (the report is not fetched again) and so does its chart's state (table or
// chart, the hovered day). A section the last rebuild did not ask for goes with the old page.
class PlanningKeepAlive {
public:
    // The kept section of `key` when its inputs are unchanged (now a child of `parent`), else a
    // new one from `make`.
    QWidget *keep(const QString &key, const QString &inputs, QWidget *parent,
                  const std::function<QWidget *(QWidget *parent)> &make);
    // Call once a rebuild has asked for all its sections.
    void settle();
    int kept() const { return int(_kept.size()); }

private:
    struct Kept {
        QString inputs;
        QPointer<QWidget> widget;
    };
    QHash<QString, Kept> _kept;
    QSet<QString> _asked;
};

class PlanningDateField : public QWidget {
public:
    PlanningDateField(const QString &key, const QString &label, bool clearable, QWidget *parent);
    void setValue(std::optional<WorkDate> value);
    std::optional<WorkDate> value() const { return _value; }
    void setFieldEnabled(bool enabled);
    std::function<void(std::optional<WorkDate>)> onChange;
    // The bounds the calendar offers for a field value (none: today).
    static std::pair<WorkDate, WorkDate> pickerRange(const std::optional<WorkDate> &value, const WorkDate &today);

private:
    void pick();
    std::optional<WorkDate> _value;
    bool _clearable;
    bool _enabled = true;
    QPushButton *_text;
    QToolButton *_clear;
};

}  // namespace vantery::planning
