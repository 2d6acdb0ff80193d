#pragma once

// How the user chose to join a meeting (microphone, camera), kept per call while anyone listens.

#include <QtCore/QString>

#include <memory>
#include <optional>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery::calls {

struct CallJoinChoice {
    bool mic = true;
    bool camera = false;
    bool operator==(const CallJoinChoice &) const = default;
    QString toString() const;
};

class CallJoinChoiceController : public Controller<std::optional<CallJoinChoice>> {
    Q_OBJECT
public:
    CallJoinChoiceController() = default;
    CallJoinChoice choose(CallJoinChoice choice);
};

// By call id; none until the user joins from the pre-join view. Disposed once nobody listens.
extern const ProviderFamily<std::shared_ptr<CallJoinChoiceController>, QString> callJoinChoiceProvider;

}  // namespace vantery::calls
