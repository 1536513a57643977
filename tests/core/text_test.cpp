#include "core/text.hpp"

#include <gtest/gtest.h>

namespace text = orvel_backend::text;

TEST(Text, ValidUtf8) {
    struct Case {
        std::string value;
        bool valid;
    };
    for (const auto& [value, valid] :
         std::initializer_list<Case>{{"", true},
                                     {"plain", true},
                                     {"Grüße 日本 😀", true},
                                     {"\xc3", false},              // truncated two-byte form
                                     {"\xc0\xaf", false},          // overlong "/"
                                     {"\xed\xa0\x80", false},      // surrogate U+D800
                                     {"\xf4\x90\x80\x80", false},  // above U+10FFFF
                                     {"\x80", false},              // lone continuation byte
                                     {"a\xff", false}}) {
        EXPECT_EQ(text::is_valid_utf8(value), valid) << value;
    }
}

TEST(Text, LossyUtf8ReplacesEachIllFormedSequenceOnce) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    for (const auto& [bytes, text] : std::initializer_list<Case>{
             {"Grüße 日本", "Grüße 日本"},
             {"caf\xe9", "caf\uFFFD"},                // ISO 8859-1 é
             {"a\xe6\x97z", "a\uFFFDz"},              // a truncated three-byte form is one U+FFFD
             {"\xe0\x80\x80", "\uFFFD\uFFFD\uFFFD"},  // overlong: every byte stands alone
             {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
             {"\xf0\x9f\x98", "\uFFFD"},              // emoji cut at the end
             {"\xff\xfe", "\uFFFD\uFFFD"},
             {std::string("nul\0byte", 8), std::string("nul\0byte", 8)}}) {
        EXPECT_EQ(text::to_utf8_lossy(bytes), text) << text::debug_quote(bytes);
    }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string value;
        std::string trimmed;
    };
    for (const auto& [value, trimmed] : std::initializer_list<Case>{
             {"", ""},
             {" \t\r\n key \n", "key"},
             {"\u00a0\u3000key\u2003\u0085", "key"},  // NBSP, ideographic space, em space, NEL
             {"\u200bkey\u200b", "\u200bkey\u200b"},  // zero-width space is not White_Space
             {"  ", ""},
             {"a b", "a b"},
             {"\u3000日本\u3000", "日本"},
             {" \xff ", "\xff"}}) {
        EXPECT_EQ(text::trim(value), trimmed) << value;
    }
}

TEST(Text, TruncateNeverSplitsACharacter) {
    const std::string mixed = "aé日😀";  // 1 + 2 + 3 + 4 bytes
    struct Case {
        std::size_t max;
        std::string kept;
    };
    for (auto [max, kept] : std::initializer_list<Case>{{0, ""},
                                                        {1, "a"},
                                                        {2, "a"},
                                                        {3, "aé"},
                                                        {5, "aé"},
                                                        {6, "aé日"},
                                                        {9, "aé日"},
                                                        {10, mixed},
                                                        {100, mixed}}) {
        EXPECT_EQ(text::truncate_utf8(mixed, max), kept) << max;
    }
    // Counting characters rather than bytes: a multi-byte character is one.
    for (auto [count, kept] : std::initializer_list<Case>{
             {0, ""}, {1, "a"}, {2, "aé"}, {3, "aé日"}, {4, mixed}, {100, mixed}}) {
        EXPECT_EQ(text::first_characters(mixed, count), kept) << count;
    }
}

TEST(Text, AsciiCaseHelpers) {
    EXPECT_TRUE(text::eq_ignore_ascii_case("TrUe", "true"));
    EXPECT_FALSE(text::eq_ignore_ascii_case("true ", "true"));
    EXPECT_FALSE(text::eq_ignore_ascii_case("Ä", "ä"));
    EXPECT_EQ(text::to_lower_ascii("Viewer ÄÖ"), "viewer ÄÖ");
}

TEST(Text, DebugQuoteEscapes) {
    struct Case {
        std::string value;
        std::string quoted;
    };
    for (const auto& [value, quoted] : std::initializer_list<Case>{{"", R"("")"},
                                                                   {"plain", R"("plain")"},
                                                                   {"say \"hi\"", R"("say \"hi\"")"},
                                                                   {"C:\\dir", R"("C:\\dir")"},
                                                                   {"a\nb\rc\td", R"("a\nb\rc\td")"},
                                                                   {std::string("nul\0", 4), R"("nul\u{0}")"},
                                                                   {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
                                                                   {"Grüße", R"("Grüße")"},
                                                                   {"bad\xff", R"("bad\xFF")"}}) {
        EXPECT_EQ(text::debug_quote(value), quoted);
    }
}

TEST(Text, QuotedPathUsesTheDebugForm) {
    EXPECT_EQ(text::quoted_path("/home/ann/.orvel/encryption_key"), R"("/home/ann/.orvel/encryption_key")");
    EXPECT_EQ(text::quoted_path("/tmp/odd\\name \"x\""), R"("/tmp/odd\\name \"x\"")");
}

TEST(Text, UnicodeLowerCaseKeepsBytesThatAreNotText) {
    EXPECT_EQ(orvel_backend::text::to_lower_unicode("Grüße ÄÖ ΣΑΒ ABC"), "grüße äö σαβ abc");
    EXPECT_EQ(orvel_backend::text::to_lower_unicode(std::string("A\xFF" "B\xC3", 4)), std::string("a\xFF" "b\xC3", 4));
}
