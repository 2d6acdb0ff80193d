#include "vantery/features/remote_control/platform/linux/x11_app_grabs.h"

#include <mutex>

namespace vantery::remote_input {

namespace {
std::mutex grabsMutex;
std::set<int> &grabs() {
    static std::set<int> keycodes;
    return keycodes;
}
std::set<int> &borrowed() {
    static std::set<int> keycodes;
    return keycodes;
}
}  // namespace

std::set<int> appGrabbedKeycodes() {
    std::lock_guard lock(grabsMutex);
    return grabs();
}

void setAppGrabbedKeycodes(std::set<int> keycodes) {
    std::lock_guard lock(grabsMutex);
    grabs() = std::move(keycodes);
}

std::set<int> appBorrowedKeycodes() {
    std::lock_guard lock(grabsMutex);
    return borrowed();
}

void setAppBorrowedKeycodes(std::set<int> keycodes) {
    std::lock_guard lock(grabsMutex);
    borrowed() = std::move(keycodes);
}

}  // namespace vantery::remote_input
