/*
 * Builds the dialogs of the page screens and runs them as coroutines that give back an answer.
 * Each question makes a dialog with makePageDialog, fills its column, adds a row of buttons and
 * awaits runPageDialog, which yields the result code and then deletes the dialog. Answers richer
 * than a code travel through a shared value that the dialog's handlers fill. Widgets can disappear
 * during any wait, so contexts and dialogs are held in QPointers and tested again before use.
 * Leaving an edited page and creating a page are flows built from these questions.
 */
#include "vantery/features/pages/presentation/page_dialogs.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>
#include <QtGui/QPainter>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/pages/application/page_providers.h"
#include "vantery/features/pages/domain/page_content.h"
#include "vantery/features/pages/domain/page_tree.h"
#include "vantery/features/pages/presentation/page_host.h"
#include "vantery/features/pages/presentation/pages_trace.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::pages {

namespace {

// A dialog whose Escape and close are ignored unless it may be dismissed.
class PageDialog final : public QDialog {
public:
    // Qt sends both Escape and the window's close button through reject(), so that one override is
    // enough to hold a dialog open. With `dismissible` false only a button can end it.
    PageDialog(QWidget *parent, bool dismissible) : QDialog(parent), _dismissible(dismissible) {}
    void reject() override {
        if (_dismissible || _answered) QDialog::reject();
    }
    // done() does not pass through reject(), so a button may answer QDialog::Rejected even in a
    // dialog that ignores Escape: Discard in askSaveAsNew closes this way. The flag is set first,
    // so that a reject() arriving during or after the close is let through.
    void answer(int code) {
        _answered = true;
        done(code);
    }

private:
    bool _dismissible;
    bool _answered = false;
};

// Values from Qt::UserRole up are left to the application. pickMoveTarget writes these on each
// item, and MoveRowDelegate takes the row's height, inset, glyph and highlight from them.
enum MoveRole { moveKeyRole = Qt::UserRole, moveInsetRole, moveCurrentRole, moveTopRole };

// A move target: its glyph and title at its depth's inset, "Current" under the current parent.
class MoveRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        // The current parent's row is taller because it has a second line under the title; paint()
        // splits that height in two.
        return {option.rect.width(), index.data(moveCurrentRole).toBool() ? 56 : 44};
    }
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const auto *view = qobject_cast<const QWidget *>(option.widget);
        const ThemePtr theme = AppTheme::resolve(view);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        const bool current = index.data(moveCurrentRole).toBool();
        if (current) p->fillRect(r, theme->color(ColorRole::secondaryContainer));
        else if (option.state & QStyle::State_MouseOver) p->fillRect(r, theme->color(ColorRole::surfaceContainerHigh));
        // The inset moves the glyph and the text together. In a row 360 wide at inset 24 the glyph
        // covers x 24 to 41, the text starts at 53 and is 282 wide, which leaves a margin on the
        // right.
        const int inset = index.data(moveInsetRole).toInt();
        const QRect glyph(r.left() + inset, r.center().y() - 9, 18, 18);
        paintKitGlyph(*p, QRectF(glyph), index.data(moveTopRole).toBool() ? KitGlyph::back : KitGlyph::document,
                      theme->color(ColorRole::onSurfaceVariant));
        QRect text(glyph.right() + 12, r.top(), r.right() - glyph.right() - 12 - 24, r.height());
        p->setPen(theme->color(ColorRole::onSurface));
        // drawText does not shorten a single line by itself, so the title is elided to the text
        // width first.
        const QString title = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                            text.width());
        if (current) {
            // For a row 56 high the title sits at the bottom of y 8 to 27, and the second line
            // starts at y 30. A change to the height in sizeHint moves both.
            p->drawText(text.adjusted(0, 8, 0, -r.height() / 2), Qt::AlignBottom | Qt::TextSingleLine, title);
            p->setPen(theme->color(ColorRole::onSurfaceVariant));
            p->drawText(text.adjusted(0, r.height() / 2 + 2, 0, 0), Qt::AlignTop | Qt::TextSingleLine,
                        AppLocalizations::of(view).pagesMoveCurrent());
        } else {
            p->drawText(text, Qt::AlignVCenter | Qt::TextSingleLine, title);
        }
        p->restore();
    }
};

// The unchecked cast holds because makePageDialog gives every dialog a QVBoxLayout. A dialog with
// another layout, or none, must not be passed here or to the helpers below.
QVBoxLayout *columnOf(QDialog *dialog) {
    return static_cast<QVBoxLayout *>(dialog->layout());
}

// The row joins the column at once, so call this after the body widgets are added, or the buttons
// end up above them. The leading stretch pushes the buttons to the far end.
QHBoxLayout *buttonRow(QDialog *dialog) {
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    columnOf(dialog)->addLayout(row);
    return row;
}

// A button answering `code`; the confirming one last, filled and the default.
QPushButton *answerButton(QDialog *dialog, QHBoxLayout *row, const QString &text, const QString &key, int code,
                          bool confirming) {
    QPushButton *button = confirming ? filledButton(text, dialog, key) : textButton(text, dialog, key);
    if (confirming) {
        button->setDefault(true);
        button->setAutoDefault(true);
    } else {
        // Push buttons in a QDialog are auto-default unless told otherwise, and a focused one
        // would then take over Enter from the confirming button.
        button->setAutoDefault(false);
    }
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, code] {
        // PageDialog has no Q_OBJECT macro, so qobject_cast cannot be used on it. Going through
        // answer() also records that the close was a real answer.
        if (auto *page = dynamic_cast<PageDialog *>(dialog)) page->answer(code);
        else dialog->done(code);
    });
    row->addWidget(button);
    return button;
}

QLabel *bodyLabel(QDialog *dialog, const QString &text) {
    auto *label = bodyText(text, dialog);
    // Plain text keeps a name that holds markup, such as <b>x</b>, showing as it was typed; a
    // label left to detect the format could render it.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    columnOf(dialog)->addWidget(label);
    return label;
}

}  // namespace

// Returns a hidden dialog that holds only its heading; callers append the rest below it. Without a
// context it has no parent and keeps the default theme. It does not delete itself on close:
// runPageDialog does that.
QDialog *makePageDialog(QWidget *context, const QString &key, const QString &title, bool dismissible) {
    // The parent is the whole window, not the asking widget, so the dialog can outlive that widget
    // but is destroyed with the window.
    auto *dialog = new PageDialog(context ? context->window() : nullptr, dismissible);
    // A dialog is a window of its own: it takes the theme of the screen that asks.
    if (context) {
        if (const ThemePtr theme = AppTheme::of(context)) AppTheme::applyTo(dialog, theme);
    }
    dialog->setObjectName(key);
    dialog->setWindowTitle(windowTitleText(title));
    dialog->setModal(true);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto *heading = titleText(title, dialog);
    heading->setObjectName(QStringLiteral("page-dialog-title"));
    // Some headings contain a page title typed by a user, which must not be read as markup.
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    column->addWidget(heading);
    return dialog;
}

// Shows the dialog and waits for its end without a nested event loop: open() returns at once,
// unlike exec(), and the coroutine is suspended instead. It takes over the dialog's deletion, so
// callers must copy what they need into their own values and not read its widgets afterwards.
QCoro::Task<int> runPageDialog(QPointer<QDialog> dialog) {
    if (!dialog) co_return QDialog::Rejected;
    // Starts as Rejected, so a dialog that goes away without emitting finished counts as refused.
    // The handler shares ownership of the value, so it never writes into a coroutine frame that
    // has ended.
    auto code = std::make_shared<int>(QDialog::Rejected);
    QObject::connect(dialog.data(), &QDialog::finished, dialog.data(), [code](int result) { *code = result; });
    dialog->open();
    traceKeyedLater(dialog, QStringLiteral("dialog"));
    co_await dialogClosed(dialog.data());
    // The dialog may have gone with its window during the wait, hence the test. deleteLater leaves
    // the deletion to the event loop, as a signal of the dialog may still be on the stack here.
    if (dialog) dialog->deleteLater();
    const int out = *code;
    co_return out;
}

// The two empty results differ: no answer at all means cancelled, while a MoveAnswer whose parent
// is empty means the top level. The forest and page are taken by value because the coroutine must
// own them across its wait.
QCoro::Task<std::optional<MoveAnswer>> pickMoveTarget(QPointer<QWidget> context, PageForest forest, PageSummary page) {
    if (!context) co_return std::nullopt;
    const AppLocalizations l = AppLocalizations::of(context);
    QPointer<QDialog> dialog = makePageDialog(context, QStringLiteral("page-move-dialog"), l.pagesMoveTitle(isolatedName(page.title.written(), l.pagesUntitled())));
    auto *list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("page-move-list"));
    list->setFixedWidth(360);
    list->setFrameShape(QFrame::NoFrame);
    list->setTextElideMode(Qt::ElideRight);
    list->setItemDelegate(new MoveRowDelegate(list));
    list->setMouseTracking(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    // Runs parallel to the rows: entry n belongs to row n, because each target adds one item and
    // one answer. Skipping, sorting or inserting rows on one side alone would return the wrong
    // parent.
    auto answers = std::make_shared<QList<MoveAnswer>>();
    const QList<MoveTarget> targets = forest.moveTargets(page.id);
    for (const MoveTarget &t : targets) {
        const bool top = !t.parent.has_value();
        const std::optional<QString> parentId = top ? std::nullopt : std::optional<QString>(t.parent->id);
        // Two empty ids compare equal, so for a page already at the top level the top row is the
        // current one.
        const bool current = parentId == page.parentId;
        auto *item = new QListWidgetItem(
            top ? l.pagesMoveTopLevel() : memberLine(t.parent->title, l.pagesUntitled(), kLongestShownColumns), list);
        item->setData(moveKeyRole, top ? QStringLiteral("move-to-top") : QStringLiteral("move-to-") + t.parent->id);
        // Each level adds 16 pixels to a base of 24: depth 0 gives 24, depth 2 gives 56.
        item->setData(moveInsetRole, 24 + 16 * t.depth);
        item->setData(moveCurrentRole, current);
        item->setData(moveTopRole, top);
        // The row of the current parent is shown selected and cannot be chosen.
        item->setFlags(current ? Qt::ItemIsEnabled : (Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        // The delegate only paints the word, so it is not part of the item's text; this role gives
        // it to screen readers.
        if (current) item->setData(Qt::AccessibleDescriptionRole, l.pagesMoveCurrent());
        answers->append(MoveAnswer{parentId});
    }
    // Stays empty unless a selectable row is clicked, so Cancel and Escape need no handling of
    // their own.
    auto chosen = std::make_shared<std::optional<MoveAnswer>>();
    QObject::connect(list, &QListWidget::itemClicked, dialog, [dialog, list, answers, chosen](QListWidgetItem *item) {
        // The current parent's row is still enabled and therefore still reports clicks; the
        // missing selectable flag is what turns them away.
        if (!(item->flags() & Qt::ItemIsSelectable)) return;
        *chosen = answers->value(list->row(item));
        if (dialog) dialog->accept();
    });
    columnOf(dialog)->addWidget(list);
    QHBoxLayout *row = buttonRow(dialog);
    answerButton(dialog, row, l.commonCancel(), QStringLiteral("page-move-cancel"), QDialog::Rejected, false);
    auto run = runPageDialog(dialog);
    co_await std::move(run);
    const std::optional<MoveAnswer> out = *chosen;
    co_return out;
}

// True only for the confirming button. Cancel, Escape and a context that is already gone all give
// false, so the page is kept in each of those cases.
QCoro::Task<bool> confirmDeletePage(QPointer<QWidget> context, PageSummary page, int childCount) {
    if (!context) co_return false;
    const AppLocalizations l = AppLocalizations::of(context);
    QPointer<QDialog> dialog = makePageDialog(context, QStringLiteral("page-delete-dialog"), l.pagesDeleteTitle(isolatedName(page.title.written(), l.pagesUntitled())));
    bodyLabel(dialog, l.pagesDeleteBody(childCount))->setObjectName(QStringLiteral("page-delete-body"));
    QHBoxLayout *row = buttonRow(dialog);
    answerButton(dialog, row, l.commonCancel(), QStringLiteral("cancel-delete-page"), QDialog::Rejected, false);
    QPushButton *del = answerButton(dialog, row, l.pagesDelete(), QStringLiteral("confirm-delete-page"),
                                    QDialog::Accepted, true);
    del->setProperty("variant", QStringLiteral("danger"));
    auto run = runPageDialog(dialog);
    const int code = co_await std::move(run);
    co_return code == QDialog::Accepted;
}

// `offline` changes only the body text. Closing the dialog in any way other than the Discard
// button means keep editing.
QCoro::Task<bool> confirmDiscardEdits(QPointer<QWidget> context, bool offline) {
    if (!context) co_return false;
    const AppLocalizations l = AppLocalizations::of(context);
    QPointer<QDialog> dialog = makePageDialog(context, QStringLiteral("page-discard-dialog"), l.pagesDiscardTitle());
    bodyLabel(dialog, offline ? l.pagesDiscardOfflineBody() : l.pagesDiscardBody())
        ->setObjectName(QStringLiteral("page-discard-body"));
    QHBoxLayout *row = buttonRow(dialog);
    answerButton(dialog, row, l.pagesKeepEditing(), QStringLiteral("keep-editing"), QDialog::Rejected, false);
    answerButton(dialog, row, l.pagesDiscard(), QStringLiteral("discard-edits"), QDialog::Accepted, true);
    auto run = runPageDialog(dialog);
    const int code = co_await std::move(run);
    co_return code == QDialog::Accepted;
}

// Tells whether the caller may go on to another page. Unsaved edits are first flushed; only if
// that fails for a reason other than a conflict is the user asked. For example, saved gives true
// at once, conflict gives false with no question, and offline asks with the offline wording and
// returns the user's choice.
QCoro::Task<bool> confirmLeaveUnsaved(QPointer<QWidget> context, ProviderContainer *container,
                                      std::optional<QString> targetPageId) {
    if (!container) co_return true;
    // Held as a copy, so the discard called after the waits belongs to the same guard that was
    // flushed, even if the provider's state has changed by then.
    const std::optional<PageEditGuard> guard = container->read(pageEditGuardProvider)->state();
    // Going to the page that is being edited is not leaving it. Without a target id every guard
    // counts as being left.
    if (!guard || (targetPageId && guard->pageId == *targetPageId)) co_return true;
    auto flush = guard->flushForLeave();
    const PageSaveState state = co_await std::move(flush);
    if (state == PageSaveState::saved) co_return true;
    // With the context gone nobody can be asked, and the edits are not given up unasked.
    if (state == PageSaveState::conflict || !context) co_return false;
    auto ask = confirmDiscardEdits(context, state == PageSaveState::offline);
    const bool confirmed = co_await std::move(ask);
    // Discarding happens only after a yes. The callback may be unset, in which case the yes alone
    // lets the caller leave.
    if (confirmed && guard->discard) guard->discard();
    co_return confirmed;
}

// Gives the trimmed title once it passes validation, or nothing if the dialog is cancelled or
// cannot be shown. `initial` fills the field beforehand.
QCoro::Task<std::optional<QString>> askPageTitle(QPointer<QWidget> context, ProviderContainer *container, QString keepKey,
                                                 QString dialogTitle, QString submitLabel, QString initial) {
    if (!context) co_return std::nullopt;
    const AppLocalizations l = AppLocalizations::of(context);
    QPointer<QDialog> dialog = makePageDialog(context, QStringLiteral("page-title-dialog"), dialogTitle);
    OutlinedTextField *field = textField(l.pagesTitleLabel(), QStringLiteral("page-title-field"), dialog);
    field->edit()->setText(initial);
    limitCharacters(field->edit(), kPageTitleMaxLength + 1);  // one over, so the check can say too long
    field->setMinimumWidth(360);
    auto counter = [field, edit = field->edit()] {
        // Counts code points, not UTF-16 units: an emoji outside the basic plane adds 1 here,
        // although QString::size() would add 2.
        field->setHelperText(QStringLiteral("%1/%2").arg(edit->text().toUcs4().size()).arg(kPageTitleMaxLength));
    };
    counter();
    // The key sets apart the different uses of this one dialog: for a new page under parent p1 it
    // is "page-title.new.p1".
    if (container) keepTypedFields(dialog, *container, QStringLiteral("page-title.") + keepKey);
    QObject::connect(field->edit(), &QLineEdit::textChanged, dialog, [field, counter] {
        // An error from the last attempt disappears with the next change of the text and comes
        // back only if another submit fails.
        field->setErrorText({});
        counter();
    });
    columnOf(dialog)->addWidget(field);
    QHBoxLayout *row = buttonRow(dialog);
    answerButton(dialog, row, l.commonCancel(), QStringLiteral("page-title-cancel"), QDialog::Rejected, false);
    // Not made with answerButton, whose click closes the dialog unconditionally: a title that
    // fails validation has to leave it open.
    auto *submit = filledButton(submitLabel, dialog, QStringLiteral("page-title-submit"));
    submit->setDefault(true);
    row->addWidget(submit);
    auto answer = std::make_shared<std::optional<QString>>();
    auto trySubmit = [dialog, field, answer] {
        // `field` is a raw pointer but a child of the dialog, so a live dialog also vouches for
        // the field.
        if (!dialog) return;
        // Looked up at submit time, so the message follows a language change made while the dialog
        // is open.
        const AppLocalizations texts = AppLocalizations::of(dialog);
        const QString text = field->edit()->text();
        if (const std::optional<QString> problem = validatePageTitle(texts, text)) {
            field->setErrorText(*problem);
            // `answer` is still empty here, so cancelling after a failed attempt returns nothing.
            return;
        }
        *answer = text.trimmed();
        dialog->accept();
    };
    QObject::connect(submit, &QPushButton::clicked, dialog, trySubmit);
    QObject::connect(field->edit(), &QLineEdit::returnPressed, dialog, trySubmit);
    field->edit()->setFocus();
    auto run = runPageDialog(dialog);
    co_await std::move(run);
    const std::optional<QString> out = *answer;
    co_return out;
}

// await-safe: `container` is read after a wait only once `context`, a widget within it, says it lives
QCoro::Task<void> createPageFlow(QPointer<QWidget> context, ProviderContainer *container, QString conversationId,
                                 std::optional<QString> parentId) {
    // Runs in three waits: leaving the current edit, asking for the title, creating the page. Each
    // is followed by a test of `context`, and a refusal at either question ends the flow with
    // nothing created.
    auto leave = confirmLeaveUnsaved(context, container);
    const bool mayLeave = co_await std::move(leave);
    if (!mayLeave || !context) co_return;
    const AppLocalizations l = AppLocalizations::of(context);
    // A subpage is keyed by its parent and a top-level page by its conversation, so titles begun
    // in different places do not share a key.
    auto ask = askPageTitle(context, container, QStringLiteral("new.") + (parentId ? *parentId : conversationId),
                            parentId ? l.pagesNewSubpageTitle() : l.pagesNewPageTitle(), l.pagesCreate());
    const std::optional<QString> title = co_await std::move(ask);
    if (!title || !context) co_return;
    // Both are obtained while the context is known to be alive, ahead of the wait for the
    // creation.
    const PageHost host = PageHost::of(context);
    const PageGo go = pageGoOf(context);
    try {
        // The shared pointer keeps the tree controller alive while the creation is awaited.
        std::shared_ptr<PageTreeController> tree = container->read(pageTreeProvider);
        const std::optional<PageContent> noContent;
        auto create = tree->create(conversationId, *title, noContent, parentId);
        const WikiPage page = co_await std::move(create);
        // The page already exists at this point; a closed screen only skips the expansion and the
        // navigation.
        if (!context) co_return;
        if (parentId) container->read(pageTreeExpansionProvider)->expandAll({*parentId});
        go(host.page(page.id(), true));
    } catch (...) {
        // A failure of the creation is rethrown by the co_await above and lands here. It is shown
        // only if there is still a screen to show it on.
        if (context) showErrorToast(context, std::current_exception());
    }
}

// True means save the text as a new page. Escape is ignored because it would give the same code as
// Discard, and the text would be given up without a deliberate choice.
QCoro::Task<bool> askSaveAsNew(QPointer<QWidget> context) {
    if (!context) co_return false;
    const AppLocalizations l = AppLocalizations::of(context);
    QPointer<QDialog> dialog =
        makePageDialog(context, QStringLiteral("page-save-as-new-dialog"), l.pagesDeletedTitle(), false);
    bodyLabel(dialog, l.pagesDeletedBody());
    QHBoxLayout *row = buttonRow(dialog);
    answerButton(dialog, row, l.pagesDiscard(), QStringLiteral("discard-deleted-page"), QDialog::Rejected, false);
    answerButton(dialog, row, l.pagesSaveAsNew(), QStringLiteral("save-as-new"), QDialog::Accepted, true);
    auto run = runPageDialog(dialog);
    const int code = co_await std::move(run);
    co_return code == QDialog::Accepted;
}

// Turns the button pressed into a choice. keepEditing is the fallback for everything else,
// including a missing context, so neither side's version is chosen without a click.
QCoro::Task<ConflictChoice> showConflictDialog(QPointer<QWidget> context, MergeConflict conflict,
                                               std::optional<QString> name) {
    if (!context) co_return ConflictChoice::keepEditing;
    const AppLocalizations l = AppLocalizations::of(context);
    // A conflict in the title alone gives "title", in both parts "both"; everything else falls to
    // "text".
    const QString part = conflict.titleConflict && conflict.bodyConflict ? QStringLiteral("both")
                         : conflict.titleConflict                        ? QStringLiteral("title")
                                                                         : QStringLiteral("text");
    const QString statement = name ? l.pagesConflictBody(*name, part) : l.pagesConflictBodySomeone(part);
    QPointer<QDialog> dialog = makePageDialog(context, QStringLiteral("page-conflict"), l.pagesConflictTitle(), false);
    bodyLabel(dialog, statement + QStringLiteral("\n\n") + l.pagesConflictHelp())
        ->setObjectName(QStringLiteral("page-conflict-body"));
    QHBoxLayout *row = buttonRow(dialog);
    // These codes stay clear of QDialog::Rejected (0) and Accepted (1), so a dialog that ended
    // without a button cannot be taken for one of the three answers.
    enum { keep = 10, theirs = 11, mine = 12 };
    answerButton(dialog, row, l.pagesKeepEditing(), QStringLiteral("conflict-keep-editing"), keep, false);
    answerButton(dialog, row, l.pagesConflictUseTheirs(), QStringLiteral("conflict-use-theirs"), theirs, false);
    answerButton(dialog, row, l.pagesConflictSaveMine(), QStringLiteral("conflict-save-mine"), mine, true);
    auto run = runPageDialog(dialog);
    const int code = co_await std::move(run);
    if (code == theirs) co_return ConflictChoice::useTheirs;
    if (code == mine) co_return ConflictChoice::saveMine;
    co_return ConflictChoice::keepEditing;
}

}  // namespace vantery::pages
