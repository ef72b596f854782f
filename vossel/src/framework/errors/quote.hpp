// The "%q" form of message texts.
#pragma once

#include <string>
#include <string_view>

namespace vossel::framework::errors {

/// `text` between double quotes, with double quotes, backslashes and unprintable characters
/// escaped by backslash sequences (\a \b \f \n \r \t \v, \xNN for other control bytes and
/// invalid UTF-8, \uNNNN or \UNNNNNNNN for unprintable characters beyond ASCII).
std::string Quote(std::string_view text);

}  // namespace vossel::framework::errors
