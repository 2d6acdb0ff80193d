#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <optional>

#include "vantery/core/clock/app_clock.h"

class QWidget;

namespace vantery {

// Gives keyboard focus back to a text field that lost it because the window changed size
// for a device reason (a fold or unfold), with its selection, shortly after the change. It
// watches only where the device has chrome; on the desktop it never attaches and never
// moves focus. The watchers call the on… operations; tests call them directly.
class FoldFocusKeeper final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kWindowMs = 1500;
    static constexpr qint64 kUserMs = 1000;
    static constexpr int kMaxRestores = 3;

    FoldFocusKeeper(QWidget *window, bool attach, NowFn now = {});
    ~FoldFocusKeeper() override;

    bool attached() const { return _attached; }
    int restores() const { return _restores; }
    bool restoreScheduled() const { return _scheduled; }

    void onInput();
    void onFocusChanged(QWidget *focused);
    void onWindowSize(QSize size);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Field {
        QPointer<QWidget> node;
        std::optional<QString> text;
        int selectionStart = -1;
        int selectionLength = 0;
        std::optional<QDateTime> lostAt;
        bool byUser = false;
    };
    static std::optional<Field> fieldOf(QWidget *widget);
    // The field's text and selection as they are now.
    static void snapshot(Field &field);
    bool within(const std::optional<QDateTime> &a, const QDateTime &b, qint64 ms) const;
    bool mayRestore(const Field &field) const;
    void schedule();
    void restore();

    QPointer<QWidget> _window;
    NowFn _now;
    bool _attached = false;
    std::optional<QSize> _lastSize;
    std::optional<QDateTime> _metricsChangedAt;
    std::optional<QDateTime> _lastInputAt;
    int _restores = 0;
    bool _scheduled = false;
    QPointer<QWidget> _restoring;
    std::optional<Field> _current;
    std::optional<Field> _lost;
};

}  // namespace vantery
