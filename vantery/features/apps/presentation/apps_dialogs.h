#pragma once

// The dialogs every apps admin screen shares: the two-factor step-up that managing apps needs,
// confirmations, the overlap question of a rotation, and the dialog that shows new tokens and
// signing secrets once (covered while the app's window is not on screen).

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <exception>
#include <functional>
#include <optional>

#include "vantery/features/apps/data/apps_errors.h"

class QLabel;
class QVBoxLayout;

namespace vantery {
class ProviderContainer;
class TotpCodeField;
}

namespace vantery::apps {

// Opens the dialog and waits until it closes; false when it went away or was not accepted.
QCoro::Task<bool> dialogAccepted(QPointer<QDialog> dialog);

// ---- Step-up ----------------------------------------------------------------------------

// The code dialog ("apps-step-up"): a verified code raises the session to the second level.
class AppsStepUpDialog final : public QDialog {
    Q_OBJECT
public:
    AppsStepUpDialog(ProviderContainer &container, const QString &body, QWidget *parent);
    void verify();
    TotpCodeField *codeField() const { return _code; }

private:
    static QCoro::Task<void> run(QPointer<AppsStepUpDialog> self, QString digits);
    void setBusy(bool busy);
    ProviderContainer &_container;
    TotpCodeField *_code = nullptr;
    QLabel *_error = nullptr;
    class QPushButton *_verify = nullptr;
    class QPushButton *_cancel = nullptr;
    bool _busy = false;
};

// True when the session is (now) at the second level: after a refresh of the two-factor status,
// the code dialog for a member with an authenticator, the set-up dialog (which leads to the
// two-factor settings) for one without.
QCoro::Task<bool> showAppsStepUp(QPointer<QWidget> context, ProviderContainer &container);
// True at once when the held status is already at the second level, else showAppsStepUp.
QCoro::Task<bool> ensureAppsAal2(QPointer<QWidget> context, ProviderContainer &container);

// An app's picture through the avatar service (its cached link dropped, so every screen loads the
// new one). A picture over 2 MiB is refused before any call.
inline constexpr qint64 kAppPictureMaxBytes = 2'097'152;
QCoro::Task<void> setAppPicture(ProviderContainer &container, QString appId, QByteArray bytes, QString contentType);
QCoro::Task<void> removeAppPicture(ProviderContainer &container, QString appId);
struct AppPicture {
    QByteArray bytes;
    QString contentType;
};
// The member's pick, prepared as an avatar; none when nothing was picked. An image that can't be
// read is said by an error toast, and gives none.
QCoro::Task<std::optional<AppPicture>> pickAppPicture(QPointer<QWidget> context, ProviderContainer &container);

// Runs `action`; when the server asks for the second factor and the step-up succeeds, runs it
// once more. None when the step-up was declined; other errors (and a second refusal) are thrown.
template <typename T>
QCoro::Task<std::optional<T>> withAppsStepUp(
    QPointer<QWidget> context,
    // await-safe: read after the wait only once `context` (in the window, let go before it) lives
    ProviderContainer &container, std::function<QCoro::Task<T>()> action) {
    std::exception_ptr failure;
    try {
        auto first = action();
        T value = co_await std::move(first);
        co_return std::optional<T>(std::move(value));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isAal2Required(failure) || !context) std::rethrow_exception(failure);
    auto stepping = showAppsStepUp(context, container);
    const bool stepped = co_await std::move(stepping);
    if (!stepped) co_return std::nullopt;
    auto second = action();
    T value = co_await std::move(second);
    co_return std::optional<T>(std::move(value));
}

// ---- Confirmations ----------------------------------------------------------------------

// A question with Cancel ("apps-confirm-cancel") and the OK label ("apps-confirm-ok"); true only
// for OK. `content` holds the paragraphs (plain text).
// `more`, when given, adds rows of its own below the paragraphs.
QCoro::Task<bool> confirmAppsAction(QPointer<QWidget> context, QString key, QString title, QStringList content,
                                    QString ok, bool danger = false,
                                    std::function<void(QVBoxLayout *column, QWidget *dialog)> more = {});

// 1, 24 or 168 hours (24 chosen at first), or none when cancelled.
QCoro::Task<std::optional<int>> pickRotationOverlap(QPointer<QWidget> context, QString title, QString question);

// ---- Shown once -------------------------------------------------------------------------

// One value of the shown-once dialog. Its text form never holds the value.
struct ShownValue {
    QString kind;  // "token" or "secret": the controls' keys end with it
    QString label;
    QString value;
    QString note;
    QString toString() const { return QStringLiteral("ShownValue(") + kind + QLatin1Char(')'); }
};

// Whether the values must be covered: the app's window is not on screen or not in front.
bool secretsCovered(bool windowVisible, bool windowMinimised, bool appActive);

class AppSecretsDialog final : public QDialog {
    Q_OBJECT
public:
    AppSecretsDialog(const QString &title, const QList<ShownValue> &values, const QString &intro, QWidget *parent);
    ~AppSecretsDialog() override;
    bool covered() const { return _covered; }
    void setCovered(bool covered);

    // Only "Done" closes it: Escape and the window's close do nothing.
    void reject() override {}

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow();
    QWidget *_list = nullptr;
    QWidget *_cover = nullptr;
    bool _covered = false;
};

// Shows the values in AppSecretsDialog and waits until "Done".
QCoro::Task<void> showAppSecretsOnce(QPointer<QWidget> context, QString title, QList<ShownValue> values,
                                     QString intro = {});

// Copies a secret through the host's secret clipboard (hidden from clipboard managers, never in
// the selection, cleared after 120 s), then says near `context` whether it was copied.
void copySecretOnce(QWidget *context, const QString &secret);

}  // namespace vantery::apps
