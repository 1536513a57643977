#include "desktop/data_root.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/base64.hpp"
#include "core/env.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"

using orvel_backend::log::Level;
using support::ScopedEnv;
using namespace orvel_desktop;

namespace {

namespace env = orvel_backend::env;

constexpr const char* kValidKey = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";  // 32 bytes
constexpr const char* kShortKey = "MDEyMzQ1Njc4OWFiY2RlZg==";                      // 16 bytes

std::string content_of(const std::filesystem::path& path) {
    return support::read_file(path);
}

void write(const std::filesystem::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

mode_t permissions_of(const std::filesystem::path& path) {
    struct stat metadata {};
    ::stat(path.c_str(), &metadata);
    return metadata.st_mode & 07777;
}

class DataRoot : public ::testing::Test {
protected:
    support::TempDir dir_{"morvex-data-root"};
    std::filesystem::path root_ = dir_.path() / "root";
};

}  // namespace

TEST_F(DataRoot, OrvelHomeIsTheVariableUnchangedElseDotOrvelInHome) {
    ScopedEnv home("HOME", dir_.path().string());
    for (const char* value : {"/srv/orvel", "relative/root", ""}) {
        ScopedEnv orvel_home_env("ORVEL_HOME", value);
        EXPECT_EQ(orvel_home(), std::filesystem::path(value));
    }
    {
        ScopedEnv orvel_home_env("ORVEL_HOME", nullptr);
        EXPECT_EQ(orvel_home(), dir_.path() / ".orvel");
    }
    ScopedEnv not_utf8("ORVEL_HOME", "/srv/\xff");
    EXPECT_EQ(orvel_home(), dir_.path() / ".orvel");
}

TEST_F(DataRoot, EnsureDataDirsCreatesTheFiveFolders) {
    ASSERT_TRUE(ensure_data_dirs(root_));
    for (const char* name : {"pg", "data", "logs", "snapshots", "lib"})
        EXPECT_TRUE(std::filesystem::is_directory(root_ / name)) << name;
    EXPECT_TRUE(ensure_data_dirs(root_)) << "existing folders are success";
}

TEST_F(DataRoot, EnsureDataDirsStopsAtAFileInAFoldersPlace) {
    std::filesystem::create_directories(root_);
    write(root_ / "logs", "not a folder");
    auto created = ensure_data_dirs(root_);
    ASSERT_FALSE(created);
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "data"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "snapshots")) << "later folders are not attempted";
}

TEST_F(DataRoot, KeyFileIsCreatedPrivateOnceAndThenRead) {
    auto path = root_ / "encryption_key";
    mode_t previous_mask = ::umask(0);  // the mode must not depend on the caller's mask
    auto created = load_or_create_key_file(path);
    ::umask(previous_mask);

    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(created->size(), 44u);
    EXPECT_EQ(orvel_backend::base64::decode(*created)->size(), 32u);
    EXPECT_EQ(content_of(path), *created) << "no line break after the key";
    EXPECT_EQ(permissions_of(path), 0600u);

    auto again = load_or_create_key_file(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *created);
}

TEST_F(DataRoot, KeyFileReadingErrors) {
    std::filesystem::create_directories(root_);
    auto path = root_ / "encryption_key";
    auto quoted = "\"" + path.string() + "\"";
    struct Case {
        std::string content;
        std::string error;
    };
    for (const auto& [content, error] : std::initializer_list<Case>{
             {kShortKey, "Stored encryption key at " + quoted +
                             " is 16 bytes (expected 32). Delete the file to regenerate."},
             {"not base64!", "Stored encryption key at " + quoted + " is not valid base64: "},
             {"MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY",
              "Stored encryption key at " + quoted + " is not valid base64: "},
             {"\xff\xfe", "Failed to read " + quoted + ": stream did not contain valid UTF-8"}}) {
        write(path, content);
        auto key = load_or_create_key_file(path);
        ASSERT_FALSE(key) << content;
        EXPECT_EQ(key.error().kind(), orvel_backend::error::ErrorKind::Internal);
        EXPECT_TRUE(key.error().message().starts_with(error)) << key.error().message();
        EXPECT_EQ(content_of(path), content) << "a bad key file is never replaced";
    }
}

TEST_F(DataRoot, KeyFileAcceptsSurroundingWhiteSpace) {
    std::filesystem::create_directories(root_);
    write(root_ / "encryption_key", fmt::format("  {}\n", kValidKey));
    EXPECT_EQ(load_or_create_key_file(root_ / "encryption_key"), kValidKey);
}

TEST_F(DataRoot, KeyFileFolderAndWriteFailures) {
    write(dir_.path() / "blocker", "a file where the data root should be");
    auto under_file = load_or_create_key_file(dir_.path() / "blocker" / "encryption_key");
    ASSERT_FALSE(under_file);
    EXPECT_TRUE(under_file.error().message().starts_with("Failed to create \"" +
                                                         (dir_.path() / "blocker").string() + "\": "))
        << under_file.error().message();

    std::filesystem::create_directories(root_ / "encryption_key");
    auto folder = load_or_create_key_file(root_ / "encryption_key");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(),
              "Failed to read \"" + (root_ / "encryption_key").string() + "\": Is a directory (os error 21)");

    // A dangling link in the file's place is not followed.
    std::filesystem::create_symlink(dir_.path() / "elsewhere", root_ / "linked_key");
    auto linked = load_or_create_key_file(root_ / "linked_key");
    ASSERT_FALSE(linked);
    EXPECT_TRUE(linked.error().message().starts_with("Failed to write ")) << linked.error().message();
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "elsewhere"));
}

class KeyBootstrap : public DataRoot {
protected:
    ScopedEnv orvel_home_{"ORVEL_HOME", root_.string()};
    ScopedEnv encryption_key_{"ENCRYPTION_KEY", nullptr};
    ScopedEnv service_key_{"ZUD_OZU_ZAZ", nullptr};
    std::string quoted(const char* name) { return "\"" + (root_ / name).string() + "\""; }
};

TEST_F(KeyBootstrap, FirstStartCreatesTheKeyAndTheSecondReadsIt) {
    support::LogCapture capture;
    bootstrap_keys();
    auto key = env::get("ENCRYPTION_KEY");
    ASSERT_TRUE(key) << capture.dump();
    EXPECT_EQ(content_of(root_ / "encryption_key"), *key);
    EXPECT_TRUE(capture.contains(Level::Info, "orvel_desktop",
                                 "ENCRYPTION_KEY bootstrapped from " + quoted("encryption_key")))
        << capture.dump();
    EXPECT_EQ(capture.dump().find(*key), std::string::npos) << "the key is never logged";
    EXPECT_TRUE(
        capture.contains(Level::Debug, "orvel_desktop",
                         "No ZUD_OZU_ZAZ in env or " + quoted("zud_ozu_zaz") +
                             "; the /arc page will report it as unconfigured until a key is provided."));
    EXPECT_FALSE(env::is_set("ZUD_OZU_ZAZ"));

    env::unset("ENCRYPTION_KEY");
    bootstrap_keys();
    EXPECT_EQ(env::get("ENCRYPTION_KEY"), key);
}

TEST_F(KeyBootstrap, EnvironmentValueIsKeptAndNoFileIsTouched) {
    for (const char* value : {"", kValidKey}) {
        ScopedEnv encryption_key("ENCRYPTION_KEY", value);
        support::LogCapture capture;
        bootstrap_keys();
        EXPECT_EQ(env::get("ENCRYPTION_KEY"), value);
        EXPECT_FALSE(std::filesystem::exists(root_ / "encryption_key"));
        EXPECT_EQ(capture.count(Level::Error, "ENCRYPTION_KEY"), 0) << capture.dump();
    }
}

TEST_F(KeyBootstrap, UnusableEnvironmentKeyIsReportedWithoutItsValue) {
    for (const char* value : {kShortKey, "not base64", "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY"}) {
        ScopedEnv encryption_key("ENCRYPTION_KEY", value);
        support::LogCapture capture;
        bootstrap_keys();
        EXPECT_EQ(env::get("ENCRYPTION_KEY"), value);
        EXPECT_TRUE(
            capture.contains(Level::Error, "orvel_desktop",
                             "ENCRYPTION_KEY from the environment is not the Base64 text of 32 bytes"))
            << capture.dump();
        EXPECT_EQ(capture.dump().find(value), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(root_ / "encryption_key"));
    }
}

TEST_F(KeyBootstrap, BadKeyFileIsLoggedAndLeftUnset) {
    std::filesystem::create_directories(root_);
    write(root_ / "encryption_key", kShortKey);
    support::LogCapture capture;
    bootstrap_keys();
    EXPECT_FALSE(env::is_set("ENCRYPTION_KEY"));
    EXPECT_TRUE(
        capture.contains(Level::Error, "orvel_desktop",
                         "Failed to bootstrap ENCRYPTION_KEY at " + quoted("encryption_key") +
                             ": Internal error: Stored encryption key at " + quoted("encryption_key") +
                             " is 16 bytes (expected 32). Delete the file to regenerate.. Saving LLM API "
                             "keys via Settings will not work until this is fixed."))
        << capture.dump();
    EXPECT_EQ(content_of(root_ / "encryption_key"), kShortKey);
}

TEST_F(KeyBootstrap, ServiceKeyComesFromTheFileWhenTheEnvironmentIsBlank) {
    std::filesystem::create_directories(root_);
    write(root_ / "zud_ozu_zaz", "  zud-key-123\n");
    {
        ScopedEnv blank("ZUD_OZU_ZAZ", " \t");
        support::LogCapture capture;
        bootstrap_keys();
        EXPECT_EQ(env::get("ZUD_OZU_ZAZ"), "zud-key-123");
        EXPECT_TRUE(capture.contains(Level::Info, "orvel_desktop",
                                     "ZUD_OZU_ZAZ loaded from " + quoted("zud_ozu_zaz")));
    }
    {
        ScopedEnv own("ZUD_OZU_ZAZ", " own value ");
        bootstrap_keys();
        EXPECT_EQ(env::get("ZUD_OZU_ZAZ"), " own value ") << "a non-blank value is kept untrimmed";
    }
    write(root_ / "zud_ozu_zaz", "\n \n");
    {
        ScopedEnv blank("ZUD_OZU_ZAZ", "  ");
        support::LogCapture capture;
        bootstrap_keys();
        EXPECT_EQ(env::get("ZUD_OZU_ZAZ"), "  ") << "a blank value stays as it was";
        EXPECT_TRUE(capture.contains(Level::Debug, "orvel_desktop", "No ZUD_OZU_ZAZ in env or "));
    }
}
