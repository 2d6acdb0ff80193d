/*
 * Builds the rows of an item's actions menu and the closures that run when a row is chosen. The
 * entries and their order come from itemActionsFor; each one gets a label, flags and a run
 * function that either fills the clipboard or opens a dialog. Those closures can run long after
 * the list was built, so they hold the menu's widget weakly and check it before using it. The
 * container is held by plain pointer or reference and has to outlive the rows.
 */
#include "vantery/features/work_item/presentation/work_item_sections.h"

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/org_link.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/work_item/presentation/item_action_dialogs.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

// The key is preferred, so an item with key "ENG-12" is linked through Routes::workKey("ENG-12")
// and its id is used only when it has no key. The organisation is passed on to OrgLink::share as
// given, even when it is empty.
QString itemLink(const ItemSectionContext &item, const std::optional<QString> &orgId) {
    const std::optional<QString> key = item.key();
    return OrgLink::share(key ? Routes::workKey(*key) : Routes::workItem(item.item.id), orgId);
}

QList<WorkItemAction> C4WorkItemSections::actions(ProviderContainer &container, QWidget *context,
                                                  const ItemSectionContext &item, bool hasChildren,
                                                  std::function<void()> onClose) const {
    // The labels are read from the context here, so it must be a live widget while the list is
    // built, even though the closures cope with its later loss.
    const AppLocalizations l = AppLocalizations::of(context);
    QPointer<QWidget> where(context);
    QList<WorkItemAction> out;
    for (const ItemActionEntry &entry : itemActionsFor(item, hasChildren)) {
        std::function<void()> run;
        // There is no default case, so an action added to the enum needs a case here, or its row
        // would carry an empty run function.
        switch (entry.action) {
        case ItemAction::copyKey:
            if (const std::optional<QString> key = item.key()) {
                run = [where, key = *key] {
                    // The copy happens even if the widget has gone; only the toast depends on it.
                    QGuiApplication::clipboard()->setText(key);
                    if (where) showToast(where, AppLocalizations::of(where).workCommonKeyCopied(key));
                };
            } else {
                // A row without a key still gets a callable function, because calling an empty
                // std::function throws.
                run = [] {};
            }
            break;
        case ItemAction::copyLink: {
            // The link is fixed when the rows are built, so a later change of the current
            // organisation does not alter what this row copies.
            const QString link = itemLink(item, container.read(currentOrgIdProvider));
            run = [where, link] {
                QGuiApplication::clipboard()->setText(link);
                if (where) showToast(where, AppLocalizations::of(where).workCommonLinkCopied());
            };
            break;
        }
        case ItemAction::move:
        case ItemAction::remove: {
            // A moved or deleted item's view closes.
            ProviderContainer *c = &container;
            const bool move = entry.action == ItemAction::move;
            run = [where, c, item, onClose, move] {
                if (!where) return;
                // The widget is checked a second time because the dialog may finish after it has
                // been destroyed. A result of false leaves the view open.
                const ItemActionDone after = [where, onClose](bool done) {
                    if (done && where && onClose) onClose();
                };
                if (move) showMoveItemDialog(where, *c, item, after);
                else showDeleteItemDialog(where, *c, item, after);
            };
            break;
        }
        case ItemAction::changeType:
        case ItemAction::convertToSubtask:
        case ItemAction::convertToStandard: {
            ProviderContainer *c = &container;
            // Three actions share one dialog and differ only in its mode. They pass an empty last
            // argument instead of onClose, so the item's view is not closed from here.
            const ChangeTypeMode mode = entry.action == ItemAction::changeType      ? ChangeTypeMode::changeType
                                        : entry.action == ItemAction::convertToSubtask ? ChangeTypeMode::toSubtask
                                                                                       : ChangeTypeMode::toStandard;
            run = [where, c, item, mode] {
                if (where) showChangeTypeDialog(where, *c, item, mode, {});
            };
            break;
        }
        case ItemAction::createLinked: {
            ProviderContainer *c = &container;
            run = [where, c, item] {
                if (where) showCreateLinkedDialog(where, *c, item, {});
            };
            break;
        }
        case ItemAction::share: {
            ProviderContainer *c = &container;
            run = [where, c, item] {
                if (where) showShareItemDialog(where, *c, item, {});
            };
            break;
        }
        }
        // The values follow the field order of WorkItemAction. The last three are all bool, so
        // swapping them would still compile. A blocked entry stays in the list as a disabled row.
        out.append({itemActionName(entry.action), entry.action, itemActionLabel(l, entry.action), run,
                    itemActionNeedsConnection(entry.action), itemActionIsDestructive(entry.action), !entry.block});
    }
    return out;
}

const Provider<std::shared_ptr<WorkItemSections>> workItemSectionsProvider(
    QStringLiteral("workItemSectionsProvider"),
    [](Ref &) -> std::shared_ptr<WorkItemSections> { return std::make_shared<C4WorkItemSections>(); });

}  // namespace vantery::work
