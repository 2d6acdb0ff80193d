#pragma once

// "/settings/profile": the global name and picture and, per organisation, the name and
// picture shown there.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/presentation/file_intake_widgets.h"
#include "vantery/core/models/profiles/profile_models.h"
#include "vantery/features/settings/presentation/settings_shell.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vantery {

class OutlinedTextField;
class ProfileController;
class RemoteAvatar;

// The avatar's round drop zone around its child: the files intake's zone, with a plain round tint
// while files are dragged over.
class FileDropZone : public QWidget {
    Q_OBJECT
public:
    FileDropZone(std::function<bool()> enabled, std::function<void(QList<files::OfferedFileRef>)> onDrop,
                 QWidget *child, QWidget *parent = nullptr);
    // Hands local files over as a drop would (tests).
    bool offer(const QList<QUrl> &files);
    files::FileDropZone *zone() const { return _zone; }

private:
    static QCoro::Task<void> handedOver();
    std::function<bool()> _enabled;
    std::function<void(QList<files::OfferedFileRef>)> _onDrop;
    files::FileDropZone *_zone;
};

// One profile section's picture, name and busy state.
class ProfileSectionBase : public QWidget {
    Q_OBJECT
public:
    ProfileSectionBase(ProviderContainer &container, std::optional<QString> orgId, QWidget *parent);
    bool busy() const { return _busy; }

protected:
    // `action` runs with busy set; its failure becomes an error toast.
    void run(std::function<QCoro::Task<void>()> action);
    void changeAvatar(std::optional<QList<files::OfferedFileRef>> dropped);
    virtual void refresh() = 0;
    QString key(const QString &base) const;

    ProviderContainer &_container;
    std::optional<QString> _orgId;
    bool _busy = false;

private:
    static QCoro::Task<void> running(QPointer<ProfileSectionBase> self, std::function<QCoro::Task<void>()> action);
};

class GlobalProfileSection : public ProfileSectionBase {
    Q_OBJECT
public:
    GlobalProfileSection(ProviderContainer &container, ProfileState state, QWidget *parent = nullptr);
    void setState(ProfileState state);
    void save();

protected:
    void refresh() override;

private:
    static QCoro::Task<void> keepName(QPointer<GlobalProfileSection> self, std::shared_ptr<ProfileController> profile,
                                      UnsavedExit exit);
    ProfileState _state;
    RemoteAvatar *_avatar;
    QPushButton *_remove;
    QPushButton *_change;
    OutlinedTextField *_name;
    QPushButton *_save;
    FileDropZone *_drop;
};

class OrgProfileSection : public ProfileSectionBase {
    Q_OBJECT
public:
    OrgProfileSection(ProviderContainer &container, OrgOverride override_, std::optional<QString> orgName,
                      MyProfile profile, bool first, QWidget *parent = nullptr);
    void setData(OrgOverride override_, MyProfile profile);
    void save();

protected:
    void refresh() override;

private:
    OrgOverride _o;
    MyProfile _profile;
    bool _useDefaultName;
    RemoteAvatar *_avatar;
    QPushButton *_change;
    QPushButton *_default;
    QCheckBox *_switch;
    QLabel *_switchHint;
    OutlinedTextField *_name;
    QPushButton *_save;
};

class ProfileSettingsSection : public QWidget {
    Q_OBJECT
public:
    // `titled`: the section heads itself; a page that carries the same title passes false.
    ProfileSettingsSection(ProviderContainer &container, QWidget *parent = nullptr, bool titled = true);

private:
    void rebuild();
    bool _titled = true;
    ProviderContainer &_container;
    ProviderSubscription _profile;
    ProviderSubscription _orgs;
    QMetaObject::Connection _changed;
    QVBoxLayout *_column;
    QWidget *_content = nullptr;
    QPointer<GlobalProfileSection> _global;
    QList<QPointer<OrgProfileSection>> _orgSections;
    QStringList _shownOrgIds;
};

class ProfileSettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    explicit ProfileSettingsPage(AccountEnvPtr env, QWidget *parent = nullptr);
};

}  // namespace vantery
