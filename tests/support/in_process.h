#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_run.h"

namespace testing_support {

// Runs the program inside the test's own process, headless, as `noknok args...` would run in
// `dir` (the current directory meanwhile): the same launcher, host, player file and dump,
// with what it writes to standard output and error caught.
RunResult runInProcess(const std::vector<std::string>& args, const std::filesystem::path& dir);

}  // namespace testing_support
