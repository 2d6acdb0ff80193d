#pragma once

// The confirmation before a masked link leaves the app: the real host (in its ASCII form when
// it mixes scripts), the whole address, and a box to trust the site from now on.

#include <QCoroTask>
#include <QtCore/QUrl>
#include <QtWidgets/QDialog>
#include <memory>
#include <optional>

#include "vantery/features/messages/data/trusted_link_domains.h"

class QCheckBox;

namespace vantery::messages {

class LinkLeaveDialog : public QDialog {
    Q_OBJECT
public:
    explicit LinkLeaveDialog(QUrl url, QWidget *parent = nullptr);
    const QUrl &url() const { return _url; }
    // Set after "Open": the trust flag as it stood.
    const std::optional<LinkLeaveChoice> &choice() const { return _choice; }

    // Shows the dialog and waits; none when cancelled or dismissed.
    static QCoro::Task<std::optional<LinkLeaveChoice>> ask(QWidget *parent, QUrl url);

private:
    QUrl _url;
    QCheckBox *_trust = nullptr;
    std::optional<LinkLeaveChoice> _choice;
};

// The action sheet of a masked link: its address, "Open link" (through the same checks) and
// "Copy link" (the address, never the text).
class MaskedLinkSheet : public QDialog {
    Q_OBJECT
public:
    MaskedLinkSheet(std::shared_ptr<TrustedLinkDomains> trusted, QString url, QString text, QWidget *parent);

private:
    std::shared_ptr<TrustedLinkDomains> _trusted;
    QString _url;
    QString _text;
};

void showMaskedLinkSheet(QWidget *context, std::shared_ptr<TrustedLinkDomains> trusted, QString url, QString text);

// Opens a masked link from a screen: trust checks, the dialog, then the app's link opener.
QCoro::Task<void> openMaskedLinkFrom(QWidget *context, std::shared_ptr<TrustedLinkDomains> trusted, QString url,
                                     QString text);

}  // namespace vantery::messages
