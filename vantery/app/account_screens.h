#pragma once

namespace vantery {

// Registers the sign-in, reset, second-factor, sign-up, invitation and account settings
// screens with the screen registry. Runs once, whatever the number of calls.
void registerAccountScreens();

}  // namespace vantery
