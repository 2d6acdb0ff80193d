#include "vantery/features/work_views/presentation/work_view_support.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <qcoro/qcorotask.h>

#include "vantery/core/models/work/work_error.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work/application/work_providers.h"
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

QString workViewNewItemType(const Project &project, const ProjectConfig &config) {
    const QString preferred = project.defaultTypeId.value_or(QString());
    if (!preferred.isEmpty() && config.type(preferred)) return preferred;
    for (const WorkItemType &t : config.activeTypes())
        if (t.level == WorkItemLevel::standard) return t.id;
    return preferred;
}

namespace {

QCoro::Task<void> runCreate(QPointer<QWidget> context, std::shared_ptr<WorkItemRepository> repository,
                            WorkItemDraft draft, std::function<void(std::optional<QString>, std::exception_ptr)> done) {
    std::optional<QString> id;
    std::exception_ptr error;
    try {
        auto creating = repository->create(std::move(draft));
        id = co_await std::move(creating);
    } catch (...) {
        error = std::current_exception();
    }
    if (context) done(id, error);
}

}  // namespace

QWidget *askAndCreateWorkItem(QWidget *parent, ProviderContainer &container, WorkItemDraft draft, const QString &key,
                              std::function<void(std::optional<QString>, std::exception_ptr)> created) {
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *dialog = new QInputDialog(parent);
    dialog->setObjectName(key);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(l.workCreateNewItem());
    dialog->setLabelText(l.workCreateNewItem());
    QPointer<QWidget> context(parent);
    ProviderContainer *c = &container;
    QObject::connect(dialog, &QInputDialog::textValueSelected, parent, [context, c, draft, created](const QString &text) mutable {
        // A title of 1 to 255 characters once trimmed; an empty one creates nothing.
        if (!context || text.trimmed().isEmpty()) return;
        draft.title = text.trimmed().left(255);
        runCreate(context, c->read(workItemRepositoryProvider), draft, created);
    });
    dialog->open();
    return dialog;
}

QLineEdit *addWorkViewSearch(QHBoxLayout *bar, QWidget *parent, const QString &key) {
    auto *search = new QLineEdit(parent);
    search->setObjectName(key);
    search->setPlaceholderText(AppLocalizations::of(parent).workViewBarSearchHint());
    search->setClearButtonEnabled(true);
    search->setMaximumWidth(280);
    bar->addWidget(search, 1);
    bar->addStretch();
    return search;
}

void addWorkViewTransfer(QHBoxLayout *bar, ProviderContainer &container, const WorkViewKey &viewKey,
                         const QString &channelId, QWidget *parent) {
    auto *transfer = new work_transfer::WorkViewTransferMenu(container, viewKey, channelId, false, parent);
    QObject::connect(transfer, &work_transfer::WorkViewTransferMenu::shown, parent, [](QWidget *w, const QString &what) {
        if (auto *menu = qobject_cast<QMenu *>(w)) projects::traceMenuLater(menu, what);
        else projects::traceKeyedLater(w, what);
    });
    bar->addWidget(transfer);
}

QFont workViewFont(const QFont &base, int pixelSize, QFont::Weight weight) {
    QFont f = base;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

}  // namespace vantery::work_views
