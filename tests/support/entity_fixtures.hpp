#pragma once

// Small builders shared by the tests of entity types and rows.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/uuid.hpp"

namespace support {

// The local user every fresh database is seeded with.
inline constexpr std::string_view kDefaultUserId = "a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1";

// A UUID the test wrote down; a typo fails the test instead of reading as nil.
inline orvel_backend::Uuid uuid(std::string_view text) {
    auto parsed = orvel_backend::Uuid::parse(text);
    EXPECT_TRUE(parsed) << "not a UUID: '" << text << "'";
    return parsed.value_or(orvel_backend::Uuid());
}

// A field definition in its JSON form; `required` is false unless `extra` says.
inline nlohmann::json field(std::string name, std::string field_type,
                            nlohmann::json extra = nlohmann::json::object()) {
    extra["name"] = std::move(name);
    extra["field_type"] = std::move(field_type);
    if (!extra.contains("required")) extra["required"] = false;
    return extra;
}

}  // namespace support
