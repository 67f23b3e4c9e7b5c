#pragma once

// Connections this process accepted on a loopback port.
namespace pelmora::platform {

// Shuts down, in both directions, every connection of this process whose
// local end is 127.0.0.1:`port`, so a peer that sends slowly cannot keep a
// server's worker waiting. Call it once the listener is closed; the
// descriptors stay open for their owners to close.
void CutConnectionsTo(int port);

}  // namespace pelmora::platform
