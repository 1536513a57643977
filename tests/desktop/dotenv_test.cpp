#include "desktop/dotenv.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/env.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"

using orvel_desktop::load_dotenv;
using support::ScopedEnv;

namespace {

namespace env = orvel_backend::env;

// Every variable the tests' files name, cleared before and restored after.
class DotenvFile : public ::testing::Test {
protected:
    DotenvFile() {
        for (const char* name : {"DOTENV_A", "DOTENV_B", "DOTENV_C", "DOTENV_D", "DOTENV_E", "DOTENV_F"})
            cleared_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
        std::filesystem::create_directories(work_);
    }

    void write(const std::filesystem::path& folder, std::string_view content, mode_t mode = 0644) {
        auto path = folder / ".env";
        std::ofstream(path, std::ios::binary) << content;
        ::chmod(path.c_str(), mode);
    }

    support::TempDir dir_{"morvex-dotenv"};
    std::filesystem::path work_ = dir_.path() / "project" / "work";
    std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

}  // namespace

TEST_F(DotenvFile, ReadsTheSyntaxItSupports) {
    write(work_,
          "# a comment\n"
          "\n"
          "DOTENV_A=plain value  \n"
          "export DOTENV_B = 'single # kept \\n literally'\n"
          "DOTENV_C=\"line\\nbreak \\\"quoted\\\" back\\\\slash\" # comment\n"
          "  DOTENV_D=pa#ss # trailing comment\r\n"
          "DOTENV_E=\n");
    EXPECT_EQ(load_dotenv(work_), work_ / ".env");
    EXPECT_EQ(env::get("DOTENV_A"), "plain value");
    EXPECT_EQ(env::get("DOTENV_B"), "single # kept \\n literally");
    EXPECT_EQ(env::get("DOTENV_C"), "line\nbreak \"quoted\" back\\slash");
    EXPECT_EQ(env::get("DOTENV_D"), "pa#ss");
    EXPECT_EQ(env::get("DOTENV_E"), "");
}

TEST_F(DotenvFile, ExistingVariablesWin) {
    ScopedEnv existing("DOTENV_A", "from the environment");
    ScopedEnv not_utf8("DOTENV_B", "caf\xe9");
    write(work_, "DOTENV_A=from the file\nDOTENV_B=replaced\nDOTENV_C=first\nDOTENV_C=second\n");
    load_dotenv(work_);
    EXPECT_EQ(env::get("DOTENV_A"), "from the environment");
    EXPECT_EQ(env::get("DOTENV_B"), "replaced");  // a value that is not UTF-8 does not count as set
    EXPECT_EQ(env::get("DOTENV_C"), "first");
}

TEST_F(DotenvFile, FindsTheNearestFileInAParent) {
    write(dir_.path(), "DOTENV_A=outer\n");
    write(dir_.path() / "project", "DOTENV_A=nearest\n");
    EXPECT_EQ(load_dotenv(work_), dir_.path() / "project" / ".env");
    EXPECT_EQ(env::get("DOTENV_A"), "nearest");
}

TEST_F(DotenvFile, MalformedLineStopsReading) {
    for (const char* malformed : {"not an assignment", "DOTENV_X='unclosed", "DOTENV_X=\"bad \\q escape\"",
                                  "DOTENV_X=\"a\" junk", "=value", "DOTENV_X=\"nul\\", "1-BAD=x"}) {
        env::unset("DOTENV_A");
        env::unset("DOTENV_B");
        write(work_, std::string("DOTENV_A=before\n") + malformed + "\nDOTENV_B=after\n");
        EXPECT_EQ(load_dotenv(work_), work_ / ".env") << malformed;
        EXPECT_EQ(env::get("DOTENV_A"), "before") << malformed;
        EXPECT_FALSE(env::is_set("DOTENV_B")) << malformed;
    }
}

TEST_F(DotenvFile, MissingFileIsIgnored) {
    // The search goes on above the temporary folder; no .env lies there.
    EXPECT_EQ(load_dotenv(work_), std::nullopt);
    EXPECT_EQ(load_dotenv(dir_.path() / "does" / "not" / "exist"), std::nullopt);
}

TEST_F(DotenvFile, FileOthersCanWriteIsNotRead) {
    write(dir_.path(), "DOTENV_A=outer\n");
    for (mode_t mode : {0664, 0646, 0666}) {
        write(work_, "DOTENV_A=writable by others\n", mode);
        EXPECT_EQ(load_dotenv(work_), std::nullopt) << std::oct << mode;
        EXPECT_FALSE(env::is_set("DOTENV_A")) << "the search must stop, not fall back to a parent";
    }
}

TEST_F(DotenvFile, FileOwnedByAnotherUserIsNotRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    write(work_, "DOTENV_A=foreign\n");
    ASSERT_EQ(::chown((work_ / ".env").c_str(), 65534, 65534), 0);
    EXPECT_EQ(load_dotenv(work_), std::nullopt);
    EXPECT_FALSE(env::is_set("DOTENV_A"));
}
