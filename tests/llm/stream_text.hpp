#pragma once

// Stream items as their JSON text, so that a failed comparison prints what
// each side held.

#include <string>
#include <vector>

#include "llm_core/provider.hpp"

namespace llm_test {

template <class T>
std::vector<std::string> as_text(const std::vector<T>& values) {
    std::vector<std::string> texts;
    for (const auto& value : values) texts.push_back(llm_core::to_json_text(value));
    return texts;
}

// Values as their JSON text, an error item as "error: " and its display text.
template <class T>
std::vector<std::string> as_text(const std::vector<llm_core::LlmItem<T>>& items) {
    std::vector<std::string> texts;
    for (const auto& item : items) {
        texts.push_back(item ? llm_core::to_json_text(*item) : "error: " + item.error().to_string());
    }
    return texts;
}

}  // namespace llm_test
