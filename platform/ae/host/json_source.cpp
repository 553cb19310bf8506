// A JSON parse that tracks where each token ended, so every value's JSON pointer maps to a
// line and column of the file.
#include "platform/ae/host/json_source.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace aehost {

namespace {

// Reads the text for the parser and remembers how far it has read, which is where the token
// that the parser reports last ends.
struct TrackingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  // Every copy of the iterator points at the same mark, so progress is seen outside the parser
  // even though iterators are passed by value. Null on the end iterator, which reads nothing.
  const char** furthest = nullptr;

  reference operator*() const { return *p; }
  TrackingIterator& operator++() {
    ++p;
    // Moves only forward, so a copy lagging behind cannot pull the mark back.
    if (furthest && p > *furthest) *furthest = p;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator t = *this;
    ++*this;
    return t;
  }
  bool operator==(const TrackingIterator& o) const { return p == o.p; }
  bool operator!=(const TrackingIterator& o) const { return p != o.p; }
};

// Offsets of the line starts, found once, so a position costs a binary search.
class LineIndex {
 public:
  explicit LineIndex(const std::string& text) {
    // The first line starts at 0 even in empty text, so the search in `at` always finds a line at
    // or before the offset.
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }
  SourcePos at(std::size_t offset) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    const std::size_t line = static_cast<std::size_t>(it - starts_.begin());  // 1-based
    return {static_cast<int>(line), static_cast<int>(offset - starts_[line - 1] + 1)};
  }

 private:
  std::vector<std::size_t> starts_;
};

// Start of the token that ends at `end` (one past its last character, possibly one past a
// delimiter the lexer read ahead).
std::size_t tokenStart(const std::string& text, std::size_t end) {
  // For the number in "[12," the mark stands at 4, past the comma: skipping the comma gives 3, and
  // walking back to the bracket gives 1, the offset of '1'.
  std::size_t i = end;
  while (i > 0 && std::strchr(" \t\r\n,]}:", text[i - 1])) --i;
  if (i > 0 && text[i - 1] == '"') {
    --i;
    // A quote inside a JSON string is escaped, so the first one met going backwards without a
    // backslash before it opens the string.
    while (i > 0) {
      --i;
      if (text[i] == '"' && (i == 0 || text[i - 1] != '\\')) break;
    }
    return i;
  }
  while (i > 0 && !std::strchr(" \t\r\n,[{:", text[i - 1])) --i;
  return i;
}

}  // namespace

std::string jsonPointerToken(const std::string& key) {
  std::string out;
  // One pass over the input, so the '~' of an inserted escape is not escaped again: "a/b~" becomes
  // "a~1b~0".
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// Builds the document and records a position for every value it adds.
class PositionRecorder {
 public:
  using json = nlohmann::json;
  PositionRecorder(JsonDocument& doc, const std::string& text, const char* const* furthest)
      : doc_(doc), text_(text), lines_(text), furthest_(furthest) {}

  bool null() { return value(json(nullptr)); }
  bool boolean(bool v) { return value(json(v)); }
  bool number_integer(json::number_integer_t v) { return value(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return value(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return value(json(v)); }
  bool string(json::string_t& v) { return value(json(v)); }
  bool binary(json::binary_t& v) { return value(json(v)); }
  bool start_object(std::size_t) { return open(json::object(), true); }
  bool start_array(std::size_t) { return open(json::array(), true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    // One slot is enough despite nesting: `place` uses the key as soon as its value begins, before
    // a nested object can report keys of its own.
    key_ = k;
    keyPos_ = here(false);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // The reported position is clamped to the text's length before it is used as an index.
    SourcePos pos = lines_.at(tokenStart(text_, std::min(position, text_.size())));
    std::string msg = ex.what();
    // The library's own message begins with its error id; keep the description only.
    if (auto p = msg.find("syntax error"); p != std::string::npos) msg = msg.substr(p);
    // Throwing here, instead of returning false, ends the parse, so the caller has no result to
    // check.
    throw JsonError(doc_.fileName_ + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.column) +
                    ": not valid JSON: " + msg);
  }

 private:
  // Both pointers lead into the document under construction. They stay valid because a container
  // gets no new elements while one of its children is still open, so no list reallocates under a
  // frame in use.
  struct Frame {
    json* node;
    JsonDocument::PosNode* pos;
  };

  SourcePos here(bool opening) const {
    std::size_t end = static_cast<std::size_t>(*furthest_ - text_.data());
    // An opening bracket is the last character read, hence end - 1; `tokenStart` would stop just
    // after it.
    return lines_.at(opening ? (end > 0 ? end - 1 : 0) : tokenStart(text_, end));
  }

  // Adds a value at the current place and returns it with its position node.
  std::pair<json*, JsonDocument::PosNode*> place(json&& v, bool opening) {
    using PosNode = JsonDocument::PosNode;
    // With no container open, the value is the document's root.
    if (stack_.empty()) {
      doc_.root_ = std::move(v);
      doc_.positions_ = std::make_unique<PosNode>();
      doc_.positions_->pos = here(opening);
      return {&doc_.root_, doc_.positions_.get()};
    }
    Frame& top = stack_.back();
    auto node = std::make_unique<PosNode>();
    PosNode* raw = node.get();
    if (top.node->is_object()) {
      // Checked before the slot is touched, since operator[] would otherwise overwrite the first
      // value silently. The error points at the second occurrence of the key.
      if (top.node->contains(key_))
        throw JsonError(doc_.fileName_ + ":" + std::to_string(keyPos_.line) + ":" + std::to_string(keyPos_.column) +
                        ": the key \"" + key_ + "\" appears twice in one object");
      json& slot = (*top.node)[key_];
      slot = std::move(v);
      // Members take their key's position, saved when the key was read; by now the mark has moved
      // on to the value.
      node->pos = keyPos_;
      top.pos->members.emplace(key_, std::move(node));
      return {&slot, raw};
    }
    top.node->push_back(std::move(v));
    node->pos = here(opening);
    top.pos->elements.push_back(std::move(node));
    return {&top.node->back(), raw};
  }

  bool value(json&& v) {
    place(std::move(v), false);
    return true;
  }
  bool open(json&& v, bool) {
    // A bound on nesting keeps the parser's stack and every error message small.
    if (stack_.size() >= kMaxJsonDepth) {
      // 64 containers may be open at once; the bracket of the 65th is the position reported.
      const SourcePos pos = here(true);
      throw JsonError(doc_.fileName_ + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.column) +
                      ": nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    // Placed before being pushed, so the container is attached to its parent and its own children
    // then find it on top of the stack.
    auto [node, pos] = place(std::move(v), true);
    stack_.push_back({node, pos});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  JsonDocument& doc_;
  const std::string& text_;
  LineIndex lines_;
  // Points to the mark itself rather than holding its value, so each callback sees how far the
  // parser has read by then.
  const char* const* furthest_;
  std::vector<Frame> stack_;
  std::string key_;
  SourcePos keyPos_;
};

JsonDocument JsonDocument::parse(const std::string& text, const std::string& fileName) {
  JsonDocument doc;
  doc.fileName_ = fileName;
  // Must outlive the parse: the iterators write it and the recorder reads it.
  const char* furthest = text.data();
  TrackingIterator first{text.data(), &furthest};
  TrackingIterator last{text.data() + text.size(), nullptr};
  PositionRecorder recorder(doc, text, &furthest);
  nlohmann::json::sax_parse(first, last, &recorder);
  return doc;
}

SourcePos JsonDocument::position(const std::string& pointer) const {
  // An empty pointer skips the loop and yields the root's position.
  const PosNode* node = positions_.get();
  std::size_t i = 0;
  while (node && i < pointer.size()) {
    if (pointer[i] != '/') return {};
    const std::size_t end = std::min(pointer.find('/', i + 1), pointer.size());
    std::string token;
    for (std::size_t k = i + 1; k < end; ++k) {
      // Unescaped in a single pass, so "~01" gives "~1" and not "/". A '~' without 0 or 1 after it
      // is kept as it stands.
      if (pointer[k] == '~' && k + 1 < end && (pointer[k + 1] == '0' || pointer[k + 1] == '1')) {
        token += pointer[k + 1] == '0' ? '~' : '/';
        ++k;
      } else {
        token += pointer[k];
      }
    }
    i = end;
    // Object nodes have no elements and list nodes no members, so trying both needs no record of
    // the kind; a member named "0" is found here. The limit of nine digits below keeps std::stoul
    // from overflowing.
    if (auto it = node->members.find(token); it != node->members.end()) {
      node = it->second.get();
    } else if (!token.empty() && token.find_first_not_of("0123456789") == std::string::npos && token.size() < 10 &&
               std::stoul(token) < node->elements.size()) {
      node = node->elements[std::stoul(token)].get();
    } else {
      return {};
    }
  }
  return node ? node->pos : SourcePos{};
}

std::string JsonDocument::where(const std::string& pointer) const {
  SourcePos p = position(pointer);
  if (p.line == 0) return fileName_;
  return fileName_ + ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
}

}  // namespace aehost
