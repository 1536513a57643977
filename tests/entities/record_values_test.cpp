#include <gtest/gtest.h>

#include <string>

#include "core/record.hpp"
#include "core/record_codec.hpp"  // writes a plain list of values
#include "files/integration_requests.hpp"
#include "app/org_admin_requests.hpp"
#include "entities/seed_records.hpp"
#include "entities/shared_models.hpp"
#include "entities/shared_requests.hpp"

namespace record = orvel_backend::record;
namespace models = orvel_backend::models;
using orvel_backend::error::ErrorKind;

namespace {

template <class T>
T read_ok(std::string_view body) {
    auto result = record::read<T>(body);
    EXPECT_TRUE(result) << "body: " << body << "\n" << (result ? "" : result.error().message());
    return result ? *result : T{};
}

// Reads a body and writes the record again; the refusal text when it does not read.
template <class T>
std::string round_trip(std::string_view body) {
    auto result = record::read<T>(body);
    return result ? record::write(*result) : result.error().message();
}

}  // namespace

TEST(RecordValues, AbsentKeysTakeTheirDefaults) {
    auto conversation = read_ok<models::CreateConversationRequest>("{}");
    EXPECT_TRUE(conversation.input_entity_type_ids.empty());
    EXPECT_FALSE(conversation.input_row_ids.has_value());
    EXPECT_FALSE(conversation.enabled_tools.has_value());
    EXPECT_FALSE(conversation.scope_to_paths);

    auto run = read_ok<models::RunUnifiedWorkflowRequest>("{}");
    EXPECT_FALSE(run.fs_roots.has_value());
    EXPECT_FALSE(run.concurrency.has_value());
    EXPECT_FALSE(run.is_dry_run.has_value());

    auto message = read_ok<models::SendMessageRequest>(R"({"message":"hi","extra":[[{"a":[1]}]]})");
    EXPECT_EQ(message.message, "hi");
    EXPECT_FALSE(message.auto_approve);
    EXPECT_FALSE(message.auto_continue);

    auto scope = read_ok<models::ExtendScopeRequest>(R"({"entity_type_ids":[]})");
    EXPECT_EQ(scope.mode, models::ScopeAccessMode::ReadWrite);

    EXPECT_EQ(read_ok<models::InviteMemberRequest>(R"({"email":"a@b.c"})").role, "editor");
    EXPECT_EQ(read_ok<models::CreateProtocolRequest>(R"({"name":"p","steps":[]})").protocol_type,
              models::ProtocolType::Workflow);
    EXPECT_EQ(read_ok<models::FrontmatterQuery>("{}").combinator, models::FrontmatterCombinator::And);
    EXPECT_TRUE(read_ok<models::Predicate>(R"({"field":"a","op":"is_null"})").value.is_null());

    auto event = read_ok<models::InputEvent>(R"({"kind":"move","x":10})");
    EXPECT_EQ(event.x, 10.0);
    EXPECT_EQ(event.y, 0.0);
    EXPECT_EQ(event.modifiers, 0);
    EXPECT_FALSE(event.text.has_value());

    EXPECT_TRUE(read_ok<models::ProviderImport>("{}").models.empty());
    auto search = read_ok<models::SearchRequest>(R"({"q":"x"})");
    EXPECT_TRUE(search.scope.empty());
    EXPECT_TRUE(search.roots.empty());
    EXPECT_FALSE(search.file_names_only);

    auto selection = read_ok<models::SeedSelection>("{}");
    EXPECT_TRUE(selection.entity_type_names.empty());
}

TEST(RecordValues, ThreeStateKeysKeepAbsentNullAndValueApart) {
    auto profile = read_ok<models::LoopLimitProfileUpdate>(
        R"({"model_kind":"cloud","conversation_class":"workflow","stuck_cap":null,"max_iterations":7})");
    EXPECT_FALSE(profile.max_same_tool_same_input.has_value());  // absent
    ASSERT_TRUE(profile.stuck_cap.has_value());                  // present ...
    EXPECT_FALSE(profile.stuck_cap->has_value());                // ... with null
    EXPECT_EQ(profile.max_iterations, std::optional<std::int32_t>(7));
    EXPECT_EQ(
        record::write(profile),
        R"({"model_kind":"cloud","conversation_class":"workflow","max_iterations":7,"stuck_cap":null})");
}

TEST(RecordValues, ArrayFormReadsValuesInFieldOrder) {
    auto group = read_ok<models::SeedGroup>(R"(["Projects",null,"folder"])");
    EXPECT_EQ(group.name, "Projects");
    EXPECT_FALSE(group.description.has_value());
    EXPECT_EQ(group.icon, std::optional<std::string>("folder"));

    auto provider =
        read_ok<models::SetActiveLocalProviderRequest>(R"(["6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b"])");
    ASSERT_TRUE(provider.id.has_value());
    EXPECT_EQ(provider.id->to_string(), "6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b");

    auto document = read_ok<models::SeedExport>(R"([2,[],[],[]])");
    EXPECT_TRUE(document.custom_field_types.empty());
    EXPECT_FALSE(document.selection.has_value());
}

TEST(RecordValues, GenericObjectsKeepTheLastRepeatedKeyAndWriteKeysAscending) {
    auto entity_type = read_ok<models::SeedEntityType>(
        R"({"name":"T","field_definitions":[],"rows":[{"z":1,"b":{"y":2,"a":3},"z":4},7]})");
    ASSERT_EQ(entity_type.rows.size(), 2u);
    EXPECT_EQ(record::write(entity_type.rows), R"([{"b":{"a":3,"y":2},"z":4},7])");
    EXPECT_EQ(
        record::write(entity_type),
        R"({"name":"T","description":null,"field_definitions":[],"group_name":null,"rows":[{"b":{"a":3,"y":2},"z":4},7]})");
}

TEST(RecordValues, SeedDocumentWritesOptionalPartsOnlyWhenPresent) {
    std::string minimal = R"({"version":2,"groups":[],"entity_types":[],"relationships":[]})";
    auto document = read_ok<models::SeedExport>(minimal);
    EXPECT_EQ(record::write(document), minimal);

    document.custom_field_types.push_back(
        {"rating", std::nullopt, "number", nlohmann::json::object(), nullptr});
    document.selection = models::SeedSelectionMeta{{"A"}, {}, 3};
    std::string full = record::write(document);
    EXPECT_EQ(
        full,
        R"({"version":2,"groups":[],"entity_types":[],"relationships":[],)"
        R"("custom_field_types":[{"name":"rating","description":null,"base_type":"number",)"
        R"("validation_rules":{},"display_config":null}],)"
        R"("selection":{"entity_type_names":["A"],"schema_only_names":[],"detached_reference_count":3}})");
    EXPECT_EQ(record::write(read_ok<models::SeedExport>(full)), full);
}

TEST(RecordValues, RecordFamiliesRoundTrip) {
    // Each body is written exactly as the writer writes it, so reading and
    // writing again must give the same text.
    struct Family {
        std::string (*round_trip)(std::string_view);
        std::string body;
    };
    for (
        const auto& [round_trip, body] : std::initializer_list<Family>{
            {round_trip<models::UpdateOrgRequest>, R"({"name":"Acme","keycloak_realm":null})"},
            {round_trip<models::InviteMemberRequest>, R"({"email":"a@b.c","role":"admin"})"},
            {round_trip<models::SeedRelationship>,
             R"({"source_entity_type_name":"A","target_entity_type_name":"B","relationship_type":"one_to_many",)"
             R"("name":"owns","foreign_key_field":"a_id","parent_side":"source"})"},
            {round_trip<models::CreateProtocolRequest>,
             R"({"name":"p","description":null,"protocol_type":"overlay","category":null,"variant_of_protocol_id":null,)"
             R"("steps":[{"step_name":"s","step_description":null,"sort_order":1,"is_optional":true,)"
             R"("output_entity_hint":null,"step_kind":"for_each","iter_source_slot":null,"linked_protocol_id":null,)"
             R"("depends_on_step_index":18446744073709551615,"prompts":[]}]})"},
            {round_trip<models::RunUnifiedWorkflowRequest>,
             R"({"input":{"input_row_ids":[],"kind":"rows"},"fs_roots":null,"fs_write_roots":["/w"],)"
             R"("concurrency":{"kind":"parallel_bounded","max":4},"tag_input":{"file_path":"f","line_number":3,)"
             R"("line_text":"t","tag":"#x"},"is_dry_run":false,"model_id":null,"require_approval":null,)"
             R"("end_of_run_row_updates":[{"column":"c","value":[1,2.5,"x"]}],"max_input_tokens":0,)"
             R"("max_total_tokens":null,"max_cost_micro_usd":null})"},
            {round_trip<models::PreviewScheduleQueryRequest>,
             R"({"entity_type_id":"6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b","query":{"predicates":[{"field":"a",)"
             R"("op":"is_not_null","value":null}],"sort":[{"field":"a","direction":"desc"}],"limit":10}})"},
            {round_trip<models::BulkImportModelsRequest>,
             R"({"providers":{"a":{"base_url":null,"api":"openai","api_key":null,"models":[{"id":"m","name":null,)"
             R"("context_window":128000,"max_tokens":null,"reasoning":true,"cost":{"input":1.5,"output":2.0,)"
             R"("cache_read":null,"cache_write":null},"compat":null}]},"b":{"base_url":null,"api":null,)"
             R"("api_key":null,"models":[]}}})"},
            {round_trip<models::SearchRequest>,
             R"({"q":"x","scope":["files","entities"],"entity_type_ids":null,"group_ids":null,"roots":[],)"
             R"("root_filter":null,"path_prefix":null,"file_names_only":true,"limit":-1,"offset":null})"},
            {round_trip<models::MigrateFieldRequest>,
             R"({"field_name":"f","transform":"number_to_duration_minutes","transform_param":null})"},
        }) {
        EXPECT_EQ(round_trip(body), body);
    }
}

TEST(RecordValues, SnapshotSummaryWritesAllKeysWithNullsForUnfinishedCalls) {
    models::ContextSnapshotSummary summary;
    summary.iteration = 1;
    summary.captured_at = models::UtcTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 4)) +
                          std::chrono::hours(5) + std::chrono::microseconds(120000);
    summary.model = "m";
    summary.capture_version = 2;
    summary.tools_digest = {{"hash", "ab"}, {"count", 3}};
    std::string nil = "00000000-0000-0000-0000-000000000000";
    EXPECT_EQ(record::write(summary),
              R"({"snapshot_id":")" + nil + R"(","session_id":")" + nil + R"(","turn_id":")" + nil +
                  R"(","iteration":1,"captured_at":"2026-03-04T05:00:00.120Z","model":"m",)"
                  R"("cache_checkpoint_index":null,"within_turn_cache_index":null,"est_system_tokens":0,)"
                  R"("est_tools_tokens":0,"est_messages_tokens":0,"est_total_tokens":0,"collapsed_blocks":0,)"
                  R"("collapsed_chars":0,"actual_input_tokens":null,"actual_output_tokens":null,)"
                  R"("actual_cache_creation_tokens":null,"actual_cache_read_tokens":null,"stop_reason":null,)"
                  R"("completed_at":null,"capture_version":2,"tools_digest":{"count":3,"hash":"ab"}})");
}

TEST(RecordValues, SharedEnumerationsListTheirValues) {
    auto scope = record::read<models::ScopeMode>(R"("readwrite")");
    ASSERT_FALSE(scope);
    EXPECT_EQ(scope.error().message(),
              "unknown variant `readwrite`, expected one of `none`, `read`, `write`, `read_write` at line 1 "
              "column 11");
    EXPECT_EQ(record::read<models::ScopeMode>(R"("none")").value(), models::ScopeMode::None);

    EXPECT_EQ(record::read<models::FieldTransform>(R"("number_to_duration_minutes")").value(),
              models::FieldTransform::NumberToDurationMinutes);
    auto transform = record::read<models::FieldTransform>(R"("number_to_duration_days")");
    ASSERT_FALSE(transform);
    EXPECT_EQ(transform.error().reason,
              "unknown variant `number_to_duration_days`, expected one of `as_is`, `to_string`, `to_number`, "
              "`clear`, `number_to_duration_hours`, `number_to_duration_minutes`, `multiply`, `divide`, "
              "`template`");
    EXPECT_EQ(models::CreateMcpServerRequest{}.transport, "stdio");
}

TEST(RecordValues, MemberRolesAreExactNames) {
    EXPECT_EQ(models::parse_member_role("viewer").value(), orvel_backend::auth::OrgRole::Viewer);
    EXPECT_EQ(models::parse_member_role("admin").value(), orvel_backend::auth::OrgRole::Admin);
    for (std::string_view role : {"Admin", "owner", "", " editor"}) {
        auto result = models::parse_member_role(role);
        ASSERT_FALSE(result) << role;
        EXPECT_EQ(result.error().kind(), ErrorKind::BadRequest);
        EXPECT_EQ(result.error().message(), "Role must be 'viewer', 'editor', or 'admin'");
    }
}
