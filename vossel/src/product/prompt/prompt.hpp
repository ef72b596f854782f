// Terminal prompts: pick one entry of a list (an arrow-key menu on a terminal, a numbered list
// otherwise) or type one line. Both read standard input and write standard output.
#pragma once

#include <string>
#include <vector>

#include "framework/errors/error.hpp"

namespace vossel::product::prompt {

using framework::errors::ErrorPtr;
using framework::errors::Result;

/// Ctrl-C or Escape in the menu ("prompt interrupted"); compared by identity through causes.
[[nodiscard]] const ErrorPtr& ErrPromptInterrupted();
/// The end of the input before any character.
[[nodiscard]] const ErrorPtr& ErrEndOfInput();

/// The index of the chosen option.
[[nodiscard]] Result<int> SelectOne(const std::string& title,
                                    const std::vector<std::string>& options);
/// One typed line without surrounding white space.
[[nodiscard]] Result<std::string> ReadLine(const std::string& prompt);

/// The two ways of `SelectOne`, over file descriptors.
[[nodiscard]] Result<int> selectNumericFallback(int in, int out, const std::string& title,
                                                const std::vector<std::string>& options);
[[nodiscard]] Result<int> selectInteractive(int in, int out, const std::string& title,
                                            const std::vector<std::string>& options);
/// `SelectOne` and `ReadLine` over file descriptors.
[[nodiscard]] Result<int> SelectOneOn(int in, int out, const std::string& title,
                                      const std::vector<std::string>& options);
[[nodiscard]] Result<std::string> ReadLineOn(int in, int out, const std::string& prompt);

}  // namespace vossel::product::prompt
