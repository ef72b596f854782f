// Lazily decoded tool lists and the checked reading of the tool cache document.
#include "product/types/tool_list.hpp"

#include <array>
#include <cstring>
#include <type_traits>

#include "framework/jsonvalue/decode.hpp"
#include "framework/jsonvalue/scan.hpp"

namespace vossel::product::types {

namespace jv = framework::jsonvalue;

// ---- lists ----

ToolHead ToolHead::Of(const ToolDefinition& def) {
  ToolHead head;
  head.Name = def.Name;
  if (def.Metadata) {
    head.HasMetadata = true;
    head.Resource = def.Metadata->Resource;
    head.Method = def.Metadata->Method;
  }
  if (def.Issue) {
    head.HasIssue = true;
    head.IssueCode = def.Issue->Code;
    head.IssuePath = def.Issue->Path;
  }
  return head;
}

ToolList::ToolList(std::vector<ToolDefinition> defs) : defs_(std::move(defs)) {}

ToolHead ToolList::head(size_t i) const {
  if (!document_) return ToolHead::Of(defs_[i]);
  const Entry& entry = entries_[i];
  const char* const from[2] = {document_->data(), texts_ ? texts_->data() : nullptr};
  auto text = [&](size_t k) {
    const Text& t = entry.texts[k];
    return std::string_view(from[(entry.decoded >> k) & 1] + t.offset, t.size);
  };
  ToolHead head;
  head.Name = text(0);
  if ((head.HasMetadata = entry.has_metadata)) {
    head.Resource = text(1);
    head.Method = text(2);
  }
  if ((head.HasIssue = entry.has_issue)) {
    head.IssueCode = text(3);
    head.IssuePath = text(4);
  }
  return head;
}

std::vector<ToolDefinition> ToolList::TakeAll() && {
  if (!document_) return std::move(defs_);
  std::vector<ToolDefinition> out;
  out.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) out.push_back(at(i));
  return out;
}

// ---- the document ----
//
// The typed decoding (`jsonvalue::Decode` over the values `Parse` reads) finds a record's members
// thus: of repeated keys the last one counts; a field takes the member of exactly its name, else
// the first member in key order whose name equals it without regard to ASCII case; a null member
// leaves the field unset; a member of another JSON type fails the whole decoding. The reader
// below gets the same from one walk over the text: which member a field takes depends on the
// keys alone, so each member is known to win or lose (for now) when its key is read, and only
// winners are read into fields; a later winner replaces an earlier one. The field names mirror
// the `JsonFields` tables of the records.

namespace {

// The outcome of reading one value: a syntax fault ends the whole reading; a value of the wrong
// type fails the record it stands in only while it is the member its field takes.
enum class Read { Fault, Mismatch, Ok };

constexpr std::array<std::string_view, 2> kDocumentFields = {"timestamp", "tools"};
constexpr std::array<std::string_view, 5> kToolFields = {"name", "description", "parameters",
                                                         "metadata", "issue"};
constexpr std::array<std::string_view, 5> kParameterFields = {"name", "type", "description",
                                                              "required", "items"};
constexpr std::array<std::string_view, 1> kItemsFields = {"type"};
constexpr std::array<std::string_view, 2> kMetadataFields = {"resource", "method"};
constexpr std::array<std::string_view, 2> kIssueFields = {"code", "path"};
// The nesting of a tool entry's value: the document object, then the `tools` array.
constexpr int kEntryDepth = 2;

// The field a member name matches (N for none), and whether exactly.
template <size_t N>
size_t match_field(const std::array<std::string_view, N>& names, std::string_view name,
                   bool exact_only, bool& exact) {
  // Byte by byte: the names are a few bytes long, and mostly differ in their length or first
  // byte.
  for (size_t i = 0; i < N; ++i) {
    std::string_view field = names[i];
    if (name.size() != field.size()) continue;
    size_t k = 0;
    while (k < name.size() && name[k] == field[k]) ++k;
    if (k == name.size()) {
      exact = true;
      return i;
    }
  }
  exact = false;
  if (!exact_only)
    for (size_t i = 0; i < N; ++i)
      if (jv::EqualFoldASCII(name, names[i])) return i;
  return N;
}

// The string texts a tool's head takes, still as spans of the text.
struct HeadSpans {
  jv::StringSpan name;
  bool metadata = false;
  std::array<jv::StringSpan, 2> place;  // resource, method
  bool issue = false;
  std::array<jv::StringSpan, 2> why;  // code, path
};

}  // namespace

class ToolDocumentReader {
 public:
  using Entry = ToolList::Entry;

  explicit ToolDocumentReader(std::string_view text, size_t pos = 0)
      : base_(text.data()), scan_(text, pos) {}

  // The document: its time stamp and the places and heads of its tools.
  std::optional<ToolCacheDocument> document(framework::fileio::SharedBytes bytes) {
    // Anything but an object (or no sound JSON at all) is no document.
    if (scan_.peek() != '{') return std::nullopt;
    std::int64_t stamp = 0;
    std::vector<Entry> entries;
    // `timestamp` and `tools` are looked up by their exact names.
    Read read = members(kDocumentFields, true, 0, [&](size_t field, int depth) {
      return field == 0 ? timestamp(stamp) : tools(depth, entries);
    });
    if (read != Read::Ok || !scan_.at_end()) return std::nullopt;
    ToolCacheDocument doc;
    doc.Timestamp = stamp;
    doc.Tools.document_ = std::move(bytes);
    doc.Tools.entries_ = std::move(entries);
    if (!texts_.empty()) doc.Tools.texts_ = std::make_shared<const std::string>(std::move(texts_));
    return doc;
  }

  // The whole definition of the entry at `at` of a document read before.
  static std::shared_ptr<const ToolDefinition> decode(std::string_view text, size_t at) {
    ToolDocumentReader reader(text, at);
    auto def = std::make_shared<ToolDefinition>();
    if (reader.scan_.peek() == '{') (void)reader.tool(kEntryDepth, nullptr, def.get());
    return def;
  }

 private:
  // The object at the current byte as a record of `names`: `on_value(field, depth)` reads the
  // value of each member its field takes, as it stands when its key is read.
  template <size_t N, class OnValue>
  Read members(const std::array<std::string_view, N>& names, bool exact_only, int depth,
               OnValue on_value) {
    struct Taken {
      bool any = false;
      bool exact = false;
      std::string_view key;
      std::optional<std::string> decoded_key;  // when the key's bytes are not its text
      Read read = Read::Ok;
    };
    std::array<Taken, N> taken;
    if (!scan_.enter(depth)) return Read::Fault;
    jv::StringSpan key;
    std::string decoded;
    for (bool first = true; scan_.next_member(first, key); first = false) {
      std::string_view name = key.raw;
      if (!key.plain) name = decoded = jv::DecodeSpan(key);
      bool exact = false;
      size_t field = match_field(names, name, exact_only, exact);
      if (field < N) {
        Taken& t = taken[field];
        // The exact name over folded ones; among folded ones the smallest key; of repeated
        // keys the last.
        bool wins = !t.any || (exact && !t.exact) || (exact == t.exact && (exact || name <= t.key));
        if (wins) {
          t.any = true;
          t.exact = exact;
          if (key.plain) {
            t.key = key.raw;
          } else {
            t.decoded_key = decoded;
            t.key = *t.decoded_key;
          }
          t.read = on_value(field, depth + 1);
          if (t.read == Read::Fault) return Read::Fault;
          continue;
        }
      }
      if (!scan_.skip_value(depth + 1)) return Read::Fault;
    }
    if (scan_.failed()) return Read::Fault;
    for (const Taken& t : taken)
      if (t.read == Read::Mismatch) return Read::Mismatch;
    return Read::Ok;
  }

  // A value of the wrong type, passed over.
  Read mismatch(int depth) { return scan_.skip_value(depth) ? Read::Mismatch : Read::Fault; }
  Read null() { return scan_.read_literal("null") ? Read::Ok : Read::Fault; }

  Read text(int depth, jv::StringSpan* span, std::string* out) {
    int c = scan_.peek();
    jv::StringSpan read;
    if (c == '"') {
      if (!scan_.read_string(read)) return Read::Fault;
    } else if (c != 'n') {
      return mismatch(depth);
    } else if (!scan_.read_literal("null")) {
      return Read::Fault;
    }
    if (span) *span = read;
    if (out) *out = jv::DecodeSpan(read);
    return Read::Ok;
  }

  Read boolean(int depth, bool* out) {
    int c = scan_.peek();
    if (c == 'n') return null();
    if (c != 't' && c != 'f') return mismatch(depth);
    if (!scan_.read_literal(c == 't' ? "true" : "false")) return Read::Fault;
    if (out) *out = c == 't';
    return Read::Ok;
  }

  // A record of texts only (metadata, issue, items): `set` when it is there and not null.
  template <class R, size_t N>
  Read text_record(int depth, const std::array<std::string_view, N>& names,
                   const std::type_identity_t<std::array<std::string R::*, N>>& fields, bool* set,
                   std::type_identity_t<std::array<jv::StringSpan, N>>* spans,
                   std::optional<R>* out) {
    if (spans) *spans = {};
    if (out) out->reset();
    if (set) *set = false;
    int c = scan_.peek();
    if (c == 'n') return null();
    if (c != '{') return mismatch(depth);
    if (set) *set = true;
    if (out) out->emplace();
    return members(names, false, depth, [&](size_t field, int d) {
      return text(d, spans ? &(*spans)[field] : nullptr, out ? &((**out).*fields[field]) : nullptr);
    });
  }

  Read parameter(int depth, ToolParameter* out) {
    return members(kParameterFields, false, depth, [&](size_t field, int d) {
      switch (field) {
        case 0:
          return text(d, nullptr, out ? &out->Name : nullptr);
        case 1:
          return text(d, nullptr, out ? &out->Type : nullptr);
        case 2:
          return text(d, nullptr, out ? &out->Description : nullptr);
        case 3:
          if (out) out->Required = false;
          return boolean(d, out ? &out->Required : nullptr);
        default:
          return text_record<ParameterItems>(d, kItemsFields, {&ParameterItems::Type}, nullptr,
                                             nullptr, out ? &out->Items : nullptr);
      }
    });
  }

  // The array at the current byte as a list of records: `item(depth, at, object)` reads each
  // item at byte `at`, an object (`object`) or null (already passed: an empty record); any other
  // item is a type fault.
  template <class OnItem>
  Read record_list(int depth, OnItem item) {
    int c = scan_.peek();
    if (c == 'n') return null();
    if (c != '[') return mismatch(depth);
    if (!scan_.enter(depth)) return Read::Fault;
    Read read = Read::Ok;
    for (bool first = true; scan_.next_item(first); first = false) {
      c = scan_.peek();
      size_t at = scan_.pos();
      Read r = c == '{'   ? item(depth + 1, at, true)
               : c == 'n' ? (null() == Read::Ok ? item(depth + 1, at, false) : Read::Fault)
                          : mismatch(depth + 1);
      if (r == Read::Fault) return r;
      if (r == Read::Mismatch) read = r;
    }
    return scan_.failed() ? Read::Fault : read;
  }

  Read parameters(int depth, std::vector<ToolParameter>* out) {
    if (out) out->clear();
    return record_list(depth, [&](int d, size_t at, bool object) {
      if (!object) {
        if (out) out->emplace_back();
        return Read::Ok;
      }
      if (!out) return checked_parameter(d, at);
      ToolParameter param;
      Read r = parameter(d, &param);
      out->push_back(std::move(param));
      return r;
    });
  }

  // A parameter checked and not kept. Tools share many parameters byte for byte; the bytes of a
  // value read the same wherever they stand at the same nesting, so a parameter whose bytes are
  // those of one checked before is passed over with its outcome.
  Read checked_parameter(int depth, size_t at) {
    std::string_view rest = scan_.text().substr(at);
    for (const Checked& c : checked_)
      if (!c.bytes.empty() && c.depth == depth && rest.size() >= c.bytes.size() &&
          same_probe(rest, c.bytes) && rest.compare(0, c.bytes.size(), c.bytes) == 0) {
        scan_.resume_at(at + c.bytes.size());
        return c.read;
      }
    Read r = parameter(depth, nullptr);
    if (r != Read::Fault) {
      checked_[next_checked_] = {depth, rest.substr(0, scan_.pos() - at), r};
      next_checked_ = (next_checked_ + 1) % checked_.size();
    }
    return r;
  }

  // Whether `text` has the eight bytes of `bytes` a few bytes in (true when `bytes` is shorter).
  // Parameters mostly differ in the value of their first member, which starts there: the look
  // passes over most others without a whole comparison.
  static bool same_probe(std::string_view text, std::string_view bytes) {
    constexpr size_t kProbe = 24;
    if (bytes.size() < kProbe + 8) return true;
    std::uint64_t a, b;
    std::memcpy(&a, text.data() + kProbe, 8);
    std::memcpy(&b, bytes.data() + kProbe, 8);
    return a == b;
  }

  // A tool record (the object at the current byte): its head's texts, its whole definition, or
  // both.
  Read tool(int depth, HeadSpans* head, ToolDefinition* out) {
    return members(kToolFields, false, depth, [&](size_t field, int d) {
      switch (field) {
        case 0:
          return text(d, head ? &head->name : nullptr, out ? &out->Name : nullptr);
        case 1:
          return text(d, nullptr, out ? &out->Description : nullptr);
        case 2:
          return parameters(d, out ? &out->Parameters : nullptr);
        case 3:
          return text_record<ToolMetadata>(
              d, kMetadataFields, {&ToolMetadata::Resource, &ToolMetadata::Method},
              head ? &head->metadata : nullptr, head ? &head->place : nullptr,
              out ? &out->Metadata : nullptr);
        default:
          return text_record<ToolDefinitionIssue>(
              d, kIssueFields, {&ToolDefinitionIssue::Code, &ToolDefinitionIssue::Path},
              head ? &head->issue : nullptr, head ? &head->why : nullptr,
              out ? &out->Issue : nullptr);
      }
    });
  }

  Read timestamp(std::int64_t& stamp) {
    stamp = 0;
    int c = scan_.peek();
    if (c == 'n') return null();
    if (c != '-' && (c < '0' || c > '9')) return mismatch(1);
    std::string_view number;
    if (!scan_.read_number(number)) return Read::Fault;
    if (jv::ParseIntegerText(number, stamp)) return Read::Ok;
    stamp = 0;
    return Read::Mismatch;
  }

  // The `tools` list: every entry checked, and its place and head noted.
  Read tools(int depth, std::vector<Entry>& entries) {
    entries.clear();
    return record_list(depth, [&](int d, size_t at, bool object) {
      HeadSpans spans;
      Read r = object ? tool(d, &spans, nullptr) : Read::Ok;
      Entry& entry = entries.emplace_back();
      entry.at = static_cast<std::uint32_t>(at);
      note(entry, 0, spans.name);
      if ((entry.has_metadata = spans.metadata)) {
        note(entry, 1, spans.place[0]);
        note(entry, 2, spans.place[1]);
      }
      if ((entry.has_issue = spans.issue)) {
        note(entry, 3, spans.why[0]);
        note(entry, 4, spans.why[1]);
      }
      return r;
    });
  }

  // Notes where head text `k` of `entry` is: its bytes in the document, or its decoded text
  // appended to the others. Both offsets fit: the document is smaller than
  // kMaxToolDocumentBytes, and a decoded text is no longer than its bytes.
  void note(Entry& entry, size_t k, const jv::StringSpan& span) {
    if (!span.plain) return note_decoded(entry, k, span);
    entry.texts[k] = {static_cast<std::uint32_t>(span.raw.data() - base_),
                      static_cast<std::uint32_t>(span.raw.size())};
  }
  [[gnu::noinline]] void note_decoded(Entry& entry, size_t k, const jv::StringSpan& span) {
    entry.decoded = static_cast<std::uint8_t>(entry.decoded | (1u << k));
    size_t offset = texts_.size();
    texts_ += jv::DecodeSpan(span);
    entry.texts[k] = {static_cast<std::uint32_t>(offset),
                      static_cast<std::uint32_t>(texts_.size() - offset)};
  }

  const char* base_;  // the document's first byte

  jv::Scanner scan_;
  // The last parameters checked: their bytes, nesting and outcome.
  struct Checked {
    int depth = 0;
    std::string_view bytes;  // empty: none yet
    Read read = Read::Ok;
  };
  std::array<Checked, 4> checked_;
  size_t next_checked_ = 0;
  // Decoded head texts, one after the other (entries keep their offsets).
  std::string texts_;
};

const ToolDefinition& ToolList::at(size_t i) const {
  if (!document_) return defs_[i];
  const Entry& entry = entries_[i];
  if (entry.definition == 0) {
    definitions_.push_back(ToolDocumentReader::decode(*document_, entry.at));
    entry.definition = static_cast<std::uint32_t>(definitions_.size());
  }
  return *definitions_[entry.definition - 1];
}

std::optional<ToolCacheDocument> ReadToolCacheDocument(framework::fileio::SharedBytes bytes) {
  if (!bytes || bytes->size() >= kMaxToolDocumentBytes) return std::nullopt;
  ToolDocumentReader reader(*bytes);
  return reader.document(std::move(bytes));
}

}  // namespace vossel::product::types
