# Precompiled headers: the standard library, nlohmann/json and fmt are parsed
# once per kind of compile rather than once per translation unit.
#
# GCC takes a precompiled header only when the macros its headers test are
# defined the same way (it falls back to the plain headers otherwise, which is
# correct but slow; -Winvalid-pch, on by default for these targets, says so).
# -pthread defines _REENTRANT, which glibc's features.h tests, so a target
# built with -pthread (through the flags of RE2 or GTK) gets a header of its
# own; the others share their owner's.
#
# With ccache, the compiler launcher sets the sloppiness that lets a unit built
# on a precompiled header hit the cache (see the top CMakeLists.txt).

set(MORVEX_PRECOMPILED_HEADERS
    <algorithm> <chrono> <cstdint> <expected> <functional> <map> <memory> <optional> <string>
    <string_view> <utility> <vector> <nlohmann/json.hpp> <fmt/format.h>)

# Gives `target` a precompiled header of its own with the common headers and
# any EXTRA ones (e.g. the test framework).
function(morvex_precompiled_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXTRA")
  target_precompile_headers(${target} PRIVATE ${MORVEX_PRECOMPILED_HEADERS} ${arg_EXTRA})
endfunction()

# Compiles each target on the precompiled header of `owner`, whose compile
# flags and definitions they share where it matters.
function(morvex_reuse_precompiled_headers owner)
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endforeach()
endfunction()
