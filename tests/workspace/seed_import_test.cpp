// Seed bundles posted to the snapshot route: what a first import creates, and
// that importing the same bundle again adds nothing.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "core/gzip.hpp"
#include "support/app_harness.hpp"

namespace app_test {
namespace {

using nlohmann::json;

constexpr std::string_view kSeedRoute = "/api/snapshots/seed";

json library_bundle() {
    auto text = [](const char* name) {
        return json{{"name", name}, {"field_type", "text"}, {"required", false}};
    };
    return {
        {"version", 2},
        {"groups", {{{"name", "Library"}, {"description", "Books we keep"}, {"icon", nullptr}}}},
        {"entity_types",
         {{{"name", "Author"},
           {"description", nullptr},
           {"field_definitions", {text("name")}},
           {"group_name", "Library"},
           {"rows", {{{"name", "Le Guin"}}, {{"name", "Herbert"}}}}},
          {{"name", "Book"},
           {"field_definitions", {text("title"), text("author")}},
           {"group_name", "Library"},
           // The second row repeats the first up to white space: one of them is a duplicate.
           {"rows",
            {{{"title", "Dune"}, {"author", "Herbert"}},
             {{"title", " Dune "}, {"author", "Herbert"}},
             {{"title", "Earthsea"}, {"author", "Le Guin"}}}}}}},
        {"relationships",
         {{{"source_entity_type_name", "Book"},
           {"target_entity_type_name", "Author"},
           {"relationship_type", "many_to_many"},
           {"name", "written_by"}}}},
    };
}

class SeedImport : public AppTest {
protected:
    // Rows per entity type name, as the listing with counts sees them.
    std::map<std::string, std::int64_t> row_counts() {
        auto listed = client().get("/api/orchestration/entity-types");
        EXPECT_EQ(listed.status, 200) << listed.body;
        std::map<std::string, std::int64_t> counts;
        auto body = listed.json();
        for (const auto& type : body["data"]) counts[type["name"]] = type["row_count"];
        return counts;
    }

    std::string count(std::string_view table) {
        return query_value(main_pool(),
                           "SELECT count(*)::text FROM " + std::string(table) + " WHERE user_id = $1::uuid",
                           std::string(support::kDefaultUserId));
    }
};

TEST_F(SeedImport, ImportingTheSameBundleTwiceAddsNothing) {
    start();
    auto first = client().send_json("POST", kSeedRoute, library_bundle());
    ASSERT_EQ(first.status, 201) << first.body;
    auto result = first.json();
    EXPECT_EQ(result["groups_created"], 1);
    EXPECT_EQ(result["entity_types_created"], 2);
    EXPECT_EQ(result["rows_created"], 4);
    EXPECT_EQ(result["rows_skipped"], 1);
    EXPECT_EQ(result["relationships_created"], 1);
    EXPECT_EQ(result["warnings"], json::array());
    auto counts = row_counts();
    EXPECT_EQ(counts["Author"], 2);
    EXPECT_EQ(counts["Book"], 2);

    auto second = client().send_json("POST", kSeedRoute, library_bundle());
    ASSERT_EQ(second.status, 201) << second.body;
    result = second.json();
    EXPECT_EQ(result["groups_created"], 0);
    EXPECT_EQ(result["entity_types_created"], 0);
    EXPECT_EQ(result["entity_types_merged"], 2);
    EXPECT_EQ(result["rows_created"], 0);
    EXPECT_EQ(result["rows_skipped"], 5);
    EXPECT_EQ(result["relationships_created"], 0);
    EXPECT_EQ(result["warnings"].size(), 4U) << result["warnings"];
    EXPECT_EQ(row_counts(), counts);
    EXPECT_EQ(count("entity_groups"), "1");
    EXPECT_EQ(count("custom_entity_types"), "2");
    EXPECT_EQ(count("custom_entity_relationships"), "1");
}

TEST_F(SeedImport, TypesOfAnotherSchemaAndUnknownVersionsAreLeftAlone) {
    start();
    auto created = client().send_json(
        "POST", "/api/orchestration/entity-types",
        {{"name", "Author"},
         {"field_definitions", {{{"name", "name"}, {"field_type", "number"}, {"required", false}}}}});
    ASSERT_EQ(created.status, 201) << created.body;

    auto imported = client().send_json("POST", kSeedRoute, library_bundle());
    ASSERT_EQ(imported.status, 201) << imported.body;
    auto result = imported.json();
    EXPECT_EQ(result["entity_types_created"], 1);
    EXPECT_EQ(
        result["warnings"][0],
        "Entity type 'Author' already exists with a different schema \u2014 skipped (2 rows not imported)");
    EXPECT_EQ(row_counts()["Author"], 0);

    for (int version : {0, 3}) {
        auto bundle = library_bundle();
        bundle["version"] = version;
        expect_error(client().send_json("POST", kSeedRoute, bundle), 400, "BAD_REQUEST",
                     "Unsupported seed version: " + std::to_string(version) + ". Expected 1 or 2.",
                     "version");
    }
}

// A multipart form of one part, as a browser sends a chosen file.
support::HttpResponse upload(const support::HttpClient& client, std::string_view query, std::string_view field,
                             std::string_view filename, std::string_view bytes) {
    constexpr std::string_view kBoundary = "----morvex-test-boundary";
    std::string body = "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + std::string(field) +
                       "\"; filename=\"" + std::string(filename) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                       std::string(bytes) + "\r\n--" + std::string(kBoundary) + "--\r\n";
    return client.request("POST", "/api/snapshots/seed/import" + std::string(query), body,
                           {{"Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary)}});
}

TEST_F(SeedImport, AnUploadedFileImportsPlainOrGzippedInTheModeAsked) {
    start();
    auto text = library_bundle().dump();
    auto first = upload(client(), "", "file", "library.json.gz", orvel_backend::gzip::compress(text));
    ASSERT_EQ(first.status, 201) << first.body;
    EXPECT_EQ(first.json()["entity_types_created"], 2);
    EXPECT_EQ(row_counts()["Book"], 2);

    // "replace" swaps the rows of a matched type for the bundle's.
    auto bundle = library_bundle();
    bundle["entity_types"][1]["rows"] = {{{"title", "Solaris"}, {"author", "Lem"}}};
    auto replaced = upload(client(), "?mode=replace", "file", "library.json", bundle.dump());
    ASSERT_EQ(replaced.status, 201) << replaced.body;
    EXPECT_EQ(row_counts()["Book"], 1);

    struct Refusal {
        const char* name;
        std::string query;
        std::string field;
        std::string bytes;
        int status;
        std::string message_start;
    };
    std::vector<Refusal> refusals = {
        {"unknown mode", "?mode=overwrite", "file", text, 400, "Failed to deserialize query string: "},
        {"no file field", "", "attachment", text, 400, "Missing 'file' field in upload"},
        {"damaged gzip", "", "file", orvel_backend::gzip::compress(text).substr(0, 40), 400, "gzip decode failed: "},
        {"not a bundle", "", "file", "{\"version\": \"two\"}", 400, "Failed to parse seed file 'library.json': "},
    };
    for (const auto& refusal : refusals) {
        auto answer = upload(client(), refusal.query, refusal.field, "library.json", refusal.bytes);
        EXPECT_EQ(answer.status, refusal.status) << refusal.name << ": " << answer.body;
        EXPECT_NE(answer.body.find(refusal.message_start), std::string::npos) << refusal.name << ": " << answer.body;
    }
    EXPECT_EQ(row_counts()["Book"], 1) << "a refused upload changes nothing";
}

}  // namespace
}  // namespace app_test
