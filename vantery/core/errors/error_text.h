#pragma once

#include <QtCore/QString>

#include <exception>
#include <functional>
#include <optional>

#include "vantery/core/errors/app_exception.h"

namespace vantery {

class AppLocalizations;
class ProviderContainer;

// The read-only text for the organisation's owners and admins, or the members' text.
QString orgReadOnlyText(const AppLocalizations &l10n, bool isAdmin);

// Whether the user owns or administers the organisation in use, read from `container`.
// Core knows no organisations: the organisations feature installs the reader. Without one,
// or when it throws, the user counts as a member.
using OrgAdminReader = std::function<bool(ProviderContainer &container)>;
void setOrgAdminReader(OrgAdminReader reader);

// What a view knows when it shows an error: its text table and the nearest provider
// container (none outside the app's widget tree).
// The words of a setting the full disk refused: kept and written by itself once there is room
// (DiskFull), or not made (DiskFullNotSaved); none for any other error.
std::optional<ErrorTextKey> settingWriteWords(const std::exception_ptr &error);

class L10nContext {
public:
    L10nContext(const AppLocalizations &l10n, ProviderContainer *container = nullptr)
        : _l10n(l10n), _container(container) {}

    // The user text for any error: a read-only organisation gets the admins' or the
    // members' text; everything else the text of AppException::from. Never the server's text.
    QString errorText(const std::exception_ptr &error) const;

private:
    const AppLocalizations &_l10n;
    ProviderContainer *_container;
};

}  // namespace vantery
