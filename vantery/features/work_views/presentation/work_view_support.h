#pragma once

// What the board and the backlog share: who the user is to the project, the text of a failed
// work write, and the fonts they paint in.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_view.h"
#include "vantery/core/models/work/workflow_rules.h"
#include "vantery/core/providers/provider_container.h"

class QHBoxLayout;
class QLineEdit;
class QMenu;
class QWidget;
class QPoint;

namespace vantery::work {
class WorkItemRepository;
}

namespace vantery::work_views {

bool workViewIsGuest(ProviderContainer &container);
// An owner or admin of the organisation, or an admin of the project.
bool workViewIsProjectAdmin(ProviderContainer &container, const std::optional<work::ProjectConfig> &config);
// A toast with the work error's text (custom fields by their names), else the error's own text.
void toastWorkError(QWidget *context, const std::exception_ptr &error, const std::optional<work::ProjectConfig> &config);
// The view's transfer menu, its menus traced, for the end of the view bar.
QWidget *workViewTransfer(ProviderContainer &container, const work::WorkViewKey &viewKey, const QString &channelId,
                          QWidget *parent);
QFont workViewFont(const QFont &base, int pixelSize, QFont::Weight weight = QFont::Normal);
// Writes one item's fields (local first) and tells `finished` how it went, unless `view` is gone.
QCoro::Task<void> patchWorkItem(QPointer<QObject> view, std::shared_ptr<work::WorkItemRepository> repository, QString id,
                                work::WorkRow values, std::function<void(std::exception_ptr)> finished);

// E, A and S of a view ("E", "A", "S"): first the item shown over the view takes it; true when
// it did, false for another key or with no item shown.
bool offerWorkCommandToOverlay(const QWidget *view, const QString &key);
// The title of one item in a small dialog (at most 255 characters, blank or unchanged writes
// nothing), written locally first; a refusal is a toast.
QWidget *editWorkItemTitle(QWidget *context, ProviderContainer &container, const work::WorkItemSummary &item,
                           const std::optional<work::ProjectConfig> &config);
// The statuses to move to, titled "Move to which status?"; dismissing it chooses nothing.
QMenu *showWorkStatusMenu(QWidget *parent, const QList<work::StatusOption> &options, const QPoint &globalPos,
                          std::function<void(const work::StatusOption &)> chosen);

}  // namespace vantery::work_views
