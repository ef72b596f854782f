// quindle-parse: prints the parser's tree of a file as JSON (kind, span, fields) and its errors.
//
// Usage: quindle-parse [--module] [--lenient] FILE
// Output: {"program": NODE, "errors": [{"message", "offset"}], "gaveUp": BOOL}
// where NODE is {"type", "start", "end", fields...} with ESTree field names.
// Exit code 0 when the parse went through without errors, 1 when it reported
// errors, 2 on a usage or file error.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "parser/parser.hpp"

namespace {

using namespace quindle::parser;

// Appends JSON fragments to a string owned by the caller. It keeps no nesting state and checks no
// structure: commas, brackets and the order of calls are the caller's duty, and what is appended
// first comes out first. Several writers may share one buffer, as the tree printer and main do,
// provided their calls don't interleave in the middle of a value.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void string(std::string_view text) {
    out_.push_back('"');
    for (size_t i = 0; i < text.size();) {
      // The cast matters where char is signed: a byte such as 0xE2 would otherwise be negative,
      // pass the test for less than 0x20 and be escaped as a control character.
      auto c = static_cast<unsigned char>(text[i]);
      if (c == '"' || c == '\\') {
        out_.push_back('\\');
        out_.push_back(static_cast<char>(c));
        ++i;
      } else if (c < 0x20) {
        // The escape is six characters plus the terminating NUL, so eight bytes hold it.
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
        out_ += buffer;
        ++i;
      } else if (c < 0x80) {
        out_.push_back(static_cast<char>(c));
        ++i;
      } else {
        // A byte that starts no accepted sequence is replaced by the escape of U+FFFD and skipped
        // alone, so reading resumes at the very next byte. For E2 82 41, E2 fails because 41 is no
        // continuation byte, 82 fails as a lead byte, and 41 is copied: two replacements, then
        // "A".
        size_t length = valid_sequence(text, i);
        if (length == 0) {
          out_ += "\\ufffd";
          ++i;
        } else {
          out_.append(text.substr(i, length));
          i += length;
        }
      }
    }
    out_.push_back('"');
  }

  // JSON has no infinity or NaN, so those print as null. Other values use the shortest digits that
  // read back to the same double, independent of the locale; 32 bytes are enough for such a text.
  void number(double value) {
    if (!std::isfinite(value)) {
      out_ += "null";
      return;
    }
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating NUL, so the end of the digits must come from result.ptr.
    out_.append(buffer, result.ptr);
  }

  // Begins a further member of an open object. The comma is unconditional, so the object must
  // already hold a member; a first member has to be written by hand, as node does with "type". The
  // caller must then append exactly one value.
  void key(std::string_view name) {
    out_.push_back(',');
    string(name);
    out_.push_back(':');
  }

  // Public so that the tree printer can append brackets, literals and numbers itself between calls
  // to the writer. It is a reference: the string has to outlive the writer.
  std::string& out_;

 private:
  // Returns the length of the multi-byte sequence starting at this index, or 0 when the bytes
  // don't form one. The lead byte sets the length: C2 to DF gives 2, E0 to EF gives 3, F0 to F4
  // gives 4. Stray continuation bytes and C0 or C1 fall through to 0.
  static size_t valid_sequence(std::string_view text, size_t at) {
    auto c = static_cast<unsigned char>(text[at]);
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    // The length is checked against the end of the text before the loop reads ahead, so a sequence
    // cut off by the end gives 0 instead of an out-of-range read.
    if (length == 0 || c > 0xF4 || at + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 0;
    return length;
  }
};

// Walks the tree depth first and prints while it walks: node writes the common part, fields picks
// the members for the kind, and child and list go back into node. Nothing but the output is kept
// between calls, and the call depth grows with the nesting of the tree.
class TreePrinter {
 public:
  explicit TreePrinter(std::string& out) : json_(out) {}

  // Prints one node with everything below it. A null pointer prints as null, which is why child
  // and list can pass optional parts on unchecked and the key of an absent part still appears.
  void node(const Node* node) {
    if (node == nullptr) {
      json_.out_ += "null";
      return;
    }
    // "type" is written by hand because it is the first member; every later one goes through key,
    // which puts a comma in front.
    json_.out_ += "{\"type\":";
    json_.string(node_kind_name(node->kind));
    json_.key("start");
    json_.out_ += std::to_string(node->span.start);
    json_.key("end");
    json_.out_ += std::to_string(node->span.end);
    fields(node);
    json_.out_.push_back('}');
  }

 private:
  // Prints the items in order, with a comma before each but the first. An empty list gives [], and
  // a null item gives null, so positions are kept.
  template <class T>
  void list(std::string_view name, const List<T>& items) {
    json_.key(name);
    json_.out_.push_back('[');
    for (uint32_t i = 0; i < items.size; ++i) {
      if (i != 0) json_.out_.push_back(',');
      node(items[i]);
    }
    json_.out_.push_back(']');
  }
  void child(std::string_view name, const Node* value) {
    json_.key(name);
    node(value);
  }
  void flag(std::string_view name, bool value) {
    json_.key(name);
    json_.out_ += value ? "true" : "false";
  }
  void text(std::string_view name, std::string_view value) {
    json_.key(name);
    json_.string(value);
  }

  // Shared by declarations, function expressions and arrows, which use the same Function struct;
  // in the output they differ by "type" and by the values of these members.
  void function(const Function* fn) {
    child("id", fn->id);
    flag("generator", fn->generator);
    flag("async", fn->is_async);
    flag("expression", fn->expression);
    list("params", fn->params);
    list("directives", fn->directives);
    child("body", fn->body);
  }

  // Appends the members that belong to the node's kind. The type named in as must be the struct
  // used for that kind, since several kinds share one. There is no default: a kind without a case
  // would print only type and span, so a new kind needs its own case here.
  void fields(const Node* n) {
    switch (n->kind) {
      case NodeKind::Program: {
        auto* p = n->as<Program>();
        text("sourceType", p->is_module ? "module" : "script");
        list("directives", p->directives);
        list("body", p->body);
        break;
      }
      case NodeKind::Identifier:
      case NodeKind::PrivateIdentifier:
        text("name", n->as<Identifier>()->name);
        break;
      case NodeKind::Literal: {
        auto* l = n->as<Literal>();
        // The key goes out before the inner switch, so each literal kind must append one complete
        // value first, and only then any extra member.
        json_.key("value");
        switch (l->literal_kind) {
          case LiteralKind::Null:
            json_.out_ += "null";
            break;
          case LiteralKind::Boolean:
            json_.out_ += l->boolean ? "true" : "false";
            break;
          case LiteralKind::Number:
            json_.number(l->number);
            break;
          case LiteralKind::String:
            json_.string(l->string);
            break;
          // JSON has no BigInt, so "value" is null and the text follows under "bigint".
          case LiteralKind::BigInt:
            json_.out_ += "null";
            text("bigint", l->string);
            break;
          // "value" is an empty object standing for the expression; the pattern and flags follow
          // in "regex", whose first member is written by hand because key would add a comma.
          case LiteralKind::RegExp:
            json_.out_ += "{}";
            json_.key("regex");
            json_.out_ += "{\"pattern\":";
            json_.string(l->regex_pattern);
            json_.out_ += ",\"flags\":";
            json_.string(l->regex_flags);
            json_.out_.push_back('}');
            break;
        }
        text("raw", l->raw);
        break;
      }
      // These have no members beyond type and span. An Elision node therefore prints as an object,
      // unlike a null list item.
      case NodeKind::ThisExpression:
      case NodeKind::Super:
      case NodeKind::Elision:
      case NodeKind::EmptyStatement:
      case NodeKind::DebuggerStatement:
        break;
      case NodeKind::ArrayExpression:
        list("elements", n->as<ArrayExpression>()->elements);
        break;
      case NodeKind::ObjectExpression:
        list("properties", n->as<ObjectExpression>()->properties);
        break;
      case NodeKind::Property: {
        auto* p = n->as<Property>();
        // Indexed by the enum's numeric value, so the order must match the enumerators: 1 prints
        // "get". A new enumerator needs an entry here, or the index runs past the end.
        static constexpr std::string_view kinds[] = {"init", "get", "set"};
        text("kind", kinds[static_cast<int>(p->property_kind)]);
        flag("method", p->method);
        flag("shorthand", p->shorthand);
        flag("computed", p->computed);
        child("key", p->key);
        child("value", p->value);
        break;
      }
      case NodeKind::FunctionExpression:
      case NodeKind::ArrowFunctionExpression:
      case NodeKind::FunctionDeclaration:
        function(n->as<Function>());
        break;
      case NodeKind::ClassExpression:
      case NodeKind::ClassDeclaration: {
        auto* c = n->as<Class>();
        child("id", c->id);
        child("superClass", c->super_class);
        child("body", c->body);
        break;
      }
      case NodeKind::UnaryExpression: {
        auto* u = n->as<UnaryExpression>();
        text("operator", operator_text(u->op));
        // Constant, because JavaScript's unary operators all stand before their operand; update
        // expressions below have both forms and read the flag from the node.
        flag("prefix", true);
        child("argument", u->argument);
        break;
      }
      case NodeKind::UpdateExpression: {
        auto* u = n->as<UpdateExpression>();
        text("operator", operator_text(u->op));
        flag("prefix", u->prefix);
        child("argument", u->argument);
        break;
      }
      case NodeKind::BinaryExpression: {
        auto* b = n->as<BinaryExpression>();
        text("operator", operator_text(b->op));
        child("left", b->left);
        child("right", b->right);
        break;
      }
      case NodeKind::LogicalExpression: {
        auto* b = n->as<LogicalExpression>();
        text("operator", operator_text(b->op));
        child("left", b->left);
        child("right", b->right);
        break;
      }
      case NodeKind::AssignmentExpression: {
        auto* b = n->as<AssignmentExpression>();
        text("operator", operator_text(b->op));
        child("left", b->left);
        child("right", b->right);
        break;
      }
      case NodeKind::ConditionalExpression: {
        auto* c = n->as<ConditionalExpression>();
        child("test", c->test);
        child("consequent", c->consequent);
        child("alternate", c->alternate);
        break;
      }
      case NodeKind::SequenceExpression:
        list("expressions", n->as<SequenceExpression>()->expressions);
        break;
      case NodeKind::CallExpression: {
        auto* c = n->as<CallExpression>();
        flag("optional", c->optional);
        child("callee", c->callee);
        list("arguments", c->arguments);
        break;
      }
      case NodeKind::NewExpression: {
        auto* c = n->as<NewExpression>();
        child("callee", c->callee);
        list("arguments", c->arguments);
        break;
      }
      case NodeKind::MemberExpression: {
        auto* m = n->as<MemberExpression>();
        flag("computed", m->computed);
        flag("optional", m->optional);
        child("object", m->object);
        child("property", m->property);
        break;
      }
      case NodeKind::ChainExpression:
        child("expression", n->as<ChainExpression>()->expression);
        break;
      case NodeKind::TaggedTemplateExpression: {
        auto* t = n->as<TaggedTemplateExpression>();
        child("tag", t->tag);
        child("quasi", t->quasi);
        break;
      }
      case NodeKind::TemplateLiteral: {
        auto* t = n->as<TemplateLiteral>();
        list("quasis", t->quasis);
        list("expressions", t->expressions);
        break;
      }
      case NodeKind::TemplateElement: {
        auto* t = n->as<TemplateElement>();
        flag("tail", t->tail);
        json_.key("value");
        json_.out_ += "{\"raw\":";
        json_.string(t->raw);
        json_.out_ += ",\"cooked\":";
        // A null cooked value marks a template part without one, which keeps it distinct from a
        // part whose cooked text is empty.
        if (t->has_cooked)
          json_.string(t->cooked);
        else
          json_.out_ += "null";
        json_.out_.push_back('}');
        break;
      }
      case NodeKind::MetaProperty: {
        auto* m = n->as<MetaProperty>();
        child("meta", m->meta);
        child("property", m->property);
        break;
      }
      case NodeKind::YieldExpression: {
        auto* y = n->as<YieldExpression>();
        flag("delegate", y->delegate);
        child("argument", y->argument);
        break;
      }
      case NodeKind::AwaitExpression:
        child("argument", n->as<AwaitExpression>()->argument);
        break;
      case NodeKind::ImportExpression: {
        auto* i = n->as<ImportExpression>();
        child("source", i->source);
        child("options", i->options);
        break;
      }
      case NodeKind::SpreadElement:
        child("argument", n->as<SpreadElement>()->argument);
        break;
      case NodeKind::ParenthesizedExpression:
        child("expression", n->as<ParenthesizedExpression>()->expression);
        break;
      case NodeKind::ObjectPattern:
        list("properties", n->as<ObjectPattern>()->properties);
        break;
      case NodeKind::ArrayPattern:
        list("elements", n->as<ArrayPattern>()->elements);
        break;
      case NodeKind::RestElement:
        child("argument", n->as<RestElement>()->argument);
        break;
      case NodeKind::AssignmentPattern: {
        auto* a = n->as<AssignmentPattern>();
        child("left", a->left);
        child("right", a->right);
        break;
      }
      case NodeKind::ClassBody:
        list("body", n->as<ClassBody>()->body);
        break;
      case NodeKind::MethodDefinition: {
        auto* m = n->as<MethodDefinition>();
        // Also indexed by the enum's value, but in a different order from the table for Property:
        // here 1 is "method" and 2 is "get".
        static constexpr std::string_view kinds[] = {"constructor", "method", "get", "set"};
        text("kind", kinds[static_cast<int>(m->method_kind)]);
        flag("static", m->is_static);
        flag("computed", m->computed);
        child("key", m->key);
        child("value", m->value);
        break;
      }
      case NodeKind::PropertyDefinition: {
        auto* p = n->as<PropertyDefinition>();
        flag("static", p->is_static);
        flag("computed", p->computed);
        child("key", p->key);
        child("value", p->value);
        break;
      }
      case NodeKind::StaticBlock:
        list("body", n->as<StaticBlock>()->body);
        break;
      case NodeKind::ExpressionStatement: {
        auto* e = n->as<ExpressionStatement>();
        child("expression", e->expression);
        // Unlike absent children, which print as null, this key is left out altogether when the
        // directive text is empty.
        if (!e->directive.empty()) text("directive", e->directive);
        break;
      }
      case NodeKind::BlockStatement:
        list("body", n->as<BlockStatement>()->body);
        break;
      case NodeKind::WithStatement: {
        auto* w = n->as<WithStatement>();
        child("object", w->object);
        child("body", w->body);
        break;
      }
      case NodeKind::ReturnStatement:
        child("argument", n->as<ReturnStatement>()->argument);
        break;
      case NodeKind::LabeledStatement: {
        auto* l = n->as<LabeledStatement>();
        child("label", l->label);
        child("body", l->body);
        break;
      }
      case NodeKind::BreakStatement:
      case NodeKind::ContinueStatement:
        child("label", n->as<JumpStatement>()->label);
        break;
      case NodeKind::IfStatement: {
        auto* i = n->as<IfStatement>();
        child("test", i->test);
        child("consequent", i->consequent);
        child("alternate", i->alternate);
        break;
      }
      case NodeKind::SwitchStatement: {
        auto* s = n->as<SwitchStatement>();
        child("discriminant", s->discriminant);
        list("cases", s->cases);
        break;
      }
      case NodeKind::SwitchCase: {
        auto* s = n->as<SwitchCase>();
        child("test", s->test);
        list("consequent", s->consequent);
        break;
      }
      case NodeKind::ThrowStatement:
        child("argument", n->as<ThrowStatement>()->argument);
        break;
      case NodeKind::TryStatement: {
        auto* t = n->as<TryStatement>();
        child("block", t->block);
        child("handler", t->handler);
        child("finalizer", t->finalizer);
        break;
      }
      case NodeKind::CatchClause: {
        auto* c = n->as<CatchClause>();
        child("param", c->param);
        child("body", c->body);
        break;
      }
      case NodeKind::WhileStatement: {
        auto* w = n->as<WhileStatement>();
        child("test", w->test);
        child("body", w->body);
        break;
      }
      // The body comes before the test, following the source order of do-while; the while case
      // above has them the other way round.
      case NodeKind::DoWhileStatement: {
        auto* w = n->as<DoWhileStatement>();
        child("body", w->body);
        child("test", w->test);
        break;
      }
      case NodeKind::ForStatement: {
        auto* f = n->as<ForStatement>();
        child("init", f->init);
        child("test", f->test);
        child("update", f->update);
        child("body", f->body);
        break;
      }
      case NodeKind::ForInStatement:
      case NodeKind::ForOfStatement: {
        auto* f = n->as<ForEachStatement>();
        // Both loop kinds share one struct, but only for-of has an await form, so for-in prints no
        // such key.
        if (n->kind == NodeKind::ForOfStatement) flag("await", f->is_await);
        child("left", f->left);
        child("right", f->right);
        child("body", f->body);
        break;
      }
      case NodeKind::VariableDeclaration: {
        auto* v = n->as<VariableDeclaration>();
        text("kind", variable_kind_text(v->variable_kind));
        list("declarations", v->declarations);
        break;
      }
      case NodeKind::VariableDeclarator: {
        auto* v = n->as<VariableDeclarator>();
        child("id", v->id);
        child("init", v->init);
        break;
      }
      case NodeKind::ImportDeclaration: {
        auto* i = n->as<ImportDeclaration>();
        list("specifiers", i->specifiers);
        child("source", i->source);
        list("attributes", i->attributes);
        break;
      }
      case NodeKind::ImportSpecifier: {
        auto* i = n->as<ImportSpecifier>();
        child("imported", i->imported);
        child("local", i->local);
        break;
      }
      // Both kinds carry just a local name and are read through the same struct; "type" tells them
      // apart.
      case NodeKind::ImportDefaultSpecifier:
      case NodeKind::ImportNamespaceSpecifier:
        child("local", n->as<ImportDefaultSpecifier>()->local);
        break;
      case NodeKind::ImportAttribute: {
        auto* a = n->as<ImportAttribute>();
        child("key", a->key);
        child("value", a->value);
        break;
      }
      case NodeKind::ExportNamedDeclaration: {
        auto* e = n->as<ExportNamedDeclaration>();
        child("declaration", e->declaration);
        list("specifiers", e->specifiers);
        child("source", e->source);
        list("attributes", e->attributes);
        break;
      }
      case NodeKind::ExportSpecifier: {
        auto* e = n->as<ExportSpecifier>();
        child("local", e->local);
        child("exported", e->exported);
        break;
      }
      case NodeKind::ExportDefaultDeclaration:
        child("declaration", n->as<ExportDefaultDeclaration>()->declaration);
        break;
      case NodeKind::ExportAllDeclaration: {
        auto* e = n->as<ExportAllDeclaration>();
        child("exported", e->exported);
        child("source", e->source);
        list("attributes", e->attributes);
        break;
      }
    }
  }

  JsonWriter json_;
};

}  // namespace

// Options and the file name may come in any order. The tree is printed even when errors were
// reported, so a caller has to read "errors" or the exit code.
int main(int argc, char** argv) {
  ParseOptions options;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--module") {
      options.goal = Goal::Module;
    } else if (arg == "--lenient") {
      options.allow_return_outside_function = true;
    } else if (path == nullptr && !arg.starts_with("--")) {
      // Only a leading "--" marks an option here, so an argument such as "-x" is taken as the file
      // name.
      path = argv[i];
    } else {
      // Reached by an unknown option or a second file name. Clearing the path drops a file name
      // seen earlier, so the check after the loop prints the usage line and returns 2.
      path = nullptr;
      break;
    }
  }
  if (path == nullptr) {
    std::cerr << "usage: quindle-parse [--module] [--lenient] FILE\n";
    return 2;
  }
  // Binary mode keeps line endings untranslated, so the parser gets the file's own bytes.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "quindle-parse: cannot read " << path << "\n";
    return 2;
  }
  std::ostringstream contents;
  // An empty file inserts nothing and sets the stream's fail bit, but str() still returns an empty
  // string, which is parsed like any other source.
  contents << file.rdbuf();
  std::string source = contents.str();

  Arena arena;
  ParseResult result = parse(arena, source, options);
  std::string out;
  // Only an estimate to save regrowth, as the JSON is much longer than its source; the string
  // still grows past it when needed.
  out.reserve(source.size() * 8);
  out += "{\"program\":";
  // The temporary printer appends straight to out, so this call has to stay between the two
  // fragments that open and close its place in the object.
  TreePrinter(out).node(result.program);
  out += ",\"errors\":[";
  JsonWriter json(out);
  for (size_t i = 0; i < result.errors.size(); ++i) {
    if (i != 0) out.push_back(',');
    out += "{\"message\":";
    // Messages go through the writer because they may contain quotes or other characters that need
    // escaping.
    json.string(result.errors[i].message);
    out += ",\"offset\":" + std::to_string(result.errors[i].offset) + "}";
  }
  out += "],\"gaveUp\":";
  out += result.gave_up ? "true" : "false";
  out += "}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  // The exit code depends on the error list alone; gaveUp is reported only in the JSON.
  return result.errors.empty() ? 0 : 1;
}
