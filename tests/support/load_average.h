#pragma once

// The machine's load over the last minute, printed beside benchmark figures: on a shared
// machine a figure means little without it.

#include <cstdio>

namespace vantery::test {

inline double loadAverage() {
    double load = 0;
    if (std::FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) {
            load = 0;
        }
        std::fclose(file);
    }
    return load;
}

}  // namespace vantery::test
