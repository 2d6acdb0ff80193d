#pragma once

#include "vantery/features/home/presentation/home_shell.h"

namespace vantery {

class ProviderContainer;

// The home shell's branches over the app's router and its per-organisation places.
class RouterShellNavigator final : public HomeShellNavigator {
    Q_OBJECT
public:
    explicit RouterShellNavigator(ProviderContainer &container, QObject *parent = nullptr);

    int currentBranch() const override;
    void goBranch(int branch, bool initialLocation) override;
    bool isStale(int branch) const override;
    void goToOrgPlace(std::optional<int> branch) override;

private:
    ProviderContainer &_container;
};

}  // namespace vantery
