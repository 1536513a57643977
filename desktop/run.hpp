#pragma once

namespace orvel_desktop {

// The executable's whole life: start-up in its fixed order, then serving until
// the process is asked to end, then the stop of the embedded PostgreSQL.
[[noreturn]] void run();

}  // namespace orvel_desktop
