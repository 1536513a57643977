#include <gtest/gtest.h>

#include <string>

#include "http/extract.hpp"
#include "support/http_client.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::http;

struct Note {
    std::string title;
};

// Stands in for the record reader: syntax errors and shape errors differ.
std::expected<Note, JsonRejection> parse_note(std::string_view text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::unexpected(JsonRejection{JsonRejection::Kind::Syntax, "expected value"});
    if (!value.is_object() || !value.contains("title") || !value["title"].is_string()) {
        return std::unexpected(JsonRejection{JsonRejection::Kind::Data, "missing field `title`"});
    }
    return Note{value["title"].get<std::string>()};
}

Router extract_router() {
    Router router;
    router.get("/query", [](Request& request) -> Result<Response> {
        auto query = EXTRACT(query_params(request));
        nlohmann::json pairs = nlohmann::json::array();
        for (const auto& [key, value] : query.pairs()) pairs.push_back({key, value});
        return Response::json(pairs);
    });
    router.post("/notes", [](Request& request) -> Result<Response> {
        auto note = EXTRACT(json_body(request, parse_note));
        return Response::json({{"title", note.title}}, 201);
    });
    router.post("/form", [](Request& request) -> Result<Response> {
        auto fields = EXTRACT(multipart_fields(request));
        nlohmann::json out = nlohmann::json::array();
        for (const auto& field : fields) {
            out.push_back({{"name", field.name},
                           {"filename", field.filename.value_or("")},
                           {"type", field.content_type.value_or("")},
                           {"data", field.data}});
        }
        return Response::json(out);
    });
    return router;
}

class ExtractTest : public ::testing::Test {
protected:
    support::TestServer server{extract_router()};
    support::HttpClient client = server.client();
};

TEST_F(ExtractTest, QueryValuesAreDecodedInOrder) {
    struct Case {
        const char* target;
        const char* pairs;
    };
    for (const auto& [target, pairs] : std::initializer_list<Case>{
             {"/query", "[]"},
             {"/query?a=1&b=two", R"([["a","1"],["b","two"]])"},
             {"/query?q=hello+world&x=%C3%A9%2C%26", R"([["q","hello world"],["x","é,&"]])"},
             {"/query?flag&empty=&&sessionId=7", R"([["flag",""],["empty",""],["sessionId","7"]])"},
             {"/query?ids=a,b,c&ids=d", R"([["ids","a,b,c"],["ids","d"]])"},
         }) {
        auto response = client.get(target);
        ASSERT_EQ(response.status, 200) << target;
        EXPECT_EQ(response.json(), nlohmann::json::parse(pairs)) << target;
    }
}

TEST_F(ExtractTest, MalformedQueryEscapeIsRefused) {
    auto response = client.get("/query?a=%zz");
    EXPECT_EQ(response.status, 400);
    EXPECT_TRUE(response.body.starts_with("Failed to deserialize query string")) << response.body;
}

TEST_F(ExtractTest, JsonBodyRefusalsUseTheFrameworkWording) {
    struct Case {
        const char* content_type;  // nullptr: none sent
        const char* body;
        int status;
        std::string text;
    };
    for (const auto& [content_type, body, status, text] : std::initializer_list<Case>{
             {"application/json", R"({"title":"a"})", 201, R"({"title":"a"})"},
             {"application/json; charset=utf-8", R"({"title":"b"})", 201, R"({"title":"b"})"},
             {"application/vnd.api+json", R"({"title":"c"})", 201, R"({"title":"c"})"},
             {nullptr, R"({"title":"a"})", 415, "Expected request with `Content-Type: application/json`"},
             {"text/plain", R"({"title":"a"})", 415, "Expected request with `Content-Type: application/json`"},
             {"application/json", "{not json", 400, "Failed to parse the request body as JSON: expected value"},
             {"application/json", R"({"name":"a"})", 422,
              "Failed to deserialize the JSON body into the target type: missing field `title`"},
         }) {
        support::HeaderList headers;
        if (content_type) headers.emplace_back("Content-Type", content_type);
        auto response = client.request("POST", "/notes", body, headers);
        EXPECT_EQ(response.status, status) << body;
        EXPECT_EQ(response.body, text) << body;
        if (status != 201) {
            EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8");
        }
    }
}

TEST_F(ExtractTest, MultipartFieldsAndFiles) {
    std::string body =
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
        "My title\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"a;b.csv\"\r\n"
        "Content-Type: text/csv\r\n\r\n"
        "x,y\r\n1,2\r\n"
        "--XyZ--\r\n";
    auto response = client.request("POST", "/form", body, {{"Content-Type", "multipart/form-data; boundary=XyZ"}});
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.json(), nlohmann::json::parse(R"([
        {"name":"title","filename":"","type":"","data":"My title"},
        {"name":"file","filename":"a;b.csv","type":"text/csv","data":"x,y\r\n1,2"}])"));
}

TEST_F(ExtractTest, MultipartRefusals) {
    struct Case {
        const char* content_type;
        const char* body;
        const char* text;
    };
    for (const auto& [content_type, body, text] : std::initializer_list<Case>{
             {"multipart/form-data", "", "Invalid `boundary` for `multipart/form-data` request"},
             {"application/json", "{}", "Invalid `boundary` for `multipart/form-data` request"},
             {"multipart/form-data; boundary=\"\"", "", "Invalid `boundary` for `multipart/form-data` request"},
             {"multipart/form-data; boundary=B", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end",
              "Error parsing `multipart/form-data` request"},
             {"multipart/form-data; boundary=B", "--B\r\nX-Nothing: 1\r\n\r\nv\r\n--B--",
              "Error parsing `multipart/form-data` request"},
         }) {
        auto response = client.request("POST", "/form", body, {{"Content-Type", content_type}});
        EXPECT_EQ(response.status, 400) << content_type << " " << body;
        EXPECT_EQ(response.body, text) << content_type << " " << body;
    }
}

}  // namespace
