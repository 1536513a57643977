// Where a NUL character sits in a JSON value, as refusals name it.

#include "core/stored_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using orvel_backend::stored_text::nul_path;
using Json = nlohmann::json;

TEST(NulPath, NamesTheFirstStringOrMemberNameHoldingOne) {
    const std::string nul("a\0b", 3);
    struct Case {
        Json value;
        const char* label;
        std::optional<std::string> path;
    };
    for (const auto& [value, label, path] : std::vector<Case>{
             {Json::parse(R"({"a": ["x", 1, true, null, {"b": "y"}], "c": 2.5})"), "", std::nullopt},
             {Json(nul), "", ""},
             {Json(nul), "name", "name"},
             {Json{{"title", nul}}, "", "title"},
             {Json{{"title", nul}}, "data", "data.title"},
             {Json{{"list", {"ok", nul}}}, "", "list[1]"},
             {Json::array({Json::object(), Json{{"options", {nul}}}}), "field_definitions",
              "field_definitions[1].options[0]"},
             {Json{{nul, 1}}, "", "a\\u0000b"},
             {Json{{"outer", {{nul, "clean"}}}}, "", "outer.a\\u0000b"},
         }) {
        EXPECT_EQ(nul_path(value, label), path) << value.dump() << " under '" << label << "'";
    }
}

}  // namespace
