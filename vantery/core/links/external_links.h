#pragma once

// The one way an address leaves the app for the desktop's opener. Only http and https
// addresses with a host, and mailto addresses, are handed on; anything else (file:, smb:,
// custom handlers) is refused before it reaches the desktop.

#include <QtCore/QUrl>
#include <memory>

class QWidget;

namespace vantery {

class ExternalLinkOpener {
public:
    virtual ~ExternalLinkOpener() = default;
    // True when the desktop took the address.
    virtual bool open(const QUrl &url) = 0;
};

// Through QDesktopServices.
class DesktopLinkOpener final : public ExternalLinkOpener {
public:
    bool open(const QUrl &url) override;
};

// The app's opener (the desktop's unless replaced, as tests do).
std::shared_ptr<ExternalLinkOpener> externalLinkOpener();
void setExternalLinkOpener(std::shared_ptr<ExternalLinkOpener> opener);

bool isOpenableLink(const QUrl &url);

// Hands an allowed address to the opener; false when refused or when the opener failed or threw.
bool openLinkOutside(const QUrl &url);

// The same, and on failure the error toast "Couldn't open the link." (a thrown error shows as
// itself) while `context` is alive.
bool openExternalLink(QWidget *context, const QUrl &url);

}  // namespace vantery
