/*
 * Edits the workflows of a project, one at a time, on a screen laid over the window: the statuses,
 * the moves between them and each status's board column. Stored configuration enters through
 * readWatches() and reconcile(), which make a draft and the base it is compared with. User input
 * goes through edit() or editInPlace(), which swap in a changed draft, and refresh() redraws from
 * that state. save() checks a snapshot of the draft and sends it in the project's line of writes.
 * Steps that wait for a dialog or an answer are coroutines, so they check that the screen still
 * exists before using it again.
 */
#include "vantery/features/projects/presentation/workflow_designer_screen.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/models/work/workflow_rules.h"
#include "vantery/core/sync/realtime/project_feed.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/covering_view.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/popup_place.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/application/project_admin_actions.h"
#include "vantery/features/projects/application/project_settings_rules.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

using namespace work;

namespace {


// Wraps, so in the dialogs of fixed width a long name or note grows downward instead of being cut
// at the side.
QLabel *designerText(const QString &text, QWidget *parent, const QString &key = {}) {
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);  // names are shown as typed
    l->setWordWrap(true);
    if (!key.isEmpty()) l->setObjectName(key);
    return l;
}

// Empties a layout so that it can be filled again. Widgets are deleted later, not at once, because
// a rebuild often starts in a handler of one of them, such as a chip's click or a drag handle's
// release. They are hidden first, since they stay children of the same parent until the event loop
// removes them. An inner layout is emptied before its item is deleted; takeAt() hands the item
// over, so deleting it falls to this function.
void clearDesignerLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout *inner = item->layout()) clearDesignerLayout(inner);
        delete item;
    }
}

// Names the row for moves from any status, which has no id: the cell from there to status s2 is
// called designer-cell-any-s2, and the row's head designer-row-any.
QString designerStatusKey(const std::optional<QString> &id) { return id.value_or(QStringLiteral("any")); }

struct Applied {
    std::exception_ptr error;  // none: the backend took it
};

// One apply_workflow in the project's line of writes.
QCoro::Task<Applied> applyInLine(detail::AdminRunStart start, QString projectId, WorkflowDefinition definition) {
    Applied out;
    std::exception_ptr &error = out.error;  // await-safe: into `out`, this frame's own
    // Entered outside the try block, so that leaveProjectLine() answers an entry that was really
    // made. That call is reached whether applyWorkflow() returns or throws.
    auto entering = detail::enterProjectLine(projectId);
    co_await std::move(entering);
    try {
        auto applying = start.remote->applyWorkflow(projectId, definition);
        co_await std::move(applying);
    } catch (...) {
        // Kept as a value and not thrown on: the line of writes is left first, and the caller can
        // look at the failure after its own wait, next to its check that the screen is still
        // there.
        error = std::current_exception();
    }
    detail::leaveProjectLine(projectId);
    co_return out;
}

// Cancel (which rejects) and the filled action at the end of a designer dialog; the action.
QPushButton *designerButtons(QDialog *d, const QString &cancelText, const QString &cancelKey, const QString &okText,
                             const QString &okKey) {
    // Relies on the vertical layout that designerDialog() puts on the dialog. The filled button is
    // returned unconnected, because some dialogs accept at once while others check the typed name
    // first and stay open.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = textButton(cancelText, d, cancelKey);
    auto *ok = filledButton(okText, d, okKey);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    static_cast<QVBoxLayout *>(d->layout())->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    return ok;
}

// The side margins are 24 each, so the 48 added here leaves the content `width` wide: 400 gives a
// dialog of 448. Callers append to the column and show the dialog with openSettingsDialog(), which
// also disposes of it.
QDialog *designerDialog(QWidget *context, const QString &key, const QString &title, int width) {
    auto *d = new QDialog(context->window());
    d->setObjectName(key);
    d->setWindowTitle(windowTitleText(title));
    d->setFixedWidth(width + 48);
    auto *column = new QVBoxLayout(d);
    column->setContentsMargins(24, 24, 24, 16);
    column->addWidget(titleText(title, d));
    return d;
}

// A status row's drag handle. Dragging it shows where the row would land and moves it there on
// release; with the focus on it, Alt+Up and Alt+Down move the row one place (as pages move).
class DesignerDragHandle final : public QWidget {
public:
    // `index` is the row's place when the list was built, while `rows` is asked again at each use,
    // so positions and heights are the current ones. The handle reorders nothing itself: `move`
    // edits the draft, and the list made from that draft brings new handles with new indexes.
    DesignerDragHandle(int index, std::function<QList<QWidget *>()> rows, QWidget *dropLine,
                       std::function<void(int, int)> move, QWidget *parent)
        : QWidget(parent), _index(index), _rows(std::move(rows)), _dropLine(dropLine), _move(std::move(move)) {
        setFixedSize(20, 32);
        setCursor(Qt::OpenHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::resolve(this)->color(hasFocus() ? ColorRole::primary : ColorRole::onSurfaceVariant));
        // Two columns of three dots: at the fixed height of 32 the centres lie at x 7 and 13 and
        // at y 10, 16 and 22.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c) p.drawEllipse(QPointF(7 + c * 6, height() / 2.0 - 6 + r * 6), 1.6, 1.6);
    }
    // A plain press shows no line yet: a pointer within the row's own height gives the row's own
    // index in targetAt(), and place() then hides the line.
    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() != Qt::LeftButton) return;
        _dragging = true;
        setCursor(Qt::ClosedHandCursor);
        place(e->globalPosition().toPoint().y());
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        if (_dragging) place(e->globalPosition().toPoint().y());
    }
    // Works the target out again from the release point, so it does not depend on the last mouse
    // move having arrived. The drag is ended and the line hidden before _move runs, because _move
    // remakes the list; this handle is then only marked for later deletion, so the call returns
    // into a live object.
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (!_dragging || e->button() != Qt::LeftButton) return;
        _dragging = false;
        setCursor(Qt::OpenHandCursor);
        if (_dropLine) _dropLine->hide();
        const int target = targetAt(e->globalPosition().toPoint().y());
        if (target != _index) _move(_index, target);  // rebuilds the list, this handle included
    }
    // Alt with an arrow is consumed even at the ends of the list: on row 0, Alt+Up gives target
    // -1, nothing moves and the key goes no further. Other keys go on to QWidget.
    void keyPressEvent(QKeyEvent *e) override {
        const int count = int(_rows().size());
        if ((e->modifiers() & Qt::AltModifier) && (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down)) {
            const int target = _index + (e->key() == Qt::Key_Up ? -1 : 1);
            if (target >= 0 && target < count) _move(_index, target);
            return;
        }
        QWidget::keyPressEvent(e);
    }
    // paintEvent() picks the dots' colour by focus, so gaining or losing it has to repaint.
    void focusInEvent(QFocusEvent *e) override {
        QWidget::focusInEvent(e);
        update();
    }
    void focusOutEvent(QFocusEvent *e) override {
        QWidget::focusOutEvent(e);
        update();
    }

private:
    // Where the row lands for a pointer at `y`: after every row whose middle is above it.
    int insertionAt(int y) const {
        // The dragged row is counted too, so the result is a gap between rows: 0 above the first,
        // the row count below the last. Middles are compared in global coordinates, as the
        // pointer's position comes in that form and scrolling moves the rows.
        int before = 0;
        for (QWidget *row : _rows()) {
            const QRect r(row->mapToGlobal(QPoint(0, 0)), row->size());
            if (r.center().y() < y) ++before;
        }
        return before;
    }
    // Turns the gap into the index the row has once it is taken out of its old place. Dragging row
    // 1 below the middle of row 2 gives gap 3, and with row 1 gone from above that becomes 2. Gaps
    // 1 and 2 both give 1, the row's own place, so nothing moves.
    int targetAt(int y) const {
        const int at = insertionAt(y);
        return at > _index ? at - 1 : at;
    }
    // Puts the line on the top edge of the row at the gap, or on the bottom edge of the last row
    // when the gap is behind it: with 4 rows, gap 4 uses row 3 and its height. The line is in no
    // layout, so it is placed by hand in its parent's coordinates. It is hidden where a release
    // would change nothing.
    void place(int y) {
        if (!_dropLine) return;
        const QList<QWidget *> rows = _rows();
        if (rows.isEmpty()) return;
        const int at = insertionAt(y);
        QWidget *host = _dropLine->parentWidget();
        const QWidget *edge = rows[std::min<int>(at, int(rows.size()) - 1)];
        const QPoint top = edge->mapTo(host, QPoint(0, at < rows.size() ? 0 : edge->height()));
        _dropLine->setGeometry(top.x(), top.y() - 1, edge->width(), 2);
        _dropLine->setVisible(targetAt(y) != _index);
        _dropLine->raise();
    }

    int _index;
    std::function<QList<QWidget *>()> _rows;
    // Guarded, because rebuildStatuses() deletes the line at once while the old handles live until
    // the event loop removes them. A handle still being dragged at that moment finds null and
    // skips the line.
    QPointer<QWidget> _dropLine;
    std::function<void(int, int)> _move;
    bool _dragging = false;
};

}  // namespace

// One cell of the moves matrix: painted, keyed and announced; updated in place.
class DesignerCell final : public QWidget {
public:
    // The accessible press runs under the same conditions as the mouse and the keys. The object
    // name is built from this->from and this->to, since the parameters of the same names have been
    // moved from by then.
    DesignerCell(std::optional<QString> from, QString to, QWidget *parent)
        : QWidget(parent), from(std::move(from)), to(std::move(to)) {
        setObjectName(QStringLiteral("designer-cell-") + designerStatusKey(this->from) + QLatin1Char('-') + this->to);
        setFixedSize(112, 56);
        setFocusPolicy(Qt::StrongFocus);
        setAccessiblePress(this, [this] {
            if (onPressed && isEnabled()) onPressed();
        });
    }
    // Returns early when nothing differs, because DesignerMatrix::show() calls this for its cells
    // at each refresh and an unchanged cell need not be repainted. A further value that the cell
    // shows has to join this comparison, or a change of it alone would be dropped.
    void setState(const QString &state, bool hasMove, const QString &announced, const QString &tip, bool enabled) {
        if (state == _state && hasMove == _hasMove && announced == accessibleName() && tip == toolTip() &&
            enabled == isEnabled())
            return;
        _state = state;
        _hasMove = hasMove;
        setAccessibleName(announced);
        setToolTip(tip);
        setEnabled(enabled);
        update();
    }
    const QString &state() const { return _state; }
    std::function<void()> onPressed;
    const std::optional<QString> from;
    const QString to;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The cell of 112 by 56 leaves a box of 104 by 48 with its centre at 56,28. The tick
        // therefore runs from 48,28 through 54,34 to 65,22, and the dot that marks rules sits at
        // 98,14. A blocked cell stays a bare box.
        const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
        p.setPen(QPen(palette().color(QPalette::Mid), 1));
        p.setBrush(_state == QLatin1String("same") ? palette().color(QPalette::AlternateBase) : Qt::transparent);
        p.drawRoundedRect(box, 6, 6);
        if (_state == QLatin1String("allowed") || _state == QLatin1String("rules")) {
            // A move of its own in the primary colour; one that is open only because nothing is
            // restricted, muted.
            const QColor ink =
                _hasMove ? palette().color(QPalette::Highlight) : palette().color(QPalette::PlaceholderText);
            p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const QPointF c = box.center();
            p.drawPolyline(QPolygonF{c + QPointF(-8, 0), c + QPointF(-2, 6), c + QPointF(9, -6)});
            if (_state == QLatin1String("rules")) {
                p.setPen(Qt::NoPen);
                p.setBrush(palette().color(QPalette::Highlight));
                p.drawEllipse(QPointF(box.right() - 10, box.top() + 10), 3, 3);
            }
        }
    }
    void mouseReleaseEvent(QMouseEvent *) override {
        if (onPressed && isEnabled()) onPressed();
    }
    void keyPressEvent(QKeyEvent *e) override {
        if ((e->key() == Qt::Key_Space || e->key() == Qt::Key_Return) && onPressed && isEnabled())
            onPressed();
        else
            QWidget::keyPressEvent(e);
    }

private:
    // One of same, allowed, rules or blocked once DesignerMatrix::show() has set it.
    QString _state;
    // Whether the draft holds a move for this pair. An allowed cell without one is open only
    // through the workflow's setting and is drawn muted.
    bool _hasMove = false;
};

// From any status and from each live status (rows) to each live status (columns). The grid is
// made again only when the live statuses change; otherwise each cell takes its new state.
class DesignerMatrix final : public QWidget {
public:
    explicit DesignerMatrix(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("designer-matrix"));
        _grid = new QGridLayout(this);
        _grid->setContentsMargins(0, 0, 0, 0);
        _grid->setSpacing(0);
    }
    // The screen sets this once. The cells read it at the press, so cells made later need no
    // wiring of their own.
    std::function<void(const std::optional<QString> &, const QString &)> onToggle;

    // Hides QWidget::show() for this class: it fills the grid from the draft and leaves visibility
    // alone, which refresh() sets with setVisible().
    void show(const WorkflowDraft &draft, bool editable) {
        const AppLocalizations l = AppLocalizations::of(this);
        const QList<WorkflowStatus> live = draft.active();
        QStringList ids;
        QStringList names;
        for (const WorkflowStatus &s : live) {
            ids << s.id;
            names << workStatusName(l, s);
        }
        // Names count as well as ids, because the heads hold them as text. Renaming a status thus
        // lays the grid out again, while a changed move only gives cells a new state.
        if (ids != _ids || names != _names) layOut(ids, names, l);
        for (DesignerCell *cell : _cells) {
            // After the check above the cells were made from this same list of ids, so both
            // lookups find a name; only the row for any status has no id and takes its own text.
            const QString fromName = cell->from ? names.value(ids.indexOf(*cell->from)) : l.projectDesignerFromAny();
            const QString toName = names.value(ids.indexOf(cell->to));
            QString state;
            const WorkflowTransition *t = draft.transition(cell->from, cell->to);
            // Tested before the draft's move, so the diagonal is `same` whatever the draft holds.
            // In the row for any status `from` is unset and equals no id, so that row has no such
            // cell. A pair without a move is open or blocked by the workflow's restriction alone.
            if (cell->from == cell->to) {
                state = QStringLiteral("same");
            } else if (t) {
                state =
                    t->adminsOnly || !t->requiredFields.isEmpty() ? QStringLiteral("rules") : QStringLiteral("allowed");
            } else {
                state = draft.workflow().restrictTransitions ? QStringLiteral("blocked") : QStringLiteral("allowed");
            }
            // The rules' marks are told in the tooltip; the announced text is the state alone.
            const QString announced = l.projectDesignerCellSemantics(fromName, toName, state);
            // For a move that needs two fields and is kept to admins, the tooltip is the state's
            // text, then the text with the count 2, then the admins' note, with full stops between
            // them.
            QString tip = announced;
            if (t && !t->requiredFields.isEmpty())
                tip += QStringLiteral(". ") + l.projectDesignerCellRequired(t->requiredFields.size());
            if (t && t->adminsOnly) tip += QStringLiteral(". ") + l.projectDesignerCellAdminsOnly();
            cell->setState(state, t != nullptr, announced, tip, editable && state != QLatin1String("same"));
        }
    }
    const QList<DesignerCell *> &cells() const { return _cells; }

private:
    // The old widgets are only marked for deletion, so _cells is cleared along with the grid:
    // show() must not reach a cell that is on its way out. Three live statuses give three column
    // heads, four rows with the one for any status, and twelve cells.
    void layOut(const QStringList &ids, const QStringList &names, const AppLocalizations &l) {
        clearDesignerLayout(_grid);
        _cells.clear();
        _ids = ids;
        _names = names;
        auto *corner = new QWidget(this);
        corner->setFixedSize(168, 56);
        _grid->addWidget(corner, 0, 0);
        for (int c = 0; c < ids.size(); ++c) {
            QLabel *head = designerText(names[c], this, QStringLiteral("designer-column-") + ids[c]);
            head->setFixedWidth(112);
            head->setAlignment(Qt::AlignCenter);
            _grid->addWidget(head, 0, c + 1);
        }
        // Row 0 stands for any status and has no id. Row r holds status r - 1, which is why its
        // name is read at r - 1 below.
        QList<std::optional<QString>> rows{std::nullopt};
        for (const QString &id : ids) rows << id;
        for (int r = 0; r < rows.size(); ++r) {
            QLabel *head = designerText(rows[r] ? names[r - 1] : l.projectDesignerFromAny(), this,
                                        QStringLiteral("designer-row-") + designerStatusKey(rows[r]));
            head->setFixedSize(168, 56);
            _grid->addWidget(head, r + 1, 0);
            for (int c = 0; c < ids.size(); ++c) {
                auto *cell = new DesignerCell(rows[r], ids[c], this);
                const std::optional<QString> from = rows[r];
                const QString to = ids[c];
                cell->onPressed = [this, from, to] {
                    if (onToggle) onToggle(from, to);
                };
                _grid->addWidget(cell, r + 1, c + 1);
                _cells.push_back(cell);
            }
        }
        _grid->setColumnStretch(ids.size() + 1, 1);
    }

    QGridLayout *_grid = nullptr;
    QStringList _ids;
    QStringList _names;
    QList<DesignerCell *> _cells;
};

// Built-in keys get their translated names; a key with `cf:` is looked up by the id behind it
// without regard to case, so cf:AB12 finds the field ab12. Archived fields are found as well. A
// key that matches nothing gives none, and the caller decides what to show instead.
std::optional<QString> designerFieldName(const AppLocalizations &texts, const ProjectConfig &config,
                                         const QString &name) {
    if (name == QLatin1String("assignee")) return texts.workCommonFieldAssignee();
    if (name == QLatin1String("estimate")) return texts.workCommonFieldEstimate();
    if (name == QLatin1String("due_date")) return texts.workCommonFieldDueDate();
    if (name == QLatin1String("fix_release")) return texts.workCommonFieldFixVersion();
    if (name == QLatin1String("sprint")) return texts.workCommonFieldSprint();
    if (name.startsWith(QLatin1String("cf:"))) {
        const QString id = name.mid(3);
        for (const CustomFieldDef &f : config.fields)
            if (f.id.compare(id, Qt::CaseInsensitive) == 0) return f.name;
    }
    return std::nullopt;
}

// Lists the five built-in fields first, then the custom fields that are not archived. A field that
// does not apply is still listed, with a note where there is a text for it, so that a requirement
// set earlier can be seen and taken off in editCell().
QList<DesignerFieldOption> designerFieldOptions(const AppLocalizations &texts, const ProjectConfig &config,
                                                const std::optional<Project> &project, const QString &workflowId) {
    QStringList types;
    for (const ProjectType &pt : config.projectTypes)
        if (pt.workflowId == workflowId) types << pt.typeId;
    // One type is enough: if two types use the workflow and only one of them has the field, the
    // field applies. A workflow that no type uses is asked about without a type, and its custom
    // fields then count as not applying.
    const auto applies = [&](const QString &name) {
        if (types.isEmpty()) return !name.startsWith(QLatin1String("cf:")) && requiredFieldApplies(config, project, QString(), name);
        for (const QString &type : std::as_const(types))
            if (requiredFieldApplies(config, project, type, name)) return true;
        return false;
    };
    QList<DesignerFieldOption> out;
    for (const char *key : {"assignee", "estimate", "due_date", "fix_release", "sprint"}) {
        const QString name = QString::fromLatin1(key);
        DesignerFieldOption option{name, designerFieldName(texts, config, name).value_or(name), std::nullopt};
        if (!applies(name)) {
            if (name == QLatin1String("estimate")) option.note = texts.projectDesignerFieldOffEstimates();
            else if (name == QLatin1String("fix_release")) option.note = texts.projectDesignerFieldOffReleases();
            else if (name == QLatin1String("sprint")) option.note = texts.projectDesignerFieldOffSprints();
        }
        out << option;
    }
    for (const CustomFieldDef &f : config.fields) {
        if (f.archivedAt) continue;
        const QString key = QStringLiteral("cf:") + f.id.toLower();
        out << DesignerFieldOption{key, f.name,
                                   applies(key) ? std::nullopt : std::optional(texts.projectDesignerFieldNotForTypes())};
    }
    return out;
}

// Builds the widgets before it subscribes, because the listeners run refresh(), which sets these
// widgets. readWatches() then takes in what the watches already hold. Until a draft exists, the
// body stays hidden behind the loading label.
WorkflowDesignerScreen::WorkflowDesignerScreen(ProviderContainer &container, QString channelId, QString projectId,
                                               QString workflowId, QWidget *parent)
    : QWidget(parent),
      _container(container),
      _channelId(std::move(channelId)),
      _projectId(std::move(projectId)),
      _workflowArg(std::move(workflowId)) {
    setObjectName(QStringLiteral("workflow-designer"));
    setAutoFillBackground(true);
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(8);

    auto *bar = new QHBoxLayout;
    auto *back = new QToolButton(this);
    back->setObjectName(QStringLiteral("designer-close"));
    back->setText(QStringLiteral("←"));
    back->setAutoRaise(true);
    back->setAccessibleName(l.commonCancel());
    connect(back, &QToolButton::clicked, this, [this] { close(); });
    bar->addWidget(back);
    bar->addWidget(titleText(l.projectDesignerTitle(), this), 1);
    _discard = textButton(l.projectDesignerDiscard(), this, QStringLiteral("designer-discard"));
    connect(_discard, &QPushButton::clicked, this, [this] { discard(); });
    bar->addWidget(_discard);
    _save = filledButton(l.projectSettingsSave(), this, QStringLiteral("designer-save"));
    connect(_save, &QPushButton::clicked, this, [this] { save(); });
    // The wrapper goes into the layout in place of the button. refresh() shows or hides the
    // wrapper and tells it the connection's state, while the button itself is enabled by the state
    // of the draft.
    auto *wrap = new NeedsConnection(_save, NeedsConnectionHint::tooltip, this);
    _saveWrap = wrap;
    bar->addWidget(wrap);
    column->addLayout(bar);

    _loading = designerText(QString(), this, QStringLiteral("designer-loading"));
    column->addWidget(_loading, 1);
    _body = new QWidget(this);
    column->addWidget(_body, 1);
    auto *body = new QVBoxLayout(_body);
    body->setContentsMargins(0, 0, 0, 0);
    _note = designerText(QString(), _body, QStringLiteral("designer-read-only"));
    body->addWidget(_note);
    _chips = new QWidget(_body);
    _chips->setObjectName(QStringLiteral("designer-workflows"));
    // The layout installs itself on _chips, and refresh() fetches it back with a static_cast to
    // QHBoxLayout, so the type has to match. The vertical layouts of the status, move and board
    // lists below depend on the same pairing.
    new QHBoxLayout(_chips);
    body->addWidget(_chips);
    _banners = new QWidget(_body);
    new QVBoxLayout(_banners);
    _banners->layout()->setContentsMargins(0, 0, 0, 0);
    body->addWidget(_banners);
    _header = new QWidget(_body);
    auto *header = new QVBoxLayout(_header);
    header->setContentsMargins(0, 0, 0, 0);
    _name = new QLineEdit(_header);
    _name->setObjectName(QStringLiteral("designer-workflow-name"));
    _name->setMaxLength(60);
    _name->setMaximumWidth(420);
    _name->setPlaceholderText(l.projectDesignerWorkflowName());
    _name->setAccessibleName(l.projectDesignerWorkflowName());
    // textEdited is sent for the user's typing and not for setText(), so refresh() can write a new
    // draft's name into the field without causing an edit.
    connect(_name, &QLineEdit::textEdited, this,
            [this](const QString &text) { edit([text](const WorkflowDraft &d) { return d.rename(text); }); });
    header->addWidget(_name);
    auto *usedLine = new QHBoxLayout;
    _usedBy = designerText(QString(), _header, QStringLiteral("designer-used-by"));
    usedLine->addWidget(_usedBy, 1);
    _separate = textButton(l.projectDesignerSeparate(), _header, QStringLiteral("designer-separate"));
    connect(_separate, &QPushButton::clicked, this, [this] {
        // The menu is made at the click, from the types that use the draft's workflow at that
        // moment, and deletes itself when it closes. A type id that the configuration does not
        // know gets no entry.
        if (!_draft || !_lastConfig) return;
        const AppLocalizations texts = AppLocalizations::of(this);
        auto *menu = new QMenu(_separate);
        menu->setObjectName(QStringLiteral("designer-separate-menu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const ProjectType &pt : _lastConfig->projectTypes)
            if (pt.workflowId == _draft->workflow().id)
                if (const WorkItemType *t = _lastConfig->type(pt.typeId)) {
                    const QString id = t->id;
                    const QString typeName = workTypeName(texts, *t);
                    QAction *a = menu->addAction(texts.projectDesignerSeparateFor(typeName));
                    a->setObjectName(QStringLiteral("designer-separate-") + id);
                    connect(a, &QAction::triggered, this, [this, id, typeName] { separate(id, typeName); });
                }
        popupUnder(menu, _separate);
        traceMenuLater(menu, QStringLiteral("menu"));
    });
    _separateWrap = new NeedsConnection(_separate, NeedsConnectionHint::tooltip, _header);
    usedLine->addWidget(_separateWrap);
    header->addLayout(usedLine);
    body->addWidget(_header);

    _tabs = new QTabWidget(_body);
    _tabs->setObjectName(QStringLiteral("designer-tabs"));
    _tabs->tabBar()->setObjectName(QStringLiteral("designer-tab-bar"));
    _tabs->setAccessibleName(l.projectDesignerTitle());
    _tabs->tabBar()->setAccessibleName(l.projectDesignerTitle());
    _tabs->tabBar()->setFocusPolicy(Qt::StrongFocus);  // a click focuses it, and the arrows switch tabs
    connect(_tabs, &QTabWidget::currentChanged, this, [this] { traceKeyedLater(this, QStringLiteral("designer")); });
    // The scroll area takes ownership of the content in setWidget(), which is why the pages below
    // are made without a parent.
    auto scrolled = [this](QWidget *content) {
        auto *area = new QScrollArea(_tabs);
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        area->setWidget(content);
        return area;
    };
    _statuses = new QWidget;
    _statuses->setObjectName(QStringLiteral("designer-statuses"));
    new QVBoxLayout(_statuses);
    _tabs->addTab(scrolled(_statuses), l.projectDesignerTabStatuses());
    auto *moves = new QWidget;
    moves->setObjectName(QStringLiteral("designer-transitions"));
    auto *movesColumn = new QVBoxLayout(moves);
    auto *movesBar = new QHBoxLayout;
    _restrict = new QCheckBox(l.projectDesignerRestrict(), moves);
    _restrict->setObjectName(QStringLiteral("designer-restrict"));
    // clicked, unlike toggled, is not sent by setChecked(), so refresh() can copy the draft's
    // setting into the box without starting another edit.
    connect(_restrict, &QCheckBox::clicked, this,
            [this](bool on) { edit([on](const WorkflowDraft &d) { return d.setRestrict(on); }); });
    movesBar->addWidget(_restrict);
    _allowAll = textButton(l.projectDesignerAllowAll(), moves, QStringLiteral("designer-allow-all"));
    connect(_allowAll, &QPushButton::clicked, this,
            [this] { edit([](const WorkflowDraft &d) { return d.allowEveryMove(); }); });
    movesBar->addWidget(_allowAll);
    movesBar->addStretch();
    movesColumn->addLayout(movesBar);
    _matrix = new DesignerMatrix(moves);
    // A blocked move is allowed at once; an allowed one opens its rules.
    _matrix->onToggle = [this](const std::optional<QString> &from, const QString &to) {
        // The choice goes by whether the draft holds a move for the pair, not by how the cell
        // looks. editCell() changes the draft only when its dialog is accepted, while the other
        // branch edits straight away.
        if (_draft && _draft->transition(from, to)) {
            editCell(from, to);
            return;
        }
        edit([from, to](const WorkflowDraft &d) { return d.setTransition(from, to); });
    };
    movesColumn->addWidget(_matrix);
    _moveList = new QWidget(moves);
    _moveList->setObjectName(QStringLiteral("designer-moves"));
    new QVBoxLayout(_moveList);
    _moveList->layout()->setContentsMargins(0, 0, 0, 0);
    movesColumn->addWidget(_moveList);
    movesColumn->addStretch();
    _tabs->addTab(scrolled(moves), l.projectDesignerTabTransitions());
    _board = new QWidget;
    _board->setObjectName(QStringLiteral("designer-board"));
    new QVBoxLayout(_board);
    _tabs->addTab(scrolled(_board), l.projectDesignerTabBoard());
    body->addWidget(_tabs, 1);

    // Another admin's save reaches the open designer, so a stale draft shows as stale at once.
    if (const std::optional<QString> orgId = container.read(currentOrgIdProvider)) {
        // Kept in a member because the destructor has to release the same project and owner that
        // are registered here. Without a current organisation there is no registration, and the
        // screen works from its watches alone.
        _feed = container.read(sync::projectFeedProvider(*orgId));
        if (_feed) _feed->watchOpen(_projectId, this);
    }
    const std::shared_ptr<ProjectRepository> repo = container.read(projectRepositoryProvider);
    // Both watches lead to readWatches(), which reads the two values together, so it does not
    // matter which of them changes first.
    _projectWatch = repo->watchProject(_projectId);
    _configWatch = repo->watchConfig(_projectId);
    connect(_projectWatch->relay(), &WorkWatchBase::changed, this, [this] { readWatches(); });
    connect(_configWatch.get(), &WorkWatchBase::changed, this, [this] { readWatches(); });
    // Items by status: archiving a status with items needs a replacement, and its dialog says how many.
    _itemsWatch = container.read(workItemRepositoryProvider)->watchItems(_projectId, WorkFilter{});
    connect(_itemsWatch.get(), &WorkWatchBase::changed, this, [this] {
        // Counted afresh from the whole list at each change, so a status that lost its items does
        // not keep an old number. The screen is not redrawn for this: the archive dialog, save()
        // and the next rebuilt status list read the counts when they need them.
        _counts.clear();
        for (const WorkItemSummary &item : _itemsWatch->items()) ++_counts[item.statusId];
    });
    // The same count for the items already held, since the signal tells only of later changes.
    for (const WorkItemSummary &item : _itemsWatch->items()) ++_counts[item.statusId];
    // An unchanged role is ignored, so other changes in the channel's project do not redraw the
    // designer.
    _subs.push_back(followChannelAdmin(container, _channelId, this, [this](bool admin) {
        if (admin == _admin) return;
        _admin = admin;
        refresh();
    }));
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider,
        [this](const ConnectivityState &s) {
            _offline = s == ConnectivityState::offline;
            refresh();
        },
        true));
    // Lets eventFilter() see the parent's resizes. openWorkflowDesigner() places the screen by
    // geometry and not by a layout, so it would otherwise keep its first size.
    if (parent) parent->installEventFilter(this);
    readWatches();
    keepTypedFields(this, container, keepKey());
}

// Built from the workflow the screen was opened with, not from the one selected later, so the key
// stays the same for the life of the screen: project p1 and workflow w2 give
// workflow-designer.p1.w2. The dialogs for adding a status and separating a type append their own
// endings.
QString WorkflowDesignerScreen::keepKey() const {
    return QStringLiteral("workflow-designer.") + _projectId + QLatin1Char('.') + _workflowArg;
}

WorkflowDesignerScreen::~WorkflowDesignerScreen() {
    if (_feed) _feed->release(_projectId, this);
    // For the outside-in tests: closing deletes the screen, and the one under it takes the clicks again.
    traceKeysNow(QStringLiteral("designer-closed"),
                 QJsonObject{{QStringLiteral("workflow-designer"), QJsonArray{0, 0, 0, 0, false, QString()}}});
}

// Compares contents instead of keeping a flag, so an edit that is undone by hand leaves the draft
// clean. Without a draft or a base there is nothing to lose, and the answer is false.
bool WorkflowDesignerScreen::dirty() const {
    return _draft && _base && !sameWorkflowDefinition(_draft->toDefinition(), *_base);
}

// A project that has not arrived yet does not count as archived; until it does, the admin role
// alone decides.
bool WorkflowDesignerScreen::mayEdit() const {
    const bool archived = _project && _project->archivedAt;
    return _admin && !archived;
}

// The configuration comes as an optional within an optional, and an empty one at either level ends
// as none here. reconcile() has to run before refresh(), because it settles the draft that
// refresh() draws.
void WorkflowDesignerScreen::readWatches() {
    _project = _projectWatch->value();
    const auto &value = _configWatch->value();
    _config = value ? *value : std::nullopt;
    reconcile();
    refresh();
}

// Takes the path of readWatches() with a given configuration and leaves the project as it is.
void WorkflowDesignerScreen::setConfigForTest(ProjectConfig config) {
    _config = std::move(config);
    reconcile();
    refresh();
}

// Needs _config to be set. Tries the workflow asked for, then that of the project's default type,
// then the first in designerWorkflowOrder(), so an id that is no longer stored still opens on
// something. None comes back only when that order is empty.
std::optional<QString> WorkflowDesignerScreen::initialWorkflowId() const {
    if (_config->workflow(_workflowArg)) return _workflowArg;
    if (_project && _project->defaultTypeId)
        if (const auto w = _config->workflowForType(*_project->defaultTypeId); w && _config->workflow(*w)) return w;
    const QList<Workflow> order = designerWorkflowOrder(*_config);
    if (order.isEmpty()) return std::nullopt;
    return order.first().id;
}

// Brings a new configuration together with the draft in hand. If the stored workflow equals the
// base, the edits stay and are based on it. If it differs, a clean draft is replaced and a draft
// with edits is kept and marked stale. Nothing is redrawn here; the callers follow with refresh().
void WorkflowDesignerScreen::reconcile() {
    if (!_config) return;
    // Skips a configuration already handled. select() and separate() clear _lastConfig to get past
    // this line when the configuration itself has not changed.
    if (_lastConfig && *_lastConfig == *_config) return;
    _lastConfig = _config;
    if (_pending && _config->workflow(*_pending)) {
        // The copy arrived: show it.
        _selected = _pending;
        _pending.reset();
        // With draft and base gone, the code below goes straight to reset() and does not compare
        // the copy with a base that belongs to the other workflow.
        _draft.reset();
        _base.reset();
    }
    if (!_selected) _selected = initialWorkflowId();
    // A selected workflow that the new configuration lacks leaves draft and base as they are.
    if (!_selected || !_config->workflow(*_selected)) return;
    WorkflowDraft fresh = WorkflowDraft::fromConfig(*_config, *_selected);
    if (_draft && _base) {
        const WorkflowDefinition stored = fresh.toDefinition();
        // Our own save can come back before its answer does: it is not another admin's.
        if (_inFlight && sameWorkflowDefinition(stored, *_inFlight)) _base = *_inFlight;
        if (sameWorkflowDefinition(stored, *_base)) {
            // Our own save came back (or an equal one): the next save is based on it.
            _draft = _draft->basedOn(fresh.workflow());
            _base->workflow.updatedAt = fresh.workflow().updatedAt;
            return;
        }
        // Another admin saved meanwhile: the user's edits stay, and Save waits for a reload.
        if (dirty()) {
            // Base and draft both stay, so dirty() remains true and the edits remain visible. The
            // mark is cleared in reset(), which reload() or a change of workflow leads to.
            _stale = true;
            return;
        }
    }
    reset(std::move(fresh));
}

// Makes draft and base from the same contents, so dirty() is false right after; the base is taken
// before the draft is moved away. What belonged to the former draft goes with it: the ids of
// unsaved statuses, the stale mark and both messages. The callers redraw.
void WorkflowDesignerScreen::reset(WorkflowDraft draft) {
    _base = draft.toDefinition();
    _draft = std::move(draft);
    _added.clear();
    _stale = false;
    _problem.reset();
    _saveError.reset();
    // Tells refresh() to write the workflow's name into its field again, which it otherwise leaves
    // alone.
    ++_generation;
}

// Replaces the draft by what `transform` makes of it, so no pointer into the old draft may be used
// after the call. Both messages go, as they spoke of the draft before the change. If the statuses
// changed, refresh() remakes their rows, including the control that sent the edit.
void WorkflowDesignerScreen::edit(const std::function<WorkflowDraft(const WorkflowDraft &)> &transform) {
    if (!_draft) return;
    _draft = transform(*_draft);
    _problem.reset();
    _saveError.reset();
    refresh();
}

// Serves typing in a status's name. Noting the new statuses as already built makes refresh() find
// no difference and leave the row, with its focus and caret: once Done has become Done!,
// _builtStatuses says Done! too. If the rows were behind the draft before the edit, the note is
// not touched and refresh() remakes them.
void WorkflowDesignerScreen::editInPlace(const std::function<WorkflowDraft(const WorkflowDraft &)> &transform) {
    if (!_draft) return;
    // The field being typed in already shows the change: its rows are not made again under it.
    const bool rowsCurrent = _builtStatuses && *_builtStatuses == _draft->statuses();
    _draft = transform(*_draft);
    if (rowsCurrent) _builtStatuses = _draft->statuses();
    _problem.reset();
    _saveError.reset();
    refresh();
}

// Starts over from the configuration last handled, which drops the edits and clears the stale
// mark. Does nothing if the selected workflow is not in that configuration.
void WorkflowDesignerScreen::reload() {
    if (!_lastConfig || !_selected || !_lastConfig->workflow(*_selected)) return;
    reset(WorkflowDraft::fromConfig(*_lastConfig, *_selected));
    refresh();
}

// Answers true at once for a clean draft, so the callers need not test that first. Nothing of the
// screen is touched after the wait, which is why no guard is held here; discard(), close() and
// select() each hold their own.
QCoro::Task<bool> WorkflowDesignerScreen::confirmDiscard() {
    if (!dirty()) co_return true;
    const AppLocalizations l = AppLocalizations::of(this);
    QPointer<QDialog> d =
        designerDialog(this, QStringLiteral("designer-discard-dialog"), l.projectDesignerDiscardTitle(), 400);
    d->layout()->addWidget(bodyText(l.projectDesignerDiscardBody(), d));
    auto *drop = designerButtons(d, l.projectDesignerKeepEditing(), QStringLiteral("designer-keep-editing"),
                                 l.pagesDiscard(), QStringLiteral("designer-discard-confirm"));
    connect(drop, &QPushButton::clicked, d, &QDialog::accept);
    auto waiting = openSettingsDialog(d);
    const bool yes = co_await std::move(waiting);
    co_return yes;
}

QCoro::Task<void> WorkflowDesignerScreen::discard() {
    QPointer<WorkflowDesignerScreen> self(this);
    auto asking = confirmDiscard();
    const bool yes = co_await std::move(asking);
    if (yes && self) self->reload();
}

// Hides QWidget::close(): the back button and Escape come here, and the screen goes only after the
// question about unsaved edits is answered. deleteLater() lets the handler that started this
// finish first.
QCoro::Task<void> WorkflowDesignerScreen::close() {
    QPointer<WorkflowDesignerScreen> self(this);
    auto asking = confirmDiscard();
    const bool yes = co_await std::move(asking);
    if (yes && self) self->deleteLater();
}

// Switches to another workflow, asking first when there are edits. The id is taken by value,
// because the chip that passed it may be remade while the question is open, and members are used
// only once `self` is known to be alive.
QCoro::Task<void> WorkflowDesignerScreen::select(QString workflowId) {
    if (_selected == workflowId) co_return;
    QPointer<WorkflowDesignerScreen> self(this);
    auto asking = confirmDiscard();
    const bool yes = co_await std::move(asking);
    if (!yes || !self) co_return;
    _selected = workflowId;
    // Left in place, the edits the user has just agreed to drop would be compared with the other
    // workflow in reconcile() and would mark it stale.
    _draft.reset();
    _base.reset();
    _lastConfig.reset();
    reconcile();
    refresh();
}

// Checks the draft here first and then sends it. Does nothing without a draft, while another write
// runs, or while the draft is stale; in the last case the user has to reload before saving.
QCoro::Task<void> WorkflowDesignerScreen::save() {
    if (!_draft || !_lastConfig || _saving || _stale) co_return;
    // A snapshot: this is what is checked, sent and, on success, made the base. Letters typed
    // while the answer is awaited change _draft only, so they still count as unsaved afterwards.
    const WorkflowDefinition definition = _draft->toDefinition();
    // The counts can hold a status with zero items, so only ids with at least one item go to the
    // check.
    QSet<QString> withItems;
    for (auto it = _counts.cbegin(); it != _counts.cend(); ++it)
        if (it.value() > 0) withItems.insert(it.key());
    if (auto problem = validateWorkflow(definition, *_lastConfig, withItems)) {
        _problem = std::move(problem);
        _saveError.reset();
        refresh();
        co_return;
    }
    QPointer<WorkflowDesignerScreen> self(this);
    std::optional<detail::AdminRunStart> start = detail::startAdminRun(this, _container);
    if (!start) co_return;
    // Keeps save() and separate() from starting a second write and, through refresh(), turns Save
    // and Discard off. It is cleared after the answer on failure too, or both buttons would stay
    // off.
    _saving = true;
    _inFlight = definition;
    _problem.reset();
    _saveError.reset();
    refresh();
    const QString saved = start->texts->projectDesignerSaved();
    auto applying = applyInLine(*start, _projectId, definition);
    const std::exception_ptr error = (co_await std::move(applying)).error;
    // Done before `self` is checked: the write is stored even if the designer was closed
    // meanwhile, so the pull and the toast should still happen, and they use `start` and a text
    // read beforehand, not the screen.
    if (!error) {
        // The designer's own reason: a saved workflow comes back with the work rows.
        if (start->pull) start->pull(QStringLiteral("work"));
        if (start->toaster) start->toaster->show(saved);
    }
    if (!self) co_return;
    _saving = false;
    _inFlight.reset();
    if (error) {
        _saveError = projectAdminErrorText(*start->texts, error, &*_lastConfig);
        // Refused as changed under us: fetch what is stored now, so the draft shows as stale.
        const std::optional<work::WorkError> refusal = work::WorkError::from(error);
        if (refusal && refusal->code() == work::WorkErrorCode::workflowInvalid && start->pull)
            start->pull(QStringLiteral("work"));
    } else {
        // The base becomes what was sent, not the current draft. The new statuses in it are stored
        // now, so archiveStatus() no longer treats them as unsaved.
        _base = definition;
        _added.clear();
    }
    refresh();
}

// Asks for a name and a category and adds the status to the draft; the backend hears of it with
// the next save().
QCoro::Task<void> WorkflowDesignerScreen::addStatus() {
    const AppLocalizations l = AppLocalizations::of(this);
    QPointer<QDialog> d =
        designerDialog(this, QStringLiteral("designer-add-status-dialog"), l.projectDesignerAddStatusTitle(), 400);
    auto *name = new QLineEdit(d);
    name->setObjectName(QStringLiteral("designer-add-status-name"));
    name->setMaxLength(60);
    name->setPlaceholderText(l.projectDesignerStatusName());
    // The hint goes once a name is typed; a reader still hears what the field is.
    name->setAccessibleName(l.projectDesignerStatusName());
    auto *category = new QComboBox(d);
    category->setObjectName(QStringLiteral("designer-add-status-category"));
    for (WorkStatusCategory c : {WorkStatusCategory::notStarted, WorkStatusCategory::started, WorkStatusCategory::done,
                                 WorkStatusCategory::canceled})
        category->addItem(workCategoryName(l, c), int(c));
    // Index 1 is the started category, the second entry of the list above.
    category->setCurrentIndex(1);
    QLabel *error = designerText(QString(), d, QStringLiteral("designer-add-status-error"));
    d->layout()->addWidget(name);
    d->layout()->addWidget(error);
    d->layout()->addWidget(category);
    auto *add = designerButtons(d, l.commonCancel(), QStringLiteral("designer-add-status-cancel"),
                                l.projectDesignerAddStatus(), QStringLiteral("designer-add-status-save"));
    // Its own window, not in the screen's: kept at every exit by itself, and back once when the
    // dialog opens again.
    keepTypedFields(d, _container, keepKey() + QStringLiteral(".add-status"));
    QDialog *raw = d;
    // The button and Enter both come here. A trimmed name of 1 to 60 characters accepts the
    // dialog; otherwise it stays open and shows the message. The field's own limit does not cover
    // this, since a name made of blanks alone is empty once trimmed.
    auto submit = [raw, name, error, l] {
        const QString trimmed = name->text().trimmed();
        if (trimmed.isEmpty() || trimmed.size() > 60) {
            error->setText(l.projectDesignerNameLength(60));
            return;
        }
        raw->accept();
    };
    connect(add, &QPushButton::clicked, d, submit);
    connect(name, &QLineEdit::returnPressed, d, submit);
    name->setFocus();
    QPointer<WorkflowDesignerScreen> self(this);
    // Shared with the accepted handler, which copies the fields while they exist: when the wait
    // below ends, openSettingsDialog() has already asked for the dialog's deletion.
    auto typedName = std::make_shared<QString>();
    auto typedCategory = std::make_shared<int>(1);
    connect(d, &QDialog::accepted, d, [typedName, typedCategory, name, category] {
        *typedName = name->text().trimmed();
        *typedCategory = category->currentData().toInt();
    });
    auto waiting = openSettingsDialog(d);
    const bool ok = co_await std::move(waiting);
    if (!ok || !self || !_draft) co_return;
    // The new draft and the new id come back together. The id is noted in _added first, so that
    // archiving the status before a save is recognised; edit() then only puts in the draft already
    // made and ignores its argument.
    auto added = _draft->addStatus(WorkStatusCategory(*typedCategory), *typedName);
    _added.insert(added.second);
    const WorkflowDraft next = added.first;
    edit([next](const WorkflowDraft &) { return next; });
}

// The starting status is refused, so another one has to be made the starting status first.
// `status` points into the draft and is used only before the wait, since the draft can be replaced
// while the dialog is open.
QCoro::Task<void> WorkflowDesignerScreen::archiveStatus(QString statusId) {
    if (!_draft) co_return;
    const WorkflowStatus *status = _draft->status(statusId);
    if (!status || status->isInitial) co_return;
    const AppLocalizations l = AppLocalizations::of(this);
    QPointer<QDialog> d = designerDialog(this, QStringLiteral("designer-archive-dialog"),
                                         l.projectDesignerArchiveTitle(isolatedName(workStatusName(l, *status))), 400);
    d->layout()->addWidget(bodyText(l.projectDesignerArchiveBody(), d));
    d->layout()->addWidget(designerText(l.projectDesignerArchiveItems(_counts.value(statusId)), d,
                                        QStringLiteral("designer-archive-count")));
    d->layout()->addWidget(designerText(l.projectDesignerArchiveMoveTo(), d));
    auto *target = new QComboBox(d);
    target->setObjectName(QStringLiteral("designer-archive-target"));
    // The same category first, then the starting status, then the first one.
    int preferred = -1, starting = -1;
    // The status itself is left out of the choices. With To do as the starting status and Doing
    // and Testing both in the started category, archiving Testing lists To do and Doing and picks
    // index 1, Doing. Without a match in category the starting status is picked, and if there is
    // none either, max() turns -1 into index 0.
    for (const WorkflowStatus &s : _draft->active()) {
        if (s.id == statusId) continue;
        target->addItem(workStatusName(l, s), s.id);
        if (preferred < 0 && s.category == status->category) preferred = target->count() - 1;
        if (starting < 0 && s.isInitial) starting = target->count() - 1;
    }
    target->setCurrentIndex(preferred >= 0 ? preferred : std::max(starting, 0));
    d->layout()->addWidget(target);
    auto *ok = designerButtons(d, l.commonCancel(), QStringLiteral("designer-archive-cancel"),
                               l.projectDesignerArchive(), QStringLiteral("designer-archive-save"));
    connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    auto chosen = std::make_shared<QString>();
    connect(d, &QDialog::accepted, d, [chosen, target] { *chosen = target->currentData().toString(); });
    QPointer<WorkflowDesignerScreen> self(this);
    auto waiting = openSettingsDialog(d);
    const bool yes = co_await std::move(waiting);
    // With no other live status the list of targets is empty and so is the choice; the draft then
    // stays as it is.
    if (!yes || !self || chosen->isEmpty()) co_return;
    // Looked up after the wait, because a save that ended while the dialog was open has emptied
    // _added.
    const bool unsaved = _added.contains(statusId);
    // Milliseconds times 1000, so the time is handed on in microseconds since the epoch.
    const WorkTime now = QDateTime::currentMSecsSinceEpoch() * 1000;
    const QString replacement = *chosen;
    edit([statusId, unsaved, now, replacement](const WorkflowDraft &d) {
        return d.archiveStatus(statusId, unsaved, now, replacement);
    });
}

// Edits the rules of one move and, in a restricted workflow, whether it is allowed at all.
// `existing` points into the draft, so it is read before the dialog opens, and what is needed
// after the wait is copied.
QCoro::Task<void> WorkflowDesignerScreen::editCell(std::optional<QString> from, QString to) {
    if (!_draft || !_lastConfig) co_return;
    const WorkflowTransition *existing = _draft->transition(from, to);
    const AppLocalizations l = AppLocalizations::of(this);
    auto nameOf = [&](const std::optional<QString> &id) {
        if (!id) return l.projectDesignerFromAny();
        const WorkflowStatus *s = _draft->status(*id);
        return s ? workStatusName(l, *s) : QString();
    };
    QPointer<QDialog> d = designerDialog(this, QStringLiteral("designer-cell-dialog"),
                                         l.projectDesignerCellTitle(isolatedName(nameOf(from)), isolatedName(nameOf(to))), 420);
    // Read once, so that the form of the dialog and the reading of its answer agree even if the
    // setting changes while it is open.
    const bool restricted = _draft->workflow().restrictTransitions;
    // Without restrictions every move is allowed; the dialog then sets only the move's rules.
    auto *allowed = new QCheckBox(l.projectDesignerCellAllowed(), d);
    allowed->setObjectName(QStringLiteral("designer-cell-allowed"));
    allowed->setChecked(existing != nullptr || !restricted);
    allowed->setVisible(restricted);
    d->layout()->addWidget(allowed);
    if (!restricted) d->layout()->addWidget(designerText(l.projectDesignerCellRulesNote(), d));
    d->layout()->addWidget(designerText(l.projectDesignerCellRequiredFields(), d));
    d->layout()->addWidget(designerText(l.projectDesignerCellRequiredHint(), d));
    const QList<DesignerFieldOption> options = designerFieldOptions(l, *_lastConfig, _project, _draft->workflow().id);
    const QStringList had = existing ? existing->requiredFields : QStringList();
    QList<QPair<QString, QCheckBox *>> boxes;
    QList<QCheckBox *> noted;
    for (const DesignerFieldOption &option : options) {
        auto *box = new QCheckBox(option.label, d);
        box->setObjectName(QStringLiteral("designer-cell-field-") + option.key);
        box->setChecked(had.contains(option.key));
        d->layout()->addWidget(box);
        if (option.note) {
            auto *note = designerText(*option.note, d);
            note->setObjectName(QStringLiteral("designer-cell-field-note-") + option.key);
            note->setContentsMargins(24, 0, 0, 0);
            d->layout()->addWidget(note);
            noted << box;
        }
        boxes.push_back({option.key, box});
    }
    auto *admins = new QCheckBox(l.projectDesignerCellAdminsOnly(), d);
    admins->setObjectName(QStringLiteral("designer-cell-admins-only"));
    admins->setChecked(existing && existing->adminsOnly);
    d->layout()->addWidget(admins);
    d->layout()->addWidget(designerText(l.projectDesignerCellAdminsOnlyHint(), d));
    // A move's rules change only while it is allowed; a field that does not apply can be taken
    // off, never put on.
    const auto gate = [allowed, admins, boxes, noted] {
        // A box in `noted` is enabled only while it is ticked. Taking its tick off runs this again
        // and turns the box off, so the field cannot be put back in the same dialog. Unticking
        // `allowed` disables the boxes but leaves their ticks, which return to use when it is
        // ticked again.
        const bool on = allowed->isChecked();
        admins->setEnabled(on);
        for (const auto &[key, box] : boxes) box->setEnabled(on && (!noted.contains(box) || box->isChecked()));
    };
    gate();
    connect(allowed, &QCheckBox::toggled, d, gate);
    for (QCheckBox *box : noted) connect(box, &QCheckBox::toggled, d, gate);
    auto *ok = designerButtons(d, l.commonCancel(), QStringLiteral("designer-cell-cancel"), l.workFilterApply(),
                               QStringLiteral("designer-cell-apply"));
    connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    struct Answer {
        bool allowed = false;
        bool adminsOnly = false;
        QStringList required;
    };
    auto answer = std::make_shared<Answer>();
    // Collects the keys in the order of the boxes. If assignee and an archived custom field were
    // required and assignee is now unticked, the answer holds the archived field alone.
    connect(d, &QDialog::accepted, d, [answer, allowed, admins, boxes, had] {
        answer->allowed = allowed->isChecked();
        answer->adminsOnly = admins->isChecked();
        QSet<QString> shown;
        for (const auto &[key, box] : boxes) {
            shown.insert(key);
            if (box->isChecked()) answer->required << key;
        }
        // A required field the dialog cannot show (an archived custom field) stays as it was.
        for (const QString &f : had)
            if (!shown.contains(f)) answer->required << f;
    });
    QPointer<WorkflowDesignerScreen> self(this);
    auto waiting = openSettingsDialog(d);
    const bool yes = co_await std::move(waiting);
    if (!yes || !self) co_return;
    const Answer a = *answer;
    // Restricted, the move stays when it is allowed; open, when it has a rule to keep.
    const bool keep = restricted ? a.allowed : (!a.required.isEmpty() || a.adminsOnly);
    // In a restricted workflow a move without rules is kept, because its presence is what opens
    // the pair. In an open workflow the pair is open without it, so applying the dialog with no
    // field ticked and no admins' rule removes the move.
    edit([from, to, a, keep](const WorkflowDraft &draft) {
        return keep ? draft.setTransition(from, to, a.adminsOnly, a.required) : draft.removeTransition(from, to);
    });
}

// Gives one type its own copy of the workflow and stores it straight away, with no later Save.
// That is why it starts only from a clean draft, with no other write running and no earlier copy
// awaited. The arguments are taken by value, as the menu entry that passes them is gone before the
// dialog closes.
QCoro::Task<void> WorkflowDesignerScreen::separate(QString typeId, QString typeName) {
    if (!_draft || !_lastConfig || dirty() || _saving || _pending) co_return;
    const AppLocalizations l = AppLocalizations::of(this);
    QSet<QString> taken;
    // Names in use, trimmed and in lower case, against which settingsNameError() checks the new
    // one.
    for (const Workflow &w : _lastConfig->workflows) taken.insert(w.name.trimmed().toLower());
    QPointer<QDialog> d = designerDialog(this, QStringLiteral("designer-separate-dialog"),
                                         l.projectDesignerSeparateFor(isolatedName(typeName)), 400);
    d->layout()->addWidget(bodyText(l.projectDesignerSeparateBody(isolatedName(typeName)), d));
    auto *name = new QLineEdit(l.projectDesignerSeparateDefaultName(shownLine(typeName, kLongestShownColumns)), d);
    name->setObjectName(QStringLiteral("designer-separate-name"));
    name->setMaxLength(60);
    name->setAccessibleName(l.projectDesignerSeparateName());
    d->layout()->addWidget(name);
    QLabel *error = designerText(QString(), d, QStringLiteral("designer-separate-error"));
    d->layout()->addWidget(error);
    auto *ok = designerButtons(d, l.commonCancel(), QStringLiteral("designer-separate-cancel"),
                               l.projectSettingsCreate(), QStringLiteral("designer-separate-save"));
    // The type's id is part of the key, so a name typed for one type does not come back in the
    // dialog of another.
    keepTypedFields(d, _container, keepKey() + QStringLiteral(".separate.") + typeId);
    QDialog *raw = d;
    auto chosen = std::make_shared<QString>();
    auto submit = [raw, name, error, taken, chosen, l] {
        const QString trimmed = name->text().trimmed();
        const std::optional<QString> problem = settingsNameError(l, trimmed, 60, taken);
        error->setText(problem.value_or(QString()));
        if (problem) return;
        *chosen = trimmed;
        raw->accept();
    };
    connect(ok, &QPushButton::clicked, d, submit);
    connect(name, &QLineEdit::returnPressed, d, submit);
    QPointer<WorkflowDesignerScreen> self(this);
    auto waiting = openSettingsDialog(d);
    const bool yes = co_await std::move(waiting);
    if (!yes || !self || !_draft || !_lastConfig) co_return;
    // Made from the draft as it is after the wait. The copy is checked like a draft before a save,
    // and a problem appears in the same banner; no item counts are passed along for it.
    const WorkflowDefinition copy = _draft->separateCopy(*chosen, typeId).toDefinition();
    if (auto problem = validateWorkflow(copy, *_lastConfig)) {
        _problem = std::move(problem);
        refresh();
        co_return;
    }
    std::optional<detail::AdminRunStart> start = detail::startAdminRun(this, _container);
    if (!start) co_return;
    _saving = true;
    _problem.reset();
    _saveError.reset();
    refresh();
    auto applying = applyInLine(*start, _projectId, copy);
    const std::exception_ptr failure = (co_await std::move(applying)).error;
    // As in save(), this does not depend on the screen still being there.
    if (!failure && start->pull) start->pull(QStringLiteral("work"));
    if (!self) co_return;
    _saving = false;
    if (failure) {
        _saveError = projectAdminErrorText(*start->texts, failure, &*_lastConfig);
    } else {
        // No toast: the copy is shown when the configuration brings it.
        _pending = copy.workflow.id;
        // Makes reconcile() look at the current configuration once more: the copy may have come in
        // before _pending was set, and then no further change would bring it up. If it is not
        // there yet, the present draft stays on show and a later readWatches() completes the
        // switch.
        _lastConfig.reset();
        reconcile();
    }
    refresh();
}

// Remakes the live and the archived statuses from the draft and works out _offBoard for the board
// page on the way. Needs both a draft and a configuration. Someone who may not edit gets plain
// text in place of the controls.
void WorkflowDesignerScreen::rebuildStatuses() {
    const AppLocalizations l = AppLocalizations::of(this);
    clearDesignerLayout(_statuses->layout());
    auto *v = static_cast<QVBoxLayout *>(_statuses->layout());
    const bool editable = mayEdit();
    const QList<WorkflowStatus> live = _draft->active();
    QHash<QString, WorkStatusCategory> changedTo;
    QSet<QString> offBoard;
    // A changed category is shown under its status on this page; a missing column is shown on the
    // board page. std::get throws if the variant holds something else, so a further kind of
    // warning needs a branch of its own.
    for (const WorkflowWarning &w : workflowWarnings(_draft->toDefinition(), *_lastConfig)) {
        if (const auto *c = std::get_if<WorkflowWarningCategoryChange>(&w))
            changedTo.insert(c->statusId, c->to);
        else
            offBoard.insert(std::get<WorkflowWarningNoColumn>(w).statusId);
    }
    _offBoard = offBoard;
    // Where a dragged row would land: one line over the list, made again with it.
    delete _statuses->findChild<QFrame *>(QStringLiteral("designer-drop-line"), Qt::FindDirectChildrenOnly);
    // A plain child outside the layout, so clearDesignerLayout() does not reach it, and the former
    // line is found by its name and deleted above.
    auto *dropLine = new QFrame(_statuses);
    dropLine->setObjectName(QStringLiteral("designer-drop-line"));
    followTheme(dropLine, [](QWidget *w) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, AppTheme::resolve(w)->color(ColorRole::primary));
        w->setPalette(pal);
        w->setAutoFillBackground(true);
    });
    dropLine->hide();
    // Shared by the handles' callbacks and filled as the loop runs, so the first row's handle also
    // sees the rows made after it. The entries are guarded pointers, because an old handle may
    // still ask after its rows have been deleted.
    auto statusRows = std::make_shared<QList<QPointer<QWidget>>>();
    const auto rowsNow = [statusRows] {
        QList<QWidget *> out;
        for (const QPointer<QWidget> &r : *statusRows)
            if (r) out << r.data();
        return out;
    };
    for (int i = 0; i < live.size(); ++i) {
        const WorkflowStatus s = live[i];
        auto *row = new QWidget(_statuses);
        row->setObjectName(QStringLiteral("designer-status-") + s.id);
        statusRows->append(row);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        if (editable) {
            auto *handle = new DesignerDragHandle(
                i, rowsNow, dropLine,
                [this](int from, int to) { edit([from, to](const WorkflowDraft &d) { return d.moveStatus(from, to); }); },
                row);
            handle->setObjectName(QStringLiteral("designer-status-handle-") + s.id);
            handle->setToolTip(l.workListDragHandle());
            handle->setAccessibleName(workStatusName(l, s));
            h->addWidget(handle);
        }
        auto *dot = new QLabel(row);
        QPixmap pm(12, 12);
        pm.fill(Qt::transparent);
        {
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(workStatusColor(&s, s.category));
            p.drawEllipse(QRectF(0, 0, 12, 12));
        }
        dot->setPixmap(pm);
        if (editable) {
            // The status's colour, chosen from the designer's twelve.
            auto *colour = new QToolButton(row);
            colour->setObjectName(QStringLiteral("designer-status-color-") + s.id);
            colour->setIcon(QIcon(pm));
            colour->setAutoRaise(true);
            colour->setToolTip(l.projectSettingsColour());
            colour->setPopupMode(QToolButton::InstantPopup);
            auto *menu = new QMenu(colour);
            const QStringList palette{"#8A8F98", "#6B7280", "#D97706", "#CA8A04", "#16A34A", "#0D9488",
                                      "#0891B2", "#2563EB", "#7C3AED", "#DB2777", "#DC2626", "#9CA3AF"};
            for (int n = 0; n < palette.size(); ++n) {
                QPixmap swatch(12, 12);
                swatch.fill(Qt::transparent);
                QPainter sp(&swatch);
                sp.setRenderHint(QPainter::Antialiasing);
                sp.setPen(Qt::NoPen);
                sp.setBrush(QColor(palette[n]));
                sp.drawEllipse(QRectF(0, 0, 12, 12));
                // The painter has to let go of the pixmap before the icon takes a copy of it.
                sp.end();
                QAction *a = menu->addAction(QIcon(swatch), l.projectDesignerColorOption(n + 1));
                a->setObjectName(QStringLiteral("designer-color-") + palette[n]);
                // Copied for the handler, which runs long after the loop's status and palette are
                // gone.
                const QString id = s.id;
                const QString c = palette[n];
                connect(a, &QAction::triggered, this,
                        [this, id, c] { edit([id, c](const WorkflowDraft &d) { return d.recolorStatus(id, c); }); });
            }
            colour->setMenu(menu);
            h->addWidget(colour);
            delete dot;
            dot = nullptr;
        } else {
            h->addWidget(dot);
        }
        if (editable) {
            auto *name = new QLineEdit(workStatusName(l, s), row);
            name->setObjectName(QStringLiteral("designer-status-name-") + s.id);
            name->setAccessibleName(l.projectDesignerStatusName());
            name->setMaxLength(60);
            // A narrow window scrolls the row rather than squeezing the name out of sight.
            name->setMinimumWidth(140);
            // The handlers below find the status by its id and not by its place, which changes
            // when rows are moved.
            const QString id = s.id;
            // Every keystroke is an edit, as in the workflow's name: Save and Discard follow at once.
            connect(name, &QLineEdit::textEdited, this, [this, id](const QString &text) {
                editInPlace([id, text](const WorkflowDraft &d) { return d.renameStatus(id, text); });
            });
            h->addWidget(name, 1);
            auto *category = new QComboBox(row);
            category->setObjectName(QStringLiteral("designer-status-category-") + s.id);
            for (WorkStatusCategory c : {WorkStatusCategory::notStarted, WorkStatusCategory::started,
                                         WorkStatusCategory::done, WorkStatusCategory::canceled})
                category->addItem(workCategoryName(l, c), int(c));
            // The enum's number is used as the index, so the list above has to keep the categories
            // in the order of their values.
            category->setCurrentIndex(int(s.category));
            // activated is sent for the user's choice and not for setCurrentIndex(), so filling
            // the box causes no edit.
            connect(category, &QComboBox::activated, this, [this, id, category] {
                const auto c = WorkStatusCategory(category->currentData().toInt());
                edit([id, c](const WorkflowDraft &d) { return d.setCategory(id, c); });
            });
            h->addWidget(category);
            auto *initial = new QToolButton(row);
            initial->setObjectName(QStringLiteral("designer-status-initial-") + s.id);
            initial->setText(s.isInitial ? l.projectDesignerInitial() : l.projectDesignerMakeInitial());
            initial->setEnabled(!s.isInitial);
            connect(initial, &QToolButton::clicked, this,
                    [this, id] { edit([id](const WorkflowDraft &d) { return d.setInitial(id); }); });
            h->addWidget(initial);
            auto *archive = new QToolButton(row);
            archive->setObjectName(QStringLiteral("designer-status-archive-") + s.id);
            archive->setText(l.projectDesignerArchive());
            // The starting status has to hand that role over before it can go. The last live
            // status stays as well: there would be no other one to take its items.
            archive->setEnabled(!s.isInitial && live.size() > 1);
            if (s.isInitial) archive->setToolTip(l.projectDesignerInitialCantArchive());
            connect(archive, &QToolButton::clicked, this, [this, id] { archiveStatus(id); });
            h->addWidget(archive);
        } else {
            h->addWidget(designerText(workStatusName(l, s), row, row->objectName() + QStringLiteral("-name")), 1);
            h->addWidget(
                designerText(workCategoryName(l, s.category) +
                                 (s.isInitial ? QStringLiteral(" · ") + l.projectDesignerInitial() : QString()),
                             row));
        }
        v->addWidget(row);
        // Stands under the row as a line of the list's own. The number of items is the one known
        // when the list was built.
        if (changedTo.contains(s.id))
            v->addWidget(designerText(
                l.projectDesignerCategoryChange(_counts.value(s.id), workCategoryName(l, changedTo.value(s.id))),
                _statuses, QStringLiteral("designer-category-change-") + s.id));
    }
    if (editable) {
        auto *add = textButton(l.projectDesignerAddStatus(), _statuses, QStringLiteral("designer-add-status"));
        // At 20 live statuses the add button here and the restore buttons below are off. Archiving
        // one changes the draft's statuses, the page is remade with 19, and they come on again.
        add->setEnabled(live.size() < 20);
        if (live.size() >= 20) add->setToolTip(l.projectDesignerStatusLimit(20));
        connect(add, &QPushButton::clicked, this, [this] { addStatus(); });
        v->addWidget(add, 0, Qt::AlignLeft);
    }
    const QList<WorkflowStatus> archived = _draft->archived();
    if (!archived.isEmpty()) {
        v->addWidget(
            designerText(l.projectDesignerArchived(archived.size()), _statuses, QStringLiteral("designer-archived")));
        for (const WorkflowStatus &s : archived) {
            auto *row = new QWidget(_statuses);
            row->setObjectName(QStringLiteral("designer-status-") + s.id);
            auto *h = new QHBoxLayout(row);
            h->setContentsMargins(0, 2, 0, 2);
            h->addWidget(designerText(workStatusName(l, s), row), 1);
            if (editable) {
                auto *restore = new QToolButton(row);
                restore->setObjectName(QStringLiteral("designer-status-restore-") + s.id);
                restore->setText(l.projectSettingsRestore());
                restore->setEnabled(live.size() < 20);
                const QString id = s.id;
                connect(restore, &QToolButton::clicked, this,
                        [this, id] { edit([id](const WorkflowDraft &d) { return d.restoreStatus(id); }); });
                h->addWidget(restore);
            }
            v->addWidget(row);
        }
    }
    v->addStretch();
}

// The reading form of the moves page: refresh() fills it instead of the matrix for someone who may
// not edit, and remakes it each time.
void WorkflowDesignerScreen::rebuildMoveList() {
    const AppLocalizations l = AppLocalizations::of(this);
    clearDesignerLayout(_moveList->layout());
    QHash<QString, int> position;
    const QList<WorkflowStatus> live = _draft->active();
    for (int i = 0; i < live.size(); ++i) position.insert(live[i].id, i);
    // Gives -1 for any status and for ids that are not live. With A at 0 and B at 1, the moves B
    // to A, A to B and any to B get the keys (1,0), (0,1) and (-1,1), and are listed as any to B,
    // A to B, B to A.
    auto at = [&](const std::optional<QString> &id) { return id ? position.value(*id, -1) : -1; };
    QList<WorkflowTransition> moves = _draft->transitions();
    // From any status, and statuses that are not live, come first.
    std::stable_sort(moves.begin(), moves.end(), [&](const WorkflowTransition &a, const WorkflowTransition &b) {
        return std::pair(at(a.fromStatusId), at(a.toStatusId)) < std::pair(at(b.fromStatusId), at(b.toStatusId));
    });
    auto nameOf = [&](const std::optional<QString> &id) {
        if (!id) return l.projectDesignerFromAny();
        const WorkflowStatus *s = _draft->status(*id);
        return s ? workStatusName(l, *s) : QString();
    };
    auto fieldName = [&](const QString &f) -> QString {
        if (f == QLatin1String("assignee")) return l.workCommonFieldAssignee();
        if (f == QLatin1String("estimate")) return l.workCommonFieldEstimate();
        if (f == QLatin1String("due_date")) return l.workCommonFieldDueDate();
        if (f == QLatin1String("fix_release")) return l.workCommonFieldFixVersion();
        if (f == QLatin1String("sprint")) return l.workCommonFieldSprint();
        // mid(3) takes off the `cf:` in front of the id. A field that the configuration no longer
        // has is shown by its key.
        const CustomFieldDef *def = _lastConfig->field(f.mid(3));
        return def ? def->name : f;
    };
    auto *v = static_cast<QVBoxLayout *>(_moveList->layout());
    if (moves.isEmpty())
        v->addWidget(designerText(
            _draft->workflow().restrictTransitions ? l.projectDesignerNoMoves() : l.projectDesignerRestrictOff(),
            _moveList, QStringLiteral("designer-moves-empty")));
    for (const WorkflowTransition &t : moves) {
        auto *entry = new QWidget(_moveList);
        entry->setObjectName(QStringLiteral("designer-move-") + t.id);
        auto *e = new QVBoxLayout(entry);
        e->setContentsMargins(0, 4, 0, 4);
        e->addWidget(designerText(l.projectDesignerCellTitle(isolatedName(nameOf(t.fromStatusId)), isolatedName(nameOf(t.toStatusId))), entry));
        QStringList rules;
        if (!t.requiredFields.isEmpty()) {
            QStringList names;
            for (const QString &f : t.requiredFields) names << fieldName(f);
            rules << l.projectDesignerRequiredList(AppFormats::of(this).list(names));
        }
        if (t.adminsOnly) rules << l.projectDesignerCellAdminsOnly();
        if (!rules.isEmpty()) e->addWidget(designerText(rules.join(QStringLiteral(" · ")), entry));
        v->addWidget(entry);
    }
}

// Reads _offBoard as rebuildStatuses() left it, so it has to run after that.
void WorkflowDesignerScreen::rebuildBoard() {
    const AppLocalizations l = AppLocalizations::of(this);
    clearDesignerLayout(_board->layout());
    auto *v = static_cast<QVBoxLayout *>(_board->layout());
    v->addWidget(designerText(l.projectDesignerBoardHint(), _board));
    const bool editable = mayEdit();
    for (const WorkflowStatus &s : _draft->active()) {
        auto *row = new QWidget(_board);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        h->addWidget(designerText(workStatusName(l, s), row), 1);
        auto *column = new QComboBox(row);
        column->setObjectName(QStringLiteral("designer-board-") + s.id);
        column->addItem(l.projectDesignerNoColumn(), QString());
        for (const BoardColumn &c : _lastConfig->boardColumns) {
            column->addItem(boardColumnName(l, c), c.id);
            // If the status has no column, or one that the configuration does not list, this is
            // not reached and the first entry, for no column, stays selected.
            if (s.boardColumnId == c.id) column->setCurrentIndex(column->count() - 1);
        }
        column->setEnabled(editable);
        const QString id = s.id;
        connect(column, &QComboBox::activated, this, [this, id, column] {
            const QString c = column->currentData().toString();
            // The first entry carries no id, and choosing it puts the status into the draft
            // without a column.
            edit([id, c](const WorkflowDraft &d) {
                return d.setColumn(id, c.isEmpty() ? std::nullopt : std::optional<QString>(c));
            });
        });
        h->addWidget(column);
        v->addWidget(row);
        if (_offBoard.contains(s.id))
            v->addWidget(
                designerText(l.projectDesignerNoColumnWarning(), _board, QStringLiteral("designer-no-column-") + s.id));
    }
    v->addStretch();
}

// Draws the screen from its state and may be called at any time after construction. It runs after
// each edit, so the larger parts are remade only on a difference: the status and board rows by the
// comparison near the end, the matrix grid by its own. Chips and banners are cheap and made anew
// each time.
void WorkflowDesignerScreen::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    // Before the first draft only the top bar and the loading label show. The code after the early
    // return below uses _draft and _lastConfig without further checks.
    const bool ready = _lastConfig && _draft;
    _loading->setVisible(!ready);
    _body->setVisible(ready);
    const bool editable = mayEdit();
    _discard->setVisible(ready && editable);
    _saveWrap->setVisible(ready && editable);
    // The cast holds because the constructor puts a NeedsConnection into _saveWrap; the same goes
    // for _separateWrap further down.
    static_cast<NeedsConnection *>(_saveWrap)->setConnectivity(_offline ? ConnectivityState::offline
                                                                        : ConnectivityState::online);
    const bool isDirty = dirty();
    _discard->setEnabled(isDirty && !_saving);
    // A stale draft saves nothing: the user reloads first.
    _save->setEnabled(isDirty && !_saving && !_stale);
    _save->setToolTip(_stale ? l.projectDesignerStale() : QString());
    if (!ready) {
        traceKeyedLater(this, QStringLiteral("designer"));
        return;
    }
    _note->setVisible(!editable);
    _note->setText(l.projectDesignerReadOnlyMember());

    // Workflow chips.
    clearDesignerLayout(_chips->layout());
    for (const Workflow &w : designerWorkflowOrder(*_lastConfig)) {
        auto *chip = new QToolButton(_chips);
        chip->setObjectName(QStringLiteral("designer-workflow-") + w.id);
        chip->setText(isolatedName(w.name));
        chip->setCheckable(true);
        chip->setChecked(w.id == _draft->workflow().id);
        const QString id = w.id;
        // The click has already changed the chip's mark. If select() is waiting at its question
        // about edits, this refresh() puts the mark back on the workflow still shown; once the
        // user agrees to discard, select() refreshes again with the new one.
        connect(chip, &QToolButton::clicked, this, [this, id] {
            select(id);
            refresh();
        });
        _chips->layout()->addWidget(chip);
    }
    static_cast<QHBoxLayout *>(_chips->layout())->addStretch();

    // Banners.
    clearDesignerLayout(_banners->layout());
    // A banner without a title leaves that line out. An action button made by the caller becomes a
    // child of the box, so it goes with the banner at the next refresh.
    auto banner = [this](const QString &key, const QString &title, const QString &text, QWidget *action) {
        auto *box = new QFrame(_banners);
        box->setObjectName(key);
        box->setFrameShape(QFrame::StyledPanel);
        auto *h = new QHBoxLayout(box);
        auto *texts = new QVBoxLayout;
        if (!title.isEmpty()) texts->addWidget(designerText(title, box, key + QStringLiteral("-title")));
        texts->addWidget(designerText(text, box, key + QStringLiteral("-text")));
        h->addLayout(texts, 1);
        if (action) {
            action->setParent(box);
            h->addWidget(action);
        }
        _banners->layout()->addWidget(box);
    };
    if (_stale) {
        auto *reloadButton = textButton(l.projectDesignerReload(), _banners, QStringLiteral("designer-reload"));
        connect(reloadButton, &QPushButton::clicked, this, [this] { reload(); });
        banner(QStringLiteral("designer-stale"), QString(), l.projectDesignerStale(), reloadButton);
    }
    if (_problem) {
        const WorkflowDraft draft = *_draft;
        const QString text = designerProblemText(l, *_problem, [draft, l](const QString &id) -> std::optional<QString> {
            const WorkflowStatus *s = draft.status(id);
            if (!s) return std::nullopt;
            return workStatusName(l, *s);
        });
        banner(QStringLiteral("designer-problem"), l.projectDesignerFixBeforeSaving(), text, nullptr);
    }
    if (_saveError) banner(QStringLiteral("designer-save-error"), l.projectDesignerNotSaved(), *_saveError, nullptr);

    // Header: the name field is made again only with a new draft, so typing keeps its place.
    _name->setVisible(editable);
    // Between drafts the field leads and the draft follows it. Writing the name at each refresh
    // would throw the caret to the end after every letter.
    if (_builtGeneration != _generation) _name->setText(_draft->workflow().name);
    QStringList used;
    for (const ProjectType &pt : _lastConfig->projectTypes)
        if (pt.workflowId == _draft->workflow().id)
            if (const WorkItemType *t = _lastConfig->type(pt.typeId)) used << workTypeName(l, *t);
    _usedBy->setText(used.isEmpty() ? l.projectDesignerUsedByNone()
                                    : l.projectDesignerUsedBy(AppFormats::of(this).list(used)));
    // A type gets its own copy only from a clean draft, and while the project has room.
    const bool maySplit = !isDirty && !_saving && !_pending;
    // With 9 workflows there is room for one more; with 10 the button is off and its tooltip says
    // why. It shows at all only when two or more types share the workflow, since a type alone on
    // it already has its own.
    const bool room = _lastConfig->workflows.size() < 10;
    _separateWrap->setVisible(editable && used.size() >= 2);
    static_cast<NeedsConnection *>(_separateWrap)
        ->setConnectivity(_offline ? ConnectivityState::offline : ConnectivityState::online);
    _separate->setEnabled(maySplit && room);
    _separate->setToolTip(!maySplit ? l.projectDesignerSeparateDirty()
                          : !room   ? l.projectDesignerSeparateLimit(10)
                                    : QString());
    _builtGeneration = _generation;

    _restrict->setChecked(_draft->workflow().restrictTransitions);
    _restrict->setEnabled(editable);
    _allowAll->setVisible(editable);
    _matrix->setVisible(editable);
    _moveList->setVisible(!editable);
    if (editable)
        _matrix->show(*_draft, editable);
    else
        rebuildMoveList();
    // The rows are made again only when what they show changed: a change of moves leaves them.
    if (!_builtStatuses || *_builtStatuses != _draft->statuses() || _builtEditable != editable ||
        _builtColumns != _lastConfig->boardColumns) {
        // What was built is noted after both pages are done and compared at the next refresh. A
        // further input that these rows show has to join the comparison and the notes, or its
        // change would not appear.
        rebuildStatuses();
        rebuildBoard();
        _builtStatuses = _draft->statuses();
        _builtEditable = editable;
        _builtColumns = _lastConfig->boardColumns;
    }
    traceKeyedLater(this, QStringLiteral("designer"));
}

void WorkflowDesignerScreen::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Keeps the screen as large as its parent. The event is passed on to the base class and not
// consumed, so the parent still handles its own resize.
bool WorkflowDesignerScreen::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void WorkflowDesignerScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayoutForWidth(this, [&] { refresh(); });
}

// Shows a dialog, waits until it has closed and tells whether it was accepted. The dialog is
// handed over and deleted later here, so the callers read its fields in a handler of `accepted`
// and not after the wait.
QCoro::Task<bool> openSettingsDialog(QPointer<QDialog> dialog) {
    // Starts as rejected, so a dialog destroyed without finishing counts as refused. The value is
    // shared with the handler, and the dialog's pointer is checked again after the wait for the
    // same case.
    auto result = std::make_shared<int>(QDialog::Rejected);
    QObject::connect(dialog.data(), &QDialog::finished, dialog.data(), [result](int r) { *result = r; });
    dialog->open();
    traceKeyedLater(dialog, QStringLiteral("dialog"));
    co_await dialogClosed(dialog.data());
    if (dialog) dialog->deleteLater();
    co_return *result == QDialog::Accepted;
}

// Reports the admin role when a controller arrives and at each of its later changes, whether or
// not the role differs, so the receiver compares for itself. The caller has to keep the returned
// subscription; the signal connections end with `owner`.
ProviderSubscription followChannelAdmin(ProviderContainer &container, const QString &channelId, QObject *owner,
                                        std::function<void(bool)> changed) {
    QPointer<QObject> guard(owner);
    return container.listen<std::shared_ptr<ChannelProjectController>>(
        channelProjectProvider(channelId),
        [guard, changed](const std::shared_ptr<ChannelProjectController> &c) {
            if (!c || !guard) return;
            // The raw pointer is the sender of the signal itself, so it is alive whenever the
            // handler runs. A state that has not arrived counts as not being an admin.
            auto follow = [changed, raw = c.get()] { changed(raw->state() && raw->state()->isAdmin); };
            QObject::connect(c.get(), &ControllerBase::changed, guard.data(), follow);
            // The state may be there already, and then no signal would come to report it.
            follow();
        },
        true);
}

// The window owns the screen, and the screen deletes itself in close(), so a caller that keeps the
// pointer should hold it in a QPointer. It is sized here once and later by eventFilter(). Focus is
// set last, after the screen is shown, so that Escape reaches it.
WorkflowDesignerScreen *openWorkflowDesigner(QWidget *context, ProviderContainer &container, const QString &channelId,
                                             const QString &projectId, const QString &workflowId) {
    QWidget *window = context->window();
    auto *screen = new WorkflowDesignerScreen(container, channelId, projectId, workflowId, window);
    screen->setGeometry(window->rect());
    // The window's screens under the designer take no keys and no reader's action meanwhile.
    makeCover(screen, CoverOptions{CoverKind::modal, {}, {}});
    screen->show();
    screen->raise();
    screen->setFocus();
    return screen;
}

}  // namespace vantery::projects
