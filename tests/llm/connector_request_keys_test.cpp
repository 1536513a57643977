// The key map of the browser-connector request: exact bytes only.

#include "llm/connector_request_keys.hpp"

#include <gtest/gtest.h>

namespace {

using orvel_backend::models::connector_request::connector_field_from_name;
using orvel_backend::models::connector_request::kUnknownField;

TEST(ConnectorRequestKeys, MapEachFieldNameToItsPositionAndAnythingElseToUnknown) {
    struct Case {
        std::string_view key;
        std::size_t position;
    };
    for (auto [key, position] : std::initializer_list<Case>{{"name", 0},
                                                            {"web_flow", 1},
                                                            {"recorded_domains", 2},
                                                            {"allow_any_public_origin", 3},
                                                            {"target_entity_type_id", 4},
                                                            {"field_mapping", 5},
                                                            {"write_mode", 6},
                                                            {"match_keys", 7},
                                                            {"cursor_enabled", 8},
                                                            {"Name", kUnknownField},
                                                            {"WEB_FLOW", kUnknownField},
                                                            {" name", kUnknownField},
                                                            {"name ", kUnknownField},
                                                            {"match", kUnknownField},
                                                            {"cursor_enabledx", kUnknownField},
                                                            {"", kUnknownField},
                                                            {"id", kUnknownField}}) {
        EXPECT_EQ(connector_field_from_name(key), position) << "key: '" << key << "'";
    }
    EXPECT_EQ(kUnknownField, 9u);
}

}  // namespace
