#pragma once

#include <cstddef>
#include <string>

#include "core/bytes.hpp"

namespace orvel_backend {

// Draws from OpenSSL's CSPRNG, seeded by the operating system. A failure of
// the generator aborts the process: no caller could carry on safely without
// secret randomness, and it does not fail on a working system.
Bytes random_bytes(std::size_t count);

// Letters (both cases) and digits, each equally likely.
std::string random_alphanumeric(std::size_t length);

}  // namespace orvel_backend
