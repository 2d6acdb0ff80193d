#include "vantery/features/work_item/presentation/work_item_sections.h"

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/org_link.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

QString itemLink(const ItemSectionContext &item, const std::optional<QString> &orgId) {
    const std::optional<QString> key = item.key();
    return OrgLink::share(key ? Routes::workKey(*key) : Routes::workItem(item.item.id), orgId);
}

QList<WorkItemAction> C4WorkItemSections::actions(ProviderContainer &container, QWidget *context,
                                                  const ItemSectionContext &item, bool hasChildren,
                                                  std::function<void()> onClose) const {
    Q_UNUSED(onClose);
    const AppLocalizations l = AppLocalizations::of(context);
    QPointer<QWidget> where(context);
    QList<WorkItemAction> out;
    for (const ItemActionEntry &entry : itemActionsFor(item, hasChildren)) {
        std::function<void()> run;
        switch (entry.action) {
        case ItemAction::copyKey:
            if (const std::optional<QString> key = item.key()) {
                run = [where, key = *key] {
                    QGuiApplication::clipboard()->setText(key);
                    if (where) showToast(where, AppLocalizations::of(where).workCommonKeyCopied(key));
                };
            } else {
                run = [] {};
            }
            break;
        case ItemAction::copyLink: {
            const QString link = itemLink(item, container.read(currentOrgIdProvider));
            run = [where, link] {
                QGuiApplication::clipboard()->setText(link);
                if (where) showToast(where, AppLocalizations::of(where).workCommonLinkCopied());
            };
            break;
        }
        default: break;
        }
        // An action whose dialog is not part of this build is not offered.
        if (!run) continue;
        out.append({itemActionName(entry.action), entry.action, itemActionLabel(l, entry.action), run,
                    itemActionNeedsConnection(entry.action), itemActionIsDestructive(entry.action), !entry.block});
    }
    return out;
}

const Provider<std::shared_ptr<WorkItemSections>> workItemSectionsProvider(
    QStringLiteral("workItemSectionsProvider"),
    [](Ref &) -> std::shared_ptr<WorkItemSections> { return std::make_shared<C4WorkItemSections>(); });

}  // namespace vantery::work
