#include <gtest/gtest.h>

#include "core/gzip.hpp"

namespace {

using namespace orvel_backend;

TEST(Gzip, RoundTripsAndReadsConcatenatedMembers) {
    std::string large(300'000, 'x');
    for (std::size_t i = 0; i < large.size(); i += 7) large[i] = static_cast<char>('a' + i % 26);
    for (const std::string& text : {std::string(), std::string("{\"version\":2}"), large}) {
        auto packed = gzip::compress(text);
        EXPECT_TRUE(gzip::is_gzip(packed));
        auto unpacked = gzip::decompress(packed, 1 << 20);
        ASSERT_TRUE(unpacked) << unpacked.error();
        EXPECT_EQ(*unpacked, text);
    }
    auto two = gzip::compress("first ") + gzip::compress("second");
    EXPECT_EQ(gzip::decompress(two, 100).value_or("<error>"), "first second");
}

TEST(Gzip, RefusesDamagedTruncatedAndOversizedData) {
    auto packed = gzip::compress(std::string(10'000, 'z'));
    auto damaged = packed;
    damaged[damaged.size() - 6] ^= 0x55;  // inside the checksum trailer
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t limit;
        const char* reason;
    };
    for (const auto& test : {Case{"damaged", damaged, 1 << 20, ""},
                             Case{"truncated", packed.substr(0, packed.size() / 2), 1 << 20, "unexpected end of data"},
                             Case{"over the limit", packed, 9'999, "unpacked data exceeds 9999 bytes"},
                             Case{"not gzip", "plain text", 1 << 20, ""}}) {
        auto unpacked = gzip::decompress(test.bytes, test.limit);
        ASSERT_FALSE(unpacked) << test.name;
        if (*test.reason) {
            EXPECT_EQ(unpacked.error(), test.reason) << test.name;
        }
    }
    EXPECT_FALSE(gzip::is_gzip("{}"));
}

}  // namespace
