#pragma once

// The page feature's questions: move target, delete, discard, leaving an edited page, a
// title, a new page, save as new and the save conflict. Each is a dialog opened with open()
// and awaited; the confirming button comes last and is the default.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/pages/page_merge.h"
#include "vantery/features/pages/domain/page_models.h"

class QWidget;
class QDialog;

namespace vantery {
class ProviderContainer;
}

namespace vantery::pages {

class PageForest;

struct MoveAnswer {
    std::optional<QString> parentId;  // none: the top level
};

// A dialog that a dismissal (Escape, closing) answers negatively, unless not dismissible.
QDialog *makePageDialog(QWidget *context, const QString &key, const QString &title, bool dismissible = true);
// Opens `dialog` and resolves with its result code once it finished.
QCoro::Task<int> runPageDialog(QPointer<QDialog> dialog);

QCoro::Task<std::optional<MoveAnswer>> pickMoveTarget(QPointer<QWidget> context, PageForest forest, PageSummary page);
QCoro::Task<bool> confirmDeletePage(QPointer<QWidget> context, PageSummary page, int childCount);
QCoro::Task<bool> confirmDiscardEdits(QPointer<QWidget> context, bool offline = false);
// May the caller leave the page being edited (if any) for `targetPageId`?
QCoro::Task<bool> confirmLeaveUnsaved(QPointer<QWidget> context, ProviderContainer *container,
                                      std::optional<QString> targetPageId = {});
// The trimmed title, or none when cancelled.
// What is typed is kept at every exit under `keepKey` (the page renamed, or where the new one goes).
QCoro::Task<std::optional<QString>> askPageTitle(QPointer<QWidget> context, ProviderContainer *container, QString keepKey,
                                                 QString dialogTitle, QString submitLabel, QString initial = {});
QCoro::Task<void> createPageFlow(QPointer<QWidget> context, ProviderContainer *container, QString conversationId,
                                 std::optional<QString> parentId = {});
QCoro::Task<bool> askSaveAsNew(QPointer<QWidget> context);
QCoro::Task<ConflictChoice> showConflictDialog(QPointer<QWidget> context, MergeConflict conflict,
                                               std::optional<QString> name);

}  // namespace vantery::pages
