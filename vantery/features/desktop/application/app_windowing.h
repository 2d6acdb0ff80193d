#pragma once

#include <QtCore/QSize>
#include <QtCore/QString>
#include <memory>

#include "vantery/core/providers/provider.h"

class QWidget;

namespace vantery {

// What an extra window (such as a call pop-out) is opened with.
struct AppWindowSpec {
    QString title;
    QSize size;
};

// Extra app windows beside the main window.
class AppWindowing {
public:
    virtual ~AppWindowing() = default;
    virtual bool isAvailable() const = 0;
    // Opens an extra window showing `contents`; throws UnsupportedError where there is none.
    virtual void open(const AppWindowSpec &window, QWidget *contents) = 0;
    // The view that mounts the extra windows' contents beside `contents`.
    virtual QWidget *anchor(QWidget *contents) = 0;
};

// The default: no extra windows; callers stay in the main window.
class NoAppWindowing final : public AppWindowing {
public:
    bool isAvailable() const override { return false; }
    void open(const AppWindowSpec &window, QWidget *contents) override;
    QWidget *anchor(QWidget *contents) override { return contents; }
};

// The windowing service; defaults to NoAppWindowing.
extern const Provider<std::shared_ptr<AppWindowing>> appWindowingProvider;

}  // namespace vantery
