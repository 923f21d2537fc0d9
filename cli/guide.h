#pragma once

#include <string>

namespace wksend {

// The guide to workflows that is installed with the program, found from the program's own place
// (PREFIX/bin beside PREFIX/share/doc on Linux, the same folder on Windows); the project's where
// none is installed.
std::string WorkflowsGuide();

} // namespace wksend
