#include "desktop/shell/store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/fs.hpp"
#include "desktop/context/command_authority.hpp"
#include "desktop/shell/frontend_log.hpp"

namespace orvel_desktop::shell {

namespace {

using nlohmann::json;
using orvel_backend::Result;
using orvel_backend::error::AppError;

constexpr std::size_t kMaxFileNameBytes = 255;

AppError bad_argument(std::string_view command, std::string_view argument, std::string_view reason) {
    return AppError::bad_request(argument_error(command, argument, reason));
}

Result<const json*> argument(std::string_view command, const json& args, std::string_view name) {
    if (!args.is_object())
        return std::unexpected(bad_argument(command, name, "the arguments are not an object"));
    auto found = args.find(name);
    if (found == args.end()) return std::unexpected(bad_argument(command, name, "the argument is required"));
    return &*found;
}

Result<std::string> text_argument(std::string_view command, const json& args, std::string_view name) {
    auto value = TRY(argument(command, args, name));
    if (!value->is_string()) {
        return std::unexpected(bad_argument(
            command, name, fmt::format("invalid type: {}, expected a string", value->type_name())));
    }
    return value->get<std::string>();
}

// Writes the whole file next to its place and renames it over the old one, so
// a crash leaves either the old or the new contents, never half of them.
Result<void> write_atomically(const std::filesystem::path& path, std::string_view contents) {
    auto temporary = path;
    temporary += ".tmp";
    int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return std::unexpected(AppError::internal(
            fmt::format("Failed to write {}: {}", path.string(),
                        orvel_backend::fs::io_error_text({errno, std::generic_category()}))));
    }
    std::size_t written = 0;
    while (written < contents.size()) {
        auto result = ::write(descriptor, contents.data() + written, contents.size() - written);
        if (result < 0 && errno == EINTR) continue;
        if (result < 0) {
            std::error_code failure(errno, std::generic_category());
            ::close(descriptor);
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return std::unexpected(AppError::internal(fmt::format(
                "Failed to write {}: {}", path.string(), orvel_backend::fs::io_error_text(failure))));
        }
        written += static_cast<std::size_t>(result);
    }
    ::fsync(descriptor);
    ::close(descriptor);
    std::error_code failure;
    std::filesystem::rename(temporary, path, failure);
    if (failure) {
        return std::unexpected(AppError::internal(
            fmt::format("Failed to write {}: {}", path.string(), orvel_backend::fs::io_error_text(failure))));
    }
    return {};
}

}  // namespace

bool is_store_file_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxFileNameBytes || name == "." || name == "..") return false;
    // Hidden names are refused too: the writer's temporary files are not
    // stores.
    if (name.front() == '.') return false;
    return std::ranges::none_of(
        name, [](char c) { return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}

Result<json> StoreFiles::run(std::string_view command, const json& args) {
    auto name = command.starts_with(kStorePrefix) ? command.substr(kStorePrefix.size()) : std::string_view{};
    if (name == "load") return load(args);
    if (name == "get") return get(args);
    if (name == "set") return set(args);
    if (name == "save") return save(args);
    return std::unexpected(AppError::not_found(context::not_found_message(command)));
}

Result<json> StoreFiles::load(const json& args) {
    auto file_name = TRY(text_argument("load", args, "path"));
    if (!is_store_file_name(file_name)) {
        return std::unexpected(bad_argument("load", "path", "a store is named by a plain file name"));
    }
    // One store per file: every module of the page that opens the file sees
    // the same values.
    for (const auto& [id, store] : stores_) {
        if (store.file_name == file_name) return id;
    }
    Store store{file_name};
    auto path = folder_ / file_name;
    std::error_code missing;
    if (std::filesystem::exists(path, missing)) {
        auto contents = orvel_backend::fs::read_file(path);
        if (!contents) {
            return std::unexpected(AppError::internal(fmt::format(
                "Failed to read {}: {}", path.string(), orvel_backend::fs::io_error_text(contents.error()))));
        }
        store.values = json::parse(*contents, nullptr, false);
        if (!store.values.is_object()) {
            return std::unexpected(
                AppError::internal(fmt::format("Failed to read {}: not a JSON object", path.string())));
        }
    }
    auto id = next_id_++;
    stores_.emplace(id, std::move(store));
    return id;
}

Result<StoreFiles::Store*> StoreFiles::store_of(std::string_view command, const json& args) {
    auto rid = TRY(argument(command, args, "rid"));
    if (!rid->is_number_unsigned()) {
        return std::unexpected(bad_argument(command, "rid", "expected a resource id"));
    }
    auto found = stores_.find(rid->get<std::uint64_t>());
    if (found == stores_.end()) {
        return std::unexpected(AppError::not_found("resource id " + rid->dump() + " is invalid"));
    }
    return &found->second;
}

Result<json> StoreFiles::get(const json& args) {
    auto* store = TRY(store_of("get", args));
    auto key = TRY(text_argument("get", args, "key"));
    auto found = store->values.find(key);
    if (found == store->values.end()) return json::array({nullptr, false});
    return json::array({*found, true});
}

Result<json> StoreFiles::set(const json& args) {
    auto* store = TRY(store_of("set", args));
    auto key = TRY(text_argument("set", args, "key"));
    auto value = TRY(argument("set", args, "value"));
    store->values[key] = *value;
    return nullptr;
}

Result<json> StoreFiles::save(const json& args) {
    auto* store = TRY(store_of("save", args));
    std::error_code failure;
    std::filesystem::create_directories(folder_, failure);
    if (failure) {
        return std::unexpected(AppError::internal(fmt::format("Failed to create {}: {}", folder_.string(),
                                                              orvel_backend::fs::io_error_text(failure))));
    }
    auto contents = store->values.dump(2, ' ', false, json::error_handler_t::replace);
    TRY(write_atomically(folder_ / store->file_name, contents));
    return nullptr;
}

}  // namespace orvel_desktop::shell
