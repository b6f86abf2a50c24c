// Where the client's subsystems put their entry points into the frame (frame services and
// windows) at start-up. Each subsystem adds the call of its installer to installClientSubsystems.
#pragma once

namespace kv::client {

// Called once by the program entry before Main.
void installClientSubsystems();

}  // namespace kv::client
