#pragma once

// The second-factor step-up of administration calls: run the call, and when the service asks
// for the second authentication level, ask the member for an authenticator code (or, without an
// authenticator, offer to set one up) and run the call once more. Used by the agent, app and
// call-notes screens, each with texts of its own.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QDialog>
#include <exception>
#include <functional>

#include "vantery/core/providers/provider.h"

class QPushButton;

namespace vantery {

class ProviderContainer;
class TotpCodeField;

// Goes to an in-app location (the two-factor settings); the app binds it.
extern const Provider<std::function<void(QString)>> stepUpGoProvider;

struct StepUpTexts {
    QString body;       // the code dialog's explanation; empty: the apps text
    QString setUpBody;  // the set-up dialog's; empty: the apps text
    std::function<void(QDialog *)> opened;  // sees each dialog once it is open (the caller's trace)
};

// The code dialog (key "apps-step-up"): a tap outside does not close it; Verify sends the code's
// digits and, once the session is raised, accepts; a wrong code stays, selected, under a banner.
class StepUpDialog final : public QDialog {
    Q_OBJECT
public:
    StepUpDialog(ProviderContainer &container, const QString &body, QWidget *parent);
    void verify();
    // Escape and Cancel close it only while no code is being checked.
    void reject() override {
        if (!_busy) QDialog::reject();
    }

private:
    static QCoro::Task<void> run(QPointer<StepUpDialog> self, QString code);
    void setBusy(bool busy);

    ProviderContainer &_container;
    TotpCodeField *_code = nullptr;
    QWidget *_error = nullptr;  // holds the banner of the last failure
    QPushButton *_verify = nullptr;
    QPushButton *_cancel = nullptr;
    bool _busy = false;
};

// True when the session is (now) at the second level: refreshes the status first, then the code
// dialog for a member with an authenticator, else the set-up offer (which leads to the
// two-factor settings and answers false).
QCoro::Task<bool> showStepUp(QPointer<QWidget> context, ProviderContainer *container, StepUpTexts texts = {});
// True at once when the status the app holds says the second level; else showStepUp.
QCoro::Task<bool> ensureAal2(QPointer<QWidget> context, ProviderContainer *container);
// Runs `call`; when it fails with an error `needsStepUp` accepts and the context is still shown,
// the step-up, then `call` once more (its failure propagates). False when the step-up was
// refused; any other failure propagates unchanged.
QCoro::Task<bool> withStepUp(QPointer<QWidget> context, ProviderContainer *container, std::function<QCoro::Task<void>()> call,
                             std::function<bool(const std::exception_ptr &)> needsStepUp, StepUpTexts texts = {});
// The apps service's demand: "aal2_required" (or "two_factor_required").
bool isAal2Required(const std::exception_ptr &error);

}  // namespace vantery
