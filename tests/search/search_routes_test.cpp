// POST /api/search and the older GET /api/orchestration/search over HTTP:
// rows and granted files ranked together, paging, the grants as the only
// folders searched, and the refusals of the request body.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "entities/entity_type_service.hpp"
#include "support/app_harness.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"

namespace app_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kSearch = "/api/search";
constexpr const char* kStranger = "0f8fad5b-d9cb-469f-a165-70867728950f";

void write_file(const fs::path& path, const std::string& content, std::chrono::minutes age) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// The grant proj/ holds report.md (name and content), other.md (content),
// a hidden and an ignored file that would match; outside/ is not granted.
class SearchRoutes : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        base_ = fs::canonical(folder_.path());
        write_file(base_ / "proj" / "report.md", "report and report", std::chrono::minutes(5));
        write_file(base_ / "proj" / "sub" / "other.md", "a report", std::chrono::minutes(60));
        write_file(base_ / "proj" / ".hidden.md", "report", std::chrono::minutes(1));
        write_file(base_ / "proj" / ".gitignore", "skip.md\n", std::chrono::minutes(1));
        write_file(base_ / "proj" / "skip.md", "report", std::chrono::minutes(1));
        write_file(base_ / "outside" / "report.md", "report", std::chrono::minutes(1));
        query_value(
            main_pool(),
            "INSERT INTO user_agent_defaults (user_id, default_fs_roots) VALUES ($1::uuid, ARRAY[$2]) "
            "RETURNING 1",
            kDefaultUser, in("proj"));
        auto type = services::entity_type_service::create_entity_type(
            main_pool(), services::entity_type_service::UserId(uuid(kDefaultUser)),
            models::CreateEntityTypeRequest{
                "Reports", std::nullopt,
                json::array({support::field("title", "text"), support::field("body", "text")})},
            std::nullopt);
        ASSERT_TRUE(type) << type.error().fmt();
        type_ = type->entity_type_id.to_string();
        start();
        for (const auto& data : {json{{"title", "Misc"}, {"body", "see the report"}},
                                 json{{"title", "Quarterly report"}}, json{{"title", "Report"}}}) {
            auto created = client().send_json("POST", "/api/orchestration/entity-types/" + type_ + "/rows",
                                              {{"data", data}});
            ASSERT_EQ(created.status, 201) << created.body;
        }
    }

    support::HttpResponse search(const json& body) const { return client().send_json("POST", kSearch, body); }
    std::string in(const std::string& relative) const { return (base_ / relative).string(); }

    // "entity:<title>" or "file:<path>" per hit, in answer order.
    static std::vector<std::string> hits(const json& response) {
        std::vector<std::string> out;
        for (const auto& hit : response["results"])
            out.push_back(hit["kind"].get<std::string>() + ":" +
                          (hit["kind"] == "entity" ? hit["title"] : hit["path"]).get<std::string>());
        return out;
    }

    support::TempDir folder_{"search-routes"};
    fs::path base_;
    std::string type_;
};

TEST_F(SearchRoutes, RowsAndGrantedFilesRankTogether) {
    auto response = search({{"q", "REPORT"}});
    ASSERT_EQ(response.status, 200) << response.body;
    auto body = response.json();
    // Tier 1 title, tier 2 file name, tier 3 title, then tier 4 by score and
    // time: the row changed now, the file an hour ago.
    EXPECT_EQ(hits(body),
              (std::vector<std::string>{"entity:Report", "file:report.md", "entity:Quarterly report",
                                        "entity:Misc", "file:sub/other.md"}));
    EXPECT_EQ(body["total_count"], 5);
    EXPECT_EQ(body["limit"], 20);
    EXPECT_EQ(body["offset"], 0);
    EXPECT_EQ(body["has_more"], false);
    EXPECT_EQ(body["files_examined"], 2);  // hidden and ignored files are never walked
    EXPECT_EQ(body["files_truncated"], false);

    const auto& exact = body["results"][0];
    EXPECT_EQ(exact["matched_field"], "title");
    EXPECT_EQ(exact["matched_field_role"], "display");
    EXPECT_EQ(exact["snippet"], nullptr);
    EXPECT_EQ(exact["group_name"], nullptr);
    EXPECT_EQ(exact["entity_type_label"], "Reports");
    std::vector<std::string> keys;
    auto ordered = nlohmann::ordered_json::parse(response.body)["results"][0];
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "row_id", "entity_type_id", "entity_type_label",
                                              "group_name", "title", "matched_field", "matched_field_role",
                                              "snippet", "also_matches_in", "data", "score_tier",
                                              "created_at", "updated_at"}));

    const auto& body_match = body["results"][3];
    EXPECT_EQ(body_match["matched_field"], "body");
    EXPECT_EQ(body_match["matched_field_role"], "body");
    EXPECT_EQ(body_match["snippet"], "see the report");
    EXPECT_EQ(body_match["score_tier"], 4);

    const auto& file = body["results"][1];
    EXPECT_EQ(file["absolute_path"], in("proj/report.md"));
    EXPECT_EQ(file["match_count"], 2);
    EXPECT_EQ(file["first_match_line"], 1);
    EXPECT_EQ(file["content_scanned"], true);
}

TEST_F(SearchRoutes, OnlyGrantedFoldersAreSearched) {
    auto outside = search({{"q", "report"}, {"roots", {in("outside")}}});
    EXPECT_EQ(outside.status, 400) << outside.body;
    EXPECT_EQ(outside.json()["error"]["code"], "BAD_REQUEST");
    EXPECT_TRUE(outside.json()["error"]["message"].get<std::string>().starts_with(
        "Root outside the folders granted in Settings"))
        << outside.body;
    // A link inside the grant that leads out is no way around it.
    fs::create_directory_symlink(base_ / "outside", base_ / "proj" / "door");
    auto through_link = search({{"q", "report"}, {"roots", {in("proj/door")}}});
    EXPECT_EQ(through_link.status, 400) << through_link.body;

    // A root inside the grant narrows it.
    auto narrowed = search({{"q", "report"}, {"roots", {in("proj/sub")}}, {"scope", {"files"}}});
    ASSERT_EQ(narrowed.status, 200) << narrowed.body;
    EXPECT_EQ(hits(narrowed.json()), (std::vector<std::string>{"file:other.md"}));
    // A root filter outside the roots walks nothing.
    auto filtered = search({{"q", "report"}, {"root_filter", {in("outside")}}, {"scope", {"files"}}});
    ASSERT_EQ(filtered.status, 200) << filtered.body;
    EXPECT_EQ(filtered.json()["files_examined"], 0);

    // Without a grant, the file side has nothing to walk, and naming a root fails.
    support::ScopedEnv stranger("ORVEL_USER_ID", kStranger);
    auto no_grant = search({{"q", "report"}});
    ASSERT_EQ(no_grant.status, 200) << no_grant.body;
    EXPECT_EQ(no_grant.json()["results"], json::array());
    EXPECT_EQ(no_grant.json()["files_examined"], 0);
    EXPECT_EQ(search({{"q", "report"}, {"roots", {in("proj")}}}).status, 400);
}

TEST_F(SearchRoutes, ScopeAndPagingShapeTheAnswer) {
    struct Case {
        json request;
        std::vector<std::string> hits;
        int total;
        int limit;
        int offset;
        bool has_more;
    };
    for (const auto& [request, expected, total, limit, offset, has_more] : std::vector<Case>{
             {{{"q", "report"}, {"scope", {"entities"}}},
              {"entity:Report", "entity:Quarterly report", "entity:Misc"},
              3,
              20,
              0,
              false},
             {{{"q", "report"}, {"limit", 2}, {"offset", 1}},
              {"file:report.md", "entity:Quarterly report"},
              5,
              2,
              1,
              true},
             {{{"q", "report"}, {"limit", 2}, {"offset", 3}},
              {"entity:Misc", "file:sub/other.md"},
              5,
              2,
              3,
              false},
             {{{"q", "report"}, {"offset", 5}}, {}, 5, 20, 5, false},
             {{{"q", "report"}, {"limit", 0}, {"offset", -5}}, {"entity:Report"}, 5, 1, 0, true},
             {{{"q", "report"}, {"limit", 500}, {"offset", nullptr}},
              {"entity:Report", "file:report.md", "entity:Quarterly report", "entity:Misc",
               "file:sub/other.md"},
              5,
              100,
              0,
              false},
             // A blank query browses every row, newest changed first, each titled
             // by its first text in key order.
             {{{"q", "  "}, {"scope", {"entities"}}},
              {"entity:Report", "entity:Quarterly report", "entity:see the report"},
              3,
              20,
              0,
              false},
         }) {
        auto response = search(request);
        ASSERT_EQ(response.status, 200) << request.dump() << ": " << response.body;
        auto body = response.json();
        EXPECT_EQ(hits(body), expected) << request.dump();
        EXPECT_EQ(body["total_count"], total) << request.dump();
        EXPECT_EQ(body["limit"], limit) << request.dump();
        EXPECT_EQ(body["offset"], offset) << request.dump();
        EXPECT_EQ(body["has_more"], has_more) << request.dump();
    }
    EXPECT_EQ(search({{"q", "report"}, {"scope", {"entities"}}}).json()["files_examined"], 0);
}

TEST_F(SearchRoutes, BodiesThatDoNotReadAreRefused) {
    struct Case {
        std::string body;
        int status;
    };
    for (const auto& [body, status] : std::vector<Case>{
             {R"({"q": "x"})", 200},
             {R"({"q": "x", "extra": 1, "root_filter": null})", 200},
             {R"({})", 422},
             {R"({"q": null})", 422},
             {R"({"q": "x", "roots": null})", 422},
             {R"({"q": "x", "scope": ["files", "notes"]})", 422},
             {R"({"q": "x", "limit": 2.5})", 422},
             {R"({"q": "x", "q": "y"})", 422},
             {R"({"q": "x", "entity_type_ids": ["nope"]})", 422},
             {R"({"q": )", 400},
         }) {
        auto response = client().request("POST", kSearch, body, {{"content-type", "application/json"}});
        EXPECT_EQ(response.status, status) << body << ": " << response.body;
    }
    auto unknown_scope = search(json::parse(R"({"q": "x", "scope": ["notes"]})"));
    EXPECT_NE(unknown_scope.body.find("unknown variant `notes`, expected `entities` or `files`"),
              std::string::npos)
        << unknown_scope.status << ": " << unknown_scope.body;
    auto untyped = client().request("POST", kSearch, R"({"q": "x"})");
    EXPECT_EQ(untyped.status, 415) << untyped.body;

    support::ScopedEnv viewer("ORVEL_ORG_ROLE", "viewer");
    expect_read_only_refusal(search({{"q", "x"}}), "a viewer's search");
}

TEST_F(SearchRoutes, TheOlderRouteAnswersRowsOnlyAndWarns) {
    support::LogCapture log;
    auto response = client().get("/api/orchestration/search?q=report&limit=2&entity_type_ids=nope," + type_);
    ASSERT_EQ(response.status, 200) << response.body;
    auto body = response.json();
    EXPECT_EQ(body["total_count"], 3);
    EXPECT_EQ(body["limit"], 2);
    EXPECT_EQ(body["has_more"], true);
    ASSERT_EQ(body["results"].size(), 2u);
    EXPECT_EQ(body["results"][0]["entity_type_name"], "Reports");
    EXPECT_EQ(body["results"][0]["matching_fields"], json::array({"title"}));
    EXPECT_FALSE(body["results"][0].contains("title"));
    EXPECT_TRUE(log.contains(log::Level::Warn, "deprecated_route",
                             "GET /api/orchestration/search is deprecated; use POST /api/search"))
        << log.dump();

    auto other_type =
        client().get("/api/orchestration/search?q=report&entity_type_ids=" + std::string(kStranger));
    EXPECT_EQ(other_type.json()["total_count"], 0);
    for (const auto& query : {"limit=3", "q=a&limit=x", "q=a&q=b"}) {
        auto refused = client().get(std::string("/api/orchestration/search?") + query);
        EXPECT_EQ(refused.status, 400) << query;
        EXPECT_TRUE(refused.body.starts_with("Failed to deserialize query string"))
            << query << ": " << refused.body;
    }
    support::ScopedEnv viewer("ORVEL_ORG_ROLE", "viewer");
    EXPECT_EQ(client().get("/api/orchestration/search?q=report").status, 200);
}

}  // namespace
}  // namespace app_test
