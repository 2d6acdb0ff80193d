#pragma once

// One table of search queries against one message, for the device's index and the backend's
// search alike: both must find the message, or both not. Stop words and words that read like
// operators ("and", "or", "not") are not required; every other word is a prefix of some word.

#include <array>

namespace vantery::test {

inline constexpr const char *kSearchedBody = "Welcome to Harbour! The Q3 budget is ready.";

struct SearchCase {
    const char *query;
    bool found;
};

inline constexpr std::array<SearchCase, 9> kSearchCases{{
    {"welcome and harbour", true},
    {"wel* AND \"harbour", true},
    {"NOT harbour", true},
    {"harbour OR budget", true},
    {"welcome OR nothing", false},
    {"BÚDGET q3", true},
    {"harbor", false},
    {"come", false},
    {"the to", false},
}};

}  // namespace vantery::test
