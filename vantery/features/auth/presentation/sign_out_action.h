#pragma once

class QWidget;

namespace vantery {

class ProviderContainer;

// Asks first (accountSignOutQuestionProvider), then signs out; a failure is logged and, while
// `context` lives, shown in an error toast.
void signOutFrom(ProviderContainer &container, QWidget *context);

}  // namespace vantery
