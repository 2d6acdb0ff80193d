/*
 * Shows a project's settings as a column of sections and writes the changes made in them. Project
 * and configuration watches, along with admin, connectivity, member and organisation type updates,
 * lead to rebuild, which gathers one snapshot of inputs and replaces just the sections whose part
 * of it changed. Row controls start coroutines that ask in a dialog and then pass a step to
 * runWrite, which marks a section busy while the write runs. Saved values come back through the
 * watches. The tab can go away during a wait, so the coroutines hold it in a QPointer and test it
 * afterwards.
 */
#include "vantery/features/projects/presentation/project_settings_tab.h"

#include <QtCore/QJsonArray>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtGui/QPainter>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>
#include <qcoro/qcorotask.h>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/sync/counters/query_stream.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/projects/application/project_admin_actions.h"
#include "vantery/features/projects/application/project_settings_rules.h"
#include "vantery/features/projects/domain/project_templates.h"
#include "vantery/features/projects/presentation/channel_menu.h"
#include "vantery/features/projects/presentation/channel_tab_shell.h"
#include "vantery/features/projects/presentation/git_on_merge_tile.h"
#include "vantery/features/projects/presentation/project_key_field.h"
#include "vantery/features/projects/presentation/project_tab_screens.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/projects/presentation/workflow_designer_screen.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/widgets/popup_place.h"

namespace vantery::projects {

using namespace work;

namespace {

// Widest the column of sections gets, in pixels; in a wider window the rest is split into margins
// on both sides.
constexpr int kMaxWidth = 880;

// Titles and names are typed by people, so the format is fixed to plain text: QLabel's automatic
// detection would otherwise render a name such as <b>x</b> as markup. Wrapping is on by default
// here and settingsRow turns it off again for its own texts.
QLabel *plainLabel(const QString &text, QWidget *parent, const QString &key = {}) {
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!key.isEmpty()) l->setObjectName(key);
    return l;
}

// QLabel paints its text in the WindowText role, so the placeholder colour is copied into that
// role of this label's own palette. The rest, including the object name, comes from plainLabel.
QLabel *mutedLabel(const QString &text, QWidget *parent, const QString &key = {}) {
    QLabel *l = plainLabel(text, parent, key);
    QFont f = l->font();
    f.setPixelSize(12);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
    l->setPalette(p);
    return l;
}

// A small filled circle; the outline colour of the theme without a colour.
class ColourDot final : public QWidget {
public:
    ColourDot(std::optional<QColor> colour, int size, QWidget *parent) : QWidget(parent), _colour(colour) {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The fallback is read from the palette at paint time, so a dot without a colour follows a
        // change of theme, while a given colour stays as it is.
        p.setBrush(_colour ? *_colour : palette().color(QPalette::Mid));
        p.drawEllipse(rect());
    }

private:
    std::optional<QColor> _colour;
};

// One row of a section: an optional lead, the title over the subtitle, trailing controls.
QWidget *settingsRow(const QString &key, const QString &title, const QString &subtitle, QWidget *lead,
                     const QList<QWidget *> &trailing, QWidget *parent) {
    // With a key, the row and its two labels get object names: "settings-key" gives
    // "settings-key-title" and "settings-key-subtitle". Without a key they stay unnamed.
    auto *row = new QWidget(parent);
    if (!key.isEmpty()) row->setObjectName(key);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(16, 8, 8, 8);
    h->setSpacing(12);
    if (lead) {
        // The lead and the trailing widgets may have been made under another parent. Moving them
        // here makes the row their owner, so they go away together with it.
        lead->setParent(row);
        h->addWidget(lead, 0, Qt::AlignVCenter);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Row texts stay on their lines: a wrapping label makes every layout pass measure it again.
    QLabel *t = plainLabel(title, row, key.isEmpty() ? QString() : key + QStringLiteral("-title"));
    t->setWordWrap(false);
    // A long text is cut at the row's end instead of widening the whole tab.
    t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(t);
    if (!subtitle.isEmpty()) {
        QLabel *sub = mutedLabel(subtitle, row, key.isEmpty() ? QString() : key + QStringLiteral("-subtitle"));
        // Turning wrapping off leaves explicit line breaks working. The workflows section relies
        // on this to put the status count and the types that use a workflow on two lines.
        sub->setWordWrap(false);
        sub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(sub);
    }
    h->addLayout(texts, 1);
    for (QWidget *w : trailing) {
        w->setParent(row);
        h->addWidget(w, 0, Qt::AlignVCenter);
    }
    return row;
}

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame draws its line in the foreground role, so Mid gives a quiet rule instead of
    // one in the text colour.
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// What makeDialog hands back: the caller fills content and buttons, then waits with
// openSettingsDialog. The dialog pointer turns null once the window is destroyed, but the two
// layouts are plain pointers owned by the window, so use them before the wait and not after it.
struct Dialog {
    QPointer<QDialog> dialog;
    QVBoxLayout *content = nullptr;
    QHBoxLayout *buttons = nullptr;
};

// The dialog is parented to the window around the context widget, not to the widget itself. A
// section rebuild therefore leaves an open dialog alone, and the tab may be gone by the time the
// dialog is answered, which is why callers test their tab pointer after the wait.
Dialog makeDialog(QWidget *context, const QString &key, const QString &title, int width) {
    Dialog d;
    d.dialog = new QDialog(context->window());
    d.dialog->setObjectName(key);
    d.dialog->setWindowTitle(windowTitleText(title));
    auto *column = new QVBoxLayout(d.dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(12);
    column->addWidget(titleText(title, d.dialog));
    d.content = new QVBoxLayout;
    d.content->setSpacing(8);
    column->addLayout(d.content);
    d.buttons = new QHBoxLayout;
    // The stretch comes first, so the buttons that callers append line up at the trailing edge in
    // the order they are added.
    d.buttons->addStretch();
    column->addLayout(d.buttons);
    // The width passed in is that of the content; the 24 pixel margins on both sides are added
    // here, so 360 makes a window 408 wide. The height stays free and can grow when an error line
    // appears.
    d.dialog->setFixedWidth(width + 48);
    return d;
}

// Save and Enter check the trimmed name (at most `longest`, not taken); a good one is answered
// and closes the dialog, a bad one shows under the field.
void submitNamed(QDialog *dialog, QPushButton *save, OutlinedTextField *name, int longest, QSet<QString> namesInUse,
                 std::function<void(const QString &)> answer) {
    const AppLocalizations l = AppLocalizations::of(dialog);
    // The captures are copies, so the names in use are those from the time the dialog was opened,
    // even if the configuration changes while it is up.
    auto submit = [dialog, name, longest, namesInUse, answer, l] {
        const QString trimmed = name->edit()->text().trimmed();
        const std::optional<QString> error = settingsNameError(l, trimmed, longest, namesInUse);
        // Set on each attempt: an empty string clears the error left by an earlier one.
        name->setErrorText(error.value_or(QString()));
        if (error) return;
        // The answer is stored before the dialog is accepted, because accepting ends the caller's
        // wait and the caller then reads the stored answer.
        answer(trimmed);
        dialog->accept();
    };
    QObject::connect(save, &QPushButton::clicked, dialog, submit);
    QObject::connect(name->edit(), &QLineEdit::returnPressed, dialog, submit);
    name->edit()->setFocus();
}

// The pattern also matches an empty text, so the field can be cleared. Signs and decimal points
// cannot be typed, but the length is not limited, so the range has to be checked when the dialog
// is submitted.
QLineEdit *digitsOnly(QLineEdit *edit) {
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    return edit;
}

// The tab's current data (none once the settings went away).
std::optional<ProjectSettingsData> dataOf(const QPointer<ProjectSettingsTab> &tab) {
    // Also empty while the project or its configuration has not been loaded. The result is a copy
    // that stays the same while the tab moves on, so take it again after a wait. canEdit is left
    // at its default here; rebuild is what works it out for the sections.
    if (!tab || !tab->project() || !tab->config()) return std::nullopt;
    ProjectSettingsData d;
    d.channelId = tab->conversationId();
    d.project = *tab->project();
    d.config = *tab->config();
    return d;
}

// The step functions turn one remote call into a task that yields true, the shape runWrite takes.
// If the call throws, the co_return is not reached. The ids and changes are taken by value so that
// they live in the coroutine's frame across the wait, whereas the remote is a reference and must
// stay alive until the task ends.
QCoro::Task<bool> updateSettingsStep(ProjectAdminRemote &remote, QString projectId,
                                     QList<QPair<QString, QJsonValue>> changes) {
    auto updating = remote.updateSettings(projectId, changes);
    co_await std::move(updating);
    co_return true;
}

QCoro::Task<bool> saveSettings(QPointer<ProjectSettingsTab> tab, QList<QPair<QString, QJsonValue>> changes,
                               std::optional<QString> done = std::nullopt) {
    // A tab that is gone counts as a failed save. The changes are pairs of column and value and
    // travel in one call, so columns that belong together, such as the estimate scale and its
    // values, are sent together.
    if (!tab) co_return false;
    // Read before the write starts, so that the action below needs nothing from the tab.
    const QString projectId = tab->projectId();
    std::function<QCoro::Task<bool>(ProjectAdminRemote &)> action = [projectId, changes](ProjectAdminRemote &r) {
        return updateSettingsStep(r, projectId, changes);
    };
    auto running = tab->runWrite(QStringLiteral("settings-general"), std::move(action), done);
    const bool ok = co_await std::move(running);
    co_return ok;
}

// ---------------------------------------------------------------- general

QCoro::Task<void> editNumber(QPointer<ProjectSettingsTab> tab, QString column, qint64 current, QString label,
                             qint64 largest, qint64 smallest, QString title) {
    // The bounds travel with the largest first: a call with 365, 0 asks for a number in the range
    // from 0 to 365.
    auto asking = askSettingsNumber(tab, current, label, largest, smallest, title);
    const std::optional<qint64> n = co_await std::move(asking);
    // Nothing is written when the dialog was cancelled, when the number is the one already stored
    // or when the tab went away during the wait.
    if (!n || *n == current || !tab) co_return;
    QList<QPair<QString, QJsonValue>> changes{{column, QJsonValue(*n)}};
    auto saving = saveSettings(tab, changes);
    co_await std::move(saving);
}

QCoro::Task<void> editValues(QPointer<ProjectSettingsTab> tab, QList<double> current) {
    // The texts are fetched before the wait, since they are looked up through the tab and the tab
    // may be gone afterwards.
    const AppLocalizations l = AppLocalizations::of(tab);
    QStringList initial;
    for (double v : current) initial.push_back(plainEstimate(v));
    Dialog d = makeDialog(tab, QStringLiteral("settings-values-dialog"), l.projectSettingsEstimateValues(), 360);
    OutlinedTextField *field = textField(l.projectSettingsPoints(), QStringLiteral("settings-values-field"), d.dialog);
    fieldNeedNotKeep(field, "a value: the estimate's points, a short list of numbers");
    field->edit()->setText(initial.join(QStringLiteral(", ")));
    field->setHelperText(l.projectSettingsEstimateValuesHelp());
    d.content->addWidget(field);
    auto *cancel = textButton(l.commonCancel(), d.dialog, QStringLiteral("settings-values-cancel"));
    auto *save = filledButton(l.projectSettingsSave(), d.dialog, QStringLiteral("settings-values-save"));
    d.buttons->addWidget(cancel);
    d.buttons->addWidget(save);
    QDialog *dialog = d.dialog;
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto submit = [dialog, field, l] {
        // Parsing doubles as the check: a list that cannot be read keeps the dialog open with the
        // error under the field, and the parsed values themselves are not kept.
        if (!parseEstimateValues(field->edit()->text())) {
            field->setErrorText(l.projectSettingsEstimateValuesInvalid(30));
            return;
        }
        dialog->accept();
    };
    QObject::connect(save, &QPushButton::clicked, dialog, submit);
    QObject::connect(field->edit(), &QLineEdit::returnPressed, dialog, submit);
    field->edit()->setFocus();
    // The field belongs to the dialog, so it can be destroyed along with it. The pointer turns
    // null in that case, and the text is then not read.
    const QPointer<OutlinedTextField> keep(field);
    auto waiting = openSettingsDialog(d.dialog);
    const bool ok = co_await std::move(waiting);
    if (!ok || !tab || !keep) co_return;
    // Parsed a second time because the submit handler only tested the text. The empty case ends
    // the save instead of reading a missing list.
    const std::optional<QList<double>> values = parseEstimateValues(keep->edit()->text());
    if (!values) co_return;
    QJsonArray array;
    for (double v : *values) array.push_back(v);
    QList<QPair<QString, QJsonValue>> changes{{QStringLiteral("estimate_values"), QJsonValue(array)}};
    auto saving = saveSettings(tab, changes, l.projectSettingsSaved());
    co_await std::move(saving);
}

QCoro::Task<void> editTimeZone(QPointer<ProjectSettingsTab> tab, QString current) {
    const AppLocalizations l = AppLocalizations::of(tab);
    Dialog d = makeDialog(tab, QStringLiteral("settings-time-zone-dialog"), l.projectSettingsTimeZone(), 400);
    OutlinedTextField *field = textField(l.projectSettingsTimeZone(), QStringLiteral("settings-time-zone-field"), d.dialog);
    fieldNeedNotKeep(field, "a value: a time zone's name");
    field->edit()->setText(current);
    field->setHelperText(l.projectSettingsTimeZoneHelp());
    d.content->addWidget(field);
    auto *list = new QListWidget(d.dialog);
    list->setObjectName(QStringLiteral("settings-time-zone-list"));
    list->setMaximumSize(380, 240);
    list->setUniformItemSizes(true);
    d.content->addWidget(list);
    // A row shows the zone name with spaces, while the real name travels in the item's user data:
    // America/New_York reads "America/New York" in the list, yet the name with the underscore is
    // what goes into the field.
    auto fill = [list, field] {
        list->clear();
        for (const QString &name : TimeZones::suggestions(field->edit()->text())) {
            auto *item = new QListWidgetItem(QString(name).replace(QLatin1Char('_'), QLatin1Char(' ')), list);
            item->setData(Qt::UserRole, name);
        }
        // The first match becomes the current row so that Enter can take it.
        if (list->count() > 0) list->setCurrentRow(0);
    };
    // The current zone is the field's text at first; the list starts from every zone.
    list->clear();
    for (const QString &name : TimeZones::suggestions(QString())) {
        auto *item = new QListWidgetItem(QString(name).replace(QLatin1Char('_'), QLatin1Char(' ')), list);
        item->setData(Qt::UserRole, name);
    }
    // textEdited is sent for typing and not for setText, so putting a picked name into the field
    // does not refill the list while one of its items is being clicked.
    QObject::connect(field->edit(), &QLineEdit::textEdited, list, fill);
    QObject::connect(list, &QListWidget::itemClicked, field,
                     [field](QListWidgetItem *item) { field->edit()->setText(item->data(Qt::UserRole).toString()); });
    auto *cancel = textButton(l.commonCancel(), d.dialog, QStringLiteral("settings-time-zone-cancel"));
    auto *save = filledButton(l.projectSettingsSave(), d.dialog, QStringLiteral("settings-time-zone-save"));
    d.buttons->addWidget(cancel);
    d.buttons->addWidget(save);
    QDialog *dialog = d.dialog;
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Enter copies the current row's real name into the field, which turns a half typed word into
    // the full zone name. Without a current row the text stays as typed.
    QObject::connect(field->edit(), &QLineEdit::returnPressed, dialog, [field, list] {
        if (QListWidgetItem *item = list->currentItem()) field->edit()->setText(item->data(Qt::UserRole).toString());
    });
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, field, l] {
        // Trimmed here and again after the wait, so the name that was tested is the name that is
        // sent.
        if (!TimeZones::isKnown(field->edit()->text().trimmed())) {
            field->setErrorText(l.projectSettingsTimeZoneUnknown());
            return;
        }
        dialog->accept();
    });
    field->edit()->setFocus();
    const QPointer<OutlinedTextField> keep(field);
    auto waiting = openSettingsDialog(d.dialog);
    const bool ok = co_await std::move(waiting);
    if (!ok || !tab || !keep) co_return;
    const QString zone = keep->edit()->text().trimmed();
    // Saving the zone that is already set ends here without a write.
    if (zone == current) co_return;
    QList<QPair<QString, QJsonValue>> changes{{QStringLiteral("time_zone"), QJsonValue(zone)}};
    auto saving = saveSettings(tab, changes);
    co_await std::move(saving);
}

QCoro::Task<bool> renameKeyStep(ProjectAdminRemote &remote, QString projectId, QString key) {
    auto renaming = remote.renameKey(projectId, key);
    co_await std::move(renaming);
    co_return true;
}

QCoro::Task<void> renameKey(QPointer<ProjectSettingsTab> tab, QString orgId, QString currentKey) {
    const AppLocalizations l = AppLocalizations::of(tab);
    Dialog d = makeDialog(tab, QStringLiteral("rename-key-dialog"), l.projectSettingsRenameKeyTitle(), 400);
    d.content->addWidget(bodyText(l.projectSettingsRenameKeyMessage(currentKey), d.dialog));
    auto *field = new ProjectKeyField(tab->container(), orgId, currentKey, d.dialog);
    // Setting the text queues a check of the current key. The reported signal is connected further
    // down in the same run, before the event loop can deliver that call.
    field->edit()->setText(currentKey);
    d.content->addWidget(field);
    auto *cancel = textButton(l.commonCancel(), d.dialog, QStringLiteral("rename-key-cancel"));
    auto *save = filledButton(l.projectSettingsRename(), d.dialog, QStringLiteral("rename-key-save"));
    // Stays off until the check has reported on a text and the handler below has judged its state.
    save->setEnabled(false);
    d.buttons->addWidget(cancel);
    d.buttons->addWidget(save);
    // Holds the text the check last reported on rather than the raw text of the field, so the key
    // that is sent is one that was judged. It is shared because the signal handler writes it and
    // the coroutine reads it after the dialog has closed.
    auto chosen = std::make_shared<QString>();
    QDialog *dialog = d.dialog;
    QObject::connect(field, &ProjectKeyField::reported, save, [save, chosen](const QString &text, ProjectKeyState state) {
        *chosen = text;
        // An unknown state passes as well as an available one, so a check that got no answer does
        // not block the rename. The write itself then shows whether the key is accepted.
        save->setEnabled(state == ProjectKeyState::available || state == ProjectKeyState::unknown);
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
    field->edit()->setFocus();
    auto waiting = openSettingsDialog(d.dialog);
    const bool ok = co_await std::move(waiting);
    // Nothing is sent when no text was reported, or when the key is the one the project already
    // has.
    if (!ok || !tab || chosen->isEmpty() || *chosen == currentKey) co_return;
    const QString projectId = tab->projectId();
    const QString key = *chosen;
    std::function<QCoro::Task<bool>(ProjectAdminRemote &)> action = [projectId, key](ProjectAdminRemote &r) {
        return renameKeyStep(r, projectId, key);
    };
    auto running = tab->runWrite(QStringLiteral("settings-general"), std::move(action), l.projectSettingsKeyRenamed(key));
    co_await std::move(running);
}

// The switch has no default branch, so compilers that check enums can point out a scale that was
// added without a name here. The empty string after it covers a value outside the listed ones.
QString scaleName(const AppLocalizations &l, EstimateScale s) {
    switch (s) {
    case EstimateScale::none: return l.workEstimateScaleNone();
    case EstimateScale::points: return l.workEstimateScalePoints();
    case EstimateScale::tshirt: return l.workEstimateScaleTshirt();
    }
    return {};
}

QWidget *switchRow(const QString &key, const QString &title, bool on, bool offline, bool busy,
                   std::function<void(bool)> changed, QWidget *parent) {
    auto *box = new QCheckBox(title, parent);
    box->setObjectName(key);
    box->setChecked(on);
    // Connected after setChecked: the other way round, building a row whose switch is on would
    // emit toggled and start a save.
    QObject::connect(box, &QCheckBox::toggled, box, [changed](bool v) { changed(v); });
    auto *wrap = new NeedsConnection(box, NeedsConnectionHint::caption, parent);
    wrap->setConnectivity(offline ? ConnectivityState::offline : ConnectivityState::online);
    wrap->setContentsMargins(16, 4, 8, 4);
    // The two reasons for being out of use take different ways: busy disables the wrapper and the
    // box inside it, while being offline is passed on as connectivity for the wrapper to present.
    wrap->setEnabled(!busy);
    return wrap;
}

// The rows read the project, canEdit, the offline state and this section's busy mark, which is
// just what sameSection compares for it. A row that reads something else needs a matching
// comparison there, or it will go on showing an old value.
QWidget *generalSection(const QPointer<ProjectSettingsTab> &tab, const ProjectSettingsData &data, QWidget *parent) {
    const AppLocalizations l = AppLocalizations::of(parent);
    const Project &p = data.project;
    const bool offline = tab->offline();
    const bool busy = tab->sectionBusy(QStringLiteral("settings-general"));
    const bool edit = data.canEdit;
    QList<QWidget *> rows;
    // Returns an empty list to people who cannot edit, so one settingsRow call serves both kinds
    // of reader. It captures by reference, which is fine as long as it is called while this
    // function runs and is not stored.
    auto button = [&](const QString &key, const QString &label, std::function<void()> run) -> QList<QWidget *> {
        if (!edit) return {};
        QWidget *b = onlineTextButton(key, label, std::move(run), offline, parent);
        b->setEnabled(!busy);
        return {b};
    };
    // Callbacks need copies of what they use: the project refers into the snapshot of this
    // rebuild, and the next rebuild frees that snapshot even when this section is kept.
    const QString orgId = p.orgId;
    const QString key = p.key;
    // The task that renameKey returns is dropped. A QCoro task starts at once and runs on without
    // its handle, which is how the handlers here launch dialogs and writes. Its parameters are
    // taken by value, so it survives the button that started it, which a rebuild may replace.
    rows.push_back(settingsRow(QStringLiteral("settings-key"), l.projectSettingsKey(), p.key, nullptr,
                               button(QStringLiteral("settings-key-rename"), l.projectSettingsRename(),
                                      [tab, orgId, key] { if (tab) renameKey(tab, orgId, key); }),
                               parent));
    rows.push_back(settingsRow(QStringLiteral("settings-template"), l.projectSettingsTemplate(),
                               projectTemplateName(l, p.templateKey), nullptr, {}, parent));
    rows.push_back(divider(parent));
    if (edit) {
        // Makes the change handler for one yes or no column. The box has already flipped when it
        // runs, but the write marks the section busy and rebuilds it from the stored project, so
        // after a failed write the switch shows the stored value again.
        auto flag = [tab](const char *column) {
            const QString c = QString::fromLatin1(column);
            return [tab, c](bool v) {
                if (!tab) return;
                QList<QPair<QString, QJsonValue>> changes{{c, QJsonValue(v)}};
                saveSettings(tab, changes);
            };
        };
        rows.push_back(switchRow(QStringLiteral("settings-sprints"), l.projectSettingsSprints(), p.sprintsEnabled, offline,
                                 busy, flag("sprints_enabled"), parent));
        rows.push_back(switchRow(QStringLiteral("settings-releases"), l.projectSettingsReleases(), p.releasesEnabled,
                                 offline, busy, flag("releases_enabled"), parent));
        rows.push_back(switchRow(QStringLiteral("settings-calendar"), l.projectSettingsCalendar(), p.calendarEnabled,
                                 offline, busy, flag("calendar_enabled"), parent));
    } else {
        // People who cannot edit get one row with the names of the features that are on, joined by
        // a middle dot, in place of three switches. With none on, the row says so instead of
        // staying blank.
        QStringList on;
        if (p.sprintsEnabled) on.push_back(l.projectSettingsSprints());
        if (p.releasesEnabled) on.push_back(l.projectSettingsReleases());
        if (p.calendarEnabled) on.push_back(l.projectSettingsCalendar());
        rows.push_back(settingsRow(QStringLiteral("settings-features"), l.projectSettingsFeatures(),
                                   on.isEmpty() ? l.projectSettingsNone() : on.join(QStringLiteral(" · ")), nullptr, {},
                                   parent));
    }
    rows.push_back(divider(parent));
    QList<QWidget *> scaleTrailing;
    if (edit) {
        auto *menuButton = new QToolButton(parent);
        menuButton->setObjectName(QStringLiteral("settings-estimates-menu"));
        menuButton->setText(l.projectSettingsEstimatesChange());
        menuButton->setToolTip(l.projectSettingsEstimatesChange());
        menuButton->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(menuButton);
        for (EstimateScale s : {EstimateScale::none, EstimateScale::points, EstimateScale::tshirt}) {
            QAction *a = menu->addAction(scaleName(l, s));
            a->setObjectName(QStringLiteral("settings-estimates-") + wireName(s));
            a->setCheckable(true);
            a->setChecked(s == p.estimateScale);
            QObject::connect(a, &QAction::triggered, menu, [tab, s] {
                if (!tab) return;
                // A new scale brings its own default values in the same write, so the values of
                // the old scale are not left behind. Picking the scale that is already ticked also
                // puts its defaults back over edited values.
                QJsonArray values;
                for (double v : defaultEstimateValues(s)) values.push_back(v);
                QList<QPair<QString, QJsonValue>> changes{{QStringLiteral("estimate_scale"), QJsonValue(wireName(s))},
                                                          {QStringLiteral("estimate_values"), QJsonValue(values)}};
                saveSettings(tab, changes);
            });
        }
        menuButton->setMenu(menu);
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { traceMenuLater(menu, QStringLiteral("menu")); });
        auto *wrap = new NeedsConnection(menuButton, NeedsConnectionHint::tooltip, parent);
        wrap->setConnectivity(offline ? ConnectivityState::offline : ConnectivityState::online);
        wrap->setEnabled(!busy);
        scaleTrailing.push_back(wrap);
    }
    rows.push_back(settingsRow(QStringLiteral("settings-estimates"), l.projectSettingsEstimates(),
                               scaleName(l, p.estimateScale), nullptr, scaleTrailing, parent));
    // Points come with an editable list of values, shirt sizes with a fixed list to read, and the
    // scale "none" gets no further row.
    if (p.estimateScale == EstimateScale::points) {
        // An empty list is a valid setting with a text of its own, not missing data.
        QString values = l.projectSettingsEstimateValuesAny();
        if (!p.estimateValues.isEmpty()) {
            const AppFormats formats = AppFormats::of(parent);
            QStringList parts;
            for (double v : p.estimateValues) parts.push_back(formats.decimal(v, 2));
            values = parts.join(QStringLiteral(" · "));
        }
        const QList<double> current = p.estimateValues;
        rows.push_back(settingsRow(QStringLiteral("settings-estimate-values"), l.projectSettingsEstimateValues(), values,
                                   nullptr,
                                   button(QStringLiteral("settings-estimate-values-edit"), l.projectSettingsEdit(),
                                          [tab, current] { if (tab) editValues(tab, current); }),
                                   parent));
    } else if (p.estimateScale == EstimateScale::tshirt) {
        QStringList sizes;
        for (const char *s : {"XS", "S", "M", "L", "XL"}) sizes.push_back(workTshirtSizeName(l, QString::fromLatin1(s)));
        rows.push_back(settingsRow(QStringLiteral("settings-estimate-sizes"), l.projectSettingsEstimateSizes(),
                                   sizes.join(QStringLiteral(" · ")), nullptr, {}, parent));
    }
    rows.push_back(divider(parent));
    // The two rows exclude each other. With sprints on, the section asks for a sprint length with
    // the bounds 1 and 56; with sprints off, it asks for board_done_days with the bounds 0 and
    // 365.
    if (!p.sprintsEnabled) {
        const qint64 days = p.boardDoneDays;
        const QString title = l.projectSettingsBoardDoneDays();
        const QString label = l.projectSettingsBoardDoneDaysLabel();
        rows.push_back(settingsRow(QStringLiteral("settings-done-days"), title, l.projectSettingsDays(int(days)), nullptr,
                                   button(QStringLiteral("settings-done-days-edit"), l.projectSettingsEdit(),
                                          [tab, days, title, label] {
                                              if (tab) editNumber(tab, QStringLiteral("board_done_days"), days, label, 365, 0, title);
                                          }),
                                   parent));
    } else {
        const qint64 days = p.sprintLengthDays;
        const QString title = l.projectSettingsSprintLength();
        const QString label = l.projectSettingsSprintLengthLabel();
        rows.push_back(settingsRow(QStringLiteral("settings-sprint-length"), title, l.projectSettingsDays(int(days)),
                                   nullptr,
                                   button(QStringLiteral("settings-sprint-length-edit"), l.projectSettingsEdit(),
                                          [tab, days, title, label] {
                                              if (tab) editNumber(tab, QStringLiteral("sprint_length_days"), days, label, 56, 1, title);
                                          }),
                                   parent));
    }
    const QString zone = p.timeZone;
    // The replacement works on a temporary copy, so zone keeps its underscores for the dialog and
    // just the shown text has spaces.
    rows.push_back(settingsRow(QStringLiteral("settings-time-zone"), l.projectSettingsTimeZone(),
                               QString(zone).replace(QLatin1Char('_'), QLatin1Char(' ')), nullptr,
                               button(QStringLiteral("settings-time-zone-edit"), l.projectSettingsEdit(),
                                      [tab, zone] { if (tab) editTimeZone(tab, zone); }),
                               parent));
    // What a merged pull request does: the row shows only while the organisation has git linked.
    if (tab) rows.push_back(new GitOnMergeTile(tab->container(), p.orgId, p.id, data.canEdit, parent));
    return settingsSection(QStringLiteral("settings-general"), l.projectSettingsGeneral(), QString(), {}, rows, parent);
}

// Ten swatches; the current colour (compared upper-cased) is ringed.
class ColourPicker final : public QWidget {
public:
    // The chosen colour is shared with the dialog through the pointer: a click writes it, and the
    // dialog's submit handler reads it when the name is accepted. No signal is needed for that, so
    // onPicked matters just to widgets that must be redrawn.
    ColourPicker(std::shared_ptr<QString> colour, QWidget *parent) : QWidget(parent), _colour(std::move(colour)) {
        setObjectName(QStringLiteral("colour-picker"));
        auto *h = new QHBoxLayout(this);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(4);
        const AppLocalizations l = AppLocalizations::of(parent);
        for (int n = 0; n < settingsPalette().size(); ++n) {
            const QString c = settingsPalette()[n];
            auto *swatch = new QToolButton(this);
            swatch->setObjectName(QStringLiteral("colour-") + c);
            swatch->setFixedSize(32, 32);
            swatch->setAutoRaise(true);
            swatch->setCheckable(true);
            // People count from one, so the swatch at index 0 is called option 1.
            swatch->setAccessibleName(l.projectSettingsColourOption(n + 1));
            swatch->setToolTip(l.projectSettingsColourOption(n + 1));
            // Appended in palette order, since refresh pairs swatch n with palette entry n.
            _swatches.push_back(swatch);
            QObject::connect(swatch, &QToolButton::clicked, this, [this, c] {
                *_colour = c;
                // A checkable button toggles itself when it is clicked. Setting the states again
                // keeps the chosen swatch checked, also when it is clicked a second time.
                refresh();
                if (_picked) _picked();
            });
            h->addWidget(swatch);
        }
        h->addStretch();
        refresh();
    }

    // Holds one callback; a second call replaces the first. The type dialog uses it to draw the
    // icons again in the new colour.
    void onPicked(std::function<void()> picked) { _picked = std::move(picked); }

private:
    void refresh() {
        for (int n = 0; n < _swatches.size(); ++n) {
            const QString c = settingsPalette()[n];
            // A stored "#2563eb" therefore matches a palette entry "#2563EB". A colour that is not
            // in the palette leaves all swatches without a ring until one is clicked.
            const bool selected = c.toUpper() == _colour->toUpper();
            _swatches[n]->setChecked(selected);
            // 64 device pixels at a ratio of 2 give a canvas of 32 units. The ring's box starts at
            // 2 and its pen is 2 wide, so its inner edge lies at 3; the dot starts at 5, which
            // leaves a gap of 2 units between them.
            QPixmap pm(64, 64);
            pm.setDevicePixelRatio(2);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            if (selected) {
                p.setPen(QPen(palette().color(QPalette::Highlight), 2));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(QRectF(2, 2, 28, 28));
            }
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(c));
            p.drawEllipse(QRectF(5, 5, 22, 22));
            // Ended by hand because the icon takes the pixmap while the painter object is still in
            // scope.
            p.end();
            _swatches[n]->setIcon(QIcon(pm));
            _swatches[n]->setIconSize(QSize(32, 32));
        }
    }
    // Must not be null: refresh and the click handlers read and write through it without a test.
    std::shared_ptr<QString> _colour;
    QList<QToolButton *> _swatches;
    std::function<void()> _picked;
};

// ---------------------------------------------------------------- types

QCoro::Task<bool> setTypesStep(ProjectAdminRemote &remote, QString projectId, QList<ProjectType> types,
                               QSet<QString> baseIds) {
    auto saving = remote.setProjectTypes(projectId, types, baseIds);
    co_await std::move(saving);
    co_return true;
}

// The project's types in this order, each at its index.
QCoro::Task<void> saveTypes(QPointer<ProjectSettingsTab> tab, QList<ProjectType> types) {
    // Callers have just read the same data to build their list. A task runs at once up to its
    // first wait, so no change can slip in between their reading and this one.
    const std::optional<ProjectSettingsData> now = dataOf(tab);
    if (!now) co_return;
    // Callers may move, add or drop entries without caring for positions: types at 0, 1 and 2 with
    // the middle one dropped are sent at 0 and 1.
    for (int i = 0; i < types.size(); ++i) types[i].position = i;
    // Taken from the stored configuration and not from the new list, so a type that is being added
    // is absent from these ids and one that is being removed is still among them.
    QSet<QString> baseIds;
    for (const ProjectType &pt : now->config.projectTypes) baseIds.insert(pt.typeId);
    const QString projectId = now->project.id;
    std::function<QCoro::Task<bool>(ProjectAdminRemote &)> action = [projectId, types, baseIds](ProjectAdminRemote &r) {
        return setTypesStep(r, projectId, types, baseIds);
    };
    auto running = tab->runWrite(QStringLiteral("settings-types"), std::move(action));
    co_await std::move(running);
}

void moveType(const QPointer<ProjectSettingsTab> &tab, int from, int to) {
    const std::optional<ProjectSettingsData> now = dataOf(tab);
    // The indexes were fixed when the row was built. Ones that do not fit the current list end the
    // call here, before QList::move, which requires both to be valid.
    if (!now || from < 0 || to < 0 || from >= now->config.projectTypes.size() || to >= now->config.projectTypes.size())
        return;
    QList<ProjectType> types = now->config.projectTypes;
    types.move(from, to);
    saveTypes(tab, types);
}

QCoro::Task<void> removeType(QPointer<ProjectSettingsTab> tab, QString typeId, QString name) {
    const AppLocalizations l = AppLocalizations::of(tab);
    auto asking = confirmSettingsAction(tab, l.projectSettingsRemove(), l.projectSettingsTypeRemoveMessage(),
                                        l.projectSettingsTypeRemoveTitle(name), true);
    const bool yes = co_await std::move(asking);
    // The list is read after the answer, so changes that arrived while the question was open are
    // kept. The type is found by its id, as its place may have changed in the meantime.
    const std::optional<ProjectSettingsData> now = dataOf(tab);
    if (!yes || !now) co_return;
    QList<ProjectType> types;
    for (const ProjectType &pt : now->config.projectTypes)
        if (pt.typeId != typeId) types.push_back(pt);
    auto saving = saveTypes(tab, types);
    co_await std::move(saving);
}

QCoro::Task<void> setTypeWorkflow(QPointer<ProjectSettingsTab> tab, QString typeId, QString workflowId,
                                  QString workflowName, QString typeName) {
    const AppLocalizations l = AppLocalizations::of(tab);
    auto asking = confirmSettingsAction(tab, l.projectSettingsSave(), l.projectSettingsTypeWorkflowMessage(),
                                        l.projectSettingsTypeWorkflowTitle(workflowName, typeName));
    const bool yes = co_await std::move(asking);
    const std::optional<ProjectSettingsData> now = dataOf(tab);
    if (!yes || !now) co_return;
    // The whole list is sent even though one workflow changes, since types are saved as a list. It
    // is the current one, taken after the question was answered.
    QList<ProjectType> types = now->config.projectTypes;
    for (ProjectType &pt : types)
        if (pt.typeId == typeId) pt.workflowId = workflowId;
    auto saving = saveTypes(tab, types);
    co_await std::move(saving);
}

// A type's icon as the work views paint it.
class TypeIconMark final : public QWidget {
public:
    TypeIconMark(WorkItemType type, int size, QWidget *parent) : QWidget(parent), _type(std::move(type)) {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        // The point is the left edge at half the height: the y passed is the icon's vertical
        // centre, not its top.
        paintWorkTypeIcon(&p, QPointF(0, height() / 2.0), &_type, width());
    }

private:
    WorkItemType _type;
};

// The 36 icons a type may carry, each drawn as the work views draw it, in the dialog's colour.
class TypeIconPicker final : public QWidget {
public:
    // Writes the icon and reads the colour; both are shared with the dialog. The colour can change
    // without this widget noticing, so whoever changes it has to call refresh.
    TypeIconPicker(std::shared_ptr<QString> icon, std::shared_ptr<QString> colour, QWidget *parent)
        : QWidget(parent), _icon(std::move(icon)), _colour(std::move(colour)) {
        setObjectName(QStringLiteral("type-icon-picker"));
        auto *grid = new QGridLayout(this);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(2);
        const AppLocalizations l = AppLocalizations::of(parent);
        const QStringList &keys = workTypeIconKeys();
        for (int n = 0; n < keys.size(); ++n) {
            const QString key = keys[n];
            auto *button = new QToolButton(this);
            button->setObjectName(QStringLiteral("type-icon-") + key);
            button->setFixedSize(36, 36);
            button->setAutoRaise(true);
            button->setCheckable(true);
            button->setToolTip(l.projectSettingsIconOption(n + 1));
            button->setAccessibleName(l.projectSettingsIconOption(n + 1));
            QObject::connect(button, &QToolButton::clicked, this, [this, key] {
                *_icon = key;
                refresh();
            });
            _buttons.push_back(button);
            // Ten icons a row: the key at index 23 goes to row 2, column 3.
            grid->addWidget(button, n / 10, n % 10);
        }
        refresh();
    }
    // The colour changed: the icons are drawn again in it.
    void refresh() {
        const QStringList &keys = workTypeIconKeys();
        // The paint function takes a whole type, so one scratch type carries the colour and, in
        // turn, each of the icons.
        WorkItemType look;
        look.color = *_colour;
        for (int n = 0; n < _buttons.size(); ++n) {
            look.icon = keys[n];
            // Set for all buttons on each pass, which also undoes the toggle that a click on the
            // chosen icon makes by itself.
            _buttons[n]->setChecked(keys[n] == *_icon);
            // 48 device pixels at a ratio of 2 give 24 units, so an icon of 20 drawn from 2 and
            // centred on 12 has 2 units of room on its sides.
            QPixmap pm(48, 48);
            pm.setDevicePixelRatio(2);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            paintWorkTypeIcon(&p, QPointF(2, 12), &look, 20);
            p.end();
            _buttons[n]->setIcon(QIcon(pm));
            _buttons[n]->setIconSize(QSize(24, 24));
        }
    }

private:
    std::shared_ptr<QString> _icon;
    std::shared_ptr<QString> _colour;
    QList<QToolButton *> _buttons;
};

// What the dialog was accepted with. The level counts when a type is created; editType leaves it
// out of its changes.
struct TypeAnswer {
    QString colour;
    QString icon;
    WorkItemLevel level = WorkItemLevel::standard;
    QString name;
};

// Serves creating and editing. Without a type it starts from defaults and offers a choice of
// level; with one it fills in that type's values and leaves the level out. The result is empty
// when the dialog was closed without a valid name being accepted.
QCoro::Task<std::optional<TypeAnswer>> typeDialog(QPointer<ProjectSettingsTab> tab, QSet<QString> namesInUse,
                                                  std::optional<WorkItemType> type) {
    const AppLocalizations l = AppLocalizations::of(tab);
    Dialog d = makeDialog(tab, QStringLiteral("type-dialog"),
                          type ? l.projectSettingsTypeEditTitle() : l.projectSettingsTypeNew(), 440);
    if (!type) d.content->addWidget(mutedLabel(l.projectSettingsTypeNewMessage(), d.dialog));
    OutlinedTextField *name = textField(l.projectSettingsName(), QStringLiteral("type-name"), d.dialog);
    // The same limit is passed to submitNamed below, and the two have to stay equal: a larger one
    // here would let people type names that are then refused.
    name->edit()->setMaxLength(60);
    if (type) name->edit()->setText(type->name);
    d.content->addWidget(name);
    // Shared because the level buttons write it while the submit handler reads it. The colour and
    // the icon below work the same way with their pickers.
    auto level = std::make_shared<WorkItemLevel>(type ? type->level : WorkItemLevel::standard);
    if (!type) {
        d.content->addWidget(plainLabel(l.projectSettingsTypeLevel(), d.dialog));
        auto *segments = new QWidget(d.dialog);
        segments->setObjectName(QStringLiteral("type-level"));
        auto *h = new QHBoxLayout(segments);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        auto *group = new QButtonGroup(segments);
        group->setExclusive(true);
        // The levels are offered with the standard one first, which is also the one checked for a
        // new type.
        for (WorkItemLevel v : {WorkItemLevel::standard, WorkItemLevel::epic, WorkItemLevel::subtask}) {
            auto *b = new QToolButton(segments);
            b->setObjectName(QStringLiteral("type-level-") + wireName(v));
            b->setText(typeLevelName(l, v));
            b->setCheckable(true);
            b->setChecked(v == *level);
            b->setToolButtonStyle(Qt::ToolButtonTextOnly);
            group->addButton(b);
            QObject::connect(b, &QToolButton::clicked, segments, [level, v] { *level = v; });
            h->addWidget(b);
        }
        h->addStretch();
        d.content->addWidget(segments);
    }
    // A type without a colour opens with this blue, and saving the dialog then stores it.
    auto colour = std::make_shared<QString>(type && type->color ? *type->color : QStringLiteral("#2563EB"));
    // An icon key that the picker does not offer falls back to the first one, so that a button is
    // checked. Saving the dialog writes that key to the type.
    auto icon = std::make_shared<QString>(type && type->icon && workTypeIconKeys().contains(*type->icon)
                                              ? *type->icon
                                              : workTypeIconKeys().first());
    d.content->addWidget(plainLabel(l.projectSettingsColour(), d.dialog));
    auto *colours = new ColourPicker(colour, d.dialog);
    d.content->addWidget(colours);
    d.content->addWidget(plainLabel(l.projectSettingsIcon(), d.dialog));
    auto *icons = new TypeIconPicker(icon, colour, d.dialog);
    d.content->addWidget(icons);
    // Both pickers are children of the dialog, so the plain pointer is valid whenever a swatch can
    // be clicked.
    colours->onPicked([icons] { icons->refresh(); });
    auto *cancel = textButton(l.commonCancel(), d.dialog, QStringLiteral("type-cancel"));
    auto *save = filledButton(type ? l.projectSettingsSave() : l.projectSettingsCreate(), d.dialog,
                              QStringLiteral("type-save"));
    d.buttons->addWidget(cancel);
    d.buttons->addWidget(save);
    // Filled by the submit handler just before the dialog is accepted and left empty by a cancel,
    // so the result of the wait itself can be ignored.
    auto answer = std::make_shared<std::optional<TypeAnswer>>();
    QObject::connect(cancel, &QPushButton::clicked, d.dialog, &QDialog::reject);
    submitNamed(d.dialog, save, name, 60, namesInUse, [colour, icon, level, answer](const QString &trimmed) {
        *answer = TypeAnswer{*colour, *icon, *level, trimmed};
    });
    // The key is the type's own id when editing and the project's id for a new type, so text typed
    // for one of them is not mixed up with that of another.
    keepTypedFields(d.dialog, tab->container(),
                    QStringLiteral("type.") + (type ? type->id : QStringLiteral("new.") + tab->projectId()));
    auto waiting = openSettingsDialog(d.dialog);
    co_await std::move(waiting);
    std::optional<TypeAnswer> out = *answer;
    co_return out;
}

void addType(const QPointer<ProjectSettingsTab> &tab, const QString &typeId) {
    const std::optional<ProjectSettingsData> now = dataOf(tab);
    if (!now) return;
    // A project type has to follow a workflow, and an added one starts with the project's main
    // workflow. Without one there is nothing to attach it to, and the call ends.
    const std::optional<QString> workflowId = mainWorkflowId(now->project, now->config);
    if (!workflowId) return;
    QList<ProjectType> types = now->config.projectTypes;
    // Left without a position: it goes to the end of the list, and saveTypes numbers the whole
    // list.
    ProjectType added;
    added.orgId = now->project.orgId;
    added.projectId = now->project.id;
    added.typeId = typeId;
    added.workflowId = *workflowId;
    types.push_back(added);
    saveTypes(tab, types);
}

// Creates the organisation type, then adds it to the project; `created` holds it once the
// first step is done, so a failure of the second can say so.
// await-safe: runProjectAdmin awaits this at once while its `start` holds the remote
QCoro::Task<bool> createTypeSteps(ProjectAdminRemote &remote, QString orgId, TypeAnswer answer,
                                  std::optional<QList<ProjectType>> projectTypes, QSet<QString> baseIds,
                                  QString projectId, std::shared_ptr<std::optional<WorkItemType>> created) {
    auto creating = remote.createType(orgId, answer.name, answer.icon, answer.colour, answer.level);
    *created = co_await std::move(creating);
    // Without a list, which is the case when the project has no main workflow, the type is created
    // for the organisation alone and the task still succeeds.
    if (projectTypes) {
        QList<ProjectType> types = *projectTypes;
        // The caller put the new entry last and without a type id, as the id is known just after
        // the first request. The list must therefore hold at least that entry, because last()
        // needs one.
        types.last().typeId = (*created)->id;
        // Numbered here too, since this path does not go through saveTypes.
        for (int i = 0; i < types.size(); ++i) types[i].position = i;
        auto saving = remote.setProjectTypes(projectId, types, baseIds);
        co_await std::move(saving);
    }
    co_return true;
}

QCoro::Task<void> createType(QPointer<ProjectSettingsTab> tab, QList<WorkItemType> orgTypes) {
    const AppLocalizations l = AppLocalizations::of(tab);
    // Names are checked against the organisation's types, not just those the project uses. The
    // list is the one the section was built with.
    auto asking = typeDialog(tab, typeNamesInUse(l, orgTypes), std::nullopt);
    const std::optional<TypeAnswer> answer = co_await std::move(asking);
    const std::optional<ProjectSettingsData> now = dataOf(tab);
    if (!answer || !now) co_return;
    // Taken now, after the dialog, from the configuration as it is.
    const std::optional<QString> workflowId = mainWorkflowId(now->project, now->config);
    // Stays empty without a main workflow, which tells createTypeSteps to skip its second request.
    std::optional<QList<ProjectType>> projectTypes;
    if (workflowId) {
        QList<ProjectType> types = now->config.projectTypes;
        ProjectType added;
        added.orgId = now->project.orgId;
        added.projectId = now->project.id;
        added.workflowId = *workflowId;
        types.push_back(added);
        projectTypes = types;
    }
    QSet<QString> baseIds;
    for (const ProjectType &pt : now->config.projectTypes) baseIds.insert(pt.typeId);
    // Shared with the action, so what the first request created can still be seen here when the
    // second one fails.
    auto created = std::make_shared<std::optional<WorkItemType>>();
    const QString orgId = now->project.orgId;
    const QString projectId = now->project.id;
    const TypeAnswer a = *answer;
    std::function<QCoro::Task<bool>(ProjectAdminRemote &)> action = [orgId, a, projectTypes, baseIds, projectId,
                                                                     created](ProjectAdminRemote &r) {
        return createTypeSteps(r, orgId, a, projectTypes, baseIds, projectId, created);
    };
    auto running = tab->runWrite(QStringLiteral("settings-types"), std::move(action));
    const bool ok = co_await std::move(running);
    if (!tab) co_return;
    // Three outcomes: both steps succeeded, the type exists but was not added to the project, or
    // nothing was created. This function shows no toast for the last one.
    if (ok) showToast(tab, l.projectSettingsTypeCreated(isolatedName(a.name)));
    else if (*created) showToast(tab, l.projectSettingsTypeCreatedNotAdded(isolatedName(a.name)));
}

QCoro::Task<bool> updateTypeStep(ProjectAdminRemote &remote, QString typeId, QList<QPair<QString, QJsonValue>> changes) {
    auto updating = remote.updateType(typeId, changes);
    co_await std::move(updating);
    co_return true;
}

QCoro::Task<void> editType(QPointer<ProjectSettingsTab> tab, WorkItemType type, QList<WorkItemType> orgTypes) {
    const AppLocalizations l = AppLocalizations::of(tab);
    // The type's own id goes along, so that its present name does not count as taken when it is
    // saved unchanged.
    auto asking = typeDialog(tab, typeNamesInUse(l, orgTypes, type.id), type);
    const std::optional<TypeAnswer> answer = co_await std::move(asking);
    // Testing the tab is enough here: the changes come from the answer and the type's id, so the
    // configuration does not have to be read again.
    if (!answer || !tab) co_return;
    // The level is fixed once the type exists.
    const QList<QPair<QString, QJsonValue>> changes{{QStringLiteral("name"), QJsonValue(answer->name)},
                                                    {QStringLiteral("icon"), QJsonValue(answer->icon)},
                                                    {QStringLiteral("color"), QJsonValue(answer->colour)}};
    const QString typeId = type.id;
    std::function<QCoro::Task<bool>(ProjectAdminRemote &)> action = [typeId, changes](ProjectAdminRemote &r) {
        return updateTypeStep(r, typeId, changes);
    };
    auto running = tab->runWrite(QStringLiteral("settings-types"), std::move(action));
    co_await std::move(running);
}

// Rows follow the order of the project's types, and the index of a row is what its move entries
// pass to moveType. The callbacks hold ids, names and whole types as copies, because the data
// passed in belongs to one rebuild.
QWidget *typesSection(const QPointer<ProjectSettingsTab> &tab, const ProjectSettingsData &data,
                      const QList<WorkItemType> &orgTypes, QWidget *parent) {
    const AppLocalizations l = AppLocalizations::of(parent);
    const bool offline = tab->offline();
    const bool busy = tab->sectionBusy(QStringLiteral("settings-types"));
    QList<QWidget *> rows;
    const QList<ProjectType> &types = data.config.projectTypes;
    for (int i = 0; i < types.size(); ++i) {
        const ProjectType &pt = types[i];
        const WorkItemType *type = data.config.type(pt.typeId);
        // A project type whose type is not in the configuration gets no row, but it still counts
        // in the index. The index thus stays the place in the full list, which is what moveType
        // works on.
        if (!type) continue;
        const QString name = workTypeName(l, *type);
        const bool isDefault = data.project.defaultTypeId == pt.typeId;
        QStringList sub{typeLevelName(l, type->level)};
        if (const Workflow *w = data.config.workflow(pt.workflowId)) sub.push_back(l.projectSettingsTypeWorkflow(isolatedName(w->name)));
        QList<QWidget *> trailing;
        if (isDefault) trailing.push_back(mutedLabel(l.projectSettingsTypeDefault(), parent,
                                                     QStringLiteral("settings-type-default-") + pt.typeId));
        if (data.canEdit) {
            const QString typeId = pt.typeId;
            // With a single workflow there is nothing to choose, so the picker appears from two
            // on.
            if (data.config.workflows.size() >= 2) {
                QList<SettingsMenuItem> flows;
                for (const Workflow &w : data.config.workflows) {
                    const QString wid = w.id;
                    const QString wname = w.name;
                    // Stays empty for the workflow the type already follows: settingsRowMenu shows
                    // an entry without an action as disabled.
                    std::function<void()> run;
                    if (wid != pt.workflowId) run = [tab, typeId, wid, wname, name] {
                        if (tab) setTypeWorkflow(tab, typeId, wid, wname, name);
                    };
                    flows.push_back({w.name, run, QStringLiteral("settings-type-workflow-") + typeId + QLatin1Char('-') + wid});
                }
                QWidget *picker = settingsRowMenu(QStringLiteral("settings-type-workflow-") + typeId, flows, offline, parent);
                // The cast holds because settingsRowMenu returns the QToolButton itself as a
                // QWidget. If it ever returned a wrapper, as onlineTextButton does, this and the
                // add button further down would have to change.
                static_cast<QToolButton *>(picker)->setText(l.projectSettingsTypeWorkflowChange());
                picker->setAccessibleName(l.projectSettingsTypeWorkflowChange() + QStringLiteral(", ") + name);
                static_cast<QToolButton *>(picker)->setToolButtonStyle(Qt::ToolButtonTextOnly);
                picker->setEnabled(!busy);
                trailing.push_back(picker);
            }
            QList<SettingsMenuItem> items;
            // Offered for types of the standard level that are not the default yet.
            if (!isDefault && type->level == WorkItemLevel::standard)
                items.push_back({l.projectSettingsTypeMakeDefault(),
                                 [tab, typeId] {
                                     if (!tab) return;
                                     QList<QPair<QString, QJsonValue>> changes{{QStringLiteral("default_type_id"), QJsonValue(typeId)}};
                                     // The default type is a column of the project, so this goes
                                     // through saveSettings and marks the general section busy,
                                     // not this one.
                                     saveSettings(tab, changes);
                                 },
                                 QStringLiteral("settings-menu-default")});
            // Left out of the first row, as the next entry is left out of the last, so neither can
            // ask for a place outside the list.
            if (i > 0) items.push_back({l.projectSettingsMoveUp(), [tab, i] { moveType(tab, i, i - 1); },
                                        QStringLiteral("settings-menu-up")});
            if (i + 1 < types.size())
                items.push_back({l.projectSettingsMoveDown(), [tab, i] { moveType(tab, i, i + 1); },
                                 QStringLiteral("settings-menu-down")});
            // Types with a system key get no edit entry.
            if (!type->systemKey) {
                // Copied because the pointer refers into the configuration of this rebuild, while
                // the entry may be clicked after that has been replaced.
                const WorkItemType edited = *type;
                items.push_back({l.projectSettingsEdit(), [tab, edited, orgTypes] { if (tab) editType(tab, edited, orgTypes); },
                                 QStringLiteral("settings-menu-edit")});
            }
            // The default type has no remove entry; another type has to be made the default before
            // it can go.
            if (!isDefault)
                items.push_back({l.projectSettingsTypeRemove(), [tab, typeId, name] { if (tab) removeType(tab, typeId, name); },
                                 QStringLiteral("settings-menu-remove")});
            QWidget *menu = settingsRowMenu(QStringLiteral("settings-type-menu-") + typeId, items, offline, parent, name);
            menu->setEnabled(!busy);
            trailing.push_back(menu);
        }
        rows.push_back(settingsRow(QStringLiteral("settings-type-") + pt.typeId, name, sub.join(QStringLiteral(" · ")),
                                   new TypeIconMark(*type, 22, parent), trailing, parent));
    }
    QList<QWidget *> actions;
    if (data.canEdit) {
        const QList<WorkItemType> addable = addableTypes(orgTypes, data.config);
        // When the organisation has no further types to offer, the add button is left out instead
        // of opening an empty menu. The button for creating a type stays.
        if (!addable.isEmpty()) {
            QList<SettingsMenuItem> entries;
            for (const WorkItemType &t : addable) {
                const QString id = t.id;
                entries.push_back({workTypeName(l, t), [tab, id] { addType(tab, id); }, QStringLiteral("settings-types-add-") + id});
            }
            QWidget *add = settingsRowMenu(QStringLiteral("settings-types-add"), entries, offline, parent);
            auto *button = static_cast<QToolButton *>(add);
            button->setText(l.projectSettingsTypeAdd());
            button->setAccessibleName(l.projectSettingsTypeAdd());
            button->setIcon(themedKitIcon(button, KitGlyph::add, QPalette::ButtonText, 18));
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            // settingsRowMenu leaves its button usable offline and disables the entries. Here the
            // button itself goes off as well, and its tooltip gives the reason.
            button->setEnabled(!busy && !offline);
            button->setToolTip(offline ? l.localDataNeedsConnection() : l.projectSettingsTypeAdd());
            actions.push_back(add);
        }
        QWidget *create = onlineTextButton(QStringLiteral("settings-types-new"), l.projectSettingsTypeNew(),
                                           [tab, orgTypes] { if (tab) createType(tab, orgTypes); }, offline, parent);
        create->setEnabled(!busy);
        actions.push_back(create);
    }
    return settingsSection(QStringLiteral("settings-types"), l.projectSettingsTypes(), l.projectSettingsTypesDescription(),
                           actions, rows, parent);
}

// ---------------------------------------------------------------- workflows

// The display names of the types that follow a workflow, in project-type order.
QStringList typesFollowing(const AppLocalizations &l, const ProjectConfig &config, const QString &workflowId) {
    // A project type whose type cannot be found is left out, so the list can be shorter than the
    // number of project types that follow the workflow.
    QStringList out;
    for (const ProjectType &pt : config.projectTypes)
        if (pt.workflowId == workflowId)
            if (const WorkItemType *t = config.type(pt.typeId)) out.push_back(workTypeName(l, *t));
    return out;
}

// A status as a compact chip: its colour dot and its name.
QWidget *statusChip(const AppLocalizations &l, const WorkflowStatus &status, QWidget *parent) {
    auto *chip = new QFrame(parent);
    chip->setObjectName(QStringLiteral("settings-status-chip-") + status.id);
    chip->setFrameShape(QFrame::StyledPanel);
    auto *h = new QHBoxLayout(chip);
    h->setContentsMargins(8, 2, 8, 2);
    h->setSpacing(6);
    h->addWidget(new ColourDot(workStatusColor(&status, status.category), 10, chip));
    h->addWidget(plainLabel(workStatusName(l, status), chip));
    return chip;
}

// Admins who can edit get rows that lead into the designer; others get the statuses as chips to
// read. Nothing is written from this section, so it looks at neither the offline state nor a busy
// mark.
QWidget *workflowsSection(const QPointer<ProjectSettingsTab> &tab, const ProjectSettingsData &data, QWidget *parent) {
    const AppLocalizations l = AppLocalizations::of(parent);
    QList<QWidget *> rows;
    if (data.canEdit) {
        // The way into the designer, in the order it shows the workflows.
        const AppFormats formats = AppFormats::of(parent);
        for (const Workflow &w : designerWorkflowOrder(data.config)) {
            // The names are joined by the locale's list format in this branch, and by plain commas
            // in the branch for readers.
            const QStringList used = typesFollowing(l, data.config, w.id);
            const QString subtitle =
                l.projectDesignerStatusCount(int(data.config.statusesOf(w.id).size())) + QLatin1Char('\n') +
                (used.isEmpty() ? l.projectDesignerUsedByNone() : l.projectDesignerUsedBy(formats.list(used)));
            auto *open = new QToolButton(parent);
            open->setObjectName(QStringLiteral("workflows-section-open-") + w.id);
            open->setText(QStringLiteral("›"));
            open->setAutoRaise(true);
            open->setAccessibleName(accessibleText(w.name));
            const QString workflowId = w.id;
            QObject::connect(open, &QToolButton::clicked, open, [tab, workflowId] {
                if (tab) openWorkflowDesigner(tab, tab->container(), tab->conversationId(), tab->projectId(), workflowId);
            });
            rows.push_back(settingsRow(QStringLiteral("workflows-section-") + w.id, w.name, subtitle, nullptr, {open}, parent));
        }
    } else {
        for (const Workflow &w : data.config.workflows) {
            auto *row = new QWidget(parent);
            row->setObjectName(QStringLiteral("settings-workflow-") + w.id);
            auto *v = new QVBoxLayout(row);
            v->setContentsMargins(16, 8, 8, 8);
            v->setSpacing(6);
            v->addWidget(plainLabel(w.name, row, row->objectName() + QStringLiteral("-title")));
            auto *chips = new QWidget(row);
            auto *wrap = new QGridLayout(chips);
            wrap->setContentsMargins(0, 0, 0, 0);
            wrap->setSpacing(6);
            const QList<WorkflowStatus> live = data.config.statusesOf(w.id);
            // Five chips a row: the status at index 6 lands in row 1, column 1.
            for (int i = 0; i < live.size(); ++i) wrap->addWidget(statusChip(l, live[i], chips), i / 5, i % 5, Qt::AlignLeft);
            // Columns 0 to 4 hold the chips. The stretch on the empty column 5 takes the spare
            // width, which keeps the chips packed to the left.
            wrap->setColumnStretch(5, 1);
            v->addWidget(chips);
            const QStringList used = typesFollowing(l, data.config, w.id);
            v->addWidget(mutedLabel(used.isEmpty() ? l.projectSettingsWorkflowUnused()
                                                   : l.projectSettingsWorkflowUsedBy(used.join(QStringLiteral(", "))),
                                    row, row->objectName() + QStringLiteral("-used-by")));
            if (w.restrictTransitions)
                v->addWidget(mutedLabel(l.projectSettingsWorkflowRestricted(), row, row->objectName() + QStringLiteral("-restricted")));
            rows.push_back(row);
        }
    }
    return settingsSection(QStringLiteral("settings-workflows"), l.projectSettingsWorkflows(),
                           l.projectSettingsWorkflowsDescription(), {}, rows, parent);
}

// ---------------------------------------------------------------- board

QCoro::Task<bool> saveColumnsStep(ProjectAdminRemote &remote, QString projectId, QList<BoardColumn> columns,
                                  QSet<QString> baseIds) {
    // Column lists are replaced as a whole, so adding, editing, moving and deleting a column can
    // end in this same call with different lists.
    auto saving = remote.saveColumns(projectId, columns, baseIds);
    co_await std::move(saving);
    co_return true;
}

// Callers apply this to the stored columns, not to the edited list: a column being added is then
// absent from the ids and one being deleted is still among them.
QSet<QString> columnIds(const QList<BoardColumn> &columns) {
    QSet<QString> ids;
    for (const BoardColumn &c : columns) ids.insert(c.id);
    return ids;
}

// Unlike saveTypes, this takes the base ids from its caller, so they have to come from the same
// configuration that the columns were taken from.
QCoro::Task<void> saveColumnList(QPointer<ProjectSettingsTab> tab, QList<BoardColumn> columns, QSet<QString> baseIds) {
    if (!tab) co_return;
    const QString projectId = tab->projectId();
    std::function<QCoro::Task<bool>(ProjectAdminRemote &)> action = [projectId, columns, baseIds](ProjectAdminRemote &r) {
        return saveColumnsStep(r, projectId, columns, baseIds);
    };
    auto running = tab->runWrite(QStringLiteral("settings-board"), std::move(action));
    co_await std::move(running);
}

// The set of statuses is filled when a column is edited; for a new column it comes back empty, as
// the dialog offers no statuses then. An empty limit means that the column has none.
struct ColumnAnswer {
    QString name;
    QSet<QString> statusIds;
    std::optional<qint64> wipLimit;
};

// The taken names must be in lower case and must not contain the edited column's own name, or
// saving it unchanged would be refused. Both callers prepare the set that way.
QCoro::Task<std::optional<ColumnAnswer>> columnDialog(QPointer<ProjectSettingsTab> tab, ProjectConfig config,
                                                      QSet<QString> taken, std::optional<BoardColumn> column) {
    const AppLocalizations l = AppLocalizations::of(tab);
    Dialog d = makeDialog(tab, QStringLiteral("column-dialog"),
                          column ? l.projectSettingsColumnEditTitle() : l.projectSettingsColumnAdd(), 440);
    OutlinedTextField *name = textField(l.projectSettingsName(), QStringLiteral("column-name"), d.dialog);
    name->edit()->setMaxLength(60);
    // The shown name and not the stored one: a column without a name of its own appears under a
    // localised name, and editColumn later recognises that text as unchanged.
    if (column) name->edit()->setText(boardColumnName(l, *column));
    d.content->addWidget(name);
    OutlinedTextField *wip = textField(l.projectSettingsColumnWipLabel(), QStringLiteral("column-wip"), d.dialog);
    digitsOnly(wip->edit());
    wip->setHelperText(l.projectSettingsColumnWipHelp());
    if (column && column->wipLimit) wip->edit()->setText(QString::number(*column->wipLimit));
    d.content->addWidget(wip);
    // Starts with the statuses the column holds now. The boxes edit this set, and the save handler
    // copies it into the answer, so a cancel leaves nothing behind.
    auto chosen = std::make_shared<QSet<QString>>();
    // A new column has no id yet that a status could be mapped to, so the boxes appear when
    // editing.
    if (column) {
        for (const WorkflowStatus &s : config.statusesInColumn(column->id)) chosen->insert(s.id);
        addGap(d.content, 8);
        d.content->addWidget(plainLabel(l.projectSettingsColumnStatuses(), d.dialog));
        // Goes through the statuses of all workflows, since one column can gather statuses from
        // several of them.
        for (const Workflow &w : config.workflows) {
            for (const WorkflowStatus &s : config.statusesOf(w.id)) {
                auto *row = new QWidget(d.dialog);
                auto *h = new QHBoxLayout(row);
                h->setContentsMargins(0, 0, 0, 0);
                auto *box = new QCheckBox(workStatusName(l, s), row);
                box->setObjectName(QStringLiteral("column-status-") + s.id);
                box->setChecked(chosen->contains(s.id));
                const QString id = s.id;
                QObject::connect(box, &QCheckBox::toggled, box, [chosen, id](bool on) {
                    if (on) chosen->insert(id);
                    else chosen->remove(id);
                });
                h->addWidget(new ColourDot(workStatusColor(&s, s.category), 10, row));
                h->addWidget(box, 1);
                // Two workflows can hold statuses of the same name, so the workflow is named
                // beside the box once there is more than one.
                if (config.workflows.size() > 1) h->addWidget(mutedLabel(w.name, row));
                d.content->addWidget(row);
            }
        }
    }
    auto *cancel = textButton(l.commonCancel(), d.dialog, QStringLiteral("column-cancel"));
    auto *save = filledButton(l.projectSettingsSave(), d.dialog, QStringLiteral("column-save"));
    d.buttons->addWidget(cancel);
    d.buttons->addWidget(save);
    auto answer = std::make_shared<std::optional<ColumnAnswer>>();
    QDialog *dialog = d.dialog;
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, name, wip, taken, chosen, answer, l] {
        // Two fields are checked together here, which is why this dialog has its own handler
        // instead of submitNamed. Both errors are set on each attempt, so both can show at once
        // and a corrected field loses its own.
        const ColumnDialogCheck check = checkColumnDialog(l, name->edit()->text(), wip->edit()->text(), taken);
        name->setErrorText(check.nameError.value_or(QString()));
        wip->setErrorText(check.wipError.value_or(QString()));
        if (!check.ok()) {
            traceKeyedLater(dialog, QStringLiteral("dialog"));
            return;
        }
        *answer = ColumnAnswer{check.name, *chosen, check.wipLimit};
        dialog->accept();
    });
    name->edit()->setFocus();
    keepTypedFields(d.dialog, tab->container(),
                    QStringLiteral("column.") + (column ? column->id : QStringLiteral("new.") + tab->projectId()));
    auto waiting = openSettingsDialog(d.dialog);
    co_await std::move(waiting);
    std::optional<ColumnAnswer> out = *answer;
    co_return out;
}

QCoro::Task<void> addColumn(QPointer<ProjectSettingsTab> tab) {
    const std::optional<ProjectSettingsData> data = dataOf(tab);
    if (!data) co_return;
    const AppLocalizations l = AppLocalizations::of(tab);
    QSet<QString> taken;
    // Compared in lower case, so a board with "Done" does not take a second column called "done".
    for (const BoardColumn &c : data->config.boardColumns) taken.insert(boardColumnName(l, c).toLower());
    auto asking = columnDialog(tab, data->config, taken, std::nullopt);
    const std::optional<ColumnAnswer> answer = co_await std::move(asking);
    const std::optional<ProjectSettingsData> now = dataOf(tab);
    if (!answer || !now) co_return;
    // The names above came from before the dialog; the list to extend is taken after it, so a
    // column that was added meanwhile is kept.
    QList<BoardColumn> columns = now->config.boardColumns;
    // Goes out without an id, at the end of the list.
    BoardColumn added;
    added.orgId = now->project.orgId;
    added.projectId = now->project.id;
    added.name = answer->name;
    added.wipLimit = answer->wipLimit;
    columns.push_back(added);
    auto saving = saveColumnList(tab, columns, columnIds(now->config.boardColumns));
    co_await std::move(saving);
}

// await-safe: runProjectAdmin awaits this at once while its `start` holds the remote
QCoro::Task<bool> editColumnSteps(ProjectAdminRemote &remote, QString projectId, std::optional<QList<BoardColumn>> columns,
                                  QSet<QString> baseIds, QList<WorkflowDefinition> definitions, std::shared_ptr<int> applied) {
    // The column list goes first and the workflow definitions follow one by one. The counter is
    // raised after each finished request, so if a later one throws it holds the number of those
    // that went through.
    if (columns) {
        auto saving = remote.saveColumns(projectId, *columns, baseIds);
        co_await std::move(saving);
        ++*applied;
    }
    for (const WorkflowDefinition &definition : definitions) {
        auto applying = remote.applyWorkflow(projectId, definition);
        co_await std::move(applying);
        ++*applied;
    }
    co_return true;
}

// A write of several requests that failed part-way says how much of it the backend holds.
void tellPartlySaved(QWidget *context, int applied, int total) {
    // With three requests, one or two finished ones give a message; none or three give none. The
    // context may be null, as it is when the tab went away during the write.
    if (!context || applied <= 0 || applied >= total) return;
    showToast(context, AppLocalizations::of(context).projectSettingsPartlySaved(applied, total));
}

QCoro::Task<void> editColumn(QPointer<ProjectSettingsTab> tab, QString columnId) {
    const std::optional<ProjectSettingsData> data = dataOf(tab);
    if (!data) co_return;
    const AppLocalizations l = AppLocalizations::of(tab);
    std::optional<BoardColumn> column;
    // Leaves out the edited column's own name, so that it can be saved without being changed.
    QSet<QString> taken;
    for (const BoardColumn &c : data->config.boardColumns) {
        if (c.id == columnId) column = c;
        else taken.insert(boardColumnName(l, c).toLower());
    }
    // The column can have been deleted between the building of the menu and the click; no dialog
    // is opened then.
    if (!column) co_return;
    auto asking = columnDialog(tab, data->config, taken, column);
    const std::optional<ColumnAnswer> answer = co_await std::move(asking);
    // The changes are computed from the configuration as it is now, so that what another admin
    // changed while the dialog was open is not put back.
    const std::optional<ProjectSettingsData> now = dataOf(tab);
    if (!answer || !now) co_return;
    // Looked up again by id. If the column was deleted while the dialog was open there is nothing
    // left to change, and the answer is dropped.
    std::optional<BoardColumn> current;
    for (const BoardColumn &c : now->config.boardColumns)
        if (c.id == columnId) current = c;
    if (!current) co_return;
    std::optional<QString> newName = answer->name;
    // A column without a name of its own is shown under a localised one. If that text was left
    // alone, the name stays unset, so the column goes on following the reader's language instead
    // of being fixed to one translation.
    if (!current->name && answer->name == boardColumnName(l, *current)) newName = std::nullopt;
    // The name and the limit belong to the column, while the ticked statuses are compared apart
    // from them below. Each part is written just when it differs.
    const bool changed = newName != current->name || answer->wipLimit != current->wipLimit;
    // A status carries its column, so a changed set of ticks is saved as workflow definitions and
    // not with the column list.
    const QList<WorkflowDefinition> definitions = mappingChanges(now->config, columnId, answer->statusIds);
    if (!changed && definitions.isEmpty()) co_return;
    // Left empty when just the statuses changed, which makes editColumnSteps skip the request for
    // the column list.
    std::optional<QList<BoardColumn>> columns;
    if (changed) {
        QList<BoardColumn> list = now->config.boardColumns;
        for (BoardColumn &c : list)
            if (c.id == columnId) {
                c.name = newName;
                c.wipLimit = answer->wipLimit;
            }
        columns = list;
    }
    const QString projectId = now->project.id;
    const QSet<QString> baseIds = columnIds(now->config.boardColumns);
    // Shared with the action and read after it has ended, also when it ended part-way.
    auto applied = std::make_shared<int>(0);
    // One request for the column list, if it changed, plus one for each definition: a new name
    // with two changed workflows makes 3.
    const int total = int(definitions.size()) + (columns ? 1 : 0);
    std::function<QCoro::Task<bool>(ProjectAdminRemote &)> action = [projectId, columns, baseIds, definitions,
                                                                     applied](ProjectAdminRemote &r) {
        return editColumnSteps(r, projectId, columns, baseIds, definitions, applied);
    };
    auto running = tab->runWrite(QStringLiteral("settings-board"), std::move(action));
    const bool ok = co_await std::move(running);
    if (!ok) tellPartlySaved(tab, *applied, total);
}

QCoro::Task<void> deleteColumn(QPointer<ProjectSettingsTab> tab, QString columnId, QString name) {
    const AppLocalizations l = AppLocalizations::of(tab);
    auto asking = confirmSettingsAction(tab, l.projectSettingsDelete(), l.projectSettingsColumnDeleteMessage(),
                                        l.projectSettingsColumnDeleteTitle(name), true);
    const bool yes = co_await std::move(asking);
    const std::optional<ProjectSettingsData> now = dataOf(tab);
    if (!yes || !now) co_return;
    // Deleting means saving the current list without this column. Its id is still among the base
    // ids, which come from the stored list.
    QList<BoardColumn> columns;
    for (const BoardColumn &c : now->config.boardColumns)
        if (c.id != columnId) columns.push_back(c);
    auto saving = saveColumnList(tab, columns, columnIds(now->config.boardColumns));
    co_await std::move(saving);
}

// Columns get no position here, unlike types: what is handed over is their order in the list. The
// indexes come from the row as it was built and are tested against the current list before the
// move.
void moveColumn(const QPointer<ProjectSettingsTab> &tab, int from, int to) {
    const std::optional<ProjectSettingsData> now = dataOf(tab);
    if (!now) return;
    QList<BoardColumn> columns = now->config.boardColumns;
    if (from < 0 || from >= columns.size() || to < 0 || to >= columns.size()) return;
    columns.move(from, to);
    saveColumnList(tab, columns, columnIds(now->config.boardColumns));
}

QWidget *boardSection(const QPointer<ProjectSettingsTab> &tab, const ProjectSettingsData &data, QWidget *parent) {
    const AppLocalizations l = AppLocalizations::of(parent);
    const bool offline = tab->offline();
    const bool busy = tab->sectionBusy(QStringLiteral("settings-board"));
    QList<QWidget *> actions;
    // Without the right to edit, the section keeps its rows and limits but has neither an add
    // button nor row menus.
    if (data.canEdit) {
        QWidget *add = onlineTextButton(QStringLiteral("settings-board-add"), l.projectSettingsColumnAdd(),
                                        [tab] { if (tab) addColumn(tab); }, offline, parent);
        add->setEnabled(!busy);
        actions.push_back(add);
    }
    QList<QWidget *> rows;
    const QList<BoardColumn> &columns = data.config.boardColumns;
    for (int i = 0; i < columns.size(); ++i) {
        const BoardColumn &c = columns[i];
        const QString name = boardColumnName(l, c);
        QList<QWidget *> trailing;
        if (c.wipLimit) trailing.push_back(mutedLabel(l.projectSettingsColumnWip(int(*c.wipLimit)), parent,
                                                      QStringLiteral("settings-column-wip-") + c.id));
        if (data.canEdit) {
            const QString id = c.id;
            QList<SettingsMenuItem> items;
            // Edit and delete carry the column's id, while the moves carry its index, because a
            // move is about places in the list.
            items.push_back({l.projectSettingsEdit(), [tab, id] { if (tab) editColumn(tab, id); },
                             QStringLiteral("settings-menu-edit")});
            if (i > 0) items.push_back({l.projectSettingsMoveUp(), [tab, i] { moveColumn(tab, i, i - 1); },
                                        QStringLiteral("settings-menu-up")});
            if (i + 1 < columns.size())
                items.push_back({l.projectSettingsMoveDown(), [tab, i] { moveColumn(tab, i, i + 1); },
                                 QStringLiteral("settings-menu-down")});
            items.push_back({l.projectSettingsDelete(), [tab, id, name] { if (tab) deleteColumn(tab, id, name); },
                             QStringLiteral("settings-menu-delete")});
            QWidget *menu = settingsRowMenu(QStringLiteral("settings-column-menu-") + c.id, items, offline, parent, name);
            menu->setEnabled(!busy);
            trailing.push_back(menu);
        }
        rows.push_back(settingsRow(QStringLiteral("settings-column-") + c.id, name,
                                   settingsStatusesText(l, data.config.statusesInColumn(c.id)), nullptr, trailing, parent));
    }
    // A status that is neither archived nor in a column would show up in none of the rows above.
    // These statuses are gathered in a last row, so one that is missing from the board can be
    // noticed.
    QList<WorkflowStatus> unmapped;
    for (const WorkflowStatus &s : data.config.statuses)
        if (!s.archivedAt && !s.boardColumnId) unmapped.push_back(s);
    if (!unmapped.isEmpty())
        rows.push_back(settingsRow(QStringLiteral("settings-board-unmapped"), l.projectSettingsNotOnBoard(),
                                   settingsStatusesText(l, unmapped), nullptr, {}, parent));
    return settingsSection(QStringLiteral("settings-board"), l.projectSettingsBoard(), l.projectSettingsBoardDescription(),
                           actions, rows, parent);
}

// ---------------------------------------------------------------- labels

struct LabelAnswer {
    QString colour;
    QString name;
};

// Built like the type dialog, without icon and level. An empty result means that it was closed
// without a valid name being accepted.
QCoro::Task<std::optional<LabelAnswer>> labelDialog(QPointer<ProjectSettingsTab> tab, QSet<QString> namesInUse,
                                                    std::optional<Label> label) {
    const AppLocalizations l = AppLocalizations::of(tab);
    Dialog d = makeDialog(tab, QStringLiteral("label-dialog"),
                          label ? l.projectSettingsLabelEditTitle() : l.projectSettingsLabelAdd(), 400);
    OutlinedTextField *name = textField(l.projectSettingsName(), QStringLiteral("label-name"), d.dialog);
    // Has to match the limit given to submitNamed below.
    name->edit()->setMaxLength(40);
    if (label) name->edit()->setText(label->name);
    d.content->addWidget(name);
    // As with types, a label without a colour opens with the default blue, and saving stores it.
    auto colour = std::make_shared<QString>(label && label->color ? *label->color : QStringLiteral("#2563EB"));
    d.content->addWidget(new ColourPicker(colour, d.dialog));
    auto *cancel = textButton(l.commonCancel(), d.dialog, QStringLiteral("label-cancel"));
    auto *save = filledButton(label ? l.projectSettingsSave() : l.projectSettingsCreate(), d.dialog,
                              QStringLiteral("label-save"));
    d.buttons->addWidget(cancel);
    d.buttons->addWidget(save);
    auto answer = std::make_shared<std::optional<LabelAnswer>>();
    QObject::connect(cancel, &QPushButton::clicked, d.dialog, &QDialog::reject);
    submitNamed(d.dialog, save, name, 40, namesInUse,
                [colour, answer](const QString &trimmed) { *answer = LabelAnswer{*colour, trimmed}; });
    keepTypedFields(d.dialog, tab->container(),
                    QStringLiteral("label.") + (label ? label->id : QStringLiteral("new.") + tab->projectId()));
    auto waiting = openSettingsDialog(d.dialog);
    co_await std::move(waiting);
    std::optional<LabelAnswer> out = *answer;
    co_return out;
}

QCoro::Task<bool> saveLabelStep(ProjectAdminRemote &remote, Label label) {
    auto saving = remote.saveLabel(label);
    co_await std::move(saving);
    co_return true;
}

QCoro::Task<bool> deleteLabelStep(ProjectAdminRemote &remote, QString id) {
    auto deleting = remote.deleteLabel(id);
    co_await std::move(deleting);
    co_return true;
}

// Without a label this creates one, with a label it edits it; both end in the same save call.
QCoro::Task<void> openLabel(QPointer<ProjectSettingsTab> tab, std::optional<Label> label) {
    const std::optional<ProjectSettingsData> data = dataOf(tab);
    if (!data) co_return;
    // Lower-cased for the comparison. The edited label's own name is left out, so a label can be
    // saved with just a new colour.
    QSet<QString> names;
    for (const Label &x : data->config.labels)
        if (!label || x.id != label->id) names.insert(x.name.toLower());
    auto asking = labelDialog(tab, names, label);
    const std::optional<LabelAnswer> answer = co_await std::move(asking);
    if (!answer || !tab) co_return;
    // The data from before the dialog is good enough here: a label is saved by itself, not as part
    // of a list, and just the organisation and project ids are taken from it.
    Label written;
    written.id = label ? label->id : QString();
    written.orgId = data->project.orgId;
    written.projectId = data->project.id;
    written.name = answer->name;
    written.color = answer->colour;
    std::function<QCoro::Task<bool>(ProjectAdminRemote &)> action = [written](ProjectAdminRemote &r) {
        return saveLabelStep(r, written);
    };
    auto running = tab->runWrite(QStringLiteral("settings-labels"), std::move(action));
    co_await std::move(running);
}

QCoro::Task<void> deleteLabel(QPointer<ProjectSettingsTab> tab, Label label) {
    const AppLocalizations l = AppLocalizations::of(tab);
    auto asking = confirmSettingsAction(tab, l.projectSettingsDelete(), l.projectSettingsLabelDeleteMessage(),
                                        l.projectSettingsLabelDeleteTitle(isolatedName(label.name)), true);
    const bool yes = co_await std::move(asking);
    // A null tab after the question means that nobody is left to run the write, so the label
    // stays.
    if (!yes || !tab) co_return;
    const QString id = label.id;
    std::function<QCoro::Task<bool>(ProjectAdminRemote &)> action = [id](ProjectAdminRemote &r) {
        return deleteLabelStep(r, id);
    };
    auto running = tab->runWrite(QStringLiteral("settings-labels"), std::move(action));
    co_await std::move(running);
}

QWidget *labelsSection(const QPointer<ProjectSettingsTab> &tab, const ProjectSettingsData &data, QWidget *parent) {
    const AppLocalizations l = AppLocalizations::of(parent);
    const bool offline = tab->offline();
    const bool busy = tab->sectionBusy(QStringLiteral("settings-labels"));
    QList<QWidget *> actions;
    if (data.canEdit) {
        // At 99 labels the button still works. At 100 it gets no action and is off, whatever the
        // connection and the busy state.
        const bool room = data.config.labels.size() < 100;
        std::function<void()> run;
        if (room) run = [tab] { if (tab) openLabel(tab, std::nullopt); };
        QWidget *add = onlineTextButton(QStringLiteral("settings-labels-add"), l.projectSettingsLabelAdd(), run, offline,
                                        parent);
        // This acts on the wrapper. The button inside has already been disabled by
        // onlineTextButton when there is no action to run.
        add->setEnabled(room && !busy);
        actions.push_back(add);
    }
    QList<QWidget *> rows;
    // Without labels, one row says so, which keeps the card from being drawn empty.
    if (data.config.labels.isEmpty()) rows.push_back(settingsRow(QStringLiteral("settings-labels-empty"),
                                                                 l.projectSettingsLabelsEmpty(), QString(), nullptr, {}, parent));
    for (const Label &label : data.config.labels) {
        QList<QWidget *> trailing;
        if (data.canEdit) {
            QList<SettingsMenuItem> items{
                {l.projectSettingsEdit(), [tab, label] { if (tab) openLabel(tab, label); }, QStringLiteral("settings-menu-edit")},
                {l.projectSettingsDelete(), [tab, label] { if (tab) deleteLabel(tab, label); },
                 QStringLiteral("settings-menu-delete")}};
            QWidget *menu = settingsRowMenu(QStringLiteral("settings-label-menu-") + label.id, items, offline, parent,
                                            label.name);
            menu->setEnabled(!busy);
            trailing.push_back(menu);
        }
        // A missing colour, or one that cannot be read, reaches the dot as no colour, and the dot
        // then takes its fallback from the palette.
        rows.push_back(settingsRow(QStringLiteral("settings-label-") + label.id, label.name, QString(),
                                   new ColourDot(parseWorkColor(label.color), 16, parent), trailing, parent));
    }
    return settingsSection(QStringLiteral("settings-labels"), l.projectSettingsLabels(), QString(), actions, rows, parent);
}

// ---------------------------------------------------------------- fields

struct OptionDraft {
    // Stays with the option when it is renamed or moved, so the saved field still refers to the
    // same option.
    QString id;
    // As typed; FieldDialogBody::answer trims it for the check and again for the field it returns.
    QString label;
    std::optional<QString> colour;
};

// One request a field, in the order given. The counter rises after each finished one, so the
// caller can tell how far a failed run got.
QCoro::Task<bool> saveFieldsStep(ProjectAdminRemote &remote, QList<CustomFieldDef> fields, std::shared_ptr<int> applied) {
    for (const CustomFieldDef &f : fields) {
        auto saving = remote.saveField(f);
        co_await std::move(saving);
        ++*applied;
    }
    co_return true;
}

QCoro::Task<bool> archiveFieldStep(ProjectAdminRemote &remote, QString id) {
    auto archiving = remote.archiveField(id);
    co_await std::move(archiving);
    co_return true;
}

QCoro::Task<void> saveFields(QPointer<ProjectSettingsTab> tab, QList<CustomFieldDef> fields) {
    // An empty list ends here, before the section is marked busy and rebuilt for nothing.
    if (!tab || fields.isEmpty()) co_return;
    auto applied = std::make_shared<int>(0);
    std::function<QCoro::Task<bool>(ProjectAdminRemote &)> action = [fields, applied](ProjectAdminRemote &r) {
        return saveFieldsStep(r, fields, applied);
    };
    auto running = tab->runWrite(QStringLiteral("settings-fields"), std::move(action));
    const bool ok = co_await std::move(running);
    if (!ok) tellPartlySaved(tab, *applied, int(fields.size()));
}

// The body of the custom field dialog. The name and the kind have fixed widgets; the options, the
// types and the required box sit in _variable, which refill tears down and builds again from the
// members. Option texts live in their editors until readDrafts copies them into _options, so
// readDrafts has to run before a refill or what was typed is lost.
class FieldDialogBody final : public QWidget {
public:
    FieldDialogBody(const ProjectSettingsData &data, std::optional<CustomFieldDef> field, QWidget *parent)
        : QWidget(parent), _data(data), _field(std::move(field)) {
        const AppLocalizations l = AppLocalizations::of(parent);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        _name = textField(l.projectSettingsName(), QStringLiteral("field-name"), this);
        fieldNeedNotKeep(_name, "kept by the custom field dialog's keepTypedFields");
        _name->edit()->setMaxLength(60);
        column->addWidget(_name);
        // The kind of an existing field cannot be changed, so it is shown as text, while a new
        // field gets a box to choose from.
        if (_field) {
            _name->edit()->setText(_field->name);
            _kind = _field->kind;
            for (const CustomFieldOption &o : _field->options) _options.push_back({o.id, o.label, o.color});
            // No set means that the field applies to all types. That differs from an empty set,
            // which names none.
            _typeIds = _field->typeIds ? std::optional<QSet<QString>>(QSet<QString>(_field->typeIds->begin(),
                                                                                    _field->typeIds->end()))
                                       : std::nullopt;
            _required = _field->requiredOnCreate;
            column->addWidget(plainLabel(l.projectSettingsFieldKind() + QStringLiteral(": ") + fieldKindName(l, _kind),
                                         this, QStringLiteral("field-kind-fixed")));
            column->addWidget(mutedLabel(l.projectSettingsFieldKindFixed(), this));
        } else {
            auto *kind = new QComboBox(this);
            kind->setObjectName(QStringLiteral("field-kind"));
            // The box starts on its first entry and _kind starts as text, so the list of kinds has
            // to begin with text for the two to agree.
            for (CustomFieldKind k : fieldKinds()) kind->addItem(fieldKindName(l, k), int(k));
            // activated is sent for a person's choice and not while the box is being filled. The
            // box is outside _variable, so refill can run directly here without tearing down the
            // widget that sent the signal.
            QObject::connect(kind, &QComboBox::activated, this, [this, kind](int index) {
                readDrafts();
                _kind = CustomFieldKind(kind->itemData(index).toInt());
                refill();
            });
            column->addWidget(kind);
        }
        _variable = new QWidget(this);
        column->addWidget(_variable);
        column->addStretch();
        refill();
    }

    OutlinedTextField *name() const { return _name; }

    // The field to save, or none with the errors shown.
    std::optional<CustomFieldDef> answer() {
        const AppLocalizations l = AppLocalizations::of(this);
        // Brings the typed option texts into the drafts, which both the check and the refill below
        // work from.
        readDrafts();
        const QString trimmed = _name->edit()->text().trimmed();
        // Archived fields do not keep their names reserved, and the edited field may keep its own.
        QSet<QString> taken;
        for (const CustomFieldDef &f : _data.config.fields)
            if (!f.archivedAt && (!_field || f.id != _field->id)) taken.insert(f.name.toLower());
        QStringList labels;
        for (const OptionDraft &o : _options) labels.push_back(o.label.trimmed());
        const std::optional<QString> nameError = settingsNameError(l, trimmed, 60, taken);
        _optionsError = fieldOptionsError(l, _kind, labels);
        _name->setErrorText(nameError.value_or(QString()));
        // Runs after a good check too: the options error is a label inside the rebuilt part, so
        // this is what shows it or takes it away. The Save button is outside that part and can
        // safely trigger it.
        refill();
        if (nameError || _optionsError) return std::nullopt;
        // The field is built whole, so what the dialog does not show, such as the system key, the
        // position and the archived mark, has to be carried over from the existing field or the
        // save would drop it.
        CustomFieldDef f;
        f.id = _field ? _field->id : QString();
        f.orgId = _data.project.orgId;
        f.projectId = _data.project.id;
        f.name = trimmed;
        f.systemKey = _field ? _field->systemKey : std::nullopt;
        f.kind = _kind;
        // Drafts survive a change of kind, so switching to another kind and back does not lose
        // them. They go into the saved field just for the select kinds.
        if (isSelect(_kind))
            for (const OptionDraft &o : _options) f.options.push_back(CustomFieldOption{o.id, o.label.trimmed(), o.colour});
        if (_typeIds) {
            // A QSet has no fixed order, so the ids are listed in the order of the project's
            // types, which gives the same list for the same choice. An id that is not among the
            // project's types drops out.
            QStringList ids;
            for (const ProjectType &pt : _data.config.projectTypes)
                if (_typeIds->contains(pt.typeId) && !ids.contains(pt.typeId)) ids.push_back(pt.typeId);
            f.typeIds = ids;
        }
        f.requiredOnCreate = _required;
        // An existing field keeps its place; a new one gets the next position worked out from the
        // configuration.
        f.position = _field ? _field->position : nextFieldPosition(_data.config);
        f.archivedAt = _field ? _field->archivedAt : std::nullopt;
        return f;
    }

private:
    void readDrafts() {
        // Editor i belongs to draft i. Between a change to the options and its queued refill the
        // two lists can differ in length, hence both bounds, and an editor that has been destroyed
        // is skipped.
        for (int i = 0; i < _optionEdits.size() && i < _options.size(); ++i)
            if (_optionEdits[i]) _options[i].label = _optionEdits[i]->text();
    }

    void refill() {
        const AppLocalizations l = AppLocalizations::of(this);
        // The old layout has to go first, because a widget that still has one does not accept
        // another.
        delete _variable->layout();
        // Deleting a layout leaves its widgets in place, so the direct children are handed over
        // for removal one by one. Their own children go with them.
        for (QWidget *w : _variable->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) discardLater(w);
        // Emptied together with the old editors, so that the loop below can pair the new ones with
        // the drafts from index 0 again.
        _optionEdits.clear();
        auto *column = new QVBoxLayout(_variable);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        if (_kind == CustomFieldKind::member || _kind == CustomFieldKind::multiMember)
            column->addWidget(mutedLabel(l.projectSettingsFieldMemberHelp(), _variable));
        if (isSelect(_kind)) {
            column->addWidget(plainLabel(l.projectSettingsOptions(), _variable));
            for (int i = 0; i < _options.size(); ++i) {
                auto *row = new QWidget(_variable);
                auto *h = new QHBoxLayout(row);
                h->setContentsMargins(0, 0, 0, 0);
                auto *colourButton = new QToolButton(row);
                colourButton->setToolTip(l.projectSettingsColour());
                colourButton->setPopupMode(QToolButton::InstantPopup);
                QPixmap pm(16, 16);
                pm.fill(Qt::transparent);
                {
                    // The inner block ends the painter before the pixmap is turned into an icon.
                    QPainter p(&pm);
                    p.setRenderHint(QPainter::Antialiasing);
                    p.setPen(Qt::NoPen);
                    p.setBrush(parseWorkColor(_options[i].colour).value_or(palette().color(QPalette::Mid)));
                    p.drawEllipse(QRectF(1, 1, 14, 14));
                }
                colourButton->setIcon(QIcon(pm));
                auto *menu = new QMenu(colourButton);
                for (int n = 0; n < settingsPalette().size(); ++n) {
                    QPixmap dot(16, 16);
                    dot.fill(Qt::transparent);
                    QPainter p(&dot);
                    p.setRenderHint(QPainter::Antialiasing);
                    p.setPen(Qt::NoPen);
                    p.setBrush(QColor(settingsPalette()[n]));
                    p.drawEllipse(QRectF(1, 1, 14, 14));
                    p.end();
                    QAction *a = menu->addAction(QIcon(dot), l.projectSettingsColourOption(n + 1));
                    const QString c = settingsPalette()[n];
                    QObject::connect(a, &QAction::triggered, this, [this, i, c] {
                        // Saves what was typed in the other rows, since the refill below replaces
                        // their editors.
                        readDrafts();
                        // The index was fixed when the row was built, so it is tested against the
                        // present number of options.
                        if (i < _options.size()) _options[i].colour = c;
                        // Queued because the menu that sent this signal is inside the part being
                        // rebuilt and has to finish handling the click first. With this widget as
                        // context, the call is dropped if the dialog goes away before then.
                        QTimer::singleShot(0, this, [this] { refill(); });
                    });
                }
                colourButton->setMenu(menu);
                h->addWidget(colourButton);
                auto *edit = new QLineEdit(row);
                fieldNeedNotKeep(edit, "a value: a choice's short label, carried across the list's rebuilds");
                edit->setObjectName(QStringLiteral("field-option-") + QString::number(i));
                edit->setPlaceholderText(l.projectSettingsFieldOptionHint());
                edit->setMaxLength(100);
                edit->setText(_options[i].label);
                _optionEdits.push_back(edit);
                h->addWidget(edit, 1);
                auto *up = new QToolButton(row);
                up->setText(QStringLiteral("↑"));
                up->setToolTip(l.projectSettingsMoveUp());
                // Off for the first option, as the down button is for the last one. The moves to i
                // - 1 and i + 1 below have no range test of their own and rely on this.
                up->setEnabled(i >= 1);
                auto *down = new QToolButton(row);
                down->setText(QStringLiteral("↓"));
                down->setToolTip(l.projectSettingsMoveDown());
                down->setEnabled(i + 1 < _options.size());
                auto *remove = new QToolButton(row);
                remove->setObjectName(QStringLiteral("field-option-remove-") + QString::number(i));
                remove->setText(QStringLiteral("✕"));
                remove->setToolTip(l.projectSettingsRemove());
                QObject::connect(up, &QToolButton::clicked, this, [this, i] { changeOptions([i](QList<OptionDraft> &o) { o.move(i, i - 1); }); });
                QObject::connect(down, &QToolButton::clicked, this, [this, i] { changeOptions([i](QList<OptionDraft> &o) { o.move(i, i + 1); }); });
                QObject::connect(remove, &QToolButton::clicked, this, [this, i] { changeOptions([i](QList<OptionDraft> &o) { o.removeAt(i); }); });
                h->addWidget(up);
                h->addWidget(down);
                h->addWidget(remove);
                column->addWidget(row);
            }
            if (_optionsError) {
                QLabel *error = plainLabel(*_optionsError, _variable, QStringLiteral("field-options-error"));
                QPalette p = error->palette();
                p.setColor(QPalette::WindowText, QColor(0xDC, 0x26, 0x26));
                error->setPalette(p);
                column->addWidget(error);
            }
            auto *add = textButton(l.projectSettingsOptionAdd(), _variable, QStringLiteral("field-option-add"));
            QObject::connect(add, &QPushButton::clicked, this, [this] {
                changeOptions([](QList<OptionDraft> &o) {
                    // The id is made here, so the option can be told apart before it is saved. The
                    // colour is chosen by the number of options before the addition: the third
                    // option gets the colour for index 2.
                    o.push_back({QUuid::createUuid().toString(QUuid::WithoutBraces), QString(), optionColourAt(int(o.size()))});
                });
                if (!_optionEdits.isEmpty()) _optionEdits.last()->setFocus();
            });
            column->addWidget(add, 0, Qt::AlignLeft);
        }
        auto *all = new QCheckBox(l.projectSettingsFieldAllTypes(), _variable);
        all->setObjectName(QStringLiteral("field-all-types"));
        // Set before the signal is connected, so building the box does not change the selection.
        all->setChecked(!_typeIds);
        QObject::connect(all, &QCheckBox::toggled, this, [this](bool on) {
            readDrafts();
            if (on) _typeIds = std::nullopt;
            else {
                // Starts with each of the project's types ticked, so clearing the box changes
                // nothing in effect until one of them is unticked.
                QSet<QString> ids;
                for (const ProjectType &pt : _data.config.projectTypes) ids.insert(pt.typeId);
                _typeIds = ids;
            }
            QTimer::singleShot(0, this, [this] { refill(); });
        });
        column->addWidget(all);
        if (_typeIds) {
            for (const WorkItemType &t : _data.config.types) {
                auto *box = new QCheckBox(workTypeName(l, t), _variable);
                box->setObjectName(QStringLiteral("field-type-") + t.id);
                box->setChecked(_typeIds->contains(t.id));
                const QString id = t.id;
                QObject::connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
                    // A box can still be toggled after the selection was cleared and before the
                    // queued refill removes it; there is no set to change then.
                    if (!_typeIds) return;
                    if (on) _typeIds->insert(id);
                    else _typeIds->remove(id);
                });
                column->addWidget(box);
            }
        }
        auto *required = new QCheckBox(l.projectSettingsFieldRequiredLabel(), _variable);
        required->setObjectName(QStringLiteral("field-required"));
        required->setChecked(_required);
        // Nothing else depends on this value, so it is stored without a refill.
        QObject::connect(required, &QCheckBox::toggled, this, [this](bool on) { _required = on; });
        column->addWidget(required);
        if (QWidget *w = window()) traceKeyedLater(w, QStringLiteral("dialog"));
    }

    // The order matters: the editors still stand in the old order, so their texts are read before
    // the change shifts the drafts. The refill waits for the event loop because the clicked button
    // is in the part that it tears down.
    void changeOptions(const std::function<void(QList<OptionDraft> &)> &change) {
        readDrafts();
        change(_options);
        QTimer::singleShot(0, this, [this] { refill(); });
    }

    // A copy from the time the dialog was opened, as the tab's own data can be replaced while it
    // is up. The name check and the list of types work from this state.
    ProjectSettingsData _data;
    std::optional<CustomFieldDef> _field;
    OutlinedTextField *_name = nullptr;
    // The part that refill replaces. Widgets that must keep their focus or their text across a
    // refill belong outside it.
    QWidget *_variable = nullptr;
    CustomFieldKind _kind = CustomFieldKind::text;
    QList<OptionDraft> _options;
    // One entry for each row on screen, in the order of _options, and empty for kinds without
    // options.
    QList<QPointer<QLineEdit>> _optionEdits;
    // Without a value the field applies to all types; otherwise it holds the ids of the chosen
    // ones.
    std::optional<QSet<QString>> _typeIds;
    bool _required = false;
    // Kept as a member so that a refill can draw the error again. It stays until the next call of
    // answer works it out anew.
    std::optional<QString> _optionsError;
};

// Without a field this creates one, otherwise it edits the given one. The body does the checking
// and puts the field together; this function adds the window, the buttons and the write.
QCoro::Task<void> openField(QPointer<ProjectSettingsTab> tab, std::optional<CustomFieldDef> field) {
    const std::optional<ProjectSettingsData> data = dataOf(tab);
    if (!data) co_return;
    const AppLocalizations l = AppLocalizations::of(tab);
    Dialog d = makeDialog(tab, QStringLiteral("field-dialog"),
                          field ? l.projectSettingsFieldEditTitle() : l.projectSettingsFieldAdd(), 480);
    auto *scroll = new QScrollArea(d.dialog);
    // The body grows with the number of options and types, so it scrolls inside the dialog instead
    // of stretching the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumHeight(280);
    auto *body = new FieldDialogBody(*data, field, scroll);
    scroll->setWidget(body);
    d.content->addWidget(scroll);
    auto *cancel = textButton(l.commonCancel(), d.dialog, QStringLiteral("field-cancel"));
    auto *save = filledButton(field ? l.projectSettingsSave() : l.projectSettingsCreate(), d.dialog,
                              QStringLiteral("field-save"));
    d.buttons->addWidget(cancel);
    d.buttons->addWidget(save);
    auto answer = std::make_shared<std::optional<CustomFieldDef>>();
    QDialog *dialog = d.dialog;
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // A failed check leaves the holder empty and the dialog open with its errors. A good field is
    // stored before the dialog is accepted, as the code after the wait reads it from there.
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, body, answer] {
        *answer = body->answer();
        if (*answer) dialog->accept();
    });
    body->name()->edit()->setFocus();
    keepTypedFields(dialog, tab->container(),
                    QStringLiteral("custom-field.") + (field ? field->id : QStringLiteral("new.") + tab->projectId()));
    auto waiting = openSettingsDialog(d.dialog);
    co_await std::move(waiting);
    if (!*answer || !tab) co_return;
    // Saved by itself through the list version, which the move entries use for several fields at
    // once.
    QList<CustomFieldDef> list{**answer};
    auto saving = saveFields(tab, list);
    co_await std::move(saving);
}

QCoro::Task<void> archiveField(QPointer<ProjectSettingsTab> tab, CustomFieldDef field) {
    const AppLocalizations l = AppLocalizations::of(tab);
    auto asking = confirmSettingsAction(tab, l.projectSettingsArchive(), l.projectSettingsFieldArchiveMessage(),
                                        l.projectSettingsFieldArchiveTitle(isolatedName(field.name)), true);
    const bool yes = co_await std::move(asking);
    if (!yes || !tab) co_return;
    // Archiving has a request of its own, while restoring goes through saveFields with the
    // archived mark taken off.
    const QString id = field.id;
    std::function<QCoro::Task<bool>(ProjectAdminRemote &)> action = [id](ProjectAdminRemote &r) {
        return archiveFieldStep(r, id);
    };
    auto running = tab->runWrite(QStringLiteral("settings-fields"), std::move(action));
    co_await std::move(running);
}

// A required select field with three options that applies to all types gives four parts joined by
// middle dots: its kind, the option count, the text for all types and the one for required.
QString fieldSummary(const AppLocalizations &l, const ProjectConfig &config, const CustomFieldDef &f) {
    QStringList parts{fieldKindName(l, f.kind)};
    if (isSelect(f.kind)) parts.push_back(l.projectSettingsFieldOptionCount(int(f.options.size())));
    if (!f.typeIds) parts.push_back(l.projectSettingsFieldAllTypes());
    else {
        // A type id that the configuration does not know is passed over, so no raw id gets into
        // the text.
        QStringList names;
        for (const QString &id : *f.typeIds)
            if (const WorkItemType *t = config.type(id)) names.push_back(workTypeName(l, *t));
        parts.push_back(names.join(QStringLiteral(", ")));
    }
    if (f.requiredOnCreate) parts.push_back(l.projectSettingsFieldRequired());
    return parts.join(QStringLiteral(" · "));
}

QWidget *fieldsSection(const QPointer<ProjectSettingsTab> &tab, const ProjectSettingsData &data, QWidget *parent) {
    const AppLocalizations l = AppLocalizations::of(parent);
    const bool offline = tab->offline();
    const bool busy = tab->sectionBusy(QStringLiteral("settings-fields"));
    QList<QWidget *> actions;
    if (data.canEdit) {
        QWidget *add = onlineTextButton(QStringLiteral("settings-fields-add"), l.projectSettingsFieldAdd(),
                                        [tab] { if (tab) openField(tab, std::nullopt); }, offline, parent);
        add->setEnabled(!busy);
        actions.push_back(add);
    }
    QList<CustomFieldDef> active, archived;
    // Split first, so the row index counts active fields alone. The move entries pass this same
    // list to fieldMoves, which keeps archived fields out of the moves.
    for (const CustomFieldDef &f : data.config.fields) (f.archivedAt ? archived : active).push_back(f);
    QList<QWidget *> rows;
    if (active.isEmpty())
        rows.push_back(settingsRow(QStringLiteral("settings-fields-empty"), l.projectSettingsFieldsEmpty(), QString(),
                                   nullptr, {}, parent));
    for (int i = 0; i < active.size(); ++i) {
        const CustomFieldDef &f = active[i];
        QList<QWidget *> trailing;
        if (data.canEdit) {
            QList<SettingsMenuItem> items;
            // Capturing the loop's reference by value copies the whole field, so the entry does
            // not depend on the data of this rebuild.
            items.push_back({l.projectSettingsEdit(), [tab, f] { if (tab) openField(tab, f); }, QStringLiteral("settings-menu-edit")});
            if (i > 0)
                items.push_back({l.projectSettingsMoveUp(), [tab, active, i] { if (tab) saveFields(tab, fieldMoves(active, i, i - 1)); },
                                 QStringLiteral("settings-menu-up")});
            if (i + 1 < active.size())
                items.push_back({l.projectSettingsMoveDown(),
                                 [tab, active, i] { if (tab) saveFields(tab, fieldMoves(active, i, i + 1)); },
                                 QStringLiteral("settings-menu-down")});
            items.push_back({l.projectSettingsArchive(), [tab, f] { if (tab) archiveField(tab, f); },
                             QStringLiteral("settings-menu-archive")});
            QWidget *menu = settingsRowMenu(QStringLiteral("settings-field-menu-") + f.id, items, offline, parent, f.name);
            menu->setEnabled(!busy);
            trailing.push_back(menu);
        }
        rows.push_back(settingsRow(QStringLiteral("settings-field-") + f.id, f.name, fieldSummary(l, data.config, f),
                                   nullptr, trailing, parent));
    }
    // Archived fields sit behind a button at the end of the card, and the button is left out when
    // there are none.
    if (!archived.isEmpty()) {
        auto *toggle = new QToolButton(parent);
        toggle->setObjectName(QStringLiteral("settings-fields-archived"));
        toggle->setText(l.projectSettingsFieldsArchived(int(archived.size())));
        toggle->setCheckable(true);
        toggle->setArrowType(Qt::RightArrow);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setAutoRaise(true);
        rows.push_back(toggle);
        QList<QWidget *> archivedRows;
        for (const CustomFieldDef &f : archived) {
            QList<QWidget *> trailing;
            if (data.canEdit) {
                // Restoring is an ordinary save of the same field without its archived mark.
                CustomFieldDef restored = f;
                restored.archivedAt = std::nullopt;
                QWidget *b = onlineTextButton(QStringLiteral("settings-field-restore-") + f.id, l.projectSettingsRestore(),
                                              [tab, restored] { if (tab) saveFields(tab, QList<CustomFieldDef>{restored}); },
                                              offline, parent);
                b->setEnabled(!busy);
                trailing.push_back(b);
            }
            QWidget *row = settingsRow(QStringLiteral("settings-field-") + f.id, f.name, fieldKindName(l, f.kind), nullptr,
                                       trailing, parent);
            // Hidden explicitly, so the rows stay hidden when the card around them is shown. A
            // rebuilt section starts closed again.
            row->hide();
            archivedRows.push_back(row);
            rows.push_back(row);
        }
        // The plain row pointers are good for as long as the button lives: settingsSection moves
        // the button and these rows into one card, and they go away with it.
        QObject::connect(toggle, &QToolButton::toggled, toggle, [toggle, archivedRows](bool open) {
            toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            for (QWidget *r : archivedRows) r->setVisible(open);
        });
    }
    return settingsSection(QStringLiteral("settings-fields"), l.projectSettingsFields(), l.projectSettingsFieldsDescription(),
                           actions, rows, parent);
}

// ---------------------------------------------------------------- people and danger

QCoro::Task<bool> addAdminStep(ProjectAdminRemote &remote, QString projectId, QString userId) {
    auto adding = remote.addAdmin(projectId, userId);
    co_await std::move(adding);
    co_return true;
}

QCoro::Task<bool> removeAdminStep(ProjectAdminRemote &remote, QString projectId, QString userId) {
    auto removing = remote.removeAdmin(projectId, userId);
    co_await std::move(removing);
    co_return true;
}

// Adding needs no confirmation, unlike removing. The done text with the name is handed to the
// write.
QCoro::Task<void> addAdmin(QPointer<ProjectSettingsTab> tab, QString userId, QString name) {
    if (!tab) co_return;
    const AppLocalizations l = AppLocalizations::of(tab);
    const QString projectId = tab->projectId();
    std::function<QCoro::Task<bool>(ProjectAdminRemote &)> action = [projectId, userId](ProjectAdminRemote &r) {
        return addAdminStep(r, projectId, userId);
    };
    auto running = tab->runWrite(QStringLiteral("settings-people"), std::move(action), l.projectSettingsAdminAdded(name));
    co_await std::move(running);
}

QCoro::Task<void> removeAdmin(QPointer<ProjectSettingsTab> tab, QString userId, QString name, bool self) {
    const AppLocalizations l = AppLocalizations::of(tab);
    // Removing oneself gets a different question from removing someone else; the write that
    // follows is the same for both.
    auto asking = confirmSettingsAction(tab, l.projectSettingsRemove(),
                                        self ? l.projectSettingsAdminRemoveSelf() : l.projectSettingsAdminRemoveMessage(),
                                        l.projectSettingsAdminRemoveTitle(name), true);
    const bool yes = co_await std::move(asking);
    if (!yes || !tab) co_return;
    const QString projectId = tab->projectId();
    std::function<QCoro::Task<bool>(ProjectAdminRemote &)> action = [projectId, userId](ProjectAdminRemote &r) {
        return removeAdminStep(r, projectId, userId);
    };
    auto running = tab->runWrite(QStringLiteral("settings-people"), std::move(action));
    co_await std::move(running);
}

QWidget *peopleSection(const QPointer<ProjectSettingsTab> &tab, const ProjectSettingsData &data, const MemberMap &members,
                       const QStringList &channelMembers, const std::optional<QString> &me, QWidget *parent) {
    const AppLocalizations l = AppLocalizations::of(parent);
    const bool offline = tab->offline();
    const bool busy = tab->sectionBusy(QStringLiteral("settings-people"));
    // A user who is not in the member map, for instance because the members have not been loaded,
    // is shown under a general text instead of an id.
    auto nameOf = [&](const QString &id) {
        const auto it = members.constFind(id);
        return it == members.constEnd() ? l.projectSettingsSomeone() : it->displayName;
    };
    QList<QWidget *> actions;
    // Worked out from the channel's members, their profiles and the present admins. With nobody to
    // offer, the add button is left out.
    const QList<MemberProfile> candidates = adminCandidates(channelMembers, members, data.config.admins);
    if (data.canEdit && !candidates.isEmpty()) {
        auto *button = new QToolButton(parent);
        button->setObjectName(QStringLiteral("settings-admins-add"));
        button->setText(l.projectSettingsAdminAdd());
        button->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(button);
        for (const MemberProfile &m : candidates) {
            QAction *a = menu->addAction(isolatedName(m.displayName));
            a->setObjectName(QStringLiteral("settings-admins-add-") + m.userId);
            const QString id = m.userId;
            const QString name = m.displayName;
            QObject::connect(a, &QAction::triggered, menu, [tab, id, name] { if (tab) addAdmin(tab, id, name); });
        }
        button->setMenu(menu);
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { traceMenuLater(menu, QStringLiteral("menu")); });
        auto *wrap = new NeedsConnection(button, NeedsConnectionHint::tooltip, parent);
        wrap->setConnectivity(offline ? ConnectivityState::offline : ConnectivityState::online);
        wrap->setEnabled(!busy);
        actions.push_back(wrap);
    }
    QList<QWidget *> rows;
    for (const ProjectAdmin &a : data.config.admins) {
        const QString name = nameOf(a.userId);
        // When the user's own id is not known, no row is marked as theirs.
        const bool self = me && *me == a.userId;
        QList<QWidget *> trailing;
        if (data.canEdit) {
            auto *remove = new QToolButton(parent);
            remove->setObjectName(QStringLiteral("settings-admin-remove-") + a.userId);
            remove->setText(l.projectSettingsRemove());
            remove->setToolTip(l.projectSettingsAdminRemove());
            const QString id = a.userId;
            QObject::connect(remove, &QToolButton::clicked, remove,
                             [tab, id, name, self] { if (tab) removeAdmin(tab, id, name, self); });
            auto *wrap = new NeedsConnection(remove, NeedsConnectionHint::tooltip, parent);
            wrap->setConnectivity(offline ? ConnectivityState::offline : ConnectivityState::online);
            wrap->setEnabled(!busy);
            trailing.push_back(wrap);
        }
        rows.push_back(settingsRow(QStringLiteral("settings-admin-") + a.userId, name,
                                   self ? l.projectSettingsYou() : QString(), nullptr, trailing, parent));
    }
    // Shown below the list whatever it holds and whoever reads it, so this card has at least one
    // row.
    rows.push_back(settingsRow(QStringLiteral("settings-admins-org-note"), l.projectSettingsAdminsOrgNote(), QString(),
                               nullptr, {}, parent));
    return settingsSection(QStringLiteral("settings-people"), l.projectSettingsPeople(),
                           l.projectSettingsPeopleDescription(), actions, rows, parent);
}

// Does not test canEdit itself: rebuild puts this section in the column just for people who can
// edit. The project and channel ids are copied for the click handler.
QWidget *dangerSection(const QPointer<ProjectSettingsTab> &tab, const ProjectSettingsData &data, QWidget *parent) {
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *button = new QPushButton(l.projectSettingsTurnOffButton(), parent);
    button->setObjectName(QStringLiteral("settings-turn-off"));
    setKitLook(button, "danger");
    const QString projectId = data.project.id;
    const QString channelId = data.channelId;
    QObject::connect(button, &QPushButton::clicked, button, [tab, projectId, channelId] {
        if (!tab) return;
        std::function<void(QString)> go;
        // The shell is searched for among the parents at the time of the click, and the nearest
        // one wins. If the tab stands outside a shell, the function stays empty and is handed on
        // like that.
        for (QWidget *w = tab->parentWidget(); w; w = w->parentWidget())
            if (auto *shell = qobject_cast<ChannelTabShell *>(w)) {
                go = shell->go();
                break;
            }
        turnOffProject(tab, tab->container(), projectId, channelId, go);
    });
    auto *wrap = new NeedsConnection(button, NeedsConnectionHint::tooltip, parent);
    wrap->setConnectivity(tab->offline() ? ConnectivityState::offline : ConnectivityState::online);
    QList<QWidget *> rows{settingsRow(QStringLiteral("settings-turn-off-row"), l.projectSettingsTurnOff(),
                                      l.projectSettingsTurnOffDescription(), nullptr, {wrap}, parent)};
    return settingsSection(QStringLiteral("settings-danger"), l.projectSettingsDanger(), QString(), {}, rows, parent);
}

}  // namespace

// ---------------------------------------------------------------- shared components

QWidget *settingsSection(const QString &key, const QString &title, const QString &description,
                         const QList<QWidget *> &actions, const QList<QWidget *> &children, QWidget *parent) {
    // Actions and rows are made by the callers and taken over here, the actions by the section and
    // the rows by the card. The whole section can then be discarded as one widget.
    auto *section = new QWidget(parent);
    section->setObjectName(key);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(6);
    auto *header = new QHBoxLayout;
    QLabel *t = titleText(title, section, 16);
    t->setTextFormat(Qt::PlainText);
    t->setAccessibleDescription(QStringLiteral("heading"));
    t->setObjectName(key + QStringLiteral("-heading"));
    header->addWidget(t, 1);
    for (QWidget *a : actions) {
        a->setParent(section);
        header->addWidget(a);
    }
    column->addLayout(header);
    if (!description.isEmpty()) column->addWidget(mutedLabel(description, section));
    auto *card = new QFrame(section);
    card->setObjectName(key + QStringLiteral("-card"));
    card->setFrameShape(QFrame::StyledPanel);
    // A frame does not fill its own background by default; without this the Base role set on the
    // next line would not show.
    card->setAutoFillBackground(true);
    card->setBackgroundRole(QPalette::Base);
    auto *inner = new QVBoxLayout(card);
    inner->setContentsMargins(0, 4, 0, 4);
    inner->setSpacing(0);
    for (QWidget *c : children) {
        c->setParent(card);
        inner->addWidget(c);
    }
    // The row around the card just adds 8 pixels on both sides, so the card is set in a little
    // from the heading.
    auto *cardRow = new QHBoxLayout;
    cardRow->setContentsMargins(8, 0, 8, 0);
    cardRow->addWidget(card);
    column->addLayout(cardRow);
    return section;
}

QWidget *settingsRowMenu(const QString &key, QList<SettingsMenuItem> items, bool offline, QWidget *parent,
                         const QString &rowName) {
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setText(QStringLiteral("⋮"));
    // Each row's menu is named for its row: a list of them all read "Actions" alike.
    const QString name = rowName.isEmpty() ? l.projectSettingsActions() : l.projectSettingsActionsFor(rowName);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setAutoRaise(true);
    // The menu is made when it is opened: a long list of rows would otherwise make one each.
    QObject::connect(button, &QToolButton::clicked, button, [button, key, items, offline] {
        const AppLocalizations texts = AppLocalizations::of(button);
        auto *menu = new QMenu(button);
        menu->setObjectName(key + QStringLiteral("-popup"));
        // Each click makes a new menu, so a closed one has to delete itself; otherwise they would
        // pile up as children of the button.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const SettingsMenuItem &item : items) {
            // Offline, the reason is written into the entry as a second line, so it can be read
            // without waiting for a tooltip.
            QAction *a = menu->addAction(offline ? item.label + QStringLiteral("\n") + texts.localDataNeedsConnection()
                                                 : item.label);
            if (!item.key.isEmpty()) a->setObjectName(item.key);
            // Needs both a connection and an action. Callers use an empty action for the choice
            // that is already in effect.
            a->setEnabled(!offline && bool(item.action));
            if (offline) a->setToolTip(texts.localDataNeedsConnection());
            // The row's button is the context, so the action is no longer run once the row has
            // been destroyed.
            if (item.action) QObject::connect(a, &QAction::triggered, button, item.action);
        }
        popupUnder(menu, button);
        traceMenuLater(menu, QStringLiteral("menu"));
    });
    return button;
}

QWidget *onlineTextButton(const QString &key, const QString &label, std::function<void()> onPressed, bool offline,
                          QWidget *parent) {
    auto *button = new QPushButton(label, parent);
    button->setObjectName(key);
    button->setFlat(true);
    // Calling an empty std::function throws, so a button without an action is not connected at
    // all.
    if (onPressed) QObject::connect(button, &QPushButton::clicked, button, onPressed);
    auto *wrap = new NeedsConnection(button, NeedsConnectionHint::tooltip, parent);
    wrap->setConnectivity(offline ? ConnectivityState::offline : ConnectivityState::online);
    // A button without an action stays disabled online too.
    if (!onPressed) button->setEnabled(false);
    // Returns the wrapper and not the button. A caller's setEnabled(!busy) therefore acts on the
    // wrapper and does not switch on a button that was disabled explicitly above.
    return wrap;
}

QCoro::Task<bool> confirmSettingsAction(QWidget *context, QString confirmLabel, QString message, QString title,
                                        bool destructive) {
    const AppLocalizations l = AppLocalizations::of(context);
    Dialog d = makeDialog(context, QStringLiteral("settings-confirm-dialog"), title, 400);
    QLabel *body = bodyText(message, d.dialog);
    // The message can contain names that people typed, so it is kept from being read as markup.
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    d.content->addWidget(body);
    auto *no = textButton(l.commonCancel(), d.dialog, QStringLiteral("settings-confirm-cancel"));
    auto *yes = filledButton(confirmLabel, d.dialog, QStringLiteral("settings-confirm"));
    // Changes the look of the confirming button and nothing else; both kinds of question have the
    // same buttons and the same result.
    if (destructive) setKitLook(yes, "danger-filled");
    d.buttons->addWidget(no);
    d.buttons->addWidget(yes);
    // The connections need the plain pointer, since a QPointer is not accepted as the receiver of
    // a member function.
    QObject::connect(no, &QPushButton::clicked, d.dialog.data(), &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, d.dialog.data(), &QDialog::accept);
    auto waiting = openSettingsDialog(d.dialog);
    const bool ok = co_await std::move(waiting);
    co_return ok;
}

QCoro::Task<std::optional<qint64>> askSettingsNumber(QWidget *context, qint64 current, QString fieldLabel,
                                                     qint64 largest, qint64 smallest, QString title) {
    const AppLocalizations l = AppLocalizations::of(context);
    Dialog d = makeDialog(context, QStringLiteral("settings-prompt"), title, 360);
    OutlinedTextField *field = textField(fieldLabel, QStringLiteral("settings-prompt-field"), d.dialog);
    fieldNeedNotKeep(field, "a value: a number");
    digitsOnly(field->edit());
    field->edit()->setText(QString::number(current));
    d.content->addWidget(field);
    auto *cancel = textButton(l.commonCancel(), d.dialog, QStringLiteral("settings-prompt-cancel"));
    auto *save = filledButton(l.projectSettingsSave(), d.dialog, QStringLiteral("settings-prompt-save"));
    d.buttons->addWidget(cancel);
    d.buttons->addWidget(save);
    QDialog *dialog = d.dialog;
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto submit = [dialog, field, l, smallest, largest] {
        // The range is checked on submit because digitsOnly limits just the characters. A text
        // that fails keeps the dialog open, and a good one clears the earlier error.
        const std::optional<QString> error = settingsNumberError(l, field->edit()->text(), smallest, largest);
        field->setErrorText(error.value_or(QString()));
        if (!error) dialog->accept();
    };
    QObject::connect(save, &QPushButton::clicked, dialog, submit);
    QObject::connect(field->edit(), &QLineEdit::returnPressed, dialog, submit);
    field->edit()->setFocus();
    // The current number is selected, so typing replaces it instead of adding digits to it.
    field->edit()->selectAll();
    const QPointer<OutlinedTextField> keep(field);
    auto waiting = openSettingsDialog(d.dialog);
    const bool ok = co_await std::move(waiting);
    // A cancelled dialog gives no number, which callers can tell apart from 0, since 0 can be a
    // real answer.
    if (!ok || !keep) co_return std::nullopt;
    bool parsed = false;
    const qint64 value = keep->edit()->text().trimmed().toLongLong(&parsed);
    // The text has passed settingsNumberError by now. One that it let through but that cannot be
    // read as a number counts as 0.
    std::optional<qint64> out = parsed ? value : 0;
    co_return out;
}

namespace {

// With equal sizes, finding each user of one map in the other proves that both hold the same
// users. Just the name, the role and the active state are compared, so a change elsewhere in a
// profile does not rebuild the people section.
bool sameMembers(const MemberMap &a, const MemberMap &b) {
    if (a.size() != b.size()) return false;
    for (auto it = a.constBegin(); it != a.constEnd(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.constEnd() || other->displayName != it->displayName || other->role != it->role ||
            other->active != it->active)
            return false;
    }
    return true;
}

}  // namespace

// All that the sections are built from, taken at one moment. The last one is kept, so the next
// rebuild can compare the two. Something new that a section reads belongs in here and in
// sameSection, or the section will be kept while it shows an old value.
struct ProjectSettingsTab::Inputs {
    ProjectSettingsData data;
    bool offline = false;
    QSet<QString> busy;
    MemberMap members;
    QStringList channelMembers;
    QList<WorkItemType> orgTypes;
    std::optional<QString> me;
    bool admin = false;
};

// Whether a section shows the same for both inputs, so that it is kept as it is.
static bool sameSection(const QString &key, const ProjectSettingsTab::Inputs &a, const ProjectSettingsTab::Inputs &b) {
    const ProjectSettingsData &x = a.data;
    const ProjectSettingsData &y = b.data;
    // Just this section's own busy mark is compared, so a write in the labels section leaves the
    // fields section standing.
    const bool common = x.canEdit == y.canEdit && a.offline == b.offline && a.busy.contains(key) == b.busy.contains(key);
    if (!common) return false;
    if (key == QLatin1String("settings-read-only")) return a.admin == b.admin;
    // The whole project is compared, because nearly each of its settings has a row there.
    if (key == QLatin1String("settings-general")) return x.project == y.project;
    if (key == QLatin1String("settings-types"))
        return x.config.projectTypes == y.config.projectTypes && x.config.types == y.config.types &&
               x.config.workflows == y.config.workflows && x.project.defaultTypeId == y.project.defaultTypeId &&
               a.orgTypes == b.orgTypes;
    if (key == QLatin1String("settings-workflows"))
        return x.config.workflows == y.config.workflows && x.config.statuses == y.config.statuses &&
               x.config.projectTypes == y.config.projectTypes && x.config.types == y.config.types;
    if (key == QLatin1String("settings-board"))
        return x.config.boardColumns == y.config.boardColumns && x.config.statuses == y.config.statuses &&
               x.config.workflows == y.config.workflows;
    if (key == QLatin1String("settings-fields"))
        return x.config.fields == y.config.fields && x.config.types == y.config.types &&
               x.config.projectTypes == y.config.projectTypes;
    if (key == QLatin1String("settings-labels")) return x.config.labels == y.config.labels;
    if (key == QLatin1String("settings-people"))
        return x.config.admins == y.config.admins && a.channelMembers == b.channelMembers && a.me == b.me &&
               sameMembers(a.members, b.members);
    // The button needs nothing but the two ids, so a renamed project or a changed setting leaves
    // this section alone.
    if (key == QLatin1String("settings-danger")) return x.project.id == y.project.id && x.channelId == y.channelId;
    // An unlisted key counts as changed. A new section without a branch above is thus rebuilt each
    // time and does not go stale.
    return false;
}

// ---------------------------------------------------------------- the tab

ProjectSettingsTab::ProjectSettingsTab(ProviderContainer &container, QString conversationId, QString projectId,
                                       QWidget *parent)
    : QWidget(parent), _container(container), _conversationId(std::move(conversationId)), _projectId(std::move(projectId)) {
    setObjectName(QStringLiteral("project-settings-tab"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _state = new QLabel(this);
    _state->setObjectName(QStringLiteral("project-settings-state"));
    _state->setTextFormat(Qt::PlainText);
    _state->setAlignment(Qt::AlignCenter);
    _state->setWordWrap(true);
    // The state text and the scroll area take the same place in the column, and rebuild shows one
    // of them at a time.
    column->addWidget(_state, 1);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("project-settings"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    column->addWidget(_scroll, 1);
    _scroll->hide();
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { traceKeyedLater(this, QStringLiteral("settings")); });

    // Either watch may be null; readWatches then counts that part as loaded without a value. Both
    // signals of a watch lead to the same reader, which looks at its value and its error together.
    const std::shared_ptr<ProjectRepository> repo = container.read(projectRepositoryProvider);
    _projectWatch = repo->watchProject(_projectId);
    _configWatch = repo->watchConfig(_projectId);
    if (_projectWatch)
        connect(_projectWatch->relay(), &WorkWatchBase::changed, this, [this] { readWatches(); });
    if (_projectWatch)
        connect(_projectWatch->relay(), &WorkWatchBase::failed, this, [this] { readWatches(); });
    if (_configWatch) {
        connect(_configWatch.get(), &WorkWatchBase::changed, this, [this] { readWatches(); });
        connect(_configWatch.get(), &WorkWatchBase::failed, this, [this] { readWatches(); });
    }
    // The subscriptions are kept in _subs, since their handlers use this tab and should not
    // outlive it.
    _subs.push_back(followChannelAdmin(container, _conversationId, this, [this](bool admin) {
        // Being told the same state again ends here and does not cost a rebuild. The connectivity
        // handler below does the same.
        if (admin == _isAdmin) return;
        _isAdmin = admin;
        rebuild();
    }));
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider,
        [this](const ConnectivityState &s) {
            // Any state other than offline counts as connected, so a state between the two does
            // not lock the controls.
            const bool off = s == ConnectivityState::offline;
            if (off == _offline) return;
            _offline = off;
            rebuild();
        },
        true));
    const std::optional<QString> orgId = container.read(currentOrgIdProvider);
    if (orgId)
        // A controller's provider calls its listeners at each of its changes (a connection
        // made in each call would add one per change).
        _subs.push_back(container.listen<std::shared_ptr<OrgMembersController>>(
            orgMembersProvider(*orgId), [this](const std::shared_ptr<OrgMembersController> &) { rebuild(); }));
    _subs.push_back(container.listen<std::shared_ptr<sync::QueryStream<QStringList>>>(
        channelMemberIdsProvider(_conversationId),
        [this](const std::shared_ptr<sync::QueryStream<QStringList>> &) { rebuild(); }));
    // Takes in what the watches already hold, so loaded data shows at once without waiting for a
    // signal.
    readWatches();
}

// Defaulted in this file, where Inputs is a complete type, which destroying a unique_ptr to it
// requires.
ProjectSettingsTab::~ProjectSettingsTab() = default;

void ProjectSettingsTab::readWatches() {
    // Cleared first and set again below, so an error that a watch no longer reports disappears
    // from the state text.
    _readError = nullptr;
    if (_projectWatch) {
        // Loaded means that there was an answer, be it a value or an error. This is what later
        // tells a project that is still loading from one that is not there.
        _projectLoaded = _projectWatch->relay()->hasValue() || _projectWatch->relay()->error();
        _project = _projectWatch->value();
        if (_projectWatch->relay()->error()) _readError = _projectWatch->relay()->error();
    } else {
        _projectLoaded = true;
    }
    // The organisation's id comes from the project, so this watch can start just after the first
    // project has arrived. It is made once and then kept.
    if (_project && !_orgTypesWatch) {
        // The organisation's types, for the types section's add menu and its name checks.
        _orgTypesWatch = _container.read(projectRepositoryProvider)->watchOrgTypes(_project->orgId);
        connect(_orgTypesWatch->relay(), &WorkWatchBase::changed, this, [this] { rebuild(); });
    }
    if (_configWatch) {
        _configLoaded = _configWatch->hasValue() || _configWatch->error();
        const auto &value = _configWatch->value();
        // There are two levels of empty: no value from the watch yet, and a value that says there
        // is no configuration. Both leave _config empty, and _configLoaded tells them apart.
        _config = value ? *value : std::nullopt;
        // Replaces an error of the project watch if both failed. rebuild just asks whether there
        // is an error, not which one.
        if (_configWatch->error()) _readError = _configWatch->error();
    } else {
        _configLoaded = true;
    }
    // Called even if nothing differs; the comparison of the snapshots then keeps the sections as
    // they are.
    rebuild();
}

QCoro::Task<bool> ProjectSettingsTab::runWrite(QString sectionKey,
                                               std::function<QCoro::Task<bool>(ProjectAdminRemote &)> action,
                                               std::optional<QString> done) {
    // The tab can be destroyed while the write is on its way, and this coroutine then goes on
    // without it. Members may be touched after the wait just through this pointer.
    QPointer<ProjectSettingsTab> self(this);
    ProjectAdminRun run;
    run.projectId = _projectId;
    run.done = std::move(done);
    // Kept in this frame: the tab's own copy may be replaced while the write runs.
    std::optional<ProjectConfig> keptConfig = _config;
    // Points into the copy above, which lives in the coroutine's frame and so stays valid for the
    // whole wait. It is null when no configuration has been loaded.
    run.config = keptConfig ? &*keptConfig : nullptr;
    // Marked and rebuilt before the write starts, so the section's controls are off by the time
    // the request goes out.
    _busy.insert(sectionKey);
    rebuild();
    auto running = runProjectAdmin<bool>(this, _container, std::move(action), run);
    const std::optional<bool> result = co_await std::move(running);
    if (self) {
        self->_busy.remove(sectionKey);
        self->rebuild();
    }
    // A run without a result counts as a failure, which gives callers a plain yes or no. If the
    // tab is gone the result is still returned, just without a rebuild.
    co_return result.value_or(false);
}

void ProjectSettingsTab::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    traceKeyedLater(this, QStringLiteral("settings"));
}

void ProjectSettingsTab::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    traceKeyedLater(this, QStringLiteral("settings"));
}

void ProjectSettingsTab::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    // An error is looked at just inside this branch. Once a project and its configuration are at
    // hand, a failed read leaves the sections on screen instead of replacing them with a message.
    if (!_project || !_config) {
        _scroll->hide();
        _state->show();
        // A failure is named first. While one of the two parts is still loading the text stays
        // blank, and the message for missing settings waits until both have answered.
        if (_readError) _state->setText(l.projectSettingsReadFailed());
        else if (!_projectLoaded || !_configLoaded) _state->setText(QString());
        else _state->setText(l.projectSettingsNotLoaded());
        // The object name follows the state, so the label can be told apart by name in each of the
        // three cases.
        _state->setObjectName(_readError ? QStringLiteral("settings-read-failed")
                              : (!_projectLoaded || !_configLoaded) ? QStringLiteral("settings-loading")
                                                                    : QStringLiteral("settings-not-loaded"));
        traceKeyedLater(this, QStringLiteral("settings"));
        return;
    }
    ++_builds;
    _state->hide();
    _scroll->show();
    auto inputs = std::make_unique<Inputs>();
    ProjectSettingsData &data = inputs->data;
    data.channelId = _conversationId;
    data.project = *_project;
    data.config = *_config;
    // An archived project is read-only for admins too. They do not get the notice for non-admins,
    // as that one depends on _isAdmin alone.
    data.canEdit = _isAdmin && !_project->archivedAt;
    inputs->offline = _offline;
    inputs->busy = _busy;
    inputs->admin = _isAdmin;
    // A missing organisation, controller or member list leaves the map empty, and the people
    // section falls back to its general text for the names.
    if (const std::optional<QString> orgId = _container.read(currentOrgIdProvider))
        if (auto c = _container.read(orgMembersProvider(*orgId)))
            if (c->state().value) inputs->members = *c->state().value;
    if (auto s = _container.read(channelMemberIdsProvider(_conversationId)))
        if (s->state()) inputs->channelMembers = *s->state();
    inputs->me = _container.read(currentUserIdProvider);
    if (_orgTypesWatch) inputs->orgTypes = _orgTypesWatch->value();

    // The frame around the sections is made once and reused. Later rebuilds exchange sections
    // inside it, so the scroll area keeps its widget.
    if (!_content) {
        // Parented at once, so that the sections find the texts of the tab.
        auto *outer = new QWidget(this);
        auto *centre = new QHBoxLayout(outer);
        centre->setContentsMargins(16, 8, 16, 32);
        _content = new QWidget(outer);
        _content->setObjectName(QStringLiteral("project-settings-content"));
        _content->setMaximumWidth(kMaxWidth);
        centre->addStretch();
        // The content has a stretch of 100 against 0 for the fillers on its sides, so it takes the
        // width up to its maximum of 880. Beyond that the fillers share the rest, which centres
        // it.
        centre->addWidget(_content, 100);
        centre->addStretch();
        _column = new QVBoxLayout(_content);
        _column->setContentsMargins(0, 0, 0, 0);
        _column->setSpacing(0);
        _scroll->setWidget(outer);
    }
    // The sections hold the tab through this guarded pointer, because their callbacks can start
    // work that goes on after the tab is gone.
    QPointer<ProjectSettingsTab> self(this);
    // The keys of the sections to show, from top to bottom. They serve as object names, as names
    // for the busy marks and as what sameSection goes by, so they have to be spelled the same in
    // all those places.
    QStringList order;
    if (!_isAdmin) order << QStringLiteral("settings-read-only");
    order << QStringLiteral("settings-general") << QStringLiteral("settings-types") << QStringLiteral("settings-workflows")
          << QStringLiteral("settings-board")
          << QStringLiteral("settings-fields") << QStringLiteral("settings-labels") << QStringLiteral("settings-people");
    if (data.canEdit) order << QStringLiteral("settings-danger");
    auto build = [&](const QString &key) -> QWidget * {
        if (key == QLatin1String("settings-read-only")) {
            auto *notice = new QWidget(_content);
            notice->setObjectName(key);
            auto *h = new QHBoxLayout(notice);
            h->setContentsMargins(8, 8, 8, 16);
            auto *icon = new QLabel(notice);
            icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(18, 18));
            h->addWidget(icon, 0, Qt::AlignTop);
            h->addWidget(plainLabel(l.projectSettingsAdminsOnly(), notice,
                                    key + QStringLiteral("-text")),
                         1);
            return notice;
        }
        if (key == QLatin1String("settings-general")) return generalSection(self, data, _content);
        if (key == QLatin1String("settings-types")) return typesSection(self, data, inputs->orgTypes, _content);
        if (key == QLatin1String("settings-workflows")) return workflowsSection(self, data, _content);
        if (key == QLatin1String("settings-board")) return boardSection(self, data, _content);
        if (key == QLatin1String("settings-fields")) return fieldsSection(self, data, _content);
        if (key == QLatin1String("settings-labels")) return labelsSection(self, data, _content);
        if (key == QLatin1String("settings-people"))
            return peopleSection(self, data, inputs->members, inputs->channelMembers, inputs->me, _content);
        // Whatever matched none of the keys above ends up here, so a new section needs its own
        // branch before this line.
        return dangerSection(self, data, _content);
    };
    QMap<QString, QPointer<QWidget>> next;
    for (const QString &key : order) {
        QPointer<QWidget> kept = _sections.value(key);
        // A section is kept when its widget still exists, there is an earlier snapshot and its
        // part of the two is the same. Keeping it saves the work of building it and leaves its
        // state, such as an opened list of archived fields, as it is.
        if (kept && _lastInputs && sameSection(key, *_lastInputs, *inputs)) next.insert(key, kept);
        else next.insert(key, build(key));
    }
    // Covers replaced sections and those that left the order: for a key that is missing from the
    // new map the lookup gives null, which differs from the old widget. They are discarded later
    // and not at once, as this rebuild can have been started by a click inside one of them.
    for (auto it = _sections.constBegin(); it != _sections.constEnd(); ++it)
        if (it.value() && next.value(it.key()) != it.value()) discardLater(it.value());
    while (QLayoutItem *item = _column->takeAt(0)) delete item;
    // Taking the items out of the layout removed their places but not the widgets, so the kept
    // sections can be added again among the new ones in the right order.
    for (const QString &key : order) _column->addWidget(next.value(key));
    // Taken out with the other items on each rebuild and added again here; it holds the sections
    // at the top when they do not fill the height.
    _column->addStretch();
    _sections = next;
    // Replaces the snapshot that this rebuild was compared with and frees it, so nothing a kept
    // section holds may refer into it.
    _lastInputs = std::move(inputs);
    traceKeyedLater(this, QStringLiteral("settings"));
}

// Registers how to make the settings tab for a project. The parent passed to the factory owns the
// tab it returns.
void registerProjectSettingsTabScreen() {
    registerProjectTabScreen(ChannelTab::settings, [](ProviderContainer &container, const QString &conversationId,
                                                      const QString &projectId, QWidget *parent) -> QWidget * {
        return new ProjectSettingsTab(container, conversationId, projectId, parent);
    });
}

}  // namespace vantery::projects
