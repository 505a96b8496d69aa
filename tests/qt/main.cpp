/*
 * Runs all the Google Tests inside one QApplication, offscreen unless QT_QPA_PLATFORM is already
 * set.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
    // The renderer's tests need no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The threadsafe style makes death tests re-execute the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
