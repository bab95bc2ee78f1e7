// zorp::SourceLocation: where an error was raised or a step was written. It is the standard
// type where the standard library provides it; a compiler whose library announces the type but
// lacks the built-in it is made from gets an equivalent made of the older built-ins (file,
// function and line; column 0), with the same members.
#pragma once

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>

namespace zorp {
using SourceLocation = std::source_location;
}  // namespace zorp

#else
#include <cstdint>

namespace zorp {

class SourceLocation {
  public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            const char* function = __builtin_FUNCTION(),
                                            std::uint_least32_t line = __builtin_LINE()) noexcept {
        SourceLocation where;
        where.file_ = file;
        where.function_ = function;
        where.line_ = line;
        return where;
    }
    constexpr SourceLocation() noexcept = default;

    constexpr std::uint_least32_t line() const noexcept { return line_; }
    constexpr std::uint_least32_t column() const noexcept { return 0; }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }

  private:
    const char* file_ = "";
    const char* function_ = "";
    std::uint_least32_t line_ = 0;
};

}  // namespace zorp
#endif
