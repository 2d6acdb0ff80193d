#pragma once

#include <QtWidgets/QWidget>
#include <exception>
#include <functional>

namespace vantery {

// Shown when start-up fails at an awaited step, so the process never runs without a
// window: the error's safe text, and closing the window ends the app.
class FatalErrorWindow : public QWidget {
    Q_OBJECT
public:
    FatalErrorWindow(const std::exception_ptr &error, std::function<void()> onClosed, QWidget *parent = nullptr);
    // A stop that is no error: `heading` says why, `detail` (selectable) where.
    FatalErrorWindow(const QString &heading, const QString &detail, const QString &dismiss,
                     std::function<void()> onClosed, QWidget *parent = nullptr);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void build(const QString &heading, const QString &detail, const QString &dismiss);

    std::function<void()> _onClosed;
};

}  // namespace vantery
