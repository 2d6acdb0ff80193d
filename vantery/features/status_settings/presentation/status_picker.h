#pragma once

// The dialog in which the user sets their own status, the date-then-time question it and the
// pause menu use, and the question of how long to pause notifications.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <functional>
#include <optional>

#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/models/status/user_status.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vantery {

class BannerSlot;

// A local date and time chosen by the user, or none.
using DateTimeQuestion = std::function<QCoro::Task<std::optional<QDateTime>>(
    QWidget *context, QDateTime now, qint64 aheadSecs, std::optional<QDateTime> initial)>;
// One emoji chosen by the user, or none.
using EmojiQuestion = std::function<QCoro::Task<std::optional<QString>>(QWidget *context)>;

// The toolkit's date picker, then its time picker.
QCoro::Task<std::optional<QDateTime>> pickDateTime(QWidget *context, QDateTime now, qint64 aheadSecs,
                                                   std::optional<QDateTime> initial = std::nullopt);
// A small grid of emoji.
QCoro::Task<std::optional<QString>> pickEmoji(QWidget *context);

extern const Provider<DateTimeQuestion> dateTimeQuestionProvider;
extern const Provider<EmojiQuestion> emojiQuestionProvider;

enum class PickerAvailability { automatic, active, away, busy };

class StatusPickerDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr qint64 kYearSecs = 31'622'400;
    static constexpr qint64 kPauseMaxSecs = 2'592'000;
    static constexpr qint64 kPauseWithoutEndSecs = 7'200;

    StatusPickerDialog(ProviderContainer &container, QWidget *parent = nullptr);

    void applyPreset(StatusPreset preset);
    void setClearAfter(StatusClearAfter after);
    void setCustomTime(std::optional<QDateTime> time);
    void setAvailability(PickerAvailability availability);
    void save();
    bool saving() const { return _saving; }
    QString problem() const { return _problemText; }

private:
    void loadOnce();
    void refresh();
    void clearText();
    static QCoro::Task<void> runSave(QPointer<StatusPickerDialog> self);
    static QCoro::Task<void> runClear(QPointer<StatusPickerDialog> self);
    static QCoro::Task<void> askCustom(QPointer<StatusPickerDialog> self);
    static QCoro::Task<void> askEmoji(QPointer<StatusPickerDialog> self);

    ProviderContainer &_container;
    std::optional<QString> _emoji;
    PickerAvailability _availability = PickerAvailability::automatic;
    StatusClearAfter _clearAfter = StatusClearAfter::today;
    std::optional<QDateTime> _customTime;
    std::optional<StatusPreset> _preset;
    bool _pauseToo = false;
    bool _saving = false;
    bool _hadStatus = false;
    bool _loaded = false;
    QString _problemText;
    std::exception_ptr _error;
    ProviderSubscription _settings;
    QMetaObject::Connection _settingsChanged;

    QPushButton *_emojiButton;
    QLineEdit *_text;
    QPushButton *_clearText;
    QWidget *_suggestions;
    QCheckBox *_pauseTooBox;
    QButtonGroup *_availabilityGroup;
    QComboBox *_clearAfterBox;
    QWidget *_clearsAtRow;
    QLabel *_clearsAt;
    QLabel *_problem;
    BannerSlot *_banner;
    QPushButton *_clear;
    QPushButton *_cancel;
    QPushButton *_save;
};

QCoro::Task<void> showStatusPicker(QWidget *context, ProviderContainer &container);

// How long to pause notifications: the end, or none when cancelled or not acceptable.
QCoro::Task<std::optional<QDateTime>> pickDndEnd(QWidget *context, ProviderContainer &container);

}  // namespace vantery
