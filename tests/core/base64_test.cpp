#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace base64 = orvel_backend::base64;
using orvel_backend::as_text;

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
    struct Case {
        const char* plain;
        const char* standard;
        const char* url;
    };
    for (auto [plain, standard, url] : std::initializer_list<Case>{{"", "", ""},
                                                                   {"f", "Zg==", "Zg"},
                                                                   {"fo", "Zm8=", "Zm8"},
                                                                   {"foo", "Zm9v", "Zm9v"},
                                                                   {"foob", "Zm9vYg==", "Zm9vYg"},
                                                                   {"fooba", "Zm9vYmE=", "Zm9vYmE"},
                                                                   {"foobar", "Zm9vYmFy", "Zm9vYmFy"}}) {
        EXPECT_EQ(base64::encode(plain), standard);
        EXPECT_EQ(base64::encode_url(plain), url);
        auto decoded = base64::decode(standard);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(as_text(*decoded), plain);
        auto url_decoded = base64::decode_url(url);
        ASSERT_TRUE(url_decoded) << url_decoded.error();
        EXPECT_EQ(as_text(*url_decoded), plain);
    }
}

TEST(Base64, AlphabetsDifferInTheLastTwoCharacters) {
    const std::string bytes = "\xfb\xff\xbf";
    EXPECT_EQ(base64::encode(bytes), "+/+/");
    EXPECT_EQ(base64::encode_url(bytes), "-_-_");
    EXPECT_FALSE(base64::decode("-_-_"));
    EXPECT_FALSE(base64::decode_url("+/+/"));
}

TEST(Base64, StrictDecodingNamesTheFaultAndWhere) {
    struct Case {
        const char* text;
        const char* error;
    };
    for (auto [text, error] : std::initializer_list<Case>{
             {"Zm9", "invalid length 3"},
             {"Zm9vY", "invalid length 5"},
             {"Zm9v\n", "invalid length 5"},
             {"Zm!v", "invalid character '!' at offset 2"},
             {"Zm v", "invalid character byte 0x20 at offset 2"},
             {"Zm9vYm\nF", "invalid character byte 0x0A at offset 6"},
             {"Zg=a", "bad padding at offset 2"},
             {"Z===", "bad padding at offset 1"},
             {"====", "bad padding at offset 0"},
             {"Zm=vYg==", "bad padding at offset 2"},
             {"Zh==", "non-zero trailing bits in the last character 'h' at offset 1"},
             {"Zm9=", "non-zero trailing bits in the last character '9' at offset 2"}}) {
        auto decoded = base64::decode(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error().substr(0, std::string_view(error).size()), error) << text;
    }
}

TEST(Base64, UrlFormRefusesPaddingAndImpossibleLengths) {
    EXPECT_FALSE(base64::decode_url("Zg=="));
    EXPECT_FALSE(base64::decode_url("Zm9vY"));
    EXPECT_FALSE(base64::decode_url("Zh"));
}

TEST(Base64, ThirtyTwoBytesMakeFortyFourCharacters) {
    std::string key(32, '\x5a');
    std::string text = base64::encode(key);
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(text.back(), '=');
    EXPECT_EQ(base64::decode(text)->size(), 32u);
}
