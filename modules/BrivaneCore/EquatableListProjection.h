#pragma once

#include <optional>
#include <utility>

namespace BrivaneCore {

/// Remembers the last input and what was built from it, so an unchanged input is not rebuilt.
/// Only one entry is kept. Not locked: use it from the main thread only.
template <typename Input, typename Output> struct EquatableListProjection
{
    /// The last input and the output built from it; absent until the first resolve.
    std::optional<std::pair<Input, Output>> cached;

    /// Returns a copy of the cached output when `input` equals the last input; otherwise calls
    /// `build(input)`, remembers input and output, and returns the output.
    template <typename Build> Output resolve(const Input &input, Build &&build)
    {
        if (cached && cached->first == input)
            return cached->second;
        Output output = std::forward<Build>(build)(input);
        cached.emplace(input, output);
        return output;
    }
};

} // namespace BrivaneCore
