#include "llm/model_registry_records.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// clang-format off

MORVEX_RECORD_FIELDS(ModelRegistryEntry,
    required("id", &R::id),
    required("user_id", &R::user_id),
    required("provider", &R::provider),
    required("model_id", &R::model_id),
    required("display_name", &R::display_name),
    optional("context_window", &R::context_window),
    optional("max_tokens", &R::max_tokens),
    required("reasoning", &R::reasoning),
    optional("cost_input_per_m", &R::cost_input_per_m),
    optional("cost_output_per_m", &R::cost_output_per_m),
    optional("cost_cache_read_per_m", &R::cost_cache_read_per_m),
    optional("cost_cache_write_per_m", &R::cost_cache_write_per_m),
    required("requires_reasoning_content_on_assistant_messages",
             &R::requires_reasoning_content_on_assistant_messages),
    optional("thinking_format", &R::thinking_format),
    optional("reasoning_effort_map", &R::reasoning_effort_map),
    required("created_at", &R::created_at),
    required("updated_at", &R::updated_at))

MORVEX_RECORD_FIELDS(UpsertModelRegistryRequest,
    required("provider", &R::provider),
    required("model_id", &R::model_id),
    required("display_name", &R::display_name),
    optional("context_window", &R::context_window),
    optional("max_tokens", &R::max_tokens),
    optional("reasoning", &R::reasoning),
    optional("cost_input_per_m", &R::cost_input_per_m),
    optional("cost_output_per_m", &R::cost_output_per_m),
    optional("cost_cache_read_per_m", &R::cost_cache_read_per_m),
    optional("cost_cache_write_per_m", &R::cost_cache_write_per_m),
    optional("requires_reasoning_content_on_assistant_messages",
             &R::requires_reasoning_content_on_assistant_messages),
    optional("thinking_format", &R::thinking_format),
    optional("reasoning_effort_map", &R::reasoning_effort_map))

MORVEX_RECORD_FIELDS(CostImport,
    required("input", &R::input),
    required("output", &R::output),
    optional("cache_read", &R::cache_read),
    optional("cache_write", &R::cache_write))

MORVEX_RECORD_FIELDS(CompatImport,
    optional("requires_reasoning_content_on_assistant_messages",
             &R::requires_reasoning_content_on_assistant_messages),
    optional("thinking_format", &R::thinking_format),
    optional("reasoning_effort_map", &R::reasoning_effort_map))

MORVEX_RECORD_FIELDS(ModelImport,
    required("id", &R::id),
    optional("name", &R::name),
    optional("context_window", &R::context_window),
    optional("max_tokens", &R::max_tokens),
    optional("reasoning", &R::reasoning),
    optional("cost", &R::cost),
    optional("compat", &R::compat))

MORVEX_RECORD_FIELDS(ProviderImport,
    optional("base_url", &R::base_url),
    optional("api", &R::api),
    optional("api_key", &R::api_key),
    defaulted("models", &R::models))

MORVEX_RECORD_FIELDS(BulkImportModelsRequest,
    required("providers", &R::providers))

MORVEX_RECORD_FIELDS(DeletedAnswer,
    required("deleted", &R::deleted))

// clang-format on

namespace {

constexpr std::string_view kPriceExpected =
    "a price in dollars per million tokens, not negative and at most "
    "9223372036854.775807";
constexpr int kMicroDigits = 6;
constexpr auto kMaxMicros = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());

// Micro-dollars of a decimal written as digits, an optional point and an
// optional exponent ("4.1", "5e-07", "1.5e+20"); none when it does not fit.
std::optional<std::int64_t> micros_of_decimal(std::string_view text) {
    std::string digits;
    int scale = 0;  // the value is digits × 10^-scale
    bool after_point = false;
    std::size_t at = 0;
    for (; at < text.size() && text[at] != 'e' && text[at] != 'E'; ++at) {
        if (text[at] == '.') {
            after_point = true;
        } else {
            digits += text[at];
            if (after_point) ++scale;
        }
    }
    if (at < text.size()) {
        int exponent = 0;
        auto exponent_text = text.substr(at + 1);
        if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
        auto [end, error] =
            std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
        if (error != std::errc() || end != exponent_text.data() + exponent_text.size()) return std::nullopt;
        scale -= exponent;
    }
    // Move the point to the micro-dollar: keep `kept` digits and round on
    // the first one dropped.
    int shift = kMicroDigits - scale;
    std::size_t kept = digits.size();
    bool rounds_up = false;
    if (shift < 0) {
        auto dropped = static_cast<std::size_t>(-shift);
        if (dropped >= digits.size()) return digits.size() == dropped && digits.front() >= '5' ? 1 : 0;
        kept = digits.size() - dropped;
        rounds_up = digits[kept] >= '5';
        shift = 0;
    }
    unsigned __int128 value = 0;
    for (std::size_t i = 0; i < kept; ++i) {
        value = value * 10 + static_cast<unsigned>(digits[i] - '0');
        if (value > kMaxMicros) return std::nullopt;
    }
    for (int i = 0; i < shift; ++i) {
        value *= 10;
        if (value > kMaxMicros) return std::nullopt;
    }
    if (rounds_up && ++value > kMaxMicros) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

}  // namespace

bool read_json(const record::Node& node, record::Cursor& cursor, DollarPrice& out) {
    using Kind = record::Node::Kind;
    std::optional<std::int64_t> micros;
    switch (node.kind) {
        case Kind::Unsigned:
            micros = micros_of_decimal(std::to_string(node.unsigned_integer));
            break;
        case Kind::Float: {
            if (!std::isfinite(node.number) || (std::signbit(node.number) && node.number != 0))
                return cursor.invalid_value(node, kPriceExpected);
            // The shortest text that reads back as the same double is the decimal
            // as written for any price of up to 15 significant digits; taking it
            // instead of multiplying the double keeps 4.1 at 4100000.
            char text[64];
            auto [end, error] = std::to_chars(std::begin(text), std::end(text), std::fabs(node.number));
            if (error != std::errc()) return cursor.invalid_value(node, kPriceExpected);
            micros = micros_of_decimal(std::string_view(text, end));
            break;
        }
        case Kind::Integer:
            return cursor.invalid_value(node, kPriceExpected);
        default:
            return cursor.invalid_type(node, "a number");
    }
    if (!micros) return cursor.invalid_value(node, kPriceExpected);
    out.micro_dollars = *micros;
    return true;
}

void write_json(record::Writer& writer, const DollarPrice& value) {
    auto whole = value.micro_dollars / 1'000'000;
    auto fraction = value.micro_dollars % 1'000'000;
    std::string text = std::to_string(whole);
    if (fraction != 0) {
        std::string digits = std::to_string(fraction);
        digits.insert(0, kMicroDigits - digits.size(), '0');
        while (digits.back() == '0') digits.pop_back();
        text += '.' + digits;
    }
    writer.raw(text);
}

UpsertModelRegistryRequest to_upsert(const std::string& provider, const ModelImport& model) {
    UpsertModelRegistryRequest request;
    request.provider = provider;
    request.model_id = model.id;
    request.display_name = model.name.value_or(model.id);
    request.context_window = model.context_window;
    request.max_tokens = model.max_tokens;
    request.reasoning = model.reasoning.value_or(false);
    if (model.cost) {
        auto micros = [](const std::optional<DollarPrice>& price) -> std::optional<std::int64_t> {
            if (!price) return std::nullopt;
            return price->micro_dollars;
        };
        request.cost_input_per_m = model.cost->input.micro_dollars;
        request.cost_output_per_m = model.cost->output.micro_dollars;
        request.cost_cache_read_per_m = micros(model.cost->cache_read);
        request.cost_cache_write_per_m = micros(model.cost->cache_write);
    }
    if (model.compat) {
        request.requires_reasoning_content_on_assistant_messages =
            model.compat->requires_reasoning_content_on_assistant_messages.value_or(false);
        request.thinking_format = model.compat->thinking_format;
        request.reasoning_effort_map = model.compat->reasoning_effort_map;
    }
    return request;
}

}  // namespace orvel_backend::models
