#pragma once

// The notices that stand in the conversation for a stashed result of the
// three entity tools whose results are summarised instead of announced by
// size: list_rows, search_rows and fulltext_search. Each reads the result's
// own figures; a result that is not JSON is described by its size alone.

#include <string>
#include <string_view>

namespace orvel_backend::entity_tools {

std::string row_summary(std::string_view body);
std::string search_summary(std::string_view body);
std::string fulltext_summary(std::string_view body);

}  // namespace orvel_backend::entity_tools
