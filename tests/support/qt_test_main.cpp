// Entry of the Qt test suites. Test discovery runs the binary outside the
// test's environment, so the platform is chosen here: offscreen unless the
// caller picked one (the xvfb run picks xcb).
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

int main(int argc, char** argv) {
    // Without GLib, Qt's loop never iterates the GLib context our window
    // messages are queued on: every test that waits for one would time out.
    if (std::getenv("QT_NO_GLIB")) {
        std::fputs("QT_NO_GLIB is set: window messages would never be delivered; unset it\n",
                   stderr);
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    arv::test::InitTests(argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
