#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/fs.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
namespace core_fs = orvel_backend::fs;

TEST(AtomicWrite, TemporaryNamesSitBesideTheTargetAndStayValidNames) {
    struct Case {
        fs::path target;
        std::string name;
    };
    const std::string longest(255, 'n');
    const std::string suffix = ".orvel-1700000000500000000.tmp";
    for (const auto& [target, name] : std::initializer_list<Case>{
             {"/data/notes.md", ".notes.md" + suffix},
             {"/data/", ".tmp" + suffix},
             {"/data/" + longest, "." + longest.substr(0, 254 - suffix.size()) + suffix},
         }) {
        EXPECT_EQ(core_fs::temporary_name_for(target, 1'700'000'000'500'000'000), name) << target;
    }
}

TEST(AtomicWrite, ANewFileNeverReplacesWhatIsThere) {
    support::TempDir folder("atomic-write");
    const auto base = fs::canonical(folder.path());
    const auto longest = base / std::string(255, 'n');
    ASSERT_TRUE(core_fs::write_file_atomically(longest, "first", core_fs::WriteMode::CreateNew));
    ASSERT_TRUE(core_fs::write_file_atomically(longest, "second", core_fs::WriteMode::Replace));

    fs::create_symlink(base / "elsewhere.txt", base / "dangling");
    for (const auto& taken : {longest, base / "dangling"}) {
        auto created = core_fs::write_file_atomically(taken, "new", core_fs::WriteMode::CreateNew);
        ASSERT_FALSE(created) << taken;
        EXPECT_EQ(created.error().step, core_fs::AtomicWriteError::Step::Commit);
        EXPECT_EQ(created.error().error, std::errc::file_exists);
    }
    std::stringstream content;
    content << std::ifstream(longest).rdbuf();
    EXPECT_EQ(content.str(), "second");
    EXPECT_FALSE(fs::exists(base / "elsewhere.txt"));
    // Only the two entries made here remain: no staging file.
    EXPECT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator()), 2);
}
