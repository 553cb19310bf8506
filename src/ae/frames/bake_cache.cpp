// Baked frame files: header encoding, writes that report the failing errno, loads that open
// only regular files and check size and key, and a bounded log of misses.
#include "src/ae/frames/bake_cache.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "src/ae/diagnostics/logger.h"
#include "src/helpers/hex.h"

namespace smoke::bake {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kPrime = 0x100000001b3ull;

std::atomic<int> gMissesLogged{0};

struct Header {
  uint32_t magic = 0;
  uint32_t version = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerPixel = 0;
  int32_t frame = 0;
  uint64_t key = 0;
};

// What a reader asked for, for the miss line.
struct Want {
  uint64_t bakeId;
  int32_t frame;
  uint64_t key;
  int32_t width;
  int32_t height;
  int32_t bytesPerPixel;
};

void putLe(uint8_t* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t getLe(const uint8_t* in, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
  return v;
}

void encodeHeader(const Header& h, uint8_t (&out)[kHeaderBytes]) {
  putLe(out + 0, h.magic, 4);
  putLe(out + 4, h.version, 4);
  putLe(out + 8, static_cast<uint32_t>(h.width), 4);
  putLe(out + 12, static_cast<uint32_t>(h.height), 4);
  putLe(out + 16, static_cast<uint32_t>(h.bytesPerPixel), 4);
  putLe(out + 20, static_cast<uint32_t>(h.frame), 4);
  putLe(out + 24, h.key, 8);
}

Header decodeHeader(const uint8_t (&in)[kHeaderBytes]) {
  Header h;
  h.magic = static_cast<uint32_t>(getLe(in + 0, 4));
  h.version = static_cast<uint32_t>(getLe(in + 4, 4));
  h.width = static_cast<int32_t>(getLe(in + 8, 4));
  h.height = static_cast<int32_t>(getLe(in + 12, 4));
  h.bytesPerPixel = static_cast<int32_t>(getLe(in + 16, 4));
  h.frame = static_cast<int32_t>(getLe(in + 20, 4));
  h.key = getLe(in + 24, 8);
  return h;
}

using velmoran::hex;

// Takes one line of the process's miss-log budget; false once it is spent.
bool takeMissLogLine() {
  int n = gMissesLogged.load();
  while (n < kMissLogBudget)
    if (gMissesLogged.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

bool reportMiss(const Want& w, const char* reason, const Header* stored) {
  if (!takeMissLogLine()) return false;
  logger::stream_logger line(logger::lvl::debug);
  line << logger::detail::site_prefix(__FILE__, __LINE__, __func__) << "[BAKE] read MISS f=" << w.frame << " (" << reason << ")  bakeId=" << hex(w.bakeId) << "  want{key="
       << hex(w.key) << " w=" << w.width << " h=" << w.height << " bpp=" << w.bytesPerPixel << "}";
  if (stored)
    line << "  stored{key=" << hex(stored->key) << " w=" << stored->width << " h=" << stored->height
         << " bpp=" << stored->bytesPerPixel << "}";
  return false;
}

// Whether the file is exactly the header and the rows that its header describes.
bool holdsItsRows(const Header& h, const struct stat& st) {
  if (h.width <= 0 || h.height <= 0 || h.bytesPerPixel <= 0) return false;
  const uint64_t pixels = static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  return size >= kHeaderBytes && (size - kHeaderBytes) / static_cast<uint64_t>(h.bytesPerPixel) == pixels &&
         (size - kHeaderBytes) % static_cast<uint64_t>(h.bytesPerPixel) == 0;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opened without blocking and without following a link, so that a pipe, a device or a link at
// the name cannot hold the render or lead elsewhere; only a regular file is read. `notRegular`
// tells a name that holds something else from a missing one.
File openRegularFile(const fs::path& path, struct stat& st, bool& notRegular) {
  notRegular = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    notRegular = errno == ELOOP;
    return nullptr;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    notRegular = true;
    ::close(fd);
    return nullptr;
  }
  File file(::fdopen(fd, "rb"));
  if (!file) ::close(fd);
  return file;
}

bool writeAll(std::FILE* f, const void* data, std::size_t bytes) {
  return std::fwrite(data, 1, bytes, f) == bytes;
}

// The whole buffer to the descriptor; the errno of the failure, or 0. A write that makes no
// progress without an error (it should not happen) counts as a full disk.
int writeFd(int fd, const void* data, std::size_t bytes) {
  const auto* at = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, at, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    at += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Header and rows to an open descriptor; the errno of the first failed write, or 0.
int writeBody(int fd, const Header& h, const uint8_t* src, std::ptrdiff_t rowBytes) {
  uint8_t header[kHeaderBytes];
  encodeHeader(h, header);
  if (const int e = writeFd(fd, header, sizeof header)) return e;
  const std::size_t rowLen = static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.bytesPerPixel);
  for (int32_t y = 0; y < h.height; ++y)
    if (const int e = writeFd(fd, src + y * rowBytes, rowLen)) return e;
  return 0;
}

}  // namespace

uint64_t frameKey(const FrameKeyInputs& in) {
  uint64_t k = (in.camHash ^ in.renderHash) * kPrime;
  k = (k ^ in.lightsHash) * kPrime;
  k = (k ^ in.simHash) * kPrime;
  return (k ^ in.meshContentHash) * kPrime;
}

fs::path bakeDir(uint64_t bakeId) {
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(bakeId));
  return logger::detail::logs_dir() / "bake" / name;
}

fs::path framePath(uint64_t bakeId, int32_t frame) {
  char name[32];
  std::snprintf(name, sizeof name, "f%06d.vbf", static_cast<int>(frame));
  return bakeDir(bakeId) / name;
}

std::string WriteResult::reason() const { return std::system_category().message(error); }

WriteResult writeFrame(uint64_t bakeId, int32_t frame, uint64_t key, int32_t width, int32_t height,
                       int32_t bytesPerPixel, const void* pixels, std::ptrdiff_t rowBytes) {
  WriteResult result{EINVAL, framePath(bakeId, frame)};
  if (width <= 0 || height <= 0 || bytesPerPixel <= 0 || pixels == nullptr) return result;
  const fs::path& target = result.path;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);  // a failure shows as a failed open

  // A unique sibling, so the rename stays inside one file system and never clobbers a peer.
  std::string temp = target.string() + ".tmp-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  const Header h{kMagic, kVersion, width, height, bytesPerPixel, frame, key};
  result.error = writeBody(fd, h, static_cast<const uint8_t*>(pixels), rowBytes);
  // The close can still report a delayed write error; only a clean close counts.
  if (::close(fd) != 0 && result.error == 0) result.error = errno;
  if (result.error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) result.error = errno;
  if (result.error != 0) ::unlink(temp.c_str());
  return result;
}

bool tryLoadFrame(uint64_t bakeId, int32_t frame, uint64_t key, int32_t width, int32_t height, int32_t bytesPerPixel,
                  void* dst, std::ptrdiff_t rowBytes, ReadMiss* why) {
  ReadMiss unused;
  ReadMiss& miss = why ? *why : unused;
  miss = ReadMiss::kBadRequest;
  if (width <= 0 || height <= 0 || bytesPerPixel <= 0 || dst == nullptr) return false;
  const Want want{bakeId, frame, key, width, height, bytesPerPixel};
  struct stat st {};
  bool notRegular = false;
  File file = openRegularFile(framePath(bakeId, frame), st, notRegular);
  miss = notRegular ? ReadMiss::kDamaged : ReadMiss::kNoFile;
  if (!file) return reportMiss(want, notRegular ? "not-a-file" : "no-file", nullptr);
  miss = ReadMiss::kDamaged;
  uint8_t raw[kHeaderBytes];
  if (std::fread(raw, 1, sizeof raw, file.get()) != sizeof raw) return reportMiss(want, "short-header", nullptr);
  const Header stored = decodeHeader(raw);
  // Without the magic it is no frame file at all; a whole one of another version is only old.
  if (stored.magic == kMagic) miss = ReadMiss::kOtherFormat;
  if (stored.magic != kMagic || stored.version != kVersion) return reportMiss(want, "bad-magic", &stored);
  // A file that disagrees with its own header is damaged, whatever else it differs in.
  miss = holdsItsRows(stored, st) ? ReadMiss::kStale : ReadMiss::kDamaged;
  if (stored.width != width || stored.height != height || stored.bytesPerPixel != bytesPerPixel)
    return reportMiss(want, "dims/format", &stored);
  // The stored frame number is not compared: the file's name already places it.
  if (stored.key != key) return reportMiss(want, "key", &stored);

  miss = ReadMiss::kDamaged;
  const std::size_t rowLen = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel);
  // Exactly what the writer writes: a torn file or one with bytes after the last row is not.
  if (static_cast<std::uint64_t>(st.st_size) != kHeaderBytes + static_cast<std::uint64_t>(rowLen) * height)
    return reportMiss(want, "size", &stored);
  auto* rows = static_cast<uint8_t*>(dst);
  for (int32_t y = 0; y < height; ++y)
    if (std::fread(rows + y * rowBytes, 1, rowLen, file.get()) != rowLen) return false;
  miss = ReadMiss::kNone;
  return true;
}

void clear(uint64_t bakeId) {
  std::error_code ec;
  fs::remove_all(bakeDir(bakeId), ec);
}

namespace {

constexpr const char* kOwnerFile = "owner";
constexpr int kOwnerProbes = 8;

// The owner recorded in the identity's folder. Something other than a regular file there is
// never this bake's record (it writes only files), so that folder counts as another's.
struct OwnerRecord {
  bool foreign = false;
  std::string text;  // empty: nobody's
};

OwnerRecord recordedOwner(uint64_t bakeId) {
  struct stat st {};
  bool notRegular = false;
  File file = openRegularFile(bakeDir(bakeId) / kOwnerFile, st, notRegular);
  if (!file) return {notRegular, {}};
  OwnerRecord record;
  char buf[512];
  std::size_t n = 0;
  while (record.text.size() < 65536 && (n = std::fread(buf, 1, sizeof buf, file.get())) > 0) record.text.append(buf, n);
  return record;
}

}  // namespace

uint64_t ownedBakeId(uint64_t bakeId, const std::string& owner) {
  if (owner.empty() || bakeId == 0) return bakeId;
  uint64_t id = bakeId;
  for (int k = 0; k < kOwnerProbes; ++k) {
    const OwnerRecord recorded = recordedOwner(id);
    if (!recorded.foreign && (recorded.text.empty() || recorded.text == owner)) return id;
    uint64_t h = 0x14650fb0739d0383ull;
    for (unsigned char c : owner) h = (h ^ c) * kPrime;
    id = ((h ^ bakeId) + static_cast<uint64_t>(k + 1)) * kPrime;
    if (id <= 1) id = 2;
  }
  return 0;  // every folder tried belongs to another: no bake rather than someone else's
}

bool recordOwner(uint64_t bakeId, const std::string& owner) {
  std::error_code ec;
  fs::create_directories(bakeDir(bakeId), ec);
  File file(std::fopen((bakeDir(bakeId) / kOwnerFile).c_str(), "wb"));
  if (!file) return false;
  const bool ok = writeAll(file.get(), owner.data(), owner.size());
  return std::fclose(file.release()) == 0 && ok;
}

bool hasFrames(uint64_t bakeId) {
  std::error_code ec;
  for (fs::directory_iterator it(bakeDir(bakeId), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".vbf") return true;
  return false;
}

BakedFrames bakedFrames(uint64_t bakeId) {
  BakedFrames out;
  std::error_code ec;
  for (fs::directory_iterator it(bakeDir(bakeId), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int frame = -1;
    char tail = 0;
    // Only names as framePath writes them: "f" and six digits, ".vbf".
    if (name.size() != 11 || std::sscanf(name.c_str(), "f%6d.vb%c", &frame, &tail) != 2 || tail != 'f' || frame < 0)
      continue;
    out.first = out.count == 0 ? frame : std::min(out.first, int32_t(frame));
    out.last = out.count == 0 ? frame : std::max(out.last, int32_t(frame));
    ++out.count;
  }
  return out;
}

namespace {

constexpr const char* kStateFile = "state";
constexpr std::size_t kStateBytes = 512;  // room for any end the bake records
constexpr std::string_view kRunning = "running";
constexpr std::string_view kUnwritten = "unwritten ";
constexpr std::string_view kUnrendered = "unrendered ";

// `text` padded with spaces to the record's size, at the start of the record's file. Without
// `create` only a record already there is overwritten, in place: that takes no new space.
bool writeState(uint64_t bakeId, std::string text, bool create) {
  text.resize(kStateBytes, ' ');
  const fs::path path = bakeDir(bakeId) / kStateFile;
  const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (create || static_cast<std::size_t>(st.st_size) == kStateBytes);
  ok = ok && ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

}  // namespace

bool recordBakeStart(uint64_t bakeId) {
  std::error_code ec;
  fs::create_directories(bakeDir(bakeId), ec);
  return writeState(bakeId, std::string(kRunning), true);
}

void recordBakeEnd(uint64_t bakeId, const std::string& unwritten, const std::string& unrendered) {
  // One field a kind, split by a tab; a record of only unwritten frames reads as it always did.
  const auto field = [](std::string_view kind, const std::string& what) {
    std::string out = std::string(kind) + what;
    std::replace_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
    return out;
  };
  std::string text = unwritten.empty() ? std::string() : field(kUnwritten, unwritten);
  if (!unrendered.empty()) text += (text.empty() ? "" : "\t") + field(kUnrendered, unrendered);
  writeState(bakeId, text.empty() ? std::string("ended") : text.substr(0, kStateBytes), false);
}

namespace {

// The record's text as stored (padding included); empty when there is no record.
std::string stateText(uint64_t bakeId) {
  struct stat st {};
  bool notRegular = false;
  File file = openRegularFile(bakeDir(bakeId) / kStateFile, st, notRegular);
  if (!file) return {};
  char buf[kStateBytes];
  return std::string(buf, std::fread(buf, 1, sizeof buf, file.get()));
}

// The field of the identity's end record that begins `kind`, without it; empty when none.
std::string endField(uint64_t bakeId, std::string_view kind) {
  const std::string text = stateText(bakeId);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\t', at), text.size());
    std::string field = text.substr(at, end - at);
    if (field.rfind(kind, 0) == 0) {
      field.erase(0, kind.size());
      field.erase(field.find_last_not_of(' ') + 1);
      return field;
    }
    at = end + 1;
  }
  return {};
}

}  // namespace

bool bakeRunning(uint64_t bakeId) { return stateText(bakeId).rfind(kRunning, 0) == 0; }

std::string unwrittenFrames(uint64_t bakeId) { return endField(bakeId, kUnwritten); }

std::string unrenderedFrames(uint64_t bakeId) { return endField(bakeId, kUnrendered); }

namespace detail {
void resetMissLogBudgetForTest() { gMissesLogged.store(0); }
}  // namespace detail

}  // namespace smoke::bake
