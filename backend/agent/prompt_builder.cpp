#include "agent/prompt_builder.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "agent/prompt_sections.hpp"
#include "core/log.hpp"
#include "db/pool.hpp"

namespace orvel_backend::agent::prompt {
namespace {

bool is_white_space(char32_t code_point) {
    switch (code_point) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return code_point >= 0x2000 && code_point <= 0x200A;
    }
}

// The code point that ends at `end` and where it starts, or none when the
// bytes before `end` are not a well-formed character.
struct LastCharacter {
    char32_t code_point;
    std::size_t start;
};

std::optional<LastCharacter> last_character(std::string_view text, std::size_t end) {
    std::size_t start = end;
    std::size_t length = 0;
    while (start > 0 && length < 4) {
        --start;
        ++length;
        auto byte = static_cast<unsigned char>(text[start]);
        if ((byte & 0xC0) != 0x80) break;
    }
    auto lead = static_cast<unsigned char>(text[start]);
    std::size_t expected = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xE  ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
    if (expected != length) return std::nullopt;
    char32_t code_point = expected == 1   ? lead
                          : expected == 2 ? lead & 0x1F
                          : expected == 3 ? lead & 0x0F
                                          : lead & 0x07;
    for (std::size_t index = start + 1; index < end; ++index)
        code_point = (code_point << 6) | (static_cast<unsigned char>(text[index]) & 0x3F);
    return LastCharacter{code_point, start};
}

void log_prompt_built(std::size_t base_chars, std::size_t schemas_chars, std::size_t rows_chars,
                      std::size_t total_chars) {
    if (!log::enabled(log::Level::Info, kTokensLogTarget)) return;
    auto as_field = [](std::string name, std::uint64_t value) {
        return log::display_field(std::move(name), std::to_string(value));
    };
    log::emit(log::Level::Info, kTokensLogTarget, "system prompt built",
              {as_field("base_chars", base_chars), as_field("schemas_chars", schemas_chars),
               as_field("rows_chars", rows_chars), as_field("total_chars", total_chars),
               as_field("estimated_tokens", estimate_tokens(total_chars))});
}

}  // namespace

std::string_view trim_end_whitespace(std::string_view text) {
    auto end = text.size();
    while (end > 0) {
        auto last = last_character(text, end);
        if (!last || !is_white_space(last->code_point)) break;
        end = last->start;
    }
    return text.substr(0, end);
}

std::uint64_t estimate_tokens(std::uint64_t chars) {
    // Integer arithmetic: chars / 3.5 = 2 * chars / 7, and adding half the
    // divisor before dividing rounds halves away from zero.
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    if (chars > (max - 3) / 2)
        return static_cast<std::uint64_t>(std::llround(static_cast<long double>(chars) / 3.5L));
    return (2 * chars + 3) / 7;
}

std::vector<std::string> backtick_names(std::span<const std::string_view> names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (auto name : names) out.push_back(fmt::format("`{}`", name));
    return out;
}

std::vector<std::string> backtick_names(std::span<const std::string> names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& name : names) out.push_back(fmt::format("`{}`", name));
    return out;
}

std::string current_date_section(std::chrono::system_clock::time_point now) {
    auto day = std::chrono::floor<std::chrono::days>(now);
    std::chrono::year_month_day date{day};
    return fmt::format("## Current Date\n\n{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

Result<std::string> build_system_prompt(const db::Pool& pool, UserId user, std::string_view base_text,
                                        const PromptScope& scope, const ToolNames& tool_names) {
    return build_system_prompt(pool, user, base_text, scope, tool_names, std::chrono::system_clock::now());
}

Result<std::string> build_system_prompt(const db::Pool& pool, UserId user, std::string_view base_text,
                                        const PromptScope& scope, const ToolNames& tool_names,
                                        std::chrono::system_clock::time_point now) {
    std::vector<std::string> parts;

    std::string first(trim_end_whitespace(base_text));
    first += "\n\n";
    first += structured_data_section(tool_names);
    auto base_chars = first.size();
    parts.push_back(std::move(first));

    auto schemas = TRY(build_entity_schemas_section(pool, user, scope.input_entity_type_ids,
                                                    scope.output_entity_type_ids, tool_names));
    auto schemas_chars = schemas.size();
    if (!schemas.empty()) parts.push_back(std::move(schemas));

    std::size_t rows_chars = 0;
    if (scope.input_row_ids && !scope.input_row_ids->empty()) {
        auto rows = focused_data_section(pool, user, *scope.input_row_ids);
        rows_chars = rows.size();
        parts.push_back(std::move(rows));
    }

    parts.push_back(current_date_section(now));

    if (auto locations = selected_locations_section(scope)) parts.push_back(std::move(*locations));

    auto prompt = fmt::format("{}", fmt::join(parts, kSectionSeparator));
    log_prompt_built(base_chars, schemas_chars, rows_chars, prompt.size());
    return prompt;
}

MessageCharCount message_char_count(const std::optional<std::string>& system_prompt,
                                    std::span<const llm_core::ToolDefinition> tools,
                                    std::span<const llm_core::Message> messages) {
    MessageCharCount count;
    count.system_chars = system_prompt ? system_prompt->size() : 0;
    std::string buffer;
    buffer.reserve(128);
    auto measure = [&buffer](const auto& item) -> std::uint64_t {
        buffer.clear();
        try {
            llm_core::append_json_text(buffer, item);
        } catch (...) {
            return 0;
        }
        return buffer.size();
    };
    count.tool_count = tools.size();
    for (const auto& tool : tools) count.tool_chars += measure(tool);
    count.message_count = messages.size();
    for (const auto& message : messages) count.message_chars += measure(message);
    return count;
}

}  // namespace orvel_backend::agent::prompt
