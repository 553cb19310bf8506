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
  const char** furthest = nullptr;

  reference operator*() const { return *p; }
  TrackingIterator& operator++() {
    ++p;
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

SourcePos positionOf(const std::string& text, std::size_t offset) {
  SourcePos pos{1, 1};
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      pos.column = 1;
    } else {
      ++pos.column;
    }
  }
  return pos;
}

// Start of the token that ends at `end` (one past its last character, possibly one past a
// delimiter the lexer read ahead).
std::size_t tokenStart(const std::string& text, std::size_t end) {
  std::size_t i = end;
  while (i > 0 && std::strchr(" \t\r\n,]}:", text[i - 1])) --i;
  if (i > 0 && text[i - 1] == '"') {
    --i;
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
      : doc_(doc), text_(text), furthest_(furthest) {}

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
    key_ = k;
    keyPos_ = here(false);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    SourcePos pos = positionOf(text_, tokenStart(text_, std::min(position, text_.size())));
    std::string msg = ex.what();
    // The library's own message begins with its error id; keep the description only.
    if (auto p = msg.find("syntax error"); p != std::string::npos) msg = msg.substr(p);
    throw JsonError(doc_.fileName_ + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.column) +
                    ": not valid JSON: " + msg);
  }

 private:
  struct Frame {
    json* node;
    std::string pointer;
  };

  SourcePos here(bool opening) const {
    std::size_t end = static_cast<std::size_t>(*furthest_ - text_.data());
    return positionOf(text_, opening ? (end > 0 ? end - 1 : 0) : tokenStart(text_, end));
  }

  // Adds a value at the current place and returns it with its pointer.
  std::pair<json*, std::string> place(json&& v, bool opening) {
    if (stack_.empty()) {
      doc_.root_ = std::move(v);
      doc_.positions_[""] = here(opening);
      return {&doc_.root_, ""};
    }
    Frame& top = stack_.back();
    if (top.node->is_object()) {
      std::string ptr = top.pointer + "/" + jsonPointerToken(key_);
      if (top.node->contains(key_))
        throw JsonError(doc_.fileName_ + ":" + std::to_string(keyPos_.line) + ":" + std::to_string(keyPos_.column) +
                        ": the key \"" + key_ + "\" appears twice in one object");
      json& slot = (*top.node)[key_];
      slot = std::move(v);
      doc_.positions_[ptr] = keyPos_;
      return {&slot, ptr};
    }
    std::string ptr = top.pointer + "/" + std::to_string(top.node->size());
    top.node->push_back(std::move(v));
    doc_.positions_[ptr] = here(opening);
    return {&top.node->back(), ptr};
  }

  bool value(json&& v) {
    place(std::move(v), false);
    return true;
  }
  bool open(json&& v, bool) {
    auto [node, ptr] = place(std::move(v), true);
    stack_.push_back({node, ptr});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  JsonDocument& doc_;
  const std::string& text_;
  const char* const* furthest_;
  std::vector<Frame> stack_;
  std::string key_;
  SourcePos keyPos_;
};

JsonDocument JsonDocument::parse(const std::string& text, const std::string& fileName) {
  JsonDocument doc;
  doc.fileName_ = fileName;
  const char* furthest = text.data();
  TrackingIterator first{text.data(), &furthest};
  TrackingIterator last{text.data() + text.size(), nullptr};
  PositionRecorder recorder(doc, text, &furthest);
  nlohmann::json::sax_parse(first, last, &recorder);
  return doc;
}

SourcePos JsonDocument::position(const std::string& pointer) const {
  auto it = positions_.find(pointer);
  return it == positions_.end() ? SourcePos{} : it->second;
}

std::string JsonDocument::where(const std::string& pointer) const {
  SourcePos p = position(pointer);
  if (p.line == 0) return fileName_;
  return fileName_ + ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
}

}  // namespace aehost
