#pragma once

#include <QtWidgets/QWidget>
#include <optional>

class QHBoxLayout;
class QLabel;

namespace vantery {

class ShellAccount;

// The app bar of every shell screen: a 56-pixel bar with a leading control, a title and
// actions, and an optional bottom part. The desktop has no compact strip, so nothing is
// hoisted and the bar always stays whole.
class ShellAppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kToolbarHeight = 56;

    explicit ShellAppBar(const QString &title, QWidget *parent = nullptr);
    void setLeading(QWidget *leading, std::optional<int> leadingWidth = std::nullopt);
    void addAction(QWidget *action);
    void setBottom(QWidget *bottom);
    QSize sizeHint() const override;
    int preferredHeight() const;

private:
    QWidget *_leadingBox;
    QHBoxLayout *_leadingRow;
    QLabel *_title;
    QHBoxLayout *_actions;
    QWidget *_bottom = nullptr;
};

// The account pill leading app bars in layouts without the rail; none with the rail.
QWidget *accountPillLeadingOf(QWidget *context, ShellAccount *account, double windowWidth);
// 84 without the rail, else none.
std::optional<int> accountPillLeadingWidthOf(double windowWidth);

}  // namespace vantery
