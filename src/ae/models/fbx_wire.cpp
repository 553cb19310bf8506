// Encoding the imported model for the parent process, and decoding it with every count and
// index checked against the bytes that remain.
#include "src/ae/models/fbx_wire.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace smoke::fbx {
namespace {

// Serialises an imported model, or an error text, to bytes and rebuilds it on the other side of a
// pipe. A reply is a leading tag, the payload and an end tag; arrays and texts carry a 64-bit
// length in front. Writing and reading must follow the same field order, as nothing in the stream
// names the fields. The reader bounds lengths by the bytes left, and separate checks then confirm
// that indices and key times fit what evaluation relies on.
constexpr std::uint32_t kMagicModel = 0x4D584656;    // "VFXM"
constexpr std::uint32_t kMagicFailure = 0x45584656;  // "VFXE"
constexpr std::uint32_t kMagicEnd = 0x21444E45;      // "END!": a reply cut short lacks it

class Writer {
 public:
  template <typename T>
  void put(const T& v) {
    // Values are copied as raw memory, so a type holding pointers or owning storage must not get
    // through. Both ends must also share the same struct layout and byte order.
    static_assert(std::is_trivially_copyable_v<T>);
    out_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  template <typename T>
  void putAll(const std::vector<T>& v) {
    put<std::uint64_t>(v.size());
    if (!v.empty()) out_.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
  }
  void putText(const std::string& s) {
    put<std::uint64_t>(s.size());
    out_.append(s);
  }
  // Moves the buffer out, so this is the writer's last use.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// A cursor over bytes it does not own; they must outlive it. Each read consumes what it returns
// and reports false when too little is left.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  template <typename T>
  bool get(T& v) {
    if (rest_.size() < sizeof v) return false;
    std::memcpy(&v, rest_.data(), sizeof v);
    rest_.remove_prefix(sizeof v);
    return true;
  }
  // A count of `size`-byte elements that the bytes left can hold.
  bool count(std::size_t size, std::uint64_t& n) {
    // The limit applies to the bytes after the count itself. Dividing avoids the overflow that n *
    // size could have: with 100 bytes left and 12-byte elements, at most 8 are accepted.
    return get(n) && n <= rest_.size() / size;
  }
  template <typename T>
  bool getAll(std::vector<T>& v) {
    std::uint64_t n = 0;
    if (!count(sizeof(T), n)) return false;
    // The count was checked first, so a corrupt length cannot ask for more memory than the reply
    // itself takes.
    v.resize(n);
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (n) std::memcpy(v.data(), rest_.data(), n * sizeof(T));
    rest_.remove_prefix(n * sizeof(T));
    return true;
  }
  bool getText(std::string& s) {
    std::uint64_t n = 0;
    if (!count(1, n)) return false;
    s.assign(rest_.data(), n);
    rest_.remove_prefix(n);
    return true;
  }
  bool atEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

void putChannel(Writer& w, const RigChannel& c) {
  w.putAll(c.positions);
  w.putAll(c.rotations);
  w.putAll(c.scalings);
}

template <typename Key>
bool keysSound(const std::vector<Key>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Evaluation searches the keys by time; their values are taken as the file gave them.
    if (!std::isfinite(keys[i].time)) return false;
    // Equal times are allowed; a step backwards would break the binary search in segment.
    if (i > 0 && keys[i].time < keys[i - 1].time) return false;
  }
  return true;
}

// The three lists are read in the order putChannel writes them, and the key checks run only after
// all the reads have succeeded.
bool getChannel(Reader& r, RigChannel& c) {
  return r.getAll(c.positions) && r.getAll(c.rotations) && r.getAll(c.scalings) && keysSound(c.positions) &&
         keysSound(c.rotations) && keysSound(c.scalings);
}

bool getNodes(Reader& r, Rig& rig) {
  std::uint64_t n = 0;
  // A node takes at least its struct plus the 8-byte length of its name, which bounds the count
  // before the two resizes.
  if (!r.count(sizeof(RigNode) + 8, n)) return false;
  rig.nodes.resize(n);
  rig.names.resize(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    RigNode& node = rig.nodes[i];
    // Parents come before their children, so evaluation in list order always finds them ready.
    if (!r.get(node) || node.parent < -1 || std::int64_t(node.parent) >= std::int64_t(i) ||
        !r.getText(rig.names[i])) {
      return false;
    }
  }
  return true;
}

// Structure only: every index in range. Values (a damaged file's NaN included) pass as read,
// as they would from an import inside the host.
bool rigSound(const Rig& rig) {
  const std::size_t nodes = rig.nodes.size();
  for (const RigBone& b : rig.bones) {
    // The sign is tested first because a negative node would turn into a huge value in the
    // unsigned comparison.
    if (b.node < 0 || std::size_t(b.node) >= nodes) return false;
  }
  for (const RigInfluence& i : rig.influences) {
    if (i.bone >= rig.bones.size()) return false;
  }
  for (const RigVertex& v : rig.vertices) {
    if (v.node < 0 || std::size_t(v.node) >= nodes) return false;
    // The sum is made in 64 bits: in 32 bits, 0xFFFFFFFF + 2 would wrap to 1 and pass.
    if (std::uint64_t(v.firstInfluence) + v.influenceCount > rig.influences.size()) return false;
  }
  if (rig.triangles.size() % 3 != 0) return false;
  return std::all_of(rig.triangles.begin(), rig.triangles.end(),
                     [&](std::uint32_t t) { return t < rig.vertices.size(); });
}

bool animationSound(const RigAnimation& a, std::size_t nodes) {
  // Written as a negated comparison so that NaN, for which every comparison is false, is rejected
  // too.
  if (!(a.ticksPerSecond > 0.0) || !std::isfinite(a.ticksPerSecond)) return false;
  // There must be one entry per node, as animationOf produces, and each is either -1 or a valid
  // channel index.
  if (a.channelOfNode.size() != nodes) return false;
  return std::all_of(a.channelOfNode.begin(), a.channelOfNode.end(),
                     [&](int c) { return c >= -1 && (c < 0 || std::size_t(c) < a.channels.size()); });
}

// Reads the fields in encodeModel's order, relying on || to stop at the first failure. rigSound
// comes after all the arrays because it checks them against one another. On false, `out` may be
// partly filled.
bool decodeModel(Reader& r, ImportedModel& out) {
  Rig& rig = out.rig;
  std::uint8_t animated = 0;
  if (!getNodes(r, rig) || !r.get(rig.axes) || !r.getAll(rig.bones) || !r.getAll(rig.influences) ||
      !r.getAll(rig.vertices) || !r.getAll(rig.triangles) || !rigSound(rig) || !r.get(animated) || animated > 1) {
    return false;
  }
  out.animated = animated == 1;
  if (out.animated) {
    RigAnimation& a = out.animation;
    std::uint64_t channels = 0;
    // A channel holds at least three list lengths, 24 bytes, so that is the smallest size its
    // count is checked with.
    if (!r.get(a.ticksPerSecond) || !r.get(a.durationTicks) || !r.getAll(a.channelOfNode) ||
        !r.count(3 * sizeof(std::uint64_t), channels)) {
      return false;
    }
    a.channels.resize(channels);
    for (RigChannel& c : a.channels) {
      if (!getChannel(r, c)) return false;
    }
    if (!animationSound(a, rig.nodes.size())) return false;
  }
  return true;
}

}  // namespace

// Any change to the order or types written here needs the same change in decodeModel.
std::string encodeModel(const ImportedModel& model) {
  Writer w;
  w.put(kMagicModel);
  const Rig& rig = model.rig;
  w.put<std::uint64_t>(rig.nodes.size());
  for (std::size_t i = 0; i < rig.nodes.size(); ++i) {
    w.put(rig.nodes[i]);
    // A text is written for every node even if names run short, because the reader expects one
    // after each.
    w.putText(i < rig.names.size() ? rig.names[i] : std::string());
  }
  w.put(rig.axes);
  w.putAll(rig.bones);
  w.putAll(rig.influences);
  w.putAll(rig.vertices);
  w.putAll(rig.triangles);
  w.put<std::uint8_t>(model.animated ? 1 : 0);
  // Animation fields are left out entirely for a still model; the flag before them tells the
  // reader whether to expect them.
  if (model.animated) {
    const RigAnimation& a = model.animation;
    w.put(a.ticksPerSecond);
    w.put(a.durationTicks);
    w.putAll(a.channelOfNode);
    w.put<std::uint64_t>(a.channels.size());
    for (const RigChannel& c : a.channels) putChannel(w, c);
  }
  w.put(kMagicEnd);
  return w.take();
}

std::string encodeFailure(const std::string& error) {
  Writer w;
  w.put(kMagicFailure);
  w.putText(error);
  w.put(kMagicEnd);
  return w.take();
}

// Accepts a reply only if the payload decodes, the end tag follows and no bytes remain. `error` is
// set for Failure alone, so on Malformed the caller has to supply its own text.
Decoded decodeReply(std::string_view bytes, ImportedModel& out, std::string& error) {
  out = ImportedModel{};
  Reader r(bytes);
  std::uint32_t magic = 0, end = 0;
  if (!r.get(magic)) return Decoded::Malformed;
  if (magic == kMagicFailure) {
    std::string text;
    if (r.getText(text) && r.get(end) && end == kMagicEnd && r.atEnd()) {
      error = text;
      return Decoded::Failure;
    }
    return Decoded::Malformed;
  }
  if (magic == kMagicModel && decodeModel(r, out) && r.get(end) && end == kMagicEnd && r.atEnd()) {
    return Decoded::Model;
  }
  // decodeModel may have stopped halfway, so the partial model is cleared before returning.
  out = ImportedModel{};
  return Decoded::Malformed;
}

}  // namespace smoke::fbx
