/*
 * Draws a project's planning reports: a scrolling tab with pickers for one started sprint and one
 * release, and the burndown, velocity and burn-up sections beneath them. ReportSection supplies
 * the frame, refresh button, loading line and error line, while each subclass follows one provider
 * and turns its states into a body through show(). The tab follows the project, its sprints and
 * its releases, stores what arrives and calls rebuild(), which compares a signature of its inputs
 * and leaves the page alone when nothing relevant changed. Otherwise it assembles a new page,
 * getting sections through _keep, and swaps it into the scroll area. Data is asked for again by
 * invalidating the provider, on a click, on a day change, or when a new section was handed an
 * answer older than itself.
 */
#include "vantery/features/planning/presentation/reports_tab.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QResizeEvent>
#include <QtGui/QShowEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <utility>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/providers/follow_controller.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/features/planning/application/planning_reports.h"
#include "vantery/features/planning/domain/planning_series.h"
#include "vantery/features/planning/presentation/planning_chart.h"
#include "vantery/features/planning/presentation/planning_rows.h"
#include "vantery/features/planning/presentation/planning_views.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/retranslation.h"

namespace vantery::planning {

using namespace vantery::work;

// Measures the window, not the widget, so all widgets in one window agree on the layout however
// narrow their own column is. A 759 px window is compact and a 760 px one is not.
bool planningCompact(const QWidget *widget) {
    const QWidget *w = widget->window();
    return (w ? w->width() : widget->width()) < 760;
}

namespace {

// The colour is read from the parent's theme when the label is made and written into the label's
// own palette, so the parent must already sit where AppTheme::of() can find the theme.
QLabel *mutedLine(const QString &text, QWidget *parent, const QString &key = {}) {
    QLabel *label = planningLabel(text, parent, key);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, AppTheme::of(parent)->color(ColorRole::onSurfaceVariant));
    label->setPalette(p);
    return label;
}

// A side that is zero or less is left out: 5 added and 0 removed gives just the added phrase, and
// 0 with 0 gives a list of no parts. The burndown fact checks for a positive side before calling.
QString scopeText(const QWidget *context, qint64 added, qint64 removed) {
    const AppLocalizations l = AppLocalizations::of(context);
    QStringList parts;
    if (added > 0) parts.append(l.planningScopeAdded(added));
    if (removed > 0) parts.append(l.planningScopeRemoved(removed));
    return AppFormats::of(context).list(parts);
}

// Gives one label per day in the order of the input. Charts match labels to series values by
// position, so days must not be skipped or sorted here.
QStringList dayLabels(const QWidget *context, const QList<WorkDate> &days, bool shortForm) {
    QStringList out;
    const AppFormats f = AppFormats::of(context);
    for (const WorkDate &d : days) out.append(shortForm ? f.dateShort(d.toUtc()) : f.date(d.toUtc()));
    return out;
}

// The returned function is handed to charts and tables and may be called after the context widget
// is gone. The QPointer turns null in that case, and the number is then printed without locale
// formatting instead of through a dangling pointer.
PlanningFormatter numberFormat(const QWidget *context) {
    QPointer<const QWidget> c(context);
    return [c](double v) { return c ? planningNumber(c, v) : QString::number(v); };
}

// Unwraps a provider of shared controllers so that the callback gets a plain reference. The
// subscription goes into the caller's vector, which ties its lifetime to the section or tab that
// owns the vector.
template <class C>
void follow(ProviderContainer &container, const Provider<std::shared_ptr<C>> &provider, QObject *owner,
            std::vector<ProviderSubscription> &subs, std::function<void(const C &)> onValue) {
    subs.push_back(followController<C>(container, provider, owner, std::move(onValue)));
}

}  // namespace

// _madeAt takes its sequence number before a subclass constructor can subscribe, because bases are
// initialised first. took() relies on that order to tell an answer that already existed from one
// fetched for this section.
ReportSection::ReportSection(ProviderContainer &container, QString kind, QString key, QString title, bool refreshable,
                             QWidget *parent)
    : QWidget(parent), _container(container), _kind(std::move(kind)), _madeAt(planningSequence()) {
    setObjectName(key);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 12);
    QWidget *action = nullptr;
    if (refreshable) {
        auto *refresh = new QToolButton(this);
        // Must read _kind: the kind parameter was moved from in the initializer list.
        refresh->setObjectName(QStringLiteral("planning-refresh-") + _kind);
        refresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
        refresh->setToolTip(AppLocalizations::of(parent).scheduleRefresh());
        connect(refresh, &QToolButton::clicked, this, [this] { retry(); });
        // The guard wraps the button and is what the frame shows as its action. The listener below
        // captures it raw, which holds because the guard lives in this section's widget tree, and
        // _subs, a member, is destroyed before the QWidget base deletes its children.
        auto *guard = new NeedsConnection(refresh, NeedsConnectionHint::tooltip, this);
        _subs.push_back(container.listen<ConnectivityState>(
            connectivityProvider, [guard](const ConnectivityState &s) { guard->setConnectivity(s); }, true));
        action = guard;
    }
    // The frame, title and refresh button are built once around this host. Later states replace
    // just the widget inside it, so the button survives while a report reloads.
    auto *bodyHost = new QWidget(this);
    _bodyBox = new QVBoxLayout(bodyHost);
    _bodyBox->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new PlanningSection(title, bodyHost, action, key + QStringLiteral("-section"), this));
}

// Takes over the new body and retires the old one. The old one goes through deleteLater() because
// the call can come from inside it: a click on "try again" runs retry(), and a state delivered
// during that click would otherwise destroy the button while its signal is still being emitted.
void ReportSection::setBody(QWidget *body) {
    if (_body) _body->deleteLater();
    _body = body;
    _bodyBox->addWidget(body);
    // Sections are used under two different tabs, so the trace name is found by climbing to the
    // nearest ancestor with a known object name. If the climb reaches the top without meeting one,
    // nothing is traced. Renaming either tab's object name breaks this lookup.
    QWidget *tab = this;
    while (tab->parentWidget() && tab->objectName() != QLatin1String("planning-reports-tab") &&
           tab->objectName() != QLatin1String("planning-sprints-tab"))
        tab = tab->parentWidget();
    if (tab->objectName() == QLatin1String("planning-sprints-tab"))
        projects::traceKeyedLater(tab, QStringLiteral("planning-sprints"));
    else if (tab->objectName() == QLatin1String("planning-reports-tab"))
        projects::traceKeyedLater(tab, QStringLiteral("planning-reports"));
}

namespace {
// The sections have no meta-object of their own: findChildren would take every widget for one.
QList<ReportSection *> reportSectionsIn(QWidget *root) {
    // The search covers all depths, which is needed because sections sit several layouts below the
    // tab.
    QList<ReportSection *> out;
    for (QWidget *w : root->findChildren<QWidget *>())
        if (auto *section = dynamic_cast<ReportSection *>(w)) out.append(section);
    return out;
}
}  // namespace

// Judges the first state a section receives and ignores later ones. With _madeAt at 12, a first
// answer numbered 9 existed before the section and sets the flag; 15 does not. Callers pass 0 when
// the state has no value, so a section that starts out loading also counts as up to date.
void ReportSection::took(quint64 answeredAt) {
    if (_took) return;
    _took = true;
    _earlierAnswer = answeredAt != 0 && answeredAt < _madeAt;
}

// Reading clears the flag, so a section that lives on through several rebuilds asks for its
// follow-up refresh at most once.
bool ReportSection::takeEarlierAnswer() { return std::exchange(_earlierAnswer, false); }

void ReportSection::showLoading() {
    setBody(mutedLine(QStringLiteral("…"), this, QStringLiteral("planning-report-loading")));
}

// Precondition: error holds an exception, since rethrowing a null exception_ptr is undefined. The
// show() methods call this when a state is neither loading nor carrying a value.
void ReportSection::showProblem(const std::exception_ptr &error) {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *row = new QWidget(this);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    bool offline = false;
    // An exception_ptr reveals its type only by being rethrown and caught. The empty catch-all
    // keeps other errors from escaping; they are put into words below.
    try {
        std::rethrow_exception(error);
    } catch (const WorkNeedsConnection &) {
        offline = true;
    } catch (...) {
    }
    // Being offline gets a plain line without a retry button; other errors get their text and a
    // button that runs the same retry() as the refresh icon.
    if (offline) {
        row->setObjectName(QStringLiteral("planning-report-offline"));
        h->addWidget(mutedLine(l.planningReportNeedsConnection(), row), 1);
    } else {
        row->setObjectName(QStringLiteral("planning-report-error"));
        h->addWidget(mutedLine(L10nContext(l, &_container).errorText(error), row), 1);
        auto *again = new QPushButton(l.commonTryAgain(), row);
        again->setObjectName(QStringLiteral("planning-report-retry"));
        again->setFlat(true);
        connect(again, &QPushButton::clicked, this, [this] { retry(); });
        h->addWidget(again);
    }
    h->addStretch();
    setBody(row);
}

namespace {

// Shows how much of one sprint is left per day. The sprint record passed in decides which facts
// appear and fills in an end date the report lacks; the numbers come from the report.
class BurndownSection final : public ReportSection {
public:
    // The base constructor runs before the members are set, so it can still read the sprint's id,
    // name and state from the parameter. After std::move only _sprint may be used.
    BurndownSection(ProviderContainer &container, Sprint sprint, std::optional<Project> project, bool compact,
                    QWidget *parent)
        : ReportSection(container, QStringLiteral("burndown"), QStringLiteral("planning-burndown-") + sprint.id,
                        AppLocalizations::of(parent).planningBurndownTitle(isolatedName(sprint.name)),
                        sprint.state != SprintState::planned, parent),
          _sprint(std::move(sprint)),
          _project(std::move(project)),
          _compact(compact) {
        // A sprint that has not started has no report to follow: it keeps this one line,
        // subscribes to nothing and gets no refresh button, as the base was told it is not
        // refreshable.
        if (_sprint.state == SprintState::planned) {
            setBody(mutedLine(AppLocalizations::of(this).planningBurndownNotStarted(), this));
            return;
        }
        follow<SprintReportController>(container, sprintReportProvider(SprintReportKey::of(_sprint)), this, _subs,
                                       [this](const SprintReportController &c) {
            // A state without a value is reported as 0, which took() reads as "no earlier answer".
            took(c.state().value ? c.state().answeredAt : 0);
            show(c.state());
        });
    }

protected:
    // Draws nothing itself. The new states come back through the subscription made in the
    // constructor, so both places must build the provider key the same way.
    void retry() override { _container.invalidate(sprintReportProvider(SprintReportKey::of(_sprint))); }

private:
    // Loading is tested first, so it hides a value the state may still hold, and a missing value
    // is treated as a failure. Past these two returns the report can be dereferenced. The body is
    // built afresh for each state, so no widget in it needs updating.
    void show(const PlanningFetchState<SprintReport> &state) {
        if (state.loading) return showLoading();
        if (!state.value) return showProblem(state.error);
        const AppLocalizations l = AppLocalizations::of(this);
        const SprintReport &report = *state.value;
        // The same flag goes to burndownData() and to each planningAmount() call, which keeps the
        // figures and their unit in step.
        const bool points = planningPoints(_project);
        const BurndownData data = burndownData(report, points);
        // The clock provider may hold an empty function, in which case the system time is used.
        const NowFn clock = _container.read(clockProvider);
        const WorkDate today = WorkDate::fromDateTime(clock ? clock() : QDateTime::currentDateTime());
        // The report's own end date wins; the sprint record fills in when the report has none.
        const std::optional<WorkDate> end = report.endsOn ? report.endsOn : _sprint.endsOn;
        // Additions and removals are summed apart and not netted: changes of +5 and −3 read as 5
        // added and 3 removed, not as 2 added.
        qint64 added = 0, removed = 0;
        for (const ScopeChange &c : report.scopeChanges) {
            added += c.added;
            removed += c.removed;
        }
        auto *body = new QWidget(this);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        QList<QWidget *> facts{planningFact(l.planningCommitted(), planningAmount(this, points, data.committed),
                                            QStringLiteral("planning-burndown-committed"), body),
                               planningFact(l.planningCompleted(), planningAmount(this, points, data.completed),
                                            QStringLiteral("planning-burndown-completed"), body)};
        // What remains and how many days are left describe a sprint in progress, so both facts are
        // dropped for one that has finished.
        const bool active = _sprint.state == SprintState::active;
        if (active && data.remainingNow())
            facts.append(planningFact(l.planningRemaining(), planningAmount(this, points, *data.remainingNow()),
                                      QStringLiteral("planning-burndown-remaining"), body));
        if (active && end) {
            // Once the end date has passed the count stays at 0 instead of turning negative. On
            // the end date itself the normal day count still applies.
            const qint64 left = today.isAfter(*end) ? 0 : planningDaysBetween(today, *end);
            facts.append(planningFact(l.planningTimeLeft(), l.agentAccessExpiryDays(left),
                                      QStringLiteral("planning-burndown-days-left"), body));
        }
        if (added > 0 || removed > 0)
            facts.append(planningFact(l.planningScopeChanges(), scopeText(this, added, removed),
                                      QStringLiteral("planning-burndown-scope"), body));
        column->addWidget(planningFacts(facts, body));
        // In a compact window the facts are the whole body. The line about missing snapshots
        // appears just in the wide layout, where it stands in for the chart.
        if (_compact || data.days.isEmpty()) {
            if (data.days.isEmpty() && !_compact) column->addWidget(mutedLine(l.planningNoSnapshots(), body));
        } else {
            PlanningChartData chart;
            chart.axisTitle = l.scheduleViewDay();
            // Long and short labels come from the same days, so either set fits the series by
            // position.
            chart.labels = dayLabels(this, data.days, false);
            chart.shortLabels = dayLabels(this, data.days, true);
            chart.series = {
                PlanningSeries{QStringLiteral("remaining"), l.planningRemaining(), data.remaining, PlanningMark::line},
                PlanningSeries{QStringLiteral("ideal"), l.planningIdeal(), data.ideal, PlanningMark::guide}};
            // Keys are carried over unchanged, so a note lands where burndownData() placed the
            // scope change.
            for (auto it = data.scopeChanges.cbegin(); it != data.scopeChanges.cend(); ++it)
                chart.notes.insert(it.key(), scopeText(this, it->added, it->removed));
            column->addWidget(new PlanningChart(QStringLiteral("burndown"), l.planningBurndownTitle(isolatedName(_sprint.name)),
                                                chart, numberFormat(this), body));
        }
        setBody(body);
    }
    Sprint _sprint;
    std::optional<Project> _project;
    bool _compact;
};

// Compares committed and completed work across sprints. It depends on the project and not on the
// sprint chosen in the tab, so changing the picker does not concern it.
class VelocitySectionView final : public ReportSection {
public:
    VelocitySectionView(ProviderContainer &container, QString projectId, std::optional<Project> project, bool compact,
                        QWidget *parent)
        : ReportSection(container, QStringLiteral("velocity"), QStringLiteral("planning-velocity"),
                        AppLocalizations::of(parent).planningVelocityTitle(), true, parent),
          _projectId(std::move(projectId)),
          _project(std::move(project)),
          _compact(compact) {
        follow<VelocityController>(container, planningVelocityProvider(_projectId), this, _subs,
                                   [this](const VelocityController &c) {
            took(c.state().value ? c.state().answeredAt : 0);
            show(c.state());
        });
    }

protected:
    // Must name the provider followed in the constructor; its subscription then redraws the
    // section.
    void retry() override { _container.invalidate(planningVelocityProvider(_projectId)); }

private:
    void show(const PlanningFetchState<Velocity> &state) {
        if (state.loading) return showLoading();
        if (!state.value) return showProblem(state.error);
        const AppLocalizations l = AppLocalizations::of(this);
        const bool points = planningPoints(_project);
        const VelocityData data = velocityData(*state.value, points);
        // With no sprints there is nothing to average, so one line replaces the whole body, facts
        // included.
        if (data.isEmpty())
            return setBody(mutedLine(l.planningVelocityEmpty(), this, QStringLiteral("planning-velocity-empty")));
        auto *body = new QWidget(this);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        // The number of sprints goes into the title of the fact, so the reader sees how many the
        // average rests on.
        column->addWidget(planningFacts(
            {planningFact(l.planningVelocityAverage(data.sprints.size()), planningAmount(this, points, data.average),
                          QStringLiteral("planning-velocity-average"), body)},
            body));
        PlanningChartData chart;
        chart.axisTitle = l.workCommonFieldSprint();
        // committed and completed are read with the index of sprints, so the three lists must be
        // equally long. The average is repeated for each sprint to draw a flat guide: three
        // sprints averaging 20 give 20, 20, 20.
        QList<std::optional<double>> committed, completed, average;
        for (int i = 0; i < data.sprints.size(); ++i) {
            chart.labels.append(isolatedName(data.sprints[i].name));
            committed.append(data.committed[i]);
            completed.append(data.completed[i]);
            average.append(data.average);
        }
        chart.series = {
            PlanningSeries{QStringLiteral("committed"), l.planningCommitted(), committed, PlanningMark::bar},
            PlanningSeries{QStringLiteral("completed"), l.planningCompleted(), completed, PlanningMark::bar},
            PlanningSeries{QStringLiteral("average"), l.planningAverage(), average, PlanningMark::guide}};
        // Unlike the other two reports, the compact layout keeps the data by showing the same
        // chart contents as a table.
        if (_compact)
            column->addWidget(
                new PlanningChartTable(chart, numberFormat(this), QStringLiteral("planning-table-velocity"), body));
        else
            column->addWidget(new PlanningChart(QStringLiteral("velocity"), l.planningVelocityTitle(), chart,
                                                numberFormat(this), body));
        setBody(body);
    }
    QString _projectId;
    std::optional<Project> _project;
    bool _compact;
};

// Sets finished work against the scope of one release and, while it is unreleased, adds a
// forecast. The release's status therefore shapes both the data and the text.
class BurnUpSection final : public ReportSection {
public:
    BurnUpSection(ProviderContainer &container, Release release, std::optional<Project> project, bool compact,
                  QWidget *parent)
        : ReportSection(container, QStringLiteral("burnup"), QStringLiteral("planning-burnup-") + release.id,
                        AppLocalizations::of(parent).planningBurnUpTitle(isolatedName(release.name)), true, parent),
          _release(std::move(release)),
          _project(std::move(project)),
          _compact(compact) {
        // Uses _release, because the release parameter has already been moved from. retry()
        // repeats this provider key.
        follow<BurnUpController>(container, releaseBurnUpProvider(_release.id), this, _subs,
                                 [this](const BurnUpController &c) {
            took(c.state().value ? c.state().answeredAt : 0);
            show(c.state());
        });
    }

protected:
    void retry() override { _container.invalidate(releaseBurnUpProvider(_release.id)); }

private:
    void show(const PlanningFetchState<BurnUp> &state) {
        if (state.loading) return showLoading();
        if (!state.value) return showProblem(state.error);
        const AppLocalizations l = AppLocalizations::of(this);
        const bool points = planningPoints(_project);
        // Passed on to burnUpData() and tested again below, so a release that is already out gets
        // no outlook line.
        const bool unreleased = _release.status == ReleaseStatus::unreleased;
        const BurnUpData data = burnUpData(*state.value, points, unreleased);
        // The date that came with the burn-up data wins over the one in the release record.
        const std::optional<WorkDate> target = data.targetDate ? data.targetDate : _release.targetDate;
        // Without snapshots both values fall back to 0, and the fact then reads as 0 done out of
        // 0.
        const double scopeNow = data.scopeNow().value_or(0);
        const double doneNow = data.doneNow().value_or(0);
        std::optional<QString> outlook;
        // The order of the tests matters, as each branch relies on those before it: the projected
        // finish is dereferenced only once it is known to exist, and likewise the target. Scope 40
        // with 40 done is all done, while an empty release is not, because scope must exceed 0.
        // With a target of 10 May, a projected finish of 12 May is late and one of 10 May is on
        // track, since isAfter() is strict.
        if (unreleased && !data.days.isEmpty()) {
            if (scopeNow > 0 && doneNow >= scopeNow)
                outlook = l.planningOutlookAllDone();
            else if (!data.projectedFinish)
                outlook = l.planningOutlookNoRate();
            else if (!target)
                outlook = l.planningOutlookFinish(planningDate(this, *data.projectedFinish));
            else if (data.projectedFinish->isAfter(*target))
                outlook = l.planningOutlookLate(planningDate(this, *data.projectedFinish));
            else
                outlook = l.planningOutlookOnTrack(planningDate(this, *data.projectedFinish));
        }
        auto *body = new QWidget(this);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        QList<QWidget *> facts{planningFact(
            l.planningDone(),
            l.filesVideoTimeOf(planningAmount(this, points, doneNow), planningAmount(this, points, scopeNow)),
            QStringLiteral("planning-burnup-done"), body)};
        if (target)
            facts.append(planningFact(l.initiativeFormTarget(), planningDate(this, *target),
                                      QStringLiteral("planning-burnup-target"), body));
        column->addWidget(planningFacts(facts, body));
        if (outlook) column->addWidget(planningLabel(*outlook, body, QStringLiteral("planning-burnup-outlook")));
        // Same rule as in the burndown: compact shows facts and outlook without a chart, and the
        // wide layout explains an absent chart.
        if (_compact || data.days.isEmpty()) {
            if (data.days.isEmpty() && !_compact) column->addWidget(mutedLine(l.planningNoSnapshots(), body));
        } else {
            PlanningChartData chart;
            chart.axisTitle = l.scheduleViewDay();
            chart.labels = dayLabels(this, data.days, false);
            chart.shortLabels = dayLabels(this, data.days, true);
            chart.series = {PlanningSeries{QStringLiteral("scope"), l.planningScope(), data.scope, PlanningMark::line},
                            PlanningSeries{QStringLiteral("done"), l.planningDone(), data.done, PlanningMark::line}};
            // Without a rate there is nothing to extend into the future, so the projection is left
            // out of the chart and its legend data altogether.
            if (data.rate)
                chart.series.append(PlanningSeries{QStringLiteral("projection"), l.planningProjection(),
                                                   data.projection, PlanningMark::guide});
            column->addWidget(new PlanningChart(QStringLiteral("burnup"), l.planningBurnUpTitle(isolatedName(_release.name)), chart,
                                                numberFormat(this), body));
        }
        setBody(body);
    }
    Release _release;
    std::optional<Project> _project;
    bool _compact;
};

}  // namespace

// The section classes are local to this source, so other code gets them through these three
// functions as plain widgets. The records are copied into the section, and the parent owns the
// result.
QWidget *sprintBurndownSection(ProviderContainer &container, const Sprint &sprint,
                               const std::optional<Project> &project, bool compact, QWidget *parent) {
    return new BurndownSection(container, sprint, project, compact, parent);
}

QWidget *velocitySection(ProviderContainer &container, const QString &projectId, const std::optional<Project> &project,
                         bool compact, QWidget *parent) {
    return new VelocitySectionView(container, projectId, project, compact, parent);
}

QWidget *releaseBurnUpSection(ProviderContainer &container, const Release &release,
                              const std::optional<Project> &project, bool compact, QWidget *parent) {
    return new BurnUpSection(container, release, project, compact, parent);
}

// --- the tab ---------------------------------------------------------------------------------

namespace {
// Adds a label and a combo box to the column. Each item carries its id as data, so two entries
// with the same name stay distinct. If value is not among the options, findData() gives -1 and the
// first entry is selected instead.
QComboBox *picker(const QString &key, const QString &label, const QList<std::pair<QString, QString>> &options,
                  const QString &value, QWidget *parent, QVBoxLayout *column, std::function<void(QString)> onChanged) {
    column->addWidget(planningLabel(label, parent));
    auto *box = new QComboBox(parent);
    box->setObjectName(key);
    box->setMaximumWidth(360);
    for (const auto &[id, text] : options) box->addItem(text, id);
    box->setCurrentIndex(std::max(0, box->findData(value)));
    // activated fires for a choice made by the user and not for setCurrentIndex() above, so
    // filling the box does not call onChanged. It also fires when the current entry is picked
    // again.
    QObject::connect(box, &QComboBox::activated, parent,
                     [box, onChanged](int index) { onChanged(box->itemData(index).toString()); });
    column->addWidget(box, 0, Qt::AlignLeft);
    return box;
}

// Scales the label's own font, so headings grow with the base size: 10 pt becomes 13 pt.
QLabel *heading(const QString &text, QWidget *parent) {
    QLabel *label = planningLabel(text, parent);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    return label;
}
}  // namespace

ReportsTab::ReportsTab(ProviderContainer &container, QString projectId, QWidget *parent)
    : QWidget(parent), _container(container), _projectId(std::move(projectId)) {
    // ReportSection::setBody() looks for this exact name when it climbs to its tab.
    setObjectName(QStringLiteral("planning-reports-tab"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("planning-reports"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // A stop for the keys that scroll it: read by the tab's name.
    QPointer<QScrollArea> scroll(_scroll);
    const auto name = [scroll] {
        if (scroll) scroll->setAccessibleName(AppLocalizations::of(scroll).projectTabsReports());
    };
    // Sets the name for the current language; followLanguage() gets the same function for later
    // changes.
    name();
    followLanguage(this, name);
    column->addWidget(_scroll);
    // Held by the tab, so it ends when the tab is destroyed.
    _hold = std::make_unique<PlanningFeedHold>(container, _projectId);
    // The three sources report independently, so rebuild() can run while the sprints or releases
    // are still empty and has to cope with any mix. Each callback stores its state before calling
    // it.
    follow<WorkProjectController>(container, workProjectProvider(_projectId), this, _subs,
                                  [this](const WorkProjectController &c) {
                                      // Kept beside _project because an empty project alone does
                                      // not tell "still loading" from "loaded, but there is none";
                                      // rebuild() shows the loading line just for the first.
                                      _projectLoaded = c.loaded();
                                      _project = c.state();
                                      rebuild();
                                  });
    follow<WorkListController<Sprint>>(container, workSprintsProvider(_projectId), this, _subs,
                                       [this](const WorkListController<Sprint> &c) {
                                           _sprints = c.state();
                                           rebuild();
                                       });
    follow<WorkListController<Release>>(container, workReleasesProvider(_projectId), this, _subs,
                                        [this](const WorkListController<Release> &c) {
                                            _releases = c.state();
                                            rebuild();
                                        });
}

// Defined here, where PlanningFeedHold is a complete type, as std::unique_ptr needs in order to
// delete it.
ReportsTab::~ReportsTab() = default;

void ReportsTab::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Acts just when the window crosses the compact limit: from 800 to 780 px nothing happens,
    // from 800 to 700 px the page is rebuilt. Before the first build _builtCompact is empty and
    // resizing is ignored. Clearing the signature makes sure rebuild() does not return early.
    if (_builtCompact && *_builtCompact != planningCompact(this)) {
        _builtSignature.clear();
        rebuild();
    }
}

void ReportsTab::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Set at the first showing and not at later ones, so a tab reopened on another day still
    // remembers the older date.
    if (_fetchedOn.isNull()) _fetchedOn = today();
    projects::traceKeyedLater(this, QStringLiteral("planning-reports"));
}

void ReportsTab::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // Refreshes when the reader returns to the window on a later day. The event also arrives when
    // the window loses focus, which isActiveWindow() filters out. A tab first shown on the 3rd and
    // reactivated on the 4th refreshes once; another activation on the 4th finds the dates equal.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible() && !_fetchedOn.isNull() &&
        today() != _fetchedOn)
        refreshSections();
}

QDate ReportsTab::today() const {
    const NowFn clock = _container.read(clockProvider);
    return (clock ? clock() : QDateTime::currentDateTime()).date();
}

void ReportsTab::refreshSections() {
    // Records the day when the refresh is requested, not when answers arrive, so a failed fetch is
    // not repeated at each activation.
    _fetchedOn = today();
    for (ReportSection *section : reportSectionsIn(this)) section->refresh();
}

// Works in a fixed order: choose what to show, compare the signature, build the page, then swap it
// in. It can be called as often as wanted, since unchanged inputs end at the signature check.
void ReportsTab::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    const bool compact = planningCompact(this);
    QList<Sprint> reportSprints;
    // Sprints that have not started have no burndown, so they are kept out of the picker and the
    // signature alike.
    for (const Sprint &s : _sprints)
        if (s.state != SprintState::planned) reportSprints.append(s);
    std::optional<Sprint> shownSprint;
    // The chosen id is looked up in the current list each time. If that sprint is gone, the first
    // one is shown, but the choice is kept and applies again should the sprint return.
    for (const Sprint &s : reportSprints)
        if (_selectedSprint && s.id == *_selectedSprint) shownSprint = s;
    if (!shownSprint && !reportSprints.isEmpty()) shownSprint = reportSprints.front();
    std::optional<Release> shownRelease;
    for (const Release &r : _releases)
        if (_selectedRelease && r.id == *_selectedRelease) shownRelease = r;
    // With no valid choice the first unreleased entry wins, and the front of the list is the last
    // resort. For a released A followed by unreleased B and C, B is shown.
    if (!shownRelease)
        for (const Release &r : _releases)
            if (r.status == ReleaseStatus::unreleased) {
                shownRelease = r;
                break;
            }
    if (!shownRelease && !_releases.isEmpty()) shownRelease = _releases.front();

    // Sections are keyed by what they show: rebuild only when that changes.
    QStringList signature{QString::number(compact), QString::number(_projectLoaded), QString::number(bool(_project))};
    // Whatever decides what the page looks like has to be in the signature. A new input used below
    // but missing here would not reach the screen until something else changed.
    if (_project)
        signature << QString::number(_project->sprintsEnabled) << QString::number(_project->releasesEnabled)
                  << wireName(_project->estimateScale);
    for (const Sprint &s : reportSprints) signature << s.id << s.name << wireName(s.state);
    if (shownSprint) signature << QStringLiteral("S") << providerKeyString(SprintReportKey::of(*shownSprint));
    for (const Release &r : _releases) signature << r.id << r.name << wireName(r.status);
    if (shownRelease) signature << QStringLiteral("R") << shownRelease->id << wireName(shownRelease->status);
    // The separator keeps neighbouring fields apart: without it "ab", "c" and "a", "bc" would join
    // into the same text and a change could go unnoticed.
    const QString joined = signature.join(QChar(0x1f));
    if (joined == _builtSignature) return;
    // Stored before the building starts, so a nested call with the same inputs returns at once.
    _builtSignature = joined;
    _builtCompact = compact;

    // What every section is built from besides its own record.
    const QString sectionInputs = QString::number(compact) + QString::number(planningPoints(_project)) + QChar(0x1f);
    auto *holder = new QWidget(this);
    auto *content = new QWidget(holder);
    content->setMaximumWidth(1000);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    if (!_project) {
        // A project that has loaded as absent leaves the page blank.
        if (!_projectLoaded) column->addWidget(mutedLine(QStringLiteral("…"), content));
    } else {
        const bool sprints = _project->sprintsEnabled;
        const bool releases = _project->releasesEnabled;
        if (sprints) {
            column->addWidget(heading(l.workCalendarShowSprints(), content));
            if (reportSprints.isEmpty()) {
                column->addWidget(mutedLine(l.planningReportsNoStartedSprint(), content,
                                            QStringLiteral("planning-reports-no-sprint")));
            } else {
                QList<std::pair<QString, QString>> options;
                for (const Sprint &s : reportSprints)
                    options.append(
                        {s.id, s.state == SprintState::active ? l.workBacklogMoveToActive(isolatedName(s.name))
                                                              : isolatedName(s.name)});
                // shownSprint can be dereferenced because reportSprints is not empty here, and the
                // fallback above then always picks one.
                picker(QStringLiteral("planning-reports-sprint"), l.workCalendarShowSprints(), options, shownSprint->id,
                       content, column, [this](QString id) {
                           // The choice is stored at once but the rebuild is queued, because it
                           // replaces the page holding the combo box whose signal is still
                           // running.
                           _selectedSprint = id;
                           QMetaObject::invokeMethod(
                               this, [this] { rebuild(); }, Qt::QueuedConnection);
                       });
                const Sprint shown = *shownSprint;
                // The text after the name must change whenever the section has to be built anew:
                // layout and unit through sectionInputs, then the report key and the sprint name
                // shown in the title. Of the project, the sections read just planningPoints(),
                // which is why the rest of it is not part of the text.
                column->addWidget(_keep.keep(QStringLiteral("burndown"), sectionInputs + providerKeyString(SprintReportKey::of(shown)) + shown.name,
                                             content, [&](QWidget *parent) {
                                                 return sprintBurndownSection(_container, shown, _project, compact, parent);
                                             }));
            }
            // No id is needed in the key: the project stays the same for the life of the tab.
            column->addWidget(_keep.keep(QStringLiteral("velocity"), sectionInputs, content, [&](QWidget *parent) {
                return velocitySection(_container, _projectId, _project, compact, parent);
            }));
        }
        if (releases) {
            column->addWidget(heading(l.workCalendarShowReleases(), content));
            if (_releases.isEmpty()) {
                column->addWidget(
                    mutedLine(l.planningReleasesEmpty(), content, QStringLiteral("planning-reports-no-release")));
            } else {
                // Unlike sprints, releases are listed whatever their status.
                QList<std::pair<QString, QString>> options;
                for (const Release &r : _releases) options.append({r.id, isolatedName(r.name)});
                picker(QStringLiteral("planning-reports-release"), l.workCalendarShowReleases(), options,
                       shownRelease->id, content, column, [this](QString id) {
                           // Queued for the same reason as the sprint picker: the sender belongs
                           // to the page being replaced.
                           _selectedRelease = id;
                           QMetaObject::invokeMethod(
                               this, [this] { rebuild(); }, Qt::QueuedConnection);
                       });
                const Release shown = *shownRelease;
                // The status is part of the key because a section reads it for its forecast;
                // publishing a release must therefore give a new section.
                column->addWidget(_keep.keep(QStringLiteral("burnup"),
                                             sectionInputs + shown.id + QChar(0x1f) + shown.name + wireName(shown.status), content,
                                             [&](QWidget *parent) {
                                                 return releaseBurnUpSection(_container, shown, _project, compact, parent);
                                             }));
            }
        }
        if (!sprints && !releases)
            column->addWidget(mutedLine(l.planningReportsNone(), content, QStringLiteral("planning-reports-none")));
    }
    column->addStretch();
    // The content takes nearly all the width until it reaches its maximum, and the side stretches
    // share the rest: in a 1400 px area it gets 1000 px with 200 px on each side.
    auto *center = new QHBoxLayout(holder);
    center->setContentsMargins(0, 0, 0, 0);
    center->addStretch(1);
    center->addWidget(content, 100);
    center->addStretch(1);
    _keep.settle();
    // A new section may have been filled at once from an answer that existed before it. That
    // answer is shown first and a refresh follows from the event loop, after the page is in place.
    // With the section as context object, the call is dropped if the section is deleted before
    // then.
    for (ReportSection *section : reportSectionsIn(holder))
        if (section->takeEarlierAnswer()) QTimer::singleShot(0, section, [section] { section->refresh(); });
    // A rebuild (someone else's change) keeps the reader's place.
    planningReplacePage(_scroll, holder, _content != nullptr);
    // Assigned after the swap, because the call above tests the old value: it is null for the
    // first page, which has no reading position to keep.
    _content = holder;
    projects::traceKeyedLater(this, QStringLiteral("planning-reports"));
}

}  // namespace vantery::planning
