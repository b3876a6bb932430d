#include <gtest/gtest.h>

#include "platform/sys.h"

int main(int argc, char** argv) {
    sys::initProcess(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    // Detached threads of the servers and tasks under test may still run: leave as the program
    // does, without static destructors, which such a thread could still be using.
    sys::exitNow(rc);
}
