// The main of the test programs of the solver, the platforms, the installer and the scripts
// (velmoran_add_test_folder); the plug-in's programs have their own (tests/support/ae).
#include "tests/support/test_main.h"

int main(int argc, char** argv) { return testsupport::runTestProgram(argc, argv); }
