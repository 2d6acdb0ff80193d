#pragma once

// The import and export menu of a project's work views: export the view's items as CSV with
// the shown columns or all fields, and, for project admins while online, open the import wizard;
// and the export button of a saved filter.

#include <QtWidgets/QWidget>
#include <memory>
#include <vector>

#include "vantery/core/models/work/work_view.h"
#include "vantery/core/providers/provider_container.h"

class QMenu;
class QToolButton;

namespace vantery::work_transfer {

class WorkViewTransferMenu final : public QWidget {
    Q_OBJECT
public:
    // `collapsible`: the button shows only when the menu's share of the row is 48 px or more.
    WorkViewTransferMenu(ProviderContainer &container, work::WorkViewKey viewKey, QString channelId, bool collapsible,
                         QWidget *parent = nullptr);
    ~WorkViewTransferMenu() override;
    QToolButton *button() const { return _button; }
    // The menu as it would open now (entries by key), for the view and its tests.
    QMenu *buildMenu();
    void exportScope(bool all);
    void openImport();
    QSize sizeHint() const override;

Q_SIGNALS:
    // A menu or dialog of this control is on screen, for the view's trace of keyed controls.
    void shown(QWidget *widget, const QString &what);

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    ProviderContainer &_container;
    work::WorkViewKey _viewKey;
    QString _channelId;
    bool _collapsible;
    QToolButton *_button = nullptr;
    std::vector<ProviderSubscription> _subs;
};

// A saved filter's export: the shown columns or all fields. An organisation-wide filter reads
// the server, so offline its entries are disabled with "Needs a connection".
class WorkSavedFilterExportButton final : public QWidget {
    Q_OBJECT
public:
    WorkSavedFilterExportButton(ProviderContainer &container, work::SavedFilter filter, QWidget *parent = nullptr);
    ~WorkSavedFilterExportButton() override;
    void setFilter(const work::SavedFilter &filter) { _filter = filter; }
    QToolButton *button() const { return _button; }
    QMenu *buildMenu();
    void exportScope(bool all);

Q_SIGNALS:
    void shown(QWidget *widget, const QString &what);

private:
    ProviderContainer &_container;
    work::SavedFilter _filter;
    QToolButton *_button = nullptr;
};

}  // namespace vantery::work_transfer
