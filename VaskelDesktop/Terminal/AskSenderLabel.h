#pragma once

#include <QString>

#include <optional>

/// Who asks a question, as a card may name it. Pure.
namespace VaskelDesktop::AskSenderLabel {

/// The trimmed label when it holds only letters, marks, digits, spaces and ". _ · … -", at
/// least one letter or digit, and does not read as a shell command line; none otherwise.
std::optional<QString> clean(const std::optional<QString> &raw);

} // namespace VaskelDesktop::AskSenderLabel
