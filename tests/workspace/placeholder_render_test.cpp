// Filling a prompt template's placeholders from the rows offered under their
// aliases: what is filled, and what stays exactly as written.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "workspace/template_service.hpp"

namespace {

using nlohmann::json;
using orvel_backend::services::template_service::render_template;

TEST(PlaceholderRender, FillsKnownFieldsAndLeavesTheRestAsWritten) {
    const std::map<std::string, json> aliases = {
        {"Feedback", json::parse(R"({"raw_text": "too slow", "score": 2.5, "done": true, "note": null,
                                     "tags": ["a", "b"], "meta": {"z": 1, "a": "x"}, "größe": 7,
                                     "echo": "{{Feedback.raw_text}}"})")},
        {"Lead.Company", json::parse(R"({"name": "Acme"})")},
        {"Broken", json("not an object")},
    };
    struct Case {
        const char* text;
        const char* rendered;
    };
    for (auto [text, rendered] : std::initializer_list<Case>{
             {"{{Feedback.raw_text}}", "too slow"},
             {"Score: {{Feedback.score}}, done: {{Feedback.done}}", "Score: 2.5, done: true"},
             {"[{{Feedback.note}}]", "[]"},
             {"{{Feedback.tags}} {{Feedback.meta}}", R"(["a","b"] {"a":"x","z":1})"},
             {"{{Feedback.größe}}", "7"},
             {"{{Lead.Company.name}}", "Acme"},
             {"{{Unknown.raw_text}}", "{{Unknown.raw_text}}"},
             {"{{Feedback.missing}}", "{{Feedback.missing}}"},
             {"{{Broken.length}}", "{{Broken.length}}"},
             {"{{Feedback.raw_text }}", "{{Feedback.raw_text }}"},
             {"{{ Feedback.raw_text}}", "{{ Feedback.raw_text}}"},
             {"{{Feed\nback.raw_text}}", "{{Feed\nback.raw_text}}"},
             {"{{feedback.raw_text}}", "{{feedback.raw_text}}"},
             // What a replacement inserts is not filled again.
             {"{{Feedback.echo}}", "{{Feedback.raw_text}}"},
             // A literal pair of braces earlier on the line swallows the placeholder.
             {"{{x}} then {{Feedback.raw_text}}", "{{x}} then {{Feedback.raw_text}}"},
             {"no placeholders at all", "no placeholders at all"},
             {"", ""},
         }) {
        EXPECT_EQ(render_template(text, aliases), rendered) << "text: " << json(text).dump();
    }
}

TEST(PlaceholderRender, WithoutAliasesEveryPlaceholderStays) {
    EXPECT_EQ(render_template("{{A.b}} and {{C.d}}", {}), "{{A.b}} and {{C.d}}");
}

}  // namespace
