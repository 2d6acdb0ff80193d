#pragma once

#include <QCoroTask>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <optional>

#include "vantery/core/models/apps/app_directory.h"
#include "vantery/core/widgets/remote_avatar.h"

class QPushButton;

namespace vantery {

class ProviderContainer;

// The picture of an app ("app-avatar-" + id): its stored picture when the app is known and has
// one, else initials of its name (or the fallback name) on the colour of its id.
RemoteAvatar *makeAppAvatar(const std::optional<OrgApp> &app, const QString &fallbackId, const QString &fallbackName,
                            double radius, AvatarServices services, QWidget *parent);

// The small "APP" label that tells an app from a person ("app-badge"); read as "App".
class AppBadge : public QLabel {
public:
    explicit AppBadge(QWidget *parent = nullptr);
};

// An app's name made safe (one line, isolated from the text around it), then the badge.
class AppNameWithBadge : public QWidget {
public:
    AppNameWithBadge(const QString &name, int maxLines, QWidget *parent = nullptr);
    QLabel *nameLabel() const { return _name; }

private:
    QLabel *_name;
};

// What the card shows of an app, worked out from the directory.
struct AppCardFacts {
    QString name;
    QString description;
    std::optional<QString> state;      // deleted, turned off or paused
    std::optional<QString> installed;  // "Installed by … on …" / "Installed on …"
    bool settings = false;             // an admin's way to the app's settings
};
AppCardFacts appCardFacts(const AppDirectory &directory, const QString &appId, bool admin,
                          const std::optional<QString> &installerName, const QString &installedDate,
                          const class AppLocalizations &t);

// The card of an app ("app-card-" + id): avatar, name and badge, "An app, not a person", its
// state, description and installation; an admin's settings button and a close button.
class AppCard : public QDialog {
    Q_OBJECT
public:
    AppCard(const AppCardFacts &facts, QWidget *avatar, const QString &appId, QWidget *parent);
    // The location the settings button asked for, once the card closed.
    std::optional<QString> location() const { return _location; }

private:
    std::optional<QString> _location;
};

// Opens the card of `appId` over `context`; when the card hands back a location, goes there
// (through appCardGoToProvider) and returns it.
QCoro::Task<std::optional<QString>> showAppCard(ProviderContainer &container, QWidget *context, QString appId);

}  // namespace vantery
