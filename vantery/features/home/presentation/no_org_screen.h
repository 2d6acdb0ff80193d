#pragma once

#include <QtWidgets/QWidget>
#include <functional>

namespace vantery {

class AppLocalizations;
class ShellAppBar;

// "/no-org": a signed-in user who belongs to no organisation. Says who is signed in and
// offers to check again, to sign out, or to delete the account ("no-org-delete-account").
class NoOrgScreen : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> checkAgain;
        std::function<void()> signOut;
        std::function<void()> deleteAccount;
    };
    // Built before it has a place in the window, so it is given its texts.
    NoOrgScreen(const AppLocalizations &l10n, const QString &email, Actions actions, QWidget *parent = nullptr);
    void setSignOut(std::function<void()> signOut) { _actions.signOut = std::move(signOut); }

private:
    Actions _actions;
};

// A home section whose own screens have not come yet: its title in the app bar and the
// section's glyph with a short text in the middle.
class BranchEmptyScreen : public QWidget {
    Q_OBJECT
public:
    // `leading` makes the bar's leading control (the account pill), given its parent.
    BranchEmptyScreen(int branch, const std::function<QWidget *(QWidget *)> &leading, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {400, 300}; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    ShellAppBar *_bar;
};

}  // namespace vantery
