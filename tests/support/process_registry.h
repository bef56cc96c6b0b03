// A registry file of the test process's own: `folder/registry-PID.sqlite`, named in
// TARVILO_REGISTRY before the first registry call, and removed with its companions when the
// process exits, so that a run of the suite leaves no files behind. A second call keeps the
// first file.
#pragma once

#include <string>

namespace tarvilo::test {

void UseProcessRegistry(const std::string& folder);

}  // namespace tarvilo::test
