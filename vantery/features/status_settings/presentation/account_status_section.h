#pragma once

// The two status rows of the account menu (status, notification pause), the working-hours
// switch of the notifications page and the one-time offer of that switch.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <functional>

#include "vantery/core/providers/provider_container.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vantery {

// A row of the menu: leading mark, title, subtitle, trailing control; tappable.
class StatusMenuRow : public QFrame {
    Q_OBJECT
public:
    StatusMenuRow(const QString &key, QWidget *parent = nullptr);
    QLabel *leading() const { return _leading; }
    QLabel *title() const { return _title; }
    QLabel *subtitle() const { return _subtitle; }
    void setTrailing(QWidget *widget);
    void setAction(std::function<void()> action);
    // The row's name and description as read: its title and its detail line.
    void syncAccessibleText();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QLabel *_leading;
    QLabel *_title;
    QLabel *_subtitle;
    QWidget *_trailing = nullptr;
    std::function<void()> _action;
};

class AccountStatusSection : public QWidget {
    Q_OBJECT
public:
    AccountStatusSection(ProviderContainer &container, QWidget *parent = nullptr);
    void refresh();
    // Where the pickers open and errors show. Inside a menu that closes as a dialog opens, the
    // host closes the menu and answers the main window; by default the section itself.
    std::function<QWidget *()> dialogHost;

private:
    static QCoro::Task<void> run(QPointer<AccountStatusSection> self, std::function<QCoro::Task<void>()> action);
    static QCoro::Task<void> pauseFlow(QPointer<QWidget> host, ProviderContainer *container);
    QWidget *host();

    ProviderContainer &_container;
    ProviderSubscription _status;
    StatusMenuRow *_statusRow;
    StatusMenuRow *_dndRow;
};

class DndSettingsSection : public QWidget {
    Q_OBJECT
public:
    using Wrap = std::function<QWidget *(QWidget *row)>;
    DndSettingsSection(ProviderContainer &container, Wrap wrap = {}, QWidget *parent = nullptr);

private:
    void refresh();
    ProviderContainer &_container;
    ProviderSubscription _settings;
    QMetaObject::Connection _changed;
    QVBoxLayout *_body;
    QWidget *_content = nullptr;
    QCheckBox *_switch = nullptr;
    Wrap _wrap;
};

// Offers following working hours once, after the user first saved working hours.
QCoro::Task<void> offerFollowHours(QWidget *context, ProviderContainer &container);

}  // namespace vantery
