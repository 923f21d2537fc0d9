#pragma once

namespace wknet {

// (Not SetEnvironmentVariable: Windows defines that name as a macro.)
// Sets a variable of the process environment, or removes it when the value is null.
void SetProcessVariable(const char* name, const char* value);

} // namespace wknet
