#pragma once

// The pickers of the item's fields: one choice or several from a searchable list (a model
// view, since an organisation may have thousands of members), a text, a number or a date. Each
// opens with open() and answers through its callback; a dismissed picker answers none.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <functional>
#include <optional>

#include <QtCore/QSet>

#include "vantery/core/models/apps/app_directory.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/work_date.h"
#include "vantery/features/work_item/application/item_fields.h"

class QWidget;
class QDialog;

namespace vantery::work {

struct ItemPickerOption {
    QString value;  // "" for the none choice
    QString label;
    QString detail;
    QColor dot;     // invalid: no dot
    QString key;    // the row's control key
    bool heading = false;  // a heading over the rows after it, not a choice
    bool enabled = true;
};

struct ItemPickerSpec {
    QString key;    // the dialog's control key
    QString title;
    QList<ItemPickerOption> options;
    bool searchable = true;
    std::optional<QString> selected;
    QStringList selectedMany;
    int max = 0;    // several choices: at most this many (0: no limit)
};

// Sheets on windows under 760 (the window's width, at most 80 % of its height); dialogs of at
// most 420 by 560 from 760.
bool itemPickerIsSheet(int windowWidth);

// A single choice: the picked option's value.
QDialog *showItemPicker(QWidget *context, const ItemPickerSpec &spec, std::function<void(std::optional<QString>)> done);
// Several choices: the ticked values in option order; ticking stops at `max`.
QDialog *showItemMultiPicker(QWidget *context, const ItemPickerSpec &spec,
                             std::function<void(std::optional<QStringList>)> done);

// Who may be assigned, titled "Assign": "Unassigned"; the current user (" (you)") when in the
// channel; the user's agents; the channel's other members by name; then, under "Not in #…", the
// organisation's active members who are not guests and not in the channel, when adding them is
// allowed (offline they are offered disabled). Picking one of those answers an ItemAddMember, an
// agent an ItemAgentPick. With the channel's members unknown its people are everyone active.
struct AssigneePickerInput {
    QList<MemberProfile> members;
    std::optional<QSet<QString>> inChannel;
    std::optional<QString> me;
    QList<OrgApp> agents;
    bool mayAdd = false;  // the channel is listed, public and live, and the user no guest
    bool offline = false;
    QString channelName;
    std::optional<QString> assigneeId;
    std::optional<QString> agentAppId;
    // The item's needs and, per agent, whether one of its active sessions covers them; an agent
    // known not to gets "No session with … yet".
    QStringList needs;
    QHash<QString, bool> coverage;
};
QDialog *showAssigneePicker(QWidget *context, const AssigneePickerInput &input,
                            std::function<void(std::optional<ItemValue>)> done);

// A text of at most 1000 characters; `check` may refuse it with a text shown under the field.
struct ItemTextInputSpec {
    QString key;
    QString title;
    QString label;
    QString initial;
    std::function<std::optional<QString>(const QString &)> check;  // the error text, none when fine
    // Registers the dialog's field with the exits (keepTypedFields); none: not kept.
    std::function<void(QWidget *form)> keepTyped = {};
};
QDialog *showItemTextInput(QWidget *context, const ItemTextInputSpec &spec,
                           std::function<void(std::optional<QString>)> done);

// A date between 2000-01-01 and 2100-12-31; "clear" answers a pick of none.
struct ItemDatePick {
    std::optional<WorkDate> date;
};
QDialog *pickItemDate(QWidget *context, const QString &title, const std::optional<WorkDate> &current,
                      std::function<void(std::optional<ItemDatePick>)> done);

// The item's needs: at most 10 capability tags of the suggestions, the current needs or typed
// ones; answers them normalised, none when cancelled.
QDialog *showItemNeedsEditor(QWidget *context, const QStringList &current, const QStringList &suggestions,
                             std::function<void(std::optional<QStringList>)> done);

// Only web addresses: http and https.
bool isItemWebAddress(const QString &text);

}  // namespace vantery::work
