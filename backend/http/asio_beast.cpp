// Asio and Beast compiled once for the whole program. Every target that
// includes them links this library and sees the separate-compilation
// definitions, so their headers declare what is defined here instead of
// compiling it again in each file.

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
