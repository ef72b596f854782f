// The menu, its numbered fallback and line input.
//
// The menu runs with the terminal in raw mode: no echo, no line buffering, no signal keys and no
// output translation, so its lines end in "\r\n". Every way out of it shows the cursor again and
// restores the terminal's earlier mode.
#include "product/prompt/prompt.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/errors/quote.hpp"

namespace vossel::product::prompt {

namespace fe = framework::errors;

namespace {

// Terminal control texts of the menu.
constexpr const char* kHideCursor = "\033[?25l";
constexpr const char* kShowCursor = "\033[?25h";
constexpr const char* kClearLine = "\r\033[2K";
constexpr const char* kHighlightOpen = "  \033[36m\u25b8 ";
constexpr const char* kHighlightClose = "\033[0m\r\n";
constexpr const char* kOtherIndent = "    ";
// Mirrors the buffered reader a line is read through; a longer line still reads whole.
constexpr size_t kLineBuffer = 4096;

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// One line up to and including the line feed, read a byte at a time so that input after it
// stays for the next prompt. A partial last line counts; none at all is the end-of-input error.
Result<std::string> ReadOneLine(int in) {
  std::string line;
  line.reserve(kLineBuffer);
  for (;;) {
    char c;
    ssize_t n = ::read(in, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fe::Plain(std::string("read: ") + std::strerror(errno));
    }
    if (n == 0) {
      if (line.empty()) return ErrEndOfInput();
      return line;
    }
    line += c;
    if (c == '\n') return line;
  }
}

struct Menu {
  int out;
  const std::string& title;
  const std::vector<std::string>& options;
  int index = 0;
  bool drawn = false;

  void Draw() {
    std::string text;
    if (drawn) text += "\033[" + std::to_string(options.size() + 1) + "A";
    drawn = true;
    text += kClearLine + title + "\r\n";
    for (size_t i = 0; i < options.size(); ++i) {
      text += kClearLine;
      if (static_cast<int>(i) == index)
        text += kHighlightOpen + options[i] + kHighlightClose;
      else
        text += kOtherIndent + options[i] + "\r\n";
    }
    WriteAll(out, text);
  }
  void Move(int delta) {
    int n = static_cast<int>(options.size());
    index = (index + delta + n) % n;
    Draw();
  }
};

// Restores the terminal on every way out of the menu, after showing the cursor.
class RawMode {
 public:
  RawMode(int in, int out, const termios& saved) : in_(in), out_(out), saved_(saved) {}
  ~RawMode() {
    WriteAll(out_, kShowCursor);
    ::tcsetattr(in_, TCSAFLUSH, &saved_);
  }

 private:
  int in_, out_;
  termios saved_;
};

}  // namespace

const ErrorPtr& ErrPromptInterrupted() {
  static const ErrorPtr err = fe::Plain("prompt interrupted");
  return err;
}

const ErrorPtr& ErrEndOfInput() {
  static const ErrorPtr err = fe::Plain("EOF");
  return err;
}

Result<int> selectNumericFallback(int in, int out, const std::string& title,
                                  const std::vector<std::string>& options) {
  std::string text = title + "\n";
  for (size_t i = 0; i < options.size(); ++i) {
    text += "    " + std::to_string(i + 1) + ". " + options[i] + "\n";
  }
  text += "\n  Enter a number: ";
  WriteAll(out, text);
  auto line = ReadOneLine(in);
  if (!line.ok()) return line.error();
  std::string answer(fe::TrimSpace(*line));
  bool digits = !answer.empty() && answer.size() <= 9 &&
                answer.find_first_not_of("0123456789") == std::string::npos;
  if (digits) {
    int n = std::stoi(answer);
    if (n >= 1 && n <= static_cast<int>(options.size())) return n - 1;
  }
  return fe::Plain("invalid choice: " + fe::Quote(answer));
}

Result<int> selectInteractive(int in, int out, const std::string& title,
                              const std::vector<std::string>& options) {
  termios saved{};
  if (::tcgetattr(in, &saved) != 0) return selectNumericFallback(in, out, title, options);
  termios raw = saved;
  cfmakeraw(&raw);
  if (::tcsetattr(in, TCSAFLUSH, &raw) != 0) return selectNumericFallback(in, out, title, options);
  WriteAll(out, kHideCursor);
  RawMode restore(in, out, saved);
  Menu menu{out, title, options};
  menu.Draw();
  for (;;) {
    unsigned char buf[8];
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fe::Plain(std::string("read: ") + std::strerror(errno));
    }
    if (n == 0) return ErrEndOfInput();
    if (n == 1) {
      switch (buf[0]) {
        case 0x03:
        case 0x1b:
          return ErrPromptInterrupted();
        case '\r':
        case '\n':
          return menu.index;
        case 'k':
        case 'K':
          menu.Move(-1);
          break;
        case 'j':
        case 'J':
          menu.Move(1);
          break;
        default:
          break;
      }
    } else if (n >= 3 && buf[0] == 0x1b && buf[1] == '[') {
      if (buf[2] == 'A')
        menu.Move(-1);
      else if (buf[2] == 'B')
        menu.Move(1);
    }
  }
}

Result<int> SelectOneOn(int in, int out, const std::string& title,
                        const std::vector<std::string>& options) {
  if (options.empty()) return fe::Plain("no options to select");
  if (::isatty(in) && ::isatty(out)) return selectInteractive(in, out, title, options);
  return selectNumericFallback(in, out, title, options);
}

Result<std::string> ReadLineOn(int in, int out, const std::string& prompt) {
  WriteAll(out, prompt);
  auto line = ReadOneLine(in);
  if (!line.ok()) return line.error();
  return std::string(fe::TrimSpace(*line));
}

Result<int> SelectOne(const std::string& title, const std::vector<std::string>& options) {
  return SelectOneOn(STDIN_FILENO, STDOUT_FILENO, title, options);
}

Result<std::string> ReadLine(const std::string& prompt) {
  return ReadLineOn(STDIN_FILENO, STDOUT_FILENO, prompt);
}

}  // namespace vossel::product::prompt
