// A test of something this machine does not have (a vector loop its
// processor lacks) neither passes silently nor skips: it says so, and
// scripts/test lists it at the end of the run from the file named by
// VELMORA_NOT_APPLICABLE_LOG. A skip is kept for a missing tool or service,
// which the CI machine must have.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora_test {

inline void ReportNotApplicable(const std::string& what, const std::string& why) {
  const std::string line = what + ": " + why + "\n";
  std::printf("[ NOT APPLICABLE ] %s", line.c_str());
  const char* log = std::getenv("VELMORA_NOT_APPLICABLE_LOG");
  if (!log || !*log) return;
  // One short append per line, so that tests running side by side do not
  // mix their lines.
  const int file = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (file < 0) return;
  [[maybe_unused]] const ssize_t written = write(file, line.data(), line.size());
  close(file);
}

}  // namespace velmora_test
