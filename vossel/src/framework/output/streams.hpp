// The one owner of the process's standard streams and what is known about them: whether each is
// a terminal, the terminal's width and whether colour may be used. Output asks this object, never
// the terminal itself; tests build it over memory.
#pragma once

#include <ostream>

namespace vossel::framework::output {

class Streams {
 public:
  /// The process's standard output and error; terminal facts read once, now.
  static Streams System();
  /// Streams over the given writers with the given facts (tests).
  static Streams Memory(std::ostream& out, std::ostream& err, bool terminal = false,
                        int width = kDefaultWidth);

  std::ostream& Out() const { return *out_; }
  std::ostream& Err() const { return *err_; }
  bool IsStdoutTTY() const { return out_tty_; }
  bool IsStderrTTY() const { return err_tty_; }
  /// Columns of the terminal standard output is on; `kDefaultWidth` when unknown.
  int TerminalWidth() const { return width_; }
  /// Standard output is a terminal and neither NO_COLOR is set nor TERM is "dumb".
  bool ColorEnabled() const { return color_; }

  static constexpr int kDefaultWidth = 80;

 private:
  Streams(std::ostream& out, std::ostream& err) : out_(&out), err_(&err) {}
  std::ostream* out_;
  std::ostream* err_;
  bool out_tty_ = false;
  bool err_tty_ = false;
  int width_ = kDefaultWidth;
  bool color_ = false;
};

}  // namespace vossel::framework::output
