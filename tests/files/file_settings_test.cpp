// GET and PUT /api/settings/files over HTTP: the user's front-matter keys,
// normalised when stored, and the default when nothing is stored.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/app_harness.hpp"

namespace app_test {
namespace {

using nlohmann::json;

constexpr std::string_view kRoute = "/api/settings/files";

class FileSettings : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        start();
    }

    json put(const json& keys) const {
        auto answer = client().send_json("PUT", kRoute, {{"reference_metadata_keys", keys}});
        EXPECT_EQ(answer.status, 200) << keys << ": " << answer.body;
        return answer.json();
    }
    json get() const {
        auto answer = client().get(kRoute);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json();
    }
};

TEST_F(FileSettings, KeysAreTrimmedDeduplicatedAndDefaultToUid) {
    EXPECT_EQ(get(), json({{"reference_metadata_keys", {"uid"}}})) << "nothing stored yet";

    struct Case {
        json sent;
        json stored;
    };
    for (const auto& [sent, stored] : std::vector<Case>{
             {{" title ", "uid", "title"}, {"title", "uid"}},
             {{"UID", "uid"}, {"UID", "uid"}},
             {{"\u00a0id\u3000", "", "  "}, {"id"}},
             {json::array(), {"uid"}},
             {{"", " \t"}, {"uid"}},
             {{"z", "a"}, {"z", "a"}},
         }) {
        auto expected = json({{"reference_metadata_keys", stored}});
        EXPECT_EQ(put(sent), expected) << sent;
        EXPECT_EQ(get(), expected) << sent;
    }
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM user_file_settings"), "1");
}

TEST_F(FileSettings, AStoredEmptyListReadsAsTheDefault) {
    query_value(main_pool(),
                "INSERT INTO user_file_settings (user_id, reference_metadata_keys) VALUES ($1::uuid, '{}') "
                "RETURNING 1",
                kDefaultUser);
    EXPECT_EQ(get(), json({{"reference_metadata_keys", {"uid"}}}));
}

TEST_F(FileSettings, ABodyThatDoesNotFitChangesNothing) {
    put({"title"});
    for (const auto& body :
         {json::object(), json({{"reference_metadata_keys", "title"}}),
          json({{"reference_metadata_keys", {1}}}), json({{"reference_metadata_keys", nullptr}})}) {
        EXPECT_EQ(client().send_json("PUT", kRoute, body).status, 422) << body;
    }
    EXPECT_EQ(get(), json({{"reference_metadata_keys", {"title"}}}));
}

}  // namespace
}  // namespace app_test
