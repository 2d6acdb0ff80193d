#pragma once

// Table-driven checks of a text table's output for the tests of the tables: each case
// names the call, so a failure says which text differs.

#include <gtest/gtest.h>

#include <QtCore/QString>
#include <vector>

namespace vantery::text_cases {

inline QString utf8(const char8_t *text) { return QString::fromUtf8(text); }

struct Case {
    const char *what;
    QString got;
    QString want;
};

inline void expectAll(const std::vector<Case> &cases) {
    for (const auto &c : cases) {
        EXPECT_EQ(c.got.toStdString(), c.want.toStdString()) << c.what;
    }
}

}  // namespace vantery::text_cases
