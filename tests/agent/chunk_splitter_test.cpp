// The retrieval chunk splitter: chunks within the token budget, the header on
// each, paragraphs carried over, and paragraphs (so characters) never cut.

#include "agent/chunk_splitter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.hpp"

namespace {

using namespace orvel_backend;
using agent::prompt::split_section_into_chunks;

// A paragraph of exactly `tokens` estimated tokens, recognisable by its letter.
std::string paragraph(char letter, std::size_t tokens) {
    return std::string(tokens * 4, letter);
}

std::string joined(const std::vector<std::string>& paragraphs) {
    std::string body;
    for (const auto& text : paragraphs) body += (body.empty() ? "" : "\n\n") + text;
    return body;
}

TEST(ChunkSplitter, CarriesParagraphsWithinTheOverlapBudget) {
    const std::string header(40, 'h');  // 10 tokens
    struct Case {
        const char* name;
        std::vector<std::string> paragraphs;
        std::vector<std::vector<std::size_t>> chunks;  // paragraph indices per chunk
    };
    std::vector<Case> cases{
        // The carried paragraph is taken even though it alone exceeds 30.
        {"three large paragraphs",
         {paragraph('a', 150), paragraph('b', 150), paragraph('c', 150)},
         {{0}, {0, 1}, {1, 2}}},
        // Three of ten tokens sum to the limit of 30; a fourth would pass it.
        {"many small paragraphs",
         [] {
             std::vector<std::string> out;
             for (int index = 0; index < 60; ++index)
                 out.push_back(paragraph(static_cast<char>('a' + index % 26), 10));
             return out;
         }(),
         {}},
    };
    for (const auto& [name, paragraphs, expected] : cases) {
        auto chunks = split_section_into_chunks(header, joined(paragraphs));
        if (!expected.empty()) {
            ASSERT_EQ(chunks.size(), expected.size()) << name;
            for (std::size_t index = 0; index < expected.size(); ++index) {
                std::vector<std::string> parts;
                for (auto part : expected[index]) parts.push_back(paragraphs[part]);
                EXPECT_EQ(chunks[index], header + joined(parts)) << name << " chunk " << index;
            }
            continue;
        }
        ASSERT_GT(chunks.size(), 2u) << name;
        for (std::size_t index = 0; index < chunks.size(); ++index) {
            if (index == 0) continue;
            // The chunk begins with the last three paragraphs of the one before.
            auto previous = chunks[index - 1].substr(header.size());
            auto carried = previous.substr(previous.size() - (3 * 40 + 2 * 2));
            EXPECT_EQ(chunks[index].substr(header.size(), carried.size()), carried)
                << name << " chunk " << index;
        }
    }
}

TEST(ChunkSplitter, SmallBodiesOversizedHeadersAndSeparators) {
    // Fits with the header: one chunk, the body untouched.
    EXPECT_EQ(split_section_into_chunks("# Doc\n", "line one\n\n\n\nline two\n\n"),
              (std::vector<std::string>{"# Doc\nline one\n\n\n\nline two\n\n"}));

    // Runs of blank lines never make empty paragraphs or chunks.
    auto spaced = paragraph('a', 150) + "\n\n\n\n \n\n" + paragraph('b', 150) + "\n\n\n\n";
    auto chunks = split_section_into_chunks("", spaced);
    EXPECT_EQ(chunks, (std::vector<std::string>{paragraph('a', 150),
                                                paragraph('a', 150) + "\n\n" + paragraph('b', 150)}));

    // A header over the budget alone: nothing for an empty body, one
    // paragraph plus its carried overlap per chunk otherwise.
    const std::string huge_header(1000, 'h');
    EXPECT_TRUE(split_section_into_chunks(huge_header, "").empty());
    auto one = paragraph('1', 20), two = paragraph('2', 20), three = paragraph('3', 20);
    chunks = split_section_into_chunks(huge_header, one + "\n\n" + two + "\n\n" + three);
    EXPECT_EQ(chunks, (std::vector<std::string>{huge_header + one, huge_header + one + "\n\n" + two,
                                                huge_header + two + "\n\n" + three}));

    // "\r\n" line ends hold no paragraph separator: one oversized chunk.
    std::string crlf;
    for (int line = 0; line < 200; ++line) crlf += "a line of text\r\n\r\n";
    chunks = split_section_into_chunks("H:", crlf);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], "H:" + std::string(text::trim(crlf)));
}

TEST(ChunkSplitter, NeverSplitsAMultiByteCharacter) {
    // Paragraphs of three-byte characters whose byte lengths are not multiples
    // of four: every chunk must still be well-formed UTF-8 made of whole
    // paragraphs.
    std::vector<std::string> paragraphs;
    for (int index = 0; index < 12; ++index) {
        std::string text;
        for (int character = 0; character < 97 + index; ++character) text += "\u20ac";
        paragraphs.push_back(text);
    }
    auto chunks = split_section_into_chunks("\u00a7 ", joined(paragraphs));
    ASSERT_GT(chunks.size(), 1u);
    for (const auto& chunk : chunks) {
        EXPECT_TRUE(text::is_valid_utf8(chunk));
        EXPECT_EQ(chunk.rfind("\u00a7 ", 0), 0u);
        auto body = chunk.substr(std::string("\u00a7 ").size());
        std::size_t start = 0;
        while (start <= body.size()) {
            auto end = body.find("\n\n", start);
            auto piece = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
            EXPECT_NE(std::find(paragraphs.begin(), paragraphs.end(), piece), paragraphs.end())
                << "a chunk holds a cut paragraph";
            if (end == std::string::npos) break;
            start = end + 2;
        }
    }
}

}  // namespace
