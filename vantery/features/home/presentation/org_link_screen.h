#pragma once

#include <QtWidgets/QWidget>
#include <optional>

namespace vantery {

class ShellAccount;

// Opens an organisation link ("/open-org?org=…&to=…") once the organisation list has a
// value: switches to the organisation and its place, sends a blocked one to two-factor
// set-up, or lands on the conversations with the not-a-member toast.
class OrgLinkScreen : public QWidget {
    Q_OBJECT
public:
    OrgLinkScreen(ShellAccount *account, std::optional<QString> org, std::optional<QString> to,
                  QWidget *parent = nullptr);
    bool opened() const { return _opened; }

private:
    void tryOpen();
    ShellAccount *_account;
    std::optional<QString> _org;
    std::optional<QString> _to;
    bool _opened = false;
};

// "/two-factor" with the organisation in "org".
QString twoFactorLocationFor(const QString &orgId);

}  // namespace vantery
