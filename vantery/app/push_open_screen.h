#pragma once

// The screen of "/open?link=...": a notification's link that could not be opened at once
// (its organisation was not known yet, or is not the user's) is opened here once the user's
// organisations are known, or the user lands on the conversations with a word why.

#include <QtWidgets/QWidget>
#include <optional>

namespace vantery {

class ShellAccount;

// The location of the "/open" screen for `link`, query-encoded.
QString pushOpenLocation(const QString &link);

class PushOpenScreen : public QWidget {
    Q_OBJECT
public:
    PushOpenScreen(ShellAccount *account, std::optional<QString> link, QWidget *parent = nullptr);

private:
    void tryOpen();
    ShellAccount *_account;
    std::optional<QString> _link;
    bool _done = false;
};

}  // namespace vantery
