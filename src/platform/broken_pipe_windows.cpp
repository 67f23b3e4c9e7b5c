#include "platform/broken_pipe.h"

namespace pelmora::platform {

// A write to a closed pipe already fails with ERROR_NO_DATA here.
void IgnoreBrokenPipe() {}

}  // namespace pelmora::platform
