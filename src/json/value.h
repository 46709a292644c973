#pragma once
// JSON text read in place. A page message can be tens of megabytes, most of
// it one array of numbers; a tree of one node per value costs many times the
// text. A Document checks the whole text once (grammar, UTF-8, nesting depth,
// without recursion) and keeps it; a Value is a view of one value of that
// text, decoded only when a reader asks for it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace nuvra::json {

// A text that cannot be read as the reader wants; the message is the cause.
class ReadError : public std::runtime_error {
 public:
  explicit ReadError(const std::string& m) : std::runtime_error(m) {}
};

// Arrays and objects nested deeper than this are refused.
inline constexpr size_t kMaxDepth = 128;

enum class Kind { kNull, kBoolean, kNumber, kString, kArray, kObject };

// A number as the page reader types it: an integer without fraction or
// exponent that fits u64 (non-negative) or i64 (negative), else a double.
struct Number {
  enum class Type { kUnsigned, kInteger, kFloat } type = Type::kUnsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;
};

class Value {
 public:
  Value() = default;
  // `text` must be one value of a checked text, without blanks around it.
  explicit Value(std::string_view text) : text_(text) {}

  Kind kind() const;
  std::string_view text() const { return text_; }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_boolean() const { return kind() == Kind::kBoolean; }
  bool is_number() const { return kind() == Kind::kNumber; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  // The accessors below throw ReadError when the value cannot be decoded
  // (a lone surrogate escape, a number beyond the double range).
  bool boolean() const { return text_[0] == 't'; }
  Number number() const;
  std::string string() const;
  // The string as it stands between its quotes when it holds no escape
  // (then that text is the decoded string), else nullopt. Strings only.
  std::optional<std::string_view> unescaped_string() const;

  // Array elements in order.
  class Iterator {
   public:
    Iterator() = default;
    Value operator*() const { return Value(std::string_view(at_, size_)); }
    Iterator& operator++();
    bool operator==(const Iterator& o) const { return at_ == o.at_; }
    bool operator!=(const Iterator& o) const { return at_ != o.at_; }

   private:
    friend class Value;
    Iterator(const char* at, const char* end);
    const char* at_ = nullptr;  // element start, or nullptr at the end
    const char* end_ = nullptr;  // end of the array's text
    size_t size_ = 0;
  };
  Iterator begin() const;  // arrays only
  Iterator end() const { return Iterator(); }
  // Elements of an array, distinct keys of an object.
  size_t size() const;

  // Object members with distinct keys in byte order of the keys; of
  // duplicate keys the last one counts.
  std::vector<std::pair<std::string, Value>> members() const;
  // The member `key` (the last of duplicates), or nullopt.
  std::optional<Value> find(std::string_view key) const;

 private:
  std::string_view text_;
};

// A checked JSON text and its root value. Copies share the text.
class Document {
 public:
  // The empty object.
  Document();
  // Throws ReadError with the reason and its byte position.
  explicit Document(std::string text);
  // `text` stays valid while `owner` lives.
  Document(std::shared_ptr<const void> owner, std::string_view text);
  // The text of a generic value.
  static Document of(const nlohmann::json& v);

  const Value& root() const { return root_; }
  // A value of this text (from root()) as a document of its own, sharing
  // the text.
  Document at(const Value& v) const;
  operator const Value&() const { return root_; }  // NOLINT: readers take a Value

 private:
  void check(std::string_view text);
  std::shared_ptr<const void> owner_;
  Value root_;
};

// A generic copy, for the functions that keep or pass on page data as it
// is. The depth is bounded by the Document. Throws ReadError.
nlohmann::json to_json(const Value& v);

}  // namespace nuvra::json
