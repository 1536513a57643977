#pragma once

// A file template: a named skeleton of a document that the agent follows when
// it writes a file, with the extension it is meant for; and the bodies that
// create and change one. Texts are stored exactly as given.

#include <optional>
#include <string>

#include "core/record.hpp"
#include "core/uuid.hpp"
#include "entities/entity_row.hpp"

namespace orvel_backend::models {

struct FileTemplate {
    Uuid template_id;
    Uuid user_id;
    std::string name;
    std::optional<std::string> description;
    std::string body;
    std::optional<std::string> file_extension;
    UtcTime created_at{};
    UtcTime updated_at{};
};
MORVEX_RECORD(FileTemplate);

// The array form needs all four elements.
struct CreateFileTemplateRequest {
    std::string name;
    std::optional<std::string> description;
    std::string body;
    std::optional<std::string> file_extension;
};
MORVEX_RECORD(CreateFileTemplateRequest);

// Absent or null keeps the stored value; a given text, empty included,
// replaces it.
struct UpdateFileTemplateRequest {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> body;
    std::optional<std::string> file_extension;
};
MORVEX_RECORD(UpdateFileTemplateRequest);

}  // namespace orvel_backend::models
