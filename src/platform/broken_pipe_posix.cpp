/*
 * Ignores SIGPIPE, so such a write returns EPIPE.
 */
#include "platform/broken_pipe.h"

#include <signal.h>

namespace pelmora::platform {

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace pelmora::platform
