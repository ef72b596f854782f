// JSON values: objects in map and record order, numbers from machine values.
#include "framework/jsonvalue/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vossel::framework::jsonvalue {
namespace {

bool key_less(const Member& member, std::string_view key) { return member.first < key; }

}  // namespace

Object Object::Record() {
  Object o;
  o.record_ = true;
  return o;
}

const Value* Object::find(std::string_view key) const {
  return const_cast<Object*>(this)->find(key);
}

Value* Object::find(std::string_view key) {
  // Records, and maps too small for a binary search to pay: one pass, lengths compared first.
  if (record_ || members_.size() <= 8) {
    for (Member& m : members_)
      if (m.first.size() == key.size() && m.first == key) return &m.second;
    return nullptr;
  }
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it != members_.end() && it->first == key) return &it->second;
  return nullptr;
}

Value& Object::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  if (record_) return members_.emplace_back(std::move(key), std::move(value)).second;
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  return members_.emplace(it, std::move(key), std::move(value))->second;
}

bool Object::erase(std::string_view key) {
  auto it = record_ ? std::find_if(members_.begin(), members_.end(),
                                   [&](const Member& m) { return m.first == key; })
                    : std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

bool Object::operator==(const Object& other) const { return members_ == other.members_; }

Object Object::MapFromMembers(std::vector<Member> members) {
  Object o;
  // Text this program wrote (its caches) already has strictly ascending keys: taken as it is.
  bool ascending = true;
  for (size_t i = 1; ascending && i < members.size(); ++i)
    ascending = members[i - 1].first < members[i].first;
  if (!ascending) {
    auto less = [](const Member& a, const Member& b) { return a.first < b.first; };
    // A stable sort keeps repeated keys in input order; the last of each run wins. Objects are
    // mostly small: sorted by insertion there, without the merge sort's buffer.
    if (members.size() <= 16) {
      for (size_t i = 1; i < members.size(); ++i)
        for (size_t j = i; j > 0 && less(members[j], members[j - 1]); --j)
          std::swap(members[j], members[j - 1]);
    } else {
      std::stable_sort(members.begin(), members.end(), less);
    }
    size_t kept = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
      if (kept != i) members[kept] = std::move(members[i]);
      ++kept;
    }
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
  }
  o.members_ = std::move(members);
  return o;
}

Value Value::Int(std::int64_t n) { return Number{std::to_string(n)}; }
Value Value::Uint(std::uint64_t n) { return Number{std::to_string(n)}; }

Value Value::Float(double d) {
  if (!std::isfinite(d)) return nullptr;
  char buf[64];
  double magnitude = std::fabs(d);
  bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, d,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, res.ptr);
  // Two-digit negative exponents lose their leading zero: 1e-07 becomes 1e-7.
  size_t n = text.size();
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0')
    text.erase(n - 2, 1);
  return Number{std::move(text)};
}

const Value* Value::find(std::string_view key) const {
  const Object* o = object_if();
  return o ? o->find(key) : nullptr;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "bool";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "value";
}

}  // namespace vossel::framework::jsonvalue
