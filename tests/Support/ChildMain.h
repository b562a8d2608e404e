#pragma once

namespace cc::testsupport {

// A test binary can run as a child process of its own tests: started with the environment
// variable CC_TEST_CHILD=<name>, it runs the function registered under that name instead of
// its tests (before any QApplication exists) and exits with its result.
using ChildMain = int (*)(int& argc, char** argv);

// Registers `main` under `name`; meant for a namespace-scope initializer in the test file.
bool registerChildMain(const char* name, ChildMain main);

// The function named by CC_TEST_CHILD, or null when the variable is unset or names none.
ChildMain childMainFromEnvironment();

} // namespace cc::testsupport
