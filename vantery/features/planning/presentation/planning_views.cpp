/*
 * Supplies the planning screens with formatted texts, small widgets and two lifetime helpers. The
 * text functions take a widget as context and look up its localizations or formats on each call,
 * so they hold no state. Facts flow through planningFact() into planningFacts(), whose box wraps
 * them by the size limits set on each fact. PlanningKeepAlive needs a fixed order: keep() for the
 * sections of a rebuild, then settle() once. PlanningDateField funnels typed-in values, clearing
 * and calendar picks through setValue(), and reports the last two through onChange.
 */
#include "vantery/core/theme/theme_roles.h"
#include "vantery/features/planning/presentation/planning_views.h"

#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "vantery/core/errors/error_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/realtime/project_feed.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/planning/domain/planning_series.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::planning {

using namespace vantery::work;

// A missing project counts as not estimating, so callers fall back to item counts.
bool planningPoints(const std::optional<Project> &project) {
    return project && project->estimateScale != EstimateScale::none;
}

QString planningAmount(const QWidget *context, bool points, double amount) {
    const AppLocalizations l = AppLocalizations::of(context);
    if (points) return l.workEstimatePointsShort(planningRound(amount));
    // std::round takes halves away from zero, so 2.5 items are shown as 3.
    return l.workBacklogItemCount(qint64(std::round(amount)));
}

QString planningNumber(const QWidget *context, double amount) {
    return AppFormats::of(context).decimal(planningRound(amount), 1);
}

QString planningDate(const QWidget *context, const WorkDate &date) {
    return AppFormats::of(context).date(date.toUtc());
}

// With one date given, that date stands alone, whether it is the start or the end; nullopt means
// neither is set, which lets the caller leave the line out.
std::optional<QString> planningDates(const QWidget *context, const std::optional<WorkDate> &start,
                                     const std::optional<WorkDate> &end) {
    if (start && end) return AppFormats::of(context).dateRange(start->toUtc(), end->toUtc());
    if (start) return planningDate(context, *start);
    if (end) return planningDate(context, *end);
    return std::nullopt;
}

// Folds from the left through the localized joiner, so three texts become joined(joined(a, b), c)
// and the translation decides the separator. One text comes back unchanged, and an empty list
// gives an empty string.
QString planningJoin(const QWidget *context, const QStringList &texts) {
    if (texts.isEmpty()) return {};
    const AppLocalizations l = AppLocalizations::of(context);
    QString out = texts.front();
    for (int i = 1; i < texts.size(); ++i) out = l.planningJoined(out, texts[i]);
    return out;
}

QString sprintStateName(const QWidget *context, SprintState state) {
    const AppLocalizations l = AppLocalizations::of(context);
    switch (state) {
        case SprintState::active:
            return l.workBacklogActive();
        case SprintState::completed:
            return l.planningSprintStateCompleted();
        // Breaking out to the final return gives the function a result on every path, and leaving
        // out a default lets the compiler warn when a new state is not handled here.
        case SprintState::planned:
            break;
    }
    return l.workBacklogPlanned();
}

// Returns a snapshot by value: later changes to the members do not reach it. No current
// organisation, no controller and a state without a value all give an empty hash, so callers
// cannot tell these cases apart.
QHash<QString, MemberProfile> planningMembers(ProviderContainer &container) {
    const std::optional<QString> orgId = container.read(currentOrgIdProvider);
    if (!orgId) return {};
    const std::shared_ptr<OrgMembersController> members = container.read(orgMembersProvider(*orgId));
    if (!members || !members->state().value) return {};
    return *members->state().value;
}

QLabel *planningLabel(const QString &text, QWidget *parent, const QString &key) {
    auto *label = new QLabel(text, parent);
    // QLabel otherwise guesses the format from the text, and a name containing tags would be
    // rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!key.isEmpty()) label->setObjectName(key);
    return label;
}

QWidget *planningFact(const QString &label, const QString &value, const QString &key, QWidget *parent) {
    auto *box = new QWidget(parent);
    box->setObjectName(key);
    // These two limits are what the wrapping box clamps each fact to, so a short value still takes
    // 120 pixels and a long one wraps inside 220.
    box->setMinimumWidth(120);
    box->setMaximumWidth(220);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    QLabel *top = planningLabel(label, box);
    QFont small = top->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    top->setFont(small);
    QPalette muted = top->palette();
    muted.setColor(QPalette::WindowText, AppTheme::of(parent)->color(ColorRole::onSurfaceVariant));
    top->setPalette(muted);
    QLabel *bottom = planningLabel(value, box, key + QStringLiteral("-value"));
    QFont title = bottom->font();
    title.setPointSizeF(title.pointSizeF() * 1.15);
    title.setWeight(QFont::DemiBold);
    bottom->setFont(title);
    column->addWidget(top);
    column->addWidget(bottom);
    return box;
}

namespace {
// Lays its children left to right, wrapping when the width runs out.
class FlowBox : public QWidget {
public:
    FlowBox(QList<QWidget *> items, QWidget *parent) : QWidget(parent), _items(std::move(items)) {
        // The box becomes the Qt parent of its items, so they are deleted with it and the raw
        // pointers in _items need no cleanup here.
        for (QWidget *w : _items) w->setParent(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }
    // Makes the surrounding layout ask heightForWidth(), so the box gets taller when narrowing it
    // adds runs.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override { return QSize(400, place(400, false)); }
    QSize minimumSizeHint() const override { return QSize(120, place(width() > 0 ? width() : 400, false)); }

protected:
    void resizeEvent(QResizeEvent *) override { place(width(), true); }

private:
    // Measures and positions with the same loop, so the reported height matches the real
    // arrangement; move is false when only the height is wanted. With width 300 and three items of
    // 120 by 40, the first two sit at x 0 and 144, the third would end at 408 and so wraps to y
    // 52, and the result is 92. No items give 0.
    int place(int width, bool move) const {
        int x = 0, y = 0, run = 0;
        for (QWidget *w : _items) {
            // There is no QLayout here to apply the size limits, so the hint is clamped to the
            // item's own minimum and maximum by hand.
            const QSize s = w->sizeHint().expandedTo(w->minimumSize()).boundedTo(w->maximumSize());
            // The x > 0 test keeps an item wider than the whole row at the start of its run;
            // without it such a first item would leave an empty run above itself.
            if (x > 0 && x + s.width() > width) {
                x = 0;
                y += run + 12;
                run = 0;
            }
            if (move) w->setGeometry(x, y, s.width(), s.height());
            x += s.width() + 24;
            run = std::max(run, s.height());
        }
        return y + run;
    }
    QList<QWidget *> _items;
};
}  // namespace

QWidget *planningFacts(const QList<QWidget *> &facts, QWidget *parent) { return new FlowBox(facts, parent); }

PlanningSection::PlanningSection(const QString &title, QWidget *body, QWidget *action, const QString &key,
                                 QWidget *parent)
    : QFrame(parent) {
    // Both body and action may be null. The title takes all the stretch, which pushes the action
    // to the trailing edge, and the row keeps at least 40 pixels without one.
    setObjectName(key);
    setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 16);
    auto *header = new QHBoxLayout;
    QLabel *heading = planningLabel(title, this, key + QStringLiteral("-title"));
    QFont f = heading->font();
    f.setPointSizeF(f.pointSizeF() * 1.15);
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    heading->setMinimumHeight(40);
    header->addWidget(heading, 1);
    if (action) header->addWidget(action);
    column->addLayout(header);
    if (body) {
        body->setParent(this);
        column->addWidget(body);
    }
}

PlanningFeedHold::PlanningFeedHold(ProviderContainer &container, QString projectId) : _projectId(std::move(projectId)) {
    const std::optional<QString> orgId = container.read(currentOrgIdProvider);
    // Both early returns leave _feed null, which is how the destructor knows there is nothing to
    // release.
    if (!orgId) return;
    std::shared_ptr<sync::ProjectFeed> feed = container.read(sync::projectFeedProvider(*orgId));
    if (!feed) return;
    // The address of this object identifies the watcher and must match in release(), which is why
    // the class cannot be copied.
    feed->watchOpen(_projectId, this);
    _feed = feed;
}

PlanningFeedHold::~PlanningFeedHold() {
    // _feed is stored as shared_ptr<void> and is only ever assigned a ProjectFeed, so the cast
    // restores its real type. The shared pointer keeps the feed alive until this call.
    if (_feed) std::static_pointer_cast<sync::ProjectFeed>(_feed)->release(_projectId, this);
}

QWidget *PlanningKeepAlive::keep(const QString &key, const QString &inputs, QWidget *parent,
                                 const std::function<QWidget *(QWidget *)> &make) {
    // Marked even when the widget is reused, since settle() drops each key that was not asked for.
    _asked.insert(key);
    const auto it = _kept.constFind(key);
    // The QPointer turns null once the widget is deleted. A section therefore survives only if it
    // is moved to the new parent before the old page, its current parent, is destroyed.
    if (it != _kept.constEnd() && it->widget && it->inputs == inputs) {
        it->widget->setParent(parent);
        return it->widget;
    }
    QWidget *made = make(parent);
    // Replaces the entry when the inputs changed; the earlier widget is not deleted here and stays
    // with its old parent.
    _kept.insert(key, Kept{inputs, made});
    return made;
}

// Only forgets entries and deletes no widget. Calling it before all sections were asked for would
// drop the remaining ones, and they would be built anew.
void PlanningKeepAlive::settle() {
    for (auto it = _kept.begin(); it != _kept.end();) {
        if (!_asked.contains(it.key()) || !it->widget) it = _kept.erase(it);
        else ++it;
    }
    _asked.clear();
}

std::pair<WorkDate, WorkDate> PlanningDateField::pickerRange(const std::optional<WorkDate> &value,
                                                             const WorkDate &today) {
    // Centred on the value rather than on today, so a date far in the past stays selectable: a
    // value in 2015 gives 1 January 2010 to 1 January 2020.
    const int year = value ? value->year : today.year;
    return {WorkDate{year - 5, 1, 1}, WorkDate{year + 5, 1, 1}};
}

PlanningDateField::PlanningDateField(const QString &key, const QString &label, bool clearable, QWidget *parent)
    : QWidget(parent), _clearable(clearable) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(planningLabel(label, this));
    auto *row = new QHBoxLayout;
    _text = new QPushButton(this);
    _text->setObjectName(key);
    _text->setFlat(false);
    _clear = new QToolButton(this);
    _clear->setToolTip(AppLocalizations::of(parent).planningClearDate());
    _clear->setIcon(style()->standardIcon(QStyle::SP_DialogResetButton));
    row->addWidget(_text, 1);
    row->addWidget(_clear);
    column->addLayout(row);
    connect(_text, &QPushButton::clicked, this, [this] { pick(); });
    connect(_clear, &QToolButton::clicked, this, [this] {
        if (!_enabled) return;
        setValue(std::nullopt);
        if (onChange) onChange(std::nullopt);
    });
    // Comes last because setValue() writes to both buttons; it shows the no-date text and hides
    // the clear button.
    setValue(std::nullopt);
}

// Does not call onChange, so a dialog can prefill the field without triggering its own handler.
// The user actions call onChange afterwards, when value() already returns the new date.
void PlanningDateField::setValue(std::optional<WorkDate> value) {
    _value = value;
    const AppLocalizations l = AppLocalizations::of(this);
    _text->setText(value ? planningDate(this, *value) : l.planningNoDate());
    _text->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    _clear->setVisible(_clearable && value.has_value());
}

// The date button is not disabled itself; pick() checks _enabled and returns.
void PlanningDateField::setFieldEnabled(bool enabled) {
    _enabled = enabled;
    _clear->setEnabled(enabled);
}

void PlanningDateField::pick() {
    if (!_enabled) return;
    const QDate now = QDate::currentDate();
    const WorkDate today{now.year(), now.month(), now.day()};
    const WorkDate initial = _value.value_or(today);
    const auto [first, last] = pickerRange(_value, today);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(objectName().isEmpty() ? _text->objectName() + QStringLiteral("-picker") : objectName());
    // open() returns at once, so the dialog outlives this function and has to delete itself when
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *column = new QVBoxLayout(dialog);
    auto *calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("planning-date-picker"));
    calendar->setDateRange(QDate(first.year, first.month, first.day), QDate(last.year, last.month, last.day));
    calendar->setSelectedDate(QDate(initial.year, initial.month, initial.day));
    column->addWidget(calendar);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Double-clicking a day or pressing Enter on it accepts the dialog without the OK button.
    connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    connect(dialog, &QDialog::accepted, this, [this, calendar] {
        const QDate d = calendar->selectedDate();
        const WorkDate picked{d.year(), d.month(), d.day()};
        setValue(picked);
        if (onChange) onChange(picked);
    });
    dialog->open();
}

}  // namespace vantery::planning
