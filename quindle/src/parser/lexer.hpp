// The tokenizer of the parser: tokens, keywords and literal values over UTF-8 source.
//
// The lexer reads `/` and `}` as punctuators; the parser asks for a rescan as a
// regular expression or a template continuation where the grammar expects one.
// Token texts are views into the source, or into the arena when decoding
// changed them (escapes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parser/arena.hpp"
#include "parser/parser.hpp"

namespace quindle::parser {

// X(token, text); punctuators carry their source text.
#define QUINDLE_PARSER_TOKENS(X)                                                                  \
  X(Eof, "end of input")                                                                          \
  X(Name, "name")                                                                                 \
  X(PrivateName, "private name")                                                                  \
  X(Number, "number")                                                                             \
  X(BigInt, "bigint")                                                                             \
  X(String, "string")                                                                             \
  X(Template, "template") X(Regex, "regex") X(LBrace, "{") X(RBrace, "}") X(LParen, "(")          \
      X(RParen, ")") X(LBracket, "[") X(RBracket, "]") X(Dot, ".") X(Ellipsis, "...")             \
          X(Semicolon, ";") X(Comma, ",") X(Less, "<") X(Greater, ">") X(LessEq, "<=")            \
              X(GreaterEq, ">=") X(EqEq, "==") X(NotEq, "!=") X(EqEqEq, "===") X(NotEqEq, "!==")  \
                  X(Plus, "+") X(Minus, "-") X(Star, "*") X(Slash, "/") X(Percent, "%") X(        \
                      StarStar, "**") X(PlusPlus, "++") X(MinusMinus, "--") X(ShiftLeft, "<<")    \
                      X(ShiftRight, ">>") X(ShiftRightUnsigned, ">>>") X(Amp, "&") X(Pipe, "|")   \
                          X(Caret, "^") X(Bang, "!") X(Tilde, "~") X(AmpAmp, "&&")                \
                              X(PipePipe, "||") X(QuestionQuestion, "??") X(Question, "?")        \
                                  X(QuestionDot, "?.") X(Colon, ":") X(Eq, "=") X(PlusEq, "+=")   \
                                      X(MinusEq, "-=") X(StarEq, "*=") X(SlashEq, "/=")           \
                                          X(PercentEq, "%=") X(StarStarEq, "**=")                 \
                                              X(ShiftLeftEq, "<<=") X(ShiftRightEq, ">>=")        \
                                                  X(ShiftRightUnsignedEq, ">>>=") X(AmpEq, "&=")  \
                                                      X(PipeEq, "|=") X(CaretEq, "^=")            \
                                                          X(AmpAmpEq, "&&=") X(PipePipeEq, "||=") \
                                                              X(QuestionQuestionEq, "?\?=")       \
                                                                  X(Arrow, "=>") X(Hash, "#")

enum class Tok : uint8_t {
#define QUINDLE_PARSER_TOKEN_ENUM(name, text) name,
  QUINDLE_PARSER_TOKENS(QUINDLE_PARSER_TOKEN_ENUM)
#undef QUINDLE_PARSER_TOKEN_ENUM
};

std::string_view token_text(Tok tok);

// Reserved and contextual words, recognised for Name tokens written without escapes.
#define QUINDLE_PARSER_KEYWORDS(X)                                                                \
  X(Break, "break")                                                                               \
  X(Case, "case")                                                                                 \
  X(Catch, "catch")                                                                               \
  X(Class, "class")                                                                               \
  X(Const, "const")                                                                               \
  X(Continue, "continue")                                                                         \
  X(Debugger, "debugger") X(Default, "default") X(Delete, "delete") X(Do, "do") X(Else, "else")   \
      X(Enum, "enum") X(Export, "export") X(Extends, "extends") X(False, "false")                 \
          X(Finally, "finally") X(For, "for") X(Function, "function") X(If, "if")                 \
              X(Import, "import") X(In, "in") X(Instanceof, "instanceof") X(New, "new")           \
                  X(Null, "null") X(Return, "return") X(Super, "super") X(Switch, "switch")       \
                      X(This, "this") X(Throw, "throw") X(True, "true") X(Try, "try")             \
                          X(Typeof, "typeof") X(Var, "var") X(Void, "void") X(While, "while")     \
                              X(With, "with") /* strict-mode reserved */                          \
      X(Implements, "implements") X(Interface, "interface") X(Package, "package")                 \
          X(Private, "private") X(Protected, "protected") X(Public, "public") X(Static, "static") \
              X(Let, "let") X(Yield, "yield") /* contextual */                                    \
      X(Await, "await") X(Async, "async") X(Of, "of") X(Get, "get") X(Set, "set") X(As, "as")     \
          X(From, "from") X(Target, "target") X(Meta, "meta") X(Using, "using")                   \
              X(Arguments, "arguments") X(Eval, "eval") X(Constructor, "constructor")

enum class Keyword : uint8_t {
  None,
#define QUINDLE_PARSER_KEYWORD_ENUM(name, text) name,
  QUINDLE_PARSER_KEYWORDS(QUINDLE_PARSER_KEYWORD_ENUM)
#undef QUINDLE_PARSER_KEYWORD_ENUM
};

/// True for the words that are never identifiers (break ... with, not the
/// strict-mode or contextual ones).
inline bool is_reserved_word(Keyword kw) { return kw >= Keyword::Break && kw <= Keyword::With; }
inline bool is_strict_reserved_word(Keyword kw) {
  return kw >= Keyword::Implements && kw <= Keyword::Yield;
}

struct Token {
  Tok type = Tok::Eof;
  Keyword keyword = Keyword::None;
  bool newline_before = false;  // a line terminator between the previous token and this one
  bool escaped = false;         // a name written with \u escapes
  Keyword escaped_keyword = Keyword::None;  // the word an escaped name spells (never a keyword)
  bool legacy_octal = false;                // 017, 08 or an octal escape in a string
  bool template_tail = false;               // a template part that ends with the backquote
  bool template_invalid = false;  // a template part with an escape that has no cooked value
  uint32_t start = 0;
  uint32_t end = 0;
  std::string_view text;   // name (decoded), string value, bigint digits, template cooked text
  std::string_view raw;    // template raw text; regex pattern
  std::string_view flags;  // regex flags
  double number = 0;
  uint32_t invalid_escape_at =
      0;  // offset of the first bad escape (template_invalid, legacy_octal)
};

/// The lexer's position, saved and restored for one-token look-ahead.
struct LexerState {
  uint32_t pos;
  bool newline;
};

class Lexer {
 public:
  Lexer(Arena& arena, std::string_view source, bool module_goal);

  /// Scans the next token into `token`, skipping whitespace and comments.
  void next(Token& token);
  /// Rescans the token that starts at `start` (a `/` or `/=`) as a regular expression.
  void rescan_regex(Token& token);
  /// Rescans from the `}` at `token.start` as the continuation of a template.
  void rescan_template_continuation(Token& token);

  LexerState state() const { return {pos_, newline_}; }
  void restore(LexerState state) {
    pos_ = state.pos;
    newline_ = state.newline;
  }
  uint32_t position() const { return pos_; }

  /// The lexer's errors are reported through this list, in order, with the
  /// flag telling whether the token could still be used.
  struct Problem {
    std::string message;
    uint32_t offset;
    bool fatal;
  };
  std::vector<Problem>& problems() { return problems_; }

  bool strict = false;

 private:
  void skip_trivia();
  void scan_name(Token& token, bool private_name);
  void scan_number(Token& token);
  void scan_string(Token& token, char quote);
  void scan_template_part(Token& token);
  void scan_punctuator(Token& token);
  bool read_escape(std::string& out, bool in_template, Token& token);
  bool read_name_escape(uint32_t& code_point);
  uint32_t read_code_point(uint32_t at, uint32_t& length) const;
  void problem(std::string message, uint32_t offset, bool fatal);

  Arena& arena_;
  const char* src_;
  uint32_t size_;
  uint32_t pos_ = 0;
  bool newline_ = false;
  bool first_token_ = true;  // `-->` may open a comment before the first token
  bool module_;
  std::string scratch_;      // decoded text of the token being scanned
  std::string raw_scratch_;  // a template part's raw text with line ends normalised
  std::vector<Problem> problems_;
};

/// Unicode identifier classes (ID_Start plus $ and _, ID_Continue plus $, ZWNJ, ZWJ).
bool is_identifier_start(uint32_t code_point);
bool is_identifier_part(uint32_t code_point);

/// Offset of the first byte that does not start a well-formed UTF-8 sequence
/// (overlong forms and surrogates included), or the text's size when all is well.
uint32_t first_invalid_utf8(std::string_view text);

/// Appends the UTF-8 form of a code point (a surrogate becomes U+FFFD).
void append_utf8(std::string& out, uint32_t code_point);

}  // namespace quindle::parser
