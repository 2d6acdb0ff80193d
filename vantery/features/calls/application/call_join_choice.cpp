/*
 * Renders a join choice as text and supplies controllers keyed by call id; choose() stores the
 * choice as the controller's state and hands the same value back.
 */
#include "vantery/features/calls/application/call_join_choice.h"

namespace vantery::calls {

QString CallJoinChoice::toString() const {
    return QStringLiteral("CallJoinChoice(mic: %1, camera: %2)")
        .arg(mic ? QStringLiteral("true") : QStringLiteral("false"), camera ? QStringLiteral("true") : QStringLiteral("false"));
}

CallJoinChoice CallJoinChoiceController::choose(CallJoinChoice choice) {
    setState(choice);
    return choice;
}

// The id only selects the entry; the controller itself never sees it.
const ProviderFamily<std::shared_ptr<CallJoinChoiceController>, QString> callJoinChoiceProvider(
    QStringLiteral("callJoinChoiceProvider"),
    [](Ref &, const QString &) { return std::make_shared<CallJoinChoiceController>(); });

}  // namespace vantery::calls
