#pragma once

namespace vantery {

// Whether new accounts can be made here: still asking the backend, open, or closed.
enum class SignupAvailability { checking, open, closed };

}  // namespace vantery
