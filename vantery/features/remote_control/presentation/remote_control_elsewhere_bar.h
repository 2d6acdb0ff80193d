#pragma once

// The warning strip above a screen while someone controls this user's screen on another of the
// user's devices: one row per such grant, each with a Stop that ends it from here.

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/remote_control/application/remote_control_grants.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QVariantAnimation;

namespace vantery::remote_control {

// One grant: "<name> is controlling your screen on another of your devices" and Stop.
class ElsewhereRow : public QWidget {
    Q_OBJECT
public:
    ElsewhereRow(RemoteControlGrant grant, std::function<QCoro::Task<void>(QString)> stop, QWidget *parent);
    const RemoteControlGrant &grant() const { return _grant; }
    // Whether the text changed.
    bool setName(const QString &name);
    bool busy() const { return _busy; }
    QPushButton *stopButton() const { return _stop; }

private:
    QCoro::Task<void> pressStop();
    void setBusy(bool busy);

    RemoteControlGrant _grant;
    std::function<QCoro::Task<void>(QString)> _stopGrant;
    QLabel *_text;
    QPushButton *_stop;
    bool _busy = false;
};

class RemoteControlElsewhereBar : public QWidget {
    Q_OBJECT
public:
    RemoteControlElsewhereBar(ProviderContainer &container, QWidget *child, QWidget *parent = nullptr);
    ~RemoteControlElsewhereBar() override;
    QWidget *child() const { return _child; }
    QWidget *strip() const { return _strip; }
    QList<ElsewhereRow *> rows() const;
    static constexpr int kSizeMs = 200;

private:
    void show(const QList<RemoteControlGrant> &grants);
    void refreshNames();
    void followDirectories();
    void animateTo(int height);
    void trace();

    ProviderContainer &_c;
    QWidget *_child;
    QWidget *_strip;
    QVBoxLayout *_rows;
    QVariantAnimation *_size;
    bool _inShow = false;
    std::map<QString, QPointer<ElsewhereRow>> _byId;
    ProviderSubscription _subscription;
    std::map<QString, ProviderSubscription> _directories;  // by organisation id
};

}  // namespace vantery::remote_control
