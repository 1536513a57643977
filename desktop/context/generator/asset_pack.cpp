// Build-time generator of the embedded interface files.
//
//   morvex_asset_pack <interface build folder> <output base>
//
// Writes <output base>.bin, every file's Brotli stream one after another in
// key order, and <output base>.cpp, which embeds that blob and defines
// orvel_desktop::context::embedded_asset_data().

#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/hash.hpp"
#include "desktop/context/packing/asset_packing.hpp"

namespace fs = std::filesystem;
using namespace orvel_desktop::context::packing;

namespace {

bool write_file(const fs::path& path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return static_cast<bool>(out);
}

std::string hex(const orvel_backend::Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto byte : bytes) {
        out += kDigits[static_cast<unsigned>(byte) >> 4];
        out += kDigits[static_cast<unsigned>(byte) & 15];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: morvex_asset_pack <interface build folder> <output base>\n";
        return 2;
    }
    const fs::path base = fs::absolute(argv[2]);
    auto files = pack_folder(argv[1]);
    if (!files) {
        std::cerr << "morvex_asset_pack: " << files.error().message() << "\n";
        return 1;
    }
    std::string blob;
    for (const auto& file : *files) blob += file.stored;
    std::error_code error;
    fs::create_directories(base.parent_path(), error);
    const fs::path blob_path = fs::path(base).concat(".bin");
    const fs::path source_path = fs::path(base).concat(".cpp");
    if (!write_file(blob_path, blob) ||
        !write_file(source_path, generated_source(*files, blob_path, hex(orvel_backend::hash::sha256(blob))))) {
        std::cerr << "morvex_asset_pack: cannot write " << base.string() << ".*\n";
        return 1;
    }
    return 0;
}
