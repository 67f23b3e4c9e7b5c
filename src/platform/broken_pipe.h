#pragma once

// Writing to a pipe whose reader is gone.
namespace pelmora::platform {

// From now on a write to a closed pipe fails with an error instead of
// ending the process, so the program can finish what it started.
void IgnoreBrokenPipe();

}  // namespace pelmora::platform
