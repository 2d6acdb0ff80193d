#pragma once

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "vantery/core/models/profiles/profile_models.h"
#include "vantery/core/providers/provider_container.h"

class QRadioButton;

namespace vantery {

// The push preview choice of the notifications page: full, sender only or none.
class PushPreviewSetting : public QWidget {
    Q_OBJECT
public:
    PushPreviewSetting(ProviderContainer &container, QWidget *parent = nullptr);

private:
    void refresh();
    static QCoro::Task<void> choose(QPointer<PushPreviewSetting> self, PushPreview value);
    ProviderContainer &_container;
    ProviderSubscription _watch;
    QMetaObject::Connection _changed;
    QWidget *_choices;
    QWidget *_error = nullptr;
    QList<QRadioButton *> _radios;
};

}  // namespace vantery
