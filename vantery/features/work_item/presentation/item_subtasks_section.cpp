/*
 * Shows a live list of child items and lets the user add more by title. The constructor builds the
 * widgets once and starts a watch on the children; after that, rebuildRows() makes one row per
 * child id, and rebuild() derives all texts, visibility and progress from the context, the
 * children and the adding flag. A submitted title goes to the repository, and the new child comes
 * back through the watch rather than being added to the list by hand. Nothing is visible until a
 * context has been set.
 */
#include "vantery/features/work_item/presentation/item_subtasks_section.h"

#include <QtCore/QPointer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QToolButton>

#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work_item/application/item_children.h"
#include "vantery/features/work_item/application/work_create.h"
#include "vantery/features/work_item/presentation/item_ref_row.h"
#include "vantery/features/work_item/presentation/item_section_frame.h"
#include "vantery/features/work_item/presentation/work_create_form.h"
#include "vantery/features/work_item/presentation/work_item_trace.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/retranslation.h"

namespace vantery::work {

ItemSubtasksSection::ItemSubtasksSection(ProviderContainer &container, QString itemId, QWidget *parent)
    : QWidget(parent), _container(container), _itemId(std::move(itemId)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _frame = new ItemSectionFrame(QStringLiteral("item-section-subtasks"), this);
    column->addWidget(_frame);
    const ThemePtr theme = AppTheme::resolve(this);
    _add = new QToolButton(_frame);
    _add->setObjectName(QStringLiteral("item-subtask-add"));
    _add->setIcon(themedKitIcon(_add, KitGlyph::add, ColorRole::onSurfaceVariant, 20));
    _add->setAutoRaise(true);
    connect(_add, &QToolButton::clicked, this, [this] { showField(); });
    _frame->actions()->addWidget(_add);
    _progress = new QProgressBar(_frame);
    _progress->setObjectName(QStringLiteral("item-subtask-progress"));
    _progress->setFixedHeight(4);
    _progress->setTextVisible(false);
    _frame->body()->addWidget(_progress);
    _rows = new QWidget(_frame);
    (new QVBoxLayout(_rows))->setContentsMargins(0, 4, 0, 0);
    _frame->body()->addWidget(_rows);
    _fieldRow = new QWidget(_frame);
    auto *fieldBox = new QHBoxLayout(_fieldRow);
    fieldBox->setContentsMargins(0, 4, 0, 0);
    _field = new QLineEdit(_fieldRow);
    _field->setObjectName(QStringLiteral("item-subtask-title"));
    _field->setMaxLength(255);
    fieldBox->addWidget(_field, 1);
    auto *close = new QToolButton(_fieldRow);
    close->setObjectName(QStringLiteral("item-subtask-cancel"));
    close->setIcon(themedKitIcon(close, KitGlyph::close, ColorRole::onSurfaceVariant, 18));
    close->setAutoRaise(true);
    close->setToolTip(AppLocalizations::of(this).commonCancel());
    // Cancelling drops the typed text as well as the mode, and the rebuild swaps the field row for
    // the add button.
    connect(close, &QToolButton::clicked, this, [this] {
        _adding = false;
        _field->clear();
        rebuild();
    });
    fieldBox->addWidget(close);
    connect(_field, &QLineEdit::returnPressed, this, [this] { submit(); });
    _frame->body()->addWidget(_fieldRow);
    _fieldRow->hide();

    // Without a repository the watch stays null, which the other methods treat as having no
    // children.
    if (std::shared_ptr<WorkItemRepository> repository = container.read(workItemRepositoryProvider)) {
        _children = repository->watchChildren(_itemId);
        // Rows go first: rebuildRows() empties the layout that also holds the empty note, so run
        // the other way round it would throw away a note that rebuild() had just added.
        connect(_children.get(), &WorkWatchBase::changed, this, [this] {
            rebuildRows();
            rebuild();
        });
        // A failed read leaves the rows already listed in place.
        connect(_children.get(), &WorkWatchBase::failed, this, [this] { rebuild(); });
    }
    hide();
    // Counts, times and dates are composed here: a new language composes them again.
    followLanguage(this, [this] { rebuild(); });
    keepTypedFields(this, container, QStringLiteral("subtask.") + _itemId);
}

ItemSubtasksSection::~ItemSubtasksSection() { *_alive = false; }

int ItemSubtasksSection::childCount() const { return _children && _children->hasItems() ? int(_children->items().size()) : 0; }

// Passing none hides the section. The rows are not touched here, since they depend on the watch
// and not on the context.
void ItemSubtasksSection::setContext(const std::optional<ItemSectionContext> &context) {
    _context = context;
    rebuild();
}

// The rebuild comes before the focus because it is what makes the field row visible.
void ItemSubtasksSection::showField() {
    _adding = true;
    rebuild();
    _field->setFocus();
}

// A blank title is ignored, and so is an Enter while a creation is running. The coroutine starts
// at once and sets the busy flag before it first suspends, so a second Enter already finds it set.
// Dropping the returned task does not stop the coroutine.
void ItemSubtasksSection::submit() {
    const QString title = _field->text().trimmed();
    if (title.isEmpty() || _busy) return;
    auto creating = create(title);
    Q_UNUSED(creating);
}

QCoro::Task<void> ItemSubtasksSection::create(QString title) {
    if (!_context) co_return;
    const std::optional<WorkItemType> type = childTypeFor(*_context);
    std::shared_ptr<WorkItemRepository> repository = _container.read(workItemRepositoryProvider);
    if (!type || !repository) co_return;
    // The section may be deleted while the creation or the dialog is pending, so both continue
    // through this guarded pointer and touch no member before checking it.
    QPointer<ItemSubtasksSection> self(this);
    // A type with fields required on create is asked for in the create form, with those fields:
    // made from the title alone it would show and then be refused.
    if (_context->config && workCreateMissingField(*_context->config, type->id, Json::object())) {
        WorkCreatePreset preset;
        preset.typeId = type->id;
        preset.parentId = _itemId;
        // The callback gets none when nothing was created; the inline field then keeps its text.
        QDialog *dialog = showWorkCreate(this, _container, _context->item.projectId, preset,
                                         [self](std::optional<WorkCreated> created) {
                                             if (!self || !created) return;
                                             self->_field->clear();
                                             self->_field->setFocus();
                                         });
        // The title already typed is carried into the form, so the user need not enter it again.
        if (auto *form = dialog->findChild<WorkCreateForm *>()) form->titleEdit()->setText(title);
        co_return;
    }
    // Has to be set before the first suspension, as submit() relies on it to turn away a repeated
    // Enter.
    _busy = true;
    _field->setEnabled(false);
    WorkItemDraft draft;
    draft.projectId = _context->item.projectId;
    draft.typeId = type->id;
    draft.title = title;
    draft.parentId = _itemId;
    std::exception_ptr error;
    try {
        auto running = repository->create(draft);
        co_await std::move(running);
    } catch (...) {
        // The error is kept rather than handled here, so that success and failure share the check
        // for a deleted section and the reset of the busy state below.
        error = std::current_exception();
    }
    if (!self) co_return;
    self->_busy = false;
    self->_field->setEnabled(true);
    if (error) {
        // The field is not cleared on failure, so the same title can be sent again with Enter.
        showErrorToast(self, error);
    } else {
        // The adding flag stays set, so the row remains open for the next title. Focus is given
        // back because disabling the field took it away.
        self->_field->clear();
        self->_field->setFocus();
    }
}

void ItemSubtasksSection::rebuildRows() {
    QStringList ids;
    if (_children && _children->hasItems())
        for (const WorkItemSummary &c : _children->items()) ids.append(c.id);
    // Rows are built from ids alone, so a change to a child's title or status keeps the existing
    // widgets. An added, removed or reordered child rebuilds all of them. On a first empty result
    // the lists are equal too, which leaves the empty note alone.
    if (ids == _shownIds) return;
    _shownIds = ids;
    QLayout *box = _rows->layout();
    while (QLayoutItem *it = box->takeAt(0)) {
        if (QWidget *w = it->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete it;
    }
    for (const QString &id : ids) {
        auto *row = new ItemRefRow(_container, id, {}, _rows);
        row->setObjectName(QStringLiteral("item-subtask-") + id);
        row->button()->setObjectName(QStringLiteral("item-subtask-row-") + id);
        box->addWidget(row);
    }
}

void ItemSubtasksSection::rebuild() {
    // Subtasks are the lowest level and take no children, so the section disappears for them.
    if (!_context || _context->level() == WorkItemLevel::subtask) {
        hide();
        return;
    }
    const AppLocalizations l = AppLocalizations::of(this);
    const bool epic = _context->level() == WorkItemLevel::epic;
    const QList<WorkItemSummary> children =
        _children && _children->hasItems() ? _children->items() : QList<WorkItemSummary>{};
    // No type means that nothing can be added, either because the user may not work on the item or
    // because no child type fits. The add button and the field then hide, while the list and
    // progress stay.
    const std::optional<WorkItemType> type = _context->canWork() ? childTypeFor(*_context) : std::nullopt;
    const auto [done, total] = childProgress(children);
    _frame->setTitle(epic ? l.workItemSectionEpicItems() : l.workItemSectionSubtasks());
    const QString progress = l.workItemSectionSubtasksProgress(done, total);
    _frame->setSummary(children.isEmpty() ? QString() : progress);
    const QString addText = epic ? l.workItemSectionEpicItemAdd() : l.workItemSectionSubtaskAdd();
    _add->setToolTip(addText);
    _add->setAccessibleName(addText);
    _add->setVisible(type.has_value() && !_adding);
    _progress->setVisible(!children.isEmpty());
    // A range of 0 to 0 would turn the bar into a moving busy indicator. With a single canceled
    // child the total is 0 although the bar is shown, so the range becomes 0 to 1 and the value 0.
    _progress->setRange(0, std::max(total, 1));
    _progress->setValue(total == 0 ? 0 : done);
    // The bar draws no text, so the count is given to screen readers as its name.
    _progress->setAccessibleName(progress);
    // The empty note, when there is nothing to list.
    QLabel *empty = _rows->findChild<QLabel *>(QStringLiteral("item-subtask-empty"), Qt::FindDirectChildrenOnly);
    const bool showEmpty = children.isEmpty() && !_adding;
    // The note is made on first need and then reused; its text is set on every pass because the
    // level or the language may have changed.
    if (showEmpty && !empty) {
        empty = new QLabel(_rows);
        empty->setObjectName(QStringLiteral("item-subtask-empty"));
        QPalette pal = empty->palette();
        pal.setColor(QPalette::WindowText, AppTheme::resolve(this)->color(ColorRole::onSurfaceVariant));
        empty->setPalette(pal);
        _rows->layout()->addWidget(empty);
    }
    if (empty) {
        empty->setText(epic ? l.workItemSectionEpicItemsEmpty() : l.workItemSectionSubtasksEmpty());
        empty->setVisible(showEmpty);
    }
    _field->setPlaceholderText(l.workItemSectionSubtaskTitleHint());
    _field->setAccessibleName(addText);
    // If the child type goes away while the user is typing, the row only hides: the flag and the
    // text remain, and the row returns when a type is available again.
    _fieldRow->setVisible(_adding && type.has_value());
    show();
    traceItemScreenLater(this);
}

}  // namespace vantery::work
