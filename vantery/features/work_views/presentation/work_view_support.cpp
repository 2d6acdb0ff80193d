#include "vantery/features/work_views/presentation/work_view_support.h"

#include "vantery/features/work/data/local_work_item_repository.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QInputDialog>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>

#include "vantery/core/models/work/work_error.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work_transfer/presentation/work_transfer_menu.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_views {

using namespace vantery::work;

bool workViewIsGuest(ProviderContainer &container) {
    const std::optional<OrgMembership> membership = container.read(currentOrgProvider);
    return membership && membership->role == OrgRole::guest;
}

bool workViewIsProjectAdmin(ProviderContainer &container, const std::optional<ProjectConfig> &config) {
    const std::optional<OrgMembership> membership = container.read(currentOrgProvider);
    if (membership && (membership->role == OrgRole::owner || membership->role == OrgRole::admin)) return true;
    const std::optional<QString> me = container.read(currentUserIdProvider);
    return me && config && config->hasAdminRow(*me);
}

void toastWorkError(QWidget *context, const std::exception_ptr &error, const std::optional<ProjectConfig> &config) {
    const AppLocalizations l = AppLocalizations::of(context);
    const auto fieldName = [&config](const QString &id) -> std::optional<QString> {
        if (config)
            if (const CustomFieldDef *f = config->field(id)) return f->name;
        return std::nullopt;
    };
    if (const std::optional<WorkError> e = WorkError::from(error)) showToast(context, workErrorText(l, *e, fieldName));
    else showErrorToast(context, error);
}

QWidget *workViewTransfer(ProviderContainer &container, const WorkViewKey &viewKey, const QString &channelId,
                          QWidget *parent) {
    auto *transfer = new work_transfer::WorkViewTransferMenu(container, viewKey, channelId, false, parent);
    QObject::connect(transfer, &work_transfer::WorkViewTransferMenu::shown, parent, [](QWidget *w, const QString &what) {
        if (auto *menu = qobject_cast<QMenu *>(w)) projects::traceMenuLater(menu, what);
        else projects::traceKeyedLater(w, what);
    });
    return transfer;
}

QFont workViewFont(const QFont &base, int pixelSize, QFont::Weight weight) {
    QFont f = base;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QCoro::Task<void> patchWorkItem(QPointer<QObject> view, std::shared_ptr<work::WorkItemRepository> repository, QString id,
                                work::WorkRow values, std::function<void(std::exception_ptr)> finished) {
    std::exception_ptr error;
    try {
        auto patching = repository->patch(std::move(id), std::move(values));
        co_await std::move(patching);
    } catch (...) {
        error = std::current_exception();
    }
    if (view) finished(error);
}

bool offerWorkCommandToOverlay(const QWidget *view, const QString &key) {
    std::optional<WorkItemCommand> command;
    if (key == QLatin1String("E")) command = WorkItemCommand::editTitle;
    else if (key == QLatin1String("A")) command = WorkItemCommand::assign;
    else if (key == QLatin1String("S")) command = WorkItemCommand::changeStatus;
    if (!command) return false;
    ItemOverlayHost *host = ItemOverlayHost::maybeOf(view);
    return host && host->command(*command);
}

QWidget *editWorkItemTitle(QWidget *context, ProviderContainer &container, const WorkItemSummary &item,
                           const std::optional<ProjectConfig> &config) {
    const AppLocalizations l = AppLocalizations::of(context);
    auto *dialog = new QInputDialog(context);
    dialog->setObjectName(QStringLiteral("work-board-edit-title"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setLabelText(l.workCommonFieldTitle());
    dialog->setTextValue(item.title.written());  // the title's own edit field
    QPointer<QWidget> view(context);
    const QString id = item.id, before = item.title.written();
    std::shared_ptr<WorkItemRepository> repository = container.read(workItemRepositoryProvider);
    QObject::connect(dialog, &QInputDialog::textValueSelected, context, [view, repository, id, before, config](const QString &text) {
        const QString title = text.trimmed();
        if (!view || title.isEmpty() || title.size() > 255 || title == before) return;
        WorkRow values = Json::object();
        values["title"] = title.toStdString();
        patchWorkItem(view.data(), repository, id, values, [view, config](std::exception_ptr error) {
            if (error && view) toastWorkError(view, error, config);
        });
    });
    dialog->open();
    return dialog;
}

QMenu *showWorkStatusMenu(QWidget *parent, const QList<StatusOption> &options, const QPoint &globalPos,
                          std::function<void(const StatusOption &)> chosen) {
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("work-board-status-picker"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *title = menu->addAction(l.workBoardPickStatus());
    title->setEnabled(false);
    for (const StatusOption &option : options) {
        QPixmap dot(8, 8);
        dot.fill(Qt::transparent);
        {
            QPainter p(&dot);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(workStatusColor(&option.status, option.status.category));
            p.drawEllipse(QRectF(0, 0, 8, 8));
        }
        QAction *a = menu->addAction(QIcon(dot), workStatusName(l, option.status).replace(QLatin1Char('&'), QStringLiteral("&&")));
        a->setObjectName(QStringLiteral("work-board-status-") + option.status.id);
        QObject::connect(a, &QAction::triggered, parent, [chosen, option] { chosen(option); });
    }
    menu->popup(globalPos);
    projects::traceMenuLater(menu, QStringLiteral("work-board-status-picker"));
    return menu;
}

}  // namespace vantery::work_views
