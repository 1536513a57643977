#include "core/uuid.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using orvel_backend::Uuid;

TEST(Uuid, ParsesEveryAcceptedFormToTheSameValue) {
    const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    for (const char* text : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                             "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                             "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        auto parsed = Uuid::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->to_string(), canonical) << text;
    }
}

TEST(Uuid, RefusesMalformedText) {
    for (const char* text : {"", "67e55044-10b1-426f-9247-bb680e5fe0c",        // one digit short
                             "67e55044-10b1-426f-9247-bb680e5fe0c8a",          // one digit long
                             "67e5504410b1-426f-9247-bb680e5fe0c8-",           // hyphens misplaced
                             "67e55044-10b1-426f-9247-bb680e5fe0cg",           // not hex
                             "{67e55044-10b1-426f-9247-bb680e5fe0c8",          // unclosed brace
                             "(67e55044-10b1-426f-9247-bb680e5fe0c8)",         // wrong brackets
                             "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",      // URN needs hyphens
                             "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",  // prefix is lower case
                             " 67e55044-10b1-426f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
                             "+7e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        EXPECT_FALSE(Uuid::parse(text)) << "'" << text << "'";
        EXPECT_FALSE(Uuid::parse_failure(text).empty()) << "'" << text << "'";
    }
}

TEST(Uuid, SaysWhyATextIsNoUuid) {
    struct Case {
        const char* text;
        const char* reason;
    };
    for (auto [text, reason] : std::initializer_list<Case>{
             {"67e55044-10b1-426f-9247-bb680e5fe0c8", ""},
             {"nope", "invalid length: expected 32, 36, 38 or 45 characters, found 4"},
             {"67e55044-10b1-426f-9247-bb680e5fe0cg",
              "invalid character: expected a hexadecimal digit, found \"g\" at 36"},
             {"67e5504410b1426f9247bb680e5fe0cx", "invalid character: expected a hexadecimal digit, found \"x\" at 32"},
             {"67e5504410b1-426f-9247-bb680e5fe0c8-", "invalid group length in group 1: expected 8, found 12"},
             {"67e55044-10b1426f-9247-bb680e5f-e0c8", "invalid group length in group 2: expected 4, found 8"},
             {"67e55044-10b1-426f9247-bb680e5fe0c8", "invalid length: expected 32, 36, 38 or 45 characters, found 35"},
             {"67e55044+10b1+426f+9247+bb680e5fe0c8", "invalid group count: expected 5, found 1"},
             {"(67e55044-10b1-426f-9247-bb680e5fe0c8)", "invalid braces: expected the hyphenated form inside { and }"},
             {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid prefix: expected `urn:uuid:`"},
         }) {
        EXPECT_EQ(Uuid::parse_failure(text), reason) << text;
    }
}

TEST(Uuid, NewV4HasVersionAndVariantAndDiffers) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 100; ++i) {
        Uuid id = Uuid::new_v4();
        std::string text = id.to_string();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(Uuid::parse(text), id);
        EXPECT_TRUE(seen.insert(id).second);
    }
}

TEST(Uuid, OrdersByBytes) {
    auto low = *Uuid::parse("00000000-0000-0000-0000-0000000000ff");
    auto high = *Uuid::parse("00000000-0000-0000-0000-000000000100");
    EXPECT_LT(low, high);
    EXPECT_TRUE(Uuid().is_nil());
    EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
}
