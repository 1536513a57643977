#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "core/hash.hpp"
#include "core/random.hpp"

namespace hash = orvel_backend::hash;

TEST(Hash, MatchesKnownVectors) {
    EXPECT_EQ(hash::to_hex(hash::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(
        hash::to_hex(hash::sha384("abc")),
        "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
    EXPECT_EQ(hash::to_hex(hash::sha512("abc")),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(
        hash::to_hex(hash::sha384("")),
        "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b");
}

TEST(Hash, HmacSha256MatchesRfc4231) {
    EXPECT_EQ(hash::to_hex(hash::hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // A key longer than the block size is hashed first (RFC 4231 case 6).
    std::string long_key(131, '\xaa');
    EXPECT_EQ(
        hash::to_hex(hash::hmac_sha256(long_key, "Test Using Larger Than Block-Size Key - Hash Key First")),
        "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    EXPECT_EQ(hash::hmac_sha256("", "").size(), 32u);
}

TEST(Random, DrawsTheRequestedSizes) {
    EXPECT_TRUE(orvel_backend::random_bytes(0).empty());
    EXPECT_EQ(orvel_backend::random_bytes(1000).size(), 1000u);
    EXPECT_NE(orvel_backend::random_bytes(32), orvel_backend::random_bytes(32));

    std::string text = orvel_backend::random_alphanumeric(2000);
    ASSERT_EQ(text.size(), 2000u);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c); }));
    // With 2000 draws from 62 characters every one shows up (the chance of
    // missing one is about 1e-12), which would not hold for a skewed mapping
    // that never reaches the last digits.
    for (char c : std::string("AZaz09")) EXPECT_NE(text.find(c), std::string::npos) << c;
    EXPECT_TRUE(orvel_backend::random_alphanumeric(0).empty());
}
