// The menu, its numbered fallback and line input.
//
// The menu runs with the terminal in raw mode: no echo, no line buffering, no signal keys and no
// output translation, so its lines end in "\r\n". Every way out of it shows the cursor again and
// restores the terminal's earlier mode.
#include "product/prompt/prompt.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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

// Input that a menu read past its answer (keys typed ahead: the answer of the next prompt). The
// next prompt reads it before the terminal.
std::string& Pending() {
  static std::string pending;
  return pending;
}

// Up to `cap` bytes: what is pending first, else one read of `in`.
ssize_t ReadSome(int in, unsigned char* buf, size_t cap) {
  std::string& pending = Pending();
  if (!pending.empty()) {
    size_t n = std::min(cap, pending.size());
    std::memcpy(buf, pending.data(), n);
    pending.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  return ::read(in, buf, cap);
}

// One line up to and including the line feed, read a byte at a time so that input after it
// stays for the next prompt. A partial last line counts; none at all is the end-of-input error.
Result<std::string> ReadOneLine(int in) {
  std::string line;
  line.reserve(kLineBuffer);
  for (;;) {
    unsigned char c;
    ssize_t n = ReadSome(in, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fe::Plain(std::string("read: ") + std::strerror(errno));
    }
    if (n == 0) {
      if (line.empty()) return ErrEndOfInput();
      return line;
    }
    line += static_cast<char>(c);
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
  // TCSADRAIN, not TCSAFLUSH: input typed ahead stays for the next prompt.
  ~RawMode() {
    WriteAll(out_, kShowCursor);
    ::tcsetattr(in_, TCSADRAIN, &saved_);
  }

 private:
  int in_, out_;
  termios saved_;
};

// Keeps what was typed past the menu's answer for the next prompt: `rest` of the last read and
// whatever else already waits on the terminal, read now, while the terminal is raw. Left there,
// it would stay unread once the terminal is back in line mode, where the carriage returns that
// arrived raw end no line. They are translated as the terminal's own mode would have.
void KeepTypedAhead(int in, const termios& saved, std::string rest) {
  std::string waiting;
  for (;;) {
    pollfd p{in, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) break;
    char more[256];
    ssize_t n = ::read(in, more, sizeof more);
    if (n <= 0) break;
    waiting.append(more, static_cast<size_t>(n));
  }
  if (saved.c_iflag & ICRNL) {
    std::replace(rest.begin(), rest.end(), '\r', '\n');
    std::replace(waiting.begin(), waiting.end(), '\r', '\n');
  }
  // The rest of the last read came before anything still pending, the terminal's after it.
  Pending() = rest + Pending() + waiting;
}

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
  // Keys typed before the menu opened stay to be read (no flush).
  if (::tcsetattr(in, TCSADRAIN, &raw) != 0) return selectNumericFallback(in, out, title, options);
  WriteAll(out, kHideCursor);
  RawMode restore(in, out, saved);
  Menu menu{out, title, options};
  menu.Draw();
  // A key sequence cut by the end of a full read is carried over to the next one.
  std::string carry;
  for (;;) {
    unsigned char bytes[8];
    ssize_t got = ReadSome(in, bytes, sizeof bytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fe::Plain(std::string("read: ") + std::strerror(errno));
    }
    if (got == 0) return ErrEndOfInput();
    const bool full = got == static_cast<ssize_t>(sizeof bytes);
    const std::string buf =
        carry + std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(got));
    carry.clear();
    const size_t n = buf.size();
    // A read may hold several keys (typed ahead, repeated or pasted): each acts, in order.
    for (size_t i = 0; i < n;) {
      unsigned char c = static_cast<unsigned char>(buf[i]);
      if (c == 0x1b) {
        if (i + 1 == n) {
          if (full) {
            carry = buf.substr(i);
            break;
          }
          // The escape byte ends what there was to read: the Escape key on its own (or the
          // head of a sequence split across writes, which ends the menu the same way).
          return ErrPromptInterrupted();
        }
        if (buf[i + 1] != '[') {
          i += 2;  // Alt with a key, or another escape form: ignored
          continue;
        }
        // A control sequence: parameter and intermediate bytes, then one final byte.
        size_t j = i + 2;
        while (j < n && buf[j] >= 0x20 && buf[j] <= 0x3f) ++j;
        if (j == n) {
          if (full) carry = buf.substr(i);
          break;  // else cut off for good: ignored
        }
        if (j == i + 2 && buf[j] == 'A') menu.Move(-1);
        if (j == i + 2 && buf[j] == 'B') menu.Move(1);
        i = j + 1;
        continue;
      }
      ++i;
      switch (c) {
        case 0x03:
          return ErrPromptInterrupted();
        case '\r':
        case '\n':
          // What follows the answer is typed ahead for the next prompt.
          KeepTypedAhead(in, saved, buf.substr(i));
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
