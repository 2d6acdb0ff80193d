// Opens the user and organisation databases of a directory with the store's migration (which
// creates or rebuilds them), for a test that kills this process at a random moment.
// Usage: local_migration_crash_child <dir>
// Prints "started" before the open and "done" after it.
#include <QtCore/QCoreApplication>
#include <cstdio>
#include <exception>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/migrations/migration_test_support.h"

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: local_migration_crash_child <dir>\n");
        return 2;
    }
    using namespace vantery::local_db;
    migration_test::DatabasePair pair = migration_test::databasesIn(QString::fromLocal8Bit(argv[1]));
    std::printf("started\n");
    std::fflush(stdout);
    try {
        vantery::test::await(migration_test::openBoth(pair));
        vantery::test::await(migration_test::closeBoth(pair));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "child: the open failed: %s\n", e.what());
        return 1;
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
