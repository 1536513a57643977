// The answers every tool shares unless it gives its own: which results the
// history view leaves whole, the internal-state surface names effects carry,
// and the notice of a stashed body.

#include <gtest/gtest.h>

#include <string>

#include "agent/registry.hpp"
#include "agent/tool.hpp"

namespace {

using namespace orvel_backend::agent;

TEST(ToolContractDefaults, OnlyReadToolResultKeepsItsResultsWhole) {
    auto registry = registry::build_registry(std::nullopt, true);
    auto map = registry.keeps_results_whole_map();
    EXPECT_EQ(map.size(), registry.size());
    for (const auto& [name, keeps_whole] : map) EXPECT_EQ(keeps_whole, name == "read_tool_result") << name;
    EXPECT_TRUE(map.contains("read_tool_result"));
}

TEST(ToolContractDefaults, SurfacesRoundTripTheirJsonNames) {
    const std::vector<std::string_view> names = {
        "embedded_docs",   "protocol_library", "skill_library",           "tool_preset_library",
        "persona_library", "template_library", "workflow_library",        "protocol_session",
        "rag_index",       "spatial_index",    "filesystem_change_queue",
    };
    for (std::size_t index = 0; index < names.size(); ++index) {
        auto surface = static_cast<tool::InternalStateSurface>(index);
        EXPECT_EQ(tool::as_str(surface), names[index]);
        EXPECT_EQ(tool::surface_from_name(names[index]), surface);
    }
    EXPECT_EQ(tool::surface_from_name("Embedded_Docs"), std::nullopt);

    // Every internal-state effect of the catalogue names a known surface.
    for (const auto& entry : registry::tool_catalogue(true)) {
        for (const auto& effect : entry.effects) {
            if (effect.kind != tool::EffectKind::ReadInternalState &&
                effect.kind != tool::EffectKind::WriteInternalState)
                continue;
            EXPECT_TRUE(tool::surface_from_name(effect.label)) << entry.name << ": " << effect.label;
        }
    }
}

TEST(ToolContractDefaults, SharedSummaryDependsOnlyOnTheSize) {
    EXPECT_EQ(
        tool::default_stash_summary(10000),
        "Body stashed (10000 bytes) — this Handle is metadata, NOT the content. Call `read_tool_result` with "
        "the `ref_id` field to read the body. If `size_bytes` is too large to read whole, pass `head_bytes` "
        "or "
        "`tail_bytes` to slice. Do not re-call the original tool — you will just get another Handle of the "
        "same body.");
    // Bytes, not characters: 2000 three-byte characters pass the shared threshold.
    std::string body;
    for (int index = 0; index < 2000; ++index) body += "€";
    EXPECT_TRUE(tool::exceeds_threshold(body.size(), tool::kDefaultStashThreshold));
    EXPECT_FALSE(tool::exceeds_threshold(4096, tool::kDefaultStashThreshold));
    EXPECT_TRUE(tool::exceeds_threshold(4097, tool::kDefaultStashThreshold));
}

}  // namespace
