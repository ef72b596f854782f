// Terminal facts of the standard streams.
#include "framework/output/streams.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace vossel::framework::output {
namespace {

int terminal_width(int fd) {
  struct winsize ws {};
  // A column count of 0 means that the size is unknown, so it falls through to COLUMNS and then to
  // the default.
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  // A terminal that does not report its size may still be described by COLUMNS.
  if (const char* columns = std::getenv("COLUMNS")) {
    int n = 0;
    auto r = std::from_chars(columns, columns + std::strlen(columns), n);
    // The whole text must be one positive number: "120" is taken, while "120x", "0" and an
    // overflowing number are refused.
    if (r.ec == std::errc() && *r.ptr == '\0' && n > 0) return n;
  }
  return Streams::kDefaultWidth;
}

}  // namespace

Streams Streams::System() {
  Streams s(std::cout, std::cerr);
  s.out_tty_ = isatty(STDOUT_FILENO) == 1;
  s.err_tty_ = isatty(STDERR_FILENO) == 1;
  // COLUMNS is consulted only for a terminal, so redirected output keeps the default width of 80.
  if (s.out_tty_) s.width_ = terminal_width(STDOUT_FILENO);
  const char* no_color = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  // An empty NO_COLOR counts as not set. Standard error plays no part in the decision.
  s.color_ = s.out_tty_ && !(no_color && *no_color) && !(term && std::strcmp(term, "dumb") == 0);
  return s;
}

// Colour stays off even with `terminal` true. Only pointers to the streams are kept, so both must
// outlive the object.
Streams Streams::Memory(std::ostream& out, std::ostream& err, bool terminal, int width) {
  Streams s(out, err);
  s.out_tty_ = s.err_tty_ = terminal;
  s.width_ = width;
  s.color_ = false;
  return s;
}

}  // namespace vossel::framework::output
