#pragma once

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "vantery/core/providers/provider_container.h"

class QAbstractButton;

namespace vantery {

class SettingsRow;

// The notifications page's switch of the server's phone hold: pushes wait while the user is
// active on a computer.
class PhoneHoldSetting : public QWidget {
    Q_OBJECT
public:
    explicit PhoneHoldSetting(ProviderContainer &container, QWidget *parent = nullptr);

private:
    void refresh();
    static QCoro::Task<void> change(QPointer<PhoneHoldSetting> self, bool hold);
    ProviderContainer &_container;
    ProviderSubscription _watch;
    QMetaObject::Connection _changed;
    SettingsRow *_row;
    QAbstractButton *_switch;
    QWidget *_error = nullptr;
};

}  // namespace vantery
