// The router assembly mounts every area's routes: each method and path below
// reaches a handler (whatever that handler answers), never the router's own
// "no such route" or "method not allowed".

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/app_harness.hpp"

namespace app_test {
namespace {

constexpr std::string_view kId = "0b0f4ad6-8c2e-4c5b-9a55-1f7c3e9d2a10";

// The answer to a path no area mounts, with the request id left out, so that
// a handler's own 404 ("not found") can be told from the router's.
std::string unmatched_signature(const support::HttpResponse& response) {
    auto body = nlohmann::json::parse(response.body, nullptr, false);
    if (body.is_object() && body.contains("error")) body["error"].erase("request_id");
    return std::to_string(response.status) + " " + (body.is_discarded() ? response.body : body.dump());
}

using RouterAssembly = AppTest;

TEST_F(RouterAssembly, MountsEveryAreasRoutes) {
    start();
    auto client = this->client();
    struct Case {
        const char* method;
        std::string path;
    };
    std::string id(kId);
    std::vector<Case> cases{
        // app: system and organisation administration
        {"GET", "/health"},
        {"GET", "/api/me"},
        {"GET", "/api/connections"},
        {"GET", "/api/admin/org"},
        {"PATCH", "/api/admin/org"},
        {"GET", "/api/admin/org/members"},
        {"POST", "/api/admin/org/members"},
        {"PATCH", "/api/admin/org/members/" + id},
        {"DELETE", "/api/admin/org/members/" + id},
        // entities
        {"GET", "/api/orchestration/entity-types"},
        {"POST", "/api/orchestration/entity-types"},
        {"GET", "/api/orchestration/entity-types/" + id},
        {"PATCH", "/api/orchestration/entity-types/" + id},
        {"DELETE", "/api/orchestration/entity-types/" + id},
        {"POST", "/api/orchestration/entity-types/bulk-delete"},
        {"GET", "/api/orchestration/entity-types/" + id + "/lock"},
        {"POST", "/api/orchestration/entity-types/" + id + "/lock"},
        {"DELETE", "/api/orchestration/entity-types/" + id + "/lock"},
        {"POST", "/api/orchestration/entity-types/" + id + "/backfill-defaults"},
        {"POST", "/api/orchestration/entity-types/" + id + "/migrate-field"},
        {"GET", "/api/orchestration/entity-types/" + id + "/rows"},
        {"POST", "/api/orchestration/entity-types/" + id + "/rows"},
        {"GET", "/api/orchestration/rows/" + id},
        {"PATCH", "/api/orchestration/rows/" + id},
        {"DELETE", "/api/orchestration/rows/" + id},
        {"GET", "/api/orchestration/rows/" + id + "/history"},
        {"PATCH", "/api/orchestration/rows/" + id + "/field-confidence"},
        {"GET", "/api/orchestration/custom-field-types"},
        {"POST", "/api/orchestration/custom-field-types"},
        {"GET", "/api/orchestration/custom-field-types/" + id},
        {"PATCH", "/api/orchestration/custom-field-types/" + id},
        {"DELETE", "/api/orchestration/custom-field-types/" + id},
        // files
        {"POST", "/api/filesystem/uid/referencing-rows"},
        {"GET", "/api/filesystem/uid/find-by-uid"},
        {"POST", "/api/filesystem/uid/rebuild-index"},
        {"POST", "/api/filesystem/move"},
        {"POST", "/api/filesystem/symbols"},
    };
    for (const auto& [method, path] : cases) {
        auto unmatched = client.request(method, "/api/no-area-mounts-this/" + id, "{}",
                                        {{"content-type", "application/json"}});
        auto response = client.request(method, path, "{}", {{"content-type", "application/json"}});
        EXPECT_NE(response.status, 405) << method << " " << path;
        EXPECT_NE(unmatched_signature(response), unmatched_signature(unmatched))
            << method << " " << path << " answered like an unmounted path: " << response.body;
    }
}

}  // namespace
}  // namespace app_test
