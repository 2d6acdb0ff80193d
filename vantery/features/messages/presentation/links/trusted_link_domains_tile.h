#pragma once

// The settings row of the trusted link domains: how many there are, and a button that clears
// them at once.

#include <QtCore/QMetaObject>
#include <QtWidgets/QWidget>
#include <memory>

class QLabel;
class QPushButton;

namespace vantery::messages {

class TrustedLinkDomains;

class TrustedLinkDomainsTile : public QWidget {
    Q_OBJECT
public:
    TrustedLinkDomainsTile(std::shared_ptr<TrustedLinkDomains> domains, QWidget *parent = nullptr);
    void setDomains(std::shared_ptr<TrustedLinkDomains> domains);

private:
    void refresh();
    std::shared_ptr<TrustedLinkDomains> _domains;
    QMetaObject::Connection _changed;
    QLabel *_subtitle = nullptr;
    QPushButton *_clear = nullptr;
};

}  // namespace vantery::messages
