#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "vantery/features/home/presentation/duo_strip.h"

class QHBoxLayout;
class QLabel;

namespace vantery {

class ShellAccount;

// The app bar of every shell screen: a 56-pixel bar with a leading control, a title and
// actions, and an optional bottom part. Inside a compact strip (a hardware bar) its back
// button and its strip actions move into the strip; the desktop has no strip, so there the
// bar always stays whole.
class ShellAppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kToolbarHeight = 56;

    explicit ShellAppBar(const QString &title, QWidget *parent = nullptr);
    ~ShellAppBar() override;
    // For screens whose title arrives after they open (a record read from the database).
    void setTitle(const QString &title);
    QLabel *titleLabel() const { return _title; }
    void setLeading(QWidget *leading, std::optional<int> leadingWidth = std::nullopt);
    // Shows or hides the leading control given (the account pill follows the rail).
    void setLeadingVisible(bool visible);
    void addAction(QWidget *action);
    // A standard back (or close) button as the leading control ("back" unless keyed).
    void setBackButton(std::function<void()> onPressed, bool isClose = false, const QString &key = {});
    // Without a leading control of its own, the bar leads back to the branch's previous
    // place while there is one (on by default).
    void setAutomaticallyImplyLeading(bool imply);
    // The implied back button, while it is shown.
    QWidget *impliedBack() const;
    // Whether the back button and strip actions move into a strip above (on by default);
    // a list pane shown beside its detail keeps its bar whole.
    void setHoist(bool hoist);
    bool isHoisted() const { return _hoistedTo != nullptr; }
    void setBottom(QWidget *bottom);
    QSize sizeHint() const override;
    int preferredHeight() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void syncHoist();
    void syncImplied();
    QWidget *makeBackButton(bool isClose, const QString &key, std::function<void()> onPressed);
    QWidget *_leadingBox;
    QHBoxLayout *_leadingRow;
    QLabel *_title;
    QHBoxLayout *_actions;
    QWidget *_bottom = nullptr;
    QWidget *_backButton = nullptr;
    std::function<void()> _onBack;
    bool _backIsClose = false;
    QString _backKey;
    QList<QPointer<StripAction>> _stripActions;
    bool _hoist = true;
    bool _implyLeading = true;
    bool _hasLeading = false;
    QWidget *_impliedBack = nullptr;
    QPointer<QObject> _watchedStack;
    QPointer<DuoStripController> _hoistedTo;
};

// The account pill leading app bars in layouts without the rail; none with the rail.
QWidget *accountPillLeadingOf(QWidget *context, ShellAccount *account, double windowWidth);
// 84 without the rail, else none.
std::optional<int> accountPillLeadingWidthOf(double windowWidth);

}  // namespace vantery
