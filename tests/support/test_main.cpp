// Entry of the GoogleTest suites.
#include "tests/support/test_support.h"

int main(int argc, char** argv) {
    return arv::test::RunAllTests(argc, argv);
}
