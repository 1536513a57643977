// The kind check of local model providers on its own: what is trimmed, and
// that nothing else is forgiven.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "llm/local_provider_service.hpp"

namespace {

using orvel_backend::services::local_provider_service::validate_kind;

TEST(LocalProviderKind, AcceptsTheThreeKindsTrimmedAndNothingElse) {
    struct Case {
        std::string input;
        std::optional<std::string> accepted;
    };
    for (const auto& [input, accepted] : std::vector<Case>{
             {"ollama", "ollama"},
             {"lmstudio", "lmstudio"},
             {"custom", "custom"},
             {"  custom  ", "custom"},
             {"lmstudio\n", "lmstudio"},
             {"\u3000ollama\u00a0\u2028", "ollama"},
             {"Ollama", std::nullopt},
             {"lm studio", std::nullopt},
             {"lm-studio", std::nullopt},
             {"ollama\u200b", std::nullopt},  // a zero-width space is not white space
         }) {
        auto result = validate_kind(input);
        if (accepted) {
            ASSERT_TRUE(result) << input;
            EXPECT_EQ(*result, *accepted) << input;
        } else {
            ASSERT_FALSE(result) << input;
            EXPECT_EQ(result.error().kind(), orvel_backend::error::ErrorKind::BadRequest);
        }
    }
    auto empty = validate_kind(" \t ");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "invalid kind ''. Supported: ollama, lmstudio, custom");
}

}  // namespace
