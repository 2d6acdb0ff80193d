#pragma once

// The link preview settings: the user's own switch on the preferences page, and the
// organisation's section (its switches and blocked domains) on the organisation page.

#include <QCoroTask>
#include <QtCore/QFuture>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/core/widgets/switch_button.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/link_previews/domain/link_preview_settings.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vantery {

class ShowLinkPreviewsController;

class LinkPreviewsSettingTile : public QWidget {
    Q_OBJECT
public:
    LinkPreviewsSettingTile(ProviderContainer &container, QWidget *parent = nullptr);
    SwitchButton *switchButton() const { return _switch; }

private:
    void follow(const std::shared_ptr<ShowLinkPreviewsController> &controller);
    ProviderContainer &_container;
    SwitchButton *_switch = nullptr;
    ProviderSubscription _sub;
    QMetaObject::Connection _changed;
};

class OrgLinkPreviewsSection : public QWidget {
    Q_OBJECT
public:
    OrgLinkPreviewsSection(ProviderContainer &container, OrgMembership membership, QWidget *parent = nullptr);
    // Completes when the fetch started by the section has ended.
    QCoro::Task<void> loaded();
    // Completes when the adds and changes started so far have ended.
    QCoro::Task<void> settled();
    bool isAdmin() const;

private:
    QCoro::Task<void> fetch();
    void rebuild();
    QCoro::Task<void> guard(std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> setEnabled(bool value);
    QCoro::Task<void> setEmbeds(bool value);
    QCoro::Task<void> removeDomain(QString domain);
    QCoro::Task<void> add(QString text, QFuture<void> before);
    void track(QCoro::Task<void> &&task);

    ProviderContainer &_container;
    OrgMembership _membership;
    std::optional<link_previews::OrgLinkPreviewSettings> _settings;  // fetched or, once changed, our copy
    std::exception_ptr _fetchError;
    std::optional<QString> _error;
    bool _busy = false;
    QVBoxLayout *_column = nullptr;
    QWidget *_body = nullptr;
    QLineEdit *_input = nullptr;
    QString _typed;
    QFuture<void> _fetching;
    QFuture<void> _adding;  // the add in flight; a later add or removal waits for it
    QList<QFuture<void>> _running;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

public:
    ~OrgLinkPreviewsSection() override { *_alive = false; }
};

}  // namespace vantery
