// Loading a NanoVDB file: regular files only, the container or raw buffer read, the density,
// temperature and flame grids picked by name, and every failure told as the user acts on it.
#include "src/ae/vdb/nanovdb_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "src/ae/vdb/nanovdb_bytes.h"
#include "src/ae/vdb/nanovdb_file_parts.h"
#include "src/ae/vdb/nanovdb_log.h"

using namespace nvdb_layout;
using nvdb_detail::checkGridBuffer;
using nvdb_detail::GridSlot;
using nvdb_detail::hasGridMagic;
using nvdb_detail::rangeFits;
using nvdb_detail::rd;

namespace {

// The source label of the current load; per thread so concurrent loads do not mix.
thread_local char t_label[96];

// Statuses name what the file is and what to do about it: they reach the user in the feed's
// warning, while the byte-level details go to the log.
constexpr const char* kNotNanoVdb = "not a NanoVDB file";

// A status cut by the buffer size must not end inside a multi-byte character.
void trimUtf8(char* s, std::size_t cap, int wanted) {
  // vsnprintf returns the length the whole text would have had, terminator not counted, so a value
  // below the capacity means nothing was cut. A negative value means formatting failed, and the
  // buffer is left as it is.
  if (wanted < 0 || std::size_t(wanted) < cap) return;
  std::size_t len = std::strlen(s);
  // Steps back over continuation bytes (10xxxxxx) so that start - 1 lands on the last byte that
  // begins a character.
  std::size_t start = len;
  while (start > 0 && (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80) --start;
  // Plain ASCII before the cut needs no repair; only a lead byte, 0xC0 or above, announces bytes
  // that may have been lost.
  if (start > 0 && static_cast<unsigned char>(s[start - 1]) >= 0xC0) {
    const unsigned char lead = static_cast<unsigned char>(s[start - 1]);
    // The lead byte gives the character's length. A dash stored as E2 80 94 and cut after E2 80
    // has need = 3 but only 2 bytes present, so the text is ended at the E2. A character that just
    // fits is kept.
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (len - (start - 1) < need) s[start - 1] = '\0';
  }
}

void setStatus(char* msg, std::size_t n, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void setStatus(char* msg, std::size_t n, const char* fmt, ...) {
  // Callers may pass no buffer at all; the load then runs as usual and only the log tells what
  // happened.
  if (!msg || n == 0) return;
  va_list ap;
  va_start(ap, fmt);
  const int wanted = std::vsnprintf(msg, n, fmt, ap);
  va_end(ap);
  trimUtf8(msg, n, wanted);
}

// Each value other than Ok has its own wording in readFailureText, so a new value needs a case
// there or the user gets an empty text.
enum class ReadResult { Ok, NotFound, Empty, ReadError, Folder, NotRegular, CannotOpen };

// Why a file could not be read, as the user acts on it; CannotOpen adds the system's reason.
const char* readFailureText(ReadResult r) {
  switch (r) {
  case ReadResult::NotFound: return "no such file";
  case ReadResult::Empty: return "the file is empty";
  case ReadResult::ReadError: return "the file could not be read to its end";
  case ReadResult::Folder: return "a folder, not a file: choose one of its .nvdb files";
  case ReadResult::NotRegular: return "not a regular file";
  case ReadResult::CannotOpen: return "cannot open it";
  case ReadResult::Ok: break;
  }
  return "";
}

// Works on a stat result rather than a path, so the same test serves before and after the file is
// opened.
ReadResult kindOf(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? ReadResult::Folder : S_ISREG(st.st_mode) ? ReadResult::Ok : ReadResult::NotRegular;
}

// Fills data with the complete file or returns the reason it could not. openError is set only when
// stat or fopen fails for a reason other than a missing path, which lets the caller use a nonzero
// value as the sign to add the system's text.
ReadResult readWholeFile(const char* path, std::vector<uint8_t>& data, int& openError) {
  // Only regular files: a folder reports a meaningless size and a pipe would block the render.
  struct stat st {};
  if (stat(path, &st) != 0) {
    // ENOTDIR means that a part of the path which should be a folder is a file, so for the user
    // the file is just as absent as with ENOENT.
    if (errno == ENOENT || errno == ENOTDIR) return ReadResult::NotFound;
    openError = errno;
    return ReadResult::CannotOpen;
  }
  if (kindOf(st) != ReadResult::Ok) return kindOf(st);
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    openError = errno;
    return ReadResult::CannotOpen;
  }
  // The path may have come to name something else since the first stat, so the handle that will
  // really be read is tested again.
  if (fstat(fileno(f), &st) != 0 || kindOf(st) != ReadResult::Ok) {
    std::fclose(f);
    return ReadResult::NotRegular;
  }
  off_t size = -1;
  if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
  if (size <= 0) {
    std::fclose(f);
    return ReadResult::Empty;
  }
  // The size was found by seeking to the end, so the position must go back to the start or fread
  // would return nothing.
  if (fseeko(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return ReadResult::ReadError;
  }
  data.assign(std::size_t(size), 0);
  const std::size_t got = std::fread(data.data(), 1, data.size(), f);
  std::fclose(f);
  // Fewer bytes than the measured size, as when the file shrinks during the read, count as a
  // failure, since later code takes the buffer to be complete.
  return got < data.size() ? ReadResult::ReadError : ReadResult::Ok;
}

// What the steps of one load share. Nothing here is owned: d points into the byte vector held by
// nanovdb_load, and msg and out belong to its caller, so a Load must not outlive that call.
struct Load {
  const char* path;
  const uint8_t* d;
  uint64_t size;
  char* msg;
  std::size_t n;
  NanoVdbGrid& out;
};

// bytes must be a multiple of 4, which callers test first: 10 bytes would make room for 2 words (8
// bytes) yet copy 10. memcpy is used because a grid may begin at an address that is not aligned
// for uint32_t.
void copyWords(const uint8_t* p, uint64_t bytes, std::vector<uint32_t>& words) {
  words.assign(bytes / 4, 0);
  if (bytes) std::memcpy(words.data(), p, bytes);
}

// Step shared by raw grids and containers: the chosen density buffer becomes the record's words.
bool finishDensity(Load& L, const uint8_t* p, uint64_t bytes, bool raw) {
  if (bytes % 4 != 0) {
    setStatus(L.msg, L.n, "a damaged NanoVDB file (its grid's size is not a multiple of 4)");
    smoke::nvdb::logLine(logger::lvl::info, "[nvdb] FAIL %s: size %% 4 != 0 (%zu)\n", L.path, std::size_t(bytes));
    return false;
  }
  // Only a raw buffer is checked here; loadContainer runs the same two checks on its chosen grid
  // before calling with raw = false.
  if (raw) {
    if (!hasGridMagic(p, bytes)) {
      setStatus(L.msg, L.n, "%s", kNotNanoVdb);
      smoke::nvdb::logLine(logger::lvl::info, "[nvdb] FAIL %s: bad magic 0x%08x\n", L.path, rd<uint32_t>(p, 0));
      return false;
    }
    if (const char* why = checkGridBuffer(p, bytes)) {
      setStatus(L.msg, L.n, "a damaged NanoVDB file (%s)", why);
      smoke::nvdb::logLine(logger::lvl::info, "[nvdb] FAIL %s: %s\n", L.path, why);
      return false;
    }
  }
  copyWords(p, bytes, L.out.densityWords);
  L.out.loaded = true;
  // Counts units of 1024 words, or 4096 bytes, rounded down: a grid of 100000 bytes is 25000 words
  // and is shown as 24 kw.
  const unsigned long long kw = L.out.densityWords.size() / 1024;
  setStatus(L.msg, L.n, "loaded %s (%llu kw)", t_label, kw);
  smoke::nvdb::logLine(logger::lvl::debug, "[nvdb] OK %s: %llu kw, flavor='%s'\n", L.path, kw, t_label);
  nanovdb_dump_density_range(L.out);
  return true;
}

// A candidate grid, with index -1 and a null slot when none was found. The slot points into
// loadContainer's vector, so that vector must not grow or be destroyed while a Pick is in use. The
// index is zero-based and counts in file order; user messages add 1.
struct Pick {
  int index = -1;
  const GridSlot* slot = nullptr;
  int score = 0;
};

// Only uncompressed grids that have bytes and at least one active voxel may be picked, because
// grid data is copied from the file as it stands, with no decompression step.
bool eligible(const GridSlot& s) {
  return s.meta.codec == 0 && s.meta.gridSize != 0 && s.meta.voxelCount != 0;
}

// Exact match on three spellings; "flame" or "burning_flames" is not taken for a mask.
bool isFlameName(const char* name) {
  return std::strcmp(name, "flames") == 0 || std::strcmp(name, "Flames") == 0 ||
         std::strcmp(name, "FLAMES") == 0;
}

// Copies a secondary grid (temperature or flame mask) when it passes the checks; reports why
// not on standard error otherwise. Never fails the load.
bool takeSecondary(const Load& L, const Pick& pick, const char* what, std::vector<uint32_t>& words) {
  const uint8_t* p = L.d + pick.slot->offset;
  const uint64_t bytes = pick.slot->meta.gridSize;
  if (!hasGridMagic(p, bytes)) {
    smoke::nvdb::logLine(logger::lvl::info, "[nvdb-loader]   -> %s grid REJECTED: bad magic 0x%016llx at off=%llu\n", what,
                 static_cast<unsigned long long>(rd<uint64_t>(p, 0)),
                 static_cast<unsigned long long>(pick.slot->offset));
    return false;
  }
  if (bytes % 4 != 0) {
    smoke::nvdb::logLine(logger::lvl::info, "[nvdb-loader]   -> %s grid REJECTED: size %% 4 != 0 (%llu)\n", what,
                 static_cast<unsigned long long>(bytes));
    return false;
  }
  // checkGridBuffer returns null when the grid passes, so a non-null result is both the failure
  // sign and the text to log.
  if (const char* why = checkGridBuffer(p, bytes)) {
    smoke::nvdb::logLine(logger::lvl::info, "[nvdb-loader]   -> %s grid REJECTED: %s\n", what, why);
    return false;
  }
  copyWords(p, bytes, words);
  return true;
}

// Bytes to kilowords: 4 bytes a word times 1024, rounded down, to match the unit finishDensity
// reports.
unsigned long long kwOf(uint64_t bytes) { return bytes / 4096; }

void loadTemperature(Load& L, const Pick& temp, const Pick& dens) {
  if (temp.index < 0) {
    smoke::nvdb::logLine(logger::lvl::debug, "[nvdb-loader]   -> no temp candidate found\n");
    return;
  }
  // Happens when no grid has a smoke name and the fallback lands on the temperature grid: in a
  // file holding only "temperature", both picks are index 0. The grid then serves as density
  // alone.
  if (temp.index == dens.index) {
    smoke::nvdb::logLine(logger::lvl::debug, "[nvdb-loader]   -> temp candidate is same as smoke pick (idx=%d), skipping\n", temp.index);
    return;
  }
  if (!takeSecondary(L, temp, "temp", L.out.temperatureWords)) return;
  L.out.temperatureName = temp.slot->meta.name;
  L.out.hasTemperature = true;
  smoke::nvdb::logLine(logger::lvl::debug, "[nvdb-loader]   -> temp grid loaded: %llu words at %p\n",
               static_cast<unsigned long long>(L.out.temperatureWords.size()),
               static_cast<const void*>(L.out.temperatureWords.data()));
  smoke::nvdb::logLine(logger::lvl::debug, "[nvdb]   -> picked grid %d ('%s') for temperature, %llu kw\n", temp.index,
              nvdb_detail::printable(temp.slot->meta.name).c_str(), kwOf(temp.slot->meta.gridSize));
}

// A grid is used for one role only, with density and temperature going before the mask. With
// "density" and "flames", the flames grid scores 80 and becomes the temperature, so there is no
// mask; add a "temperature" grid (100) and the flames grid is free to be the mask. The comparison
// is with the temperature pick, even if that grid was rejected.
void loadFlames(Load& L, const Pick& flame, const Pick& temp, const Pick& dens) {
  if (flame.index < 0 || flame.index == temp.index || flame.index == dens.index) return;
  if (!takeSecondary(L, flame, "flames", L.out.flamesWords)) return;
  L.out.flamesName = flame.slot->meta.name;
  L.out.hasFlames = true;
  smoke::nvdb::logLine(logger::lvl::debug, "[nvdb-loader]   -> flames mask grid loaded: %llu words at %p\n",
               static_cast<unsigned long long>(L.out.flamesWords.size()),
               static_cast<const void*>(L.out.flamesWords.data()));
  smoke::nvdb::logLine(logger::lvl::debug, "[nvdb]   -> picked grid %d ('%s') for flames mask, %llu kw\n", flame.index,
              nvdb_detail::printable(flame.slot->meta.name).c_str(), kwOf(flame.slot->meta.gridSize));
}

// Chooses all three grids from the metadata first, then checks the buffers. A bad density grid
// fails the load, while a bad temperature or flame grid is merely left out.
bool loadContainer(Load& L) {
  std::vector<GridSlot> slots;
  std::string status;
  if (!nvdb_detail::readSegments(L.d, L.size, L.path, slots, status)) {
    setStatus(L.msg, L.n, "%s", status.c_str());
    return false;
  }
  Pick first, named, temp, flame;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const GridSlot& s = slots[i];
    if (!eligible(s)) continue;
    // The index is the position among all slots, skipped ones included, so the numbers in messages
    // match the file's own order.
    const Pick here{int(i), &s, name_score_temperature(s.meta.name)};
    if (first.index < 0) first = here;
    if (named.index < 0 && name_matches_smoke(s.meta.name)) named = here;
    // The strict comparison keeps the earlier grid on a tie. For "flames", "temperature",
    // "Temperature" the best score goes 0, 80, 100 and stays with the second grid.
    if (here.score > 0 && here.score > temp.score) temp = here;
    if (flame.index < 0 && isFlameName(s.meta.name)) flame = here;
  }
  // A smoke name wins wherever it stands: with "vel" at 0 and "density" at 1, index 1 is taken.
  // Without such a name the first eligible grid is used, whatever it is called.
  const Pick dens = named.index >= 0 ? named : first;
  if (dens.index < 0) {
    const unsigned count = unsigned(slots.size());
    setStatus(L.msg, L.n, "all %u grids of the file are empty (0 voxels): pick a later frame", count);
    smoke::nvdb::logLine(logger::lvl::info, "[nvdb] FAIL %s: all %u grids empty (0 voxels)\n", L.path, count);
    return false;
  }
  const GridSlot& ds = *dens.slot;
  const uint8_t* dp = L.d + ds.offset;
  // The magic is tested before checkGridBuffer, which reads header fields but does not look at the
  // magic itself.
  if (!hasGridMagic(dp, ds.meta.gridSize)) {
    setStatus(L.msg, L.n, "a damaged NanoVDB file (grid %d has no grid header)", dens.index + 1);
    smoke::nvdb::logLine(logger::lvl::info, "[nvdb] FAIL %s: grid[%d] magic mismatch at off=%llu\n", L.path, dens.index,
                static_cast<unsigned long long>(ds.offset));
    return false;
  }
  if (const char* why = checkGridBuffer(dp, ds.meta.gridSize)) {
    setStatus(L.msg, L.n, "a damaged NanoVDB file (grid %d: %s)", dens.index + 1, why);
    smoke::nvdb::logLine(logger::lvl::info, "[nvdb] FAIL %s: grid[%d] %s at off=%llu\n", L.path, dens.index, why,
                static_cast<unsigned long long>(ds.offset));
    return false;
  }
  const std::string dname = nvdb_detail::printable(ds.meta.name);
  smoke::nvdb::logLine(logger::lvl::debug, "[nvdb]   -> picked grid %d ('%s'), %llu voxels, %llu kw\n", dens.index, dname.c_str(),
              static_cast<unsigned long long>(ds.meta.voxelCount), kwOf(ds.meta.gridSize));
  smoke::nvdb::logLine(logger::lvl::debug, "[nvdb-loader] pick_idx=%d ('%s') size=%llu  temp_idx=%d ('%s') temp_score=%d size=%llu\n",
               dens.index, dname.c_str(), static_cast<unsigned long long>(ds.meta.gridSize), temp.index,
               temp.slot ? nvdb_detail::printable(temp.slot->meta.name).c_str() : "(none)", temp.score,
               static_cast<unsigned long long>(temp.slot ? temp.slot->meta.gridSize : 0));

  loadTemperature(L, temp, dens);
  loadFlames(L, flame, temp, dens);
  L.out.densityName = ds.meta.name;
  // Must come before finishDensity, which puts this label into the success status. A long grid
  // name is cut to fit the 96-byte label.
  std::snprintf(t_label, sizeof t_label, "file '%s' [%llu vx]", ds.meta.name,
                static_cast<unsigned long long>(ds.meta.voxelCount));
  return finishDensity(L, dp, ds.meta.gridSize, false);
}

bool refuseOpenVdb(Load& L) {
  smoke::nvdb::logLine(logger::lvl::info, "[nvdb] %s: native OpenVDB (.vdb) \xE2\x80\x94 not supported, convert with nanovdb_convert.exe first\n", L.path);
  L.out.densityWords.clear();
  L.out.loaded = false;
  // The version fields read below end at byte 20, so this minimum keeps those reads inside the
  // file.
  if (L.size < 32) {
    setStatus(L.msg, L.n, "a damaged OpenVDB file (too short)");
    return false;
  }
  // The file's own versions stay in the log; the user needs to know what to do with it.
  smoke::nvdb::logLine(logger::lvl::info, "[nvdb] %s: OpenVDB file version %u (library %u.%u)\n", L.path,
                       rd<uint32_t>(L.d, kOpenVdbFileVersion), rd<uint32_t>(L.d, kOpenVdbLibMajor),
                       rd<uint32_t>(L.d, kOpenVdbLibMinor));
  setStatus(L.msg, L.n, "an OpenVDB file stored compressed: convert it with Convert VDB");
  return false;
}

bool loadBytes(Load& L) {
  // The magic word is 8 bytes long, so a shorter file cannot be identified, and the 8-byte and
  // 4-byte reads at offset 0 below rely on this minimum.
  if (L.size < 8) {
    setStatus(L.msg, L.n, "%s", kNotNanoVdb);
    return false;
  }
  switch (nvdb_detail::classifyFile(L.d, L.size)) {
  case nvdb_detail::FileKind::Container:
    return loadContainer(L);
  case nvdb_detail::FileKind::RawGrid:
    // A raw buffer carries no container metadata, so the label comes from its magic: "grid" for
    // "NanoVDB1" and "numb" for any other magic classified as a raw grid. The whole file is then
    // passed on as one grid.
    std::snprintf(t_label, sizeof t_label, "%s", rd<uint64_t>(L.d, 0) == kMagicGrid ? "grid" : "numb");
    return finishDensity(L, L.d, L.size, true);
  case nvdb_detail::FileKind::OpenVdb:
    return refuseOpenVdb(L);
  case nvdb_detail::FileKind::Unknown:
    break;
  }
  const uint32_t magic = rd<uint32_t>(L.d, 0);
  setStatus(L.msg, L.n, "%s", kNotNanoVdb);
  smoke::nvdb::logLine(logger::lvl::info, "[nvdb] FAIL %s: bad magic 0x%08x\n", L.path, magic);
  return false;
}

} // namespace

// Matches whole names, case included: "density" and "Density" count, "DENSITY" and "density_01" do
// not. The order of this list has no effect; among matching grids, loadContainer takes the first
// in the file.
bool name_matches_smoke(const char* name) {
  if (!name) return false;
  for (const char* n : {"density", "smoke", "fog", "Density", "Smoke", "Fog"})
    if (std::strcmp(name, n) == 0) return true;
  return false;
}

// Returns 0 for a name that is no candidate; otherwise only the order of the scores matters. Flame
// grids are listed so that one can stand in when no grid is named temperature, and they outrank
// "heat" and "temp".
int name_score_temperature(const char* name) {
  if (!name) return 0;
  struct Entry { const char* text; int score; };
  static const Entry kScores[] = {
      {"temperature", 100}, {"Temperature", 100}, {"TEMPERATURE", 100}, {"flames", 80}, {"Flames", 80},
      {"FLAMES", 80},       {"heat", 60},         {"Heat", 60},         {"HEAT", 60},   {"temp", 40},
      {"Temp", 40},         {"TEMP", 40}};
  for (const Entry& e : kScores)
    if (std::strcmp(name, e.text) == 0) return e.score;
  return 0;
}

// Returns true only when out.densityWords holds a checked grid and out.loaded is set. msg may be
// null; otherwise it receives the outcome in either case, cut to msgSize.
bool nanovdb_load(const char* path, NanoVdbGrid& out, char* msg, std::size_t msgSize) {
  if (msg && msgSize) msg[0] = '\0';
  out.path = path ? path : "";
  // Cleared before anything can fail, so a record used again does not show the density of its
  // previous file after a failed load.
  out.densityWords.clear();
  out.loaded = false;
  if (!path || !*path) {
    setStatus(msg, msgSize, "no file given");
    smoke::nvdb::logLine(logger::lvl::info, "[nvdb] FAIL: empty path\n");
    return false;
  }
  smoke::nvdb::logLine(logger::lvl::debug, "[nvdb] load: %s\n", path);
  try {
    // Holds the whole file until loadBytes returns, while the chosen grids are copied out of it,
    // so a raw grid briefly takes about twice its size in memory.
    std::vector<uint8_t> data;
    int openError = 0;
    const ReadResult r = readWholeFile(path, data, openError);
    if (r != ReadResult::Ok) {
      const char* why = readFailureText(r);
      // Gives, for example, "cannot open it: Permission denied"; the other results are complete
      // without a system reason.
      if (openError != 0) setStatus(msg, msgSize, "%s: %s", why, std::strerror(openError));
      else setStatus(msg, msgSize, "%s", why);
      smoke::nvdb::logLine(logger::lvl::info, "[nvdb] FAIL %s: %s\n", path, msg && msgSize ? msg : why);
      return false;
    }
    Load L{path, data.data(), data.size(), msg, msgSize, out};
    const nvdb_detail::BufferScope file(L.d, L.size);
    return loadBytes(L);
  } catch (const std::bad_alloc&) {
    // Memory can run out after some fields are filled, so the density is reset here to the same
    // state as after any other failed load.
    out.densityWords.clear();
    out.loaded = false;
    setStatus(msg, msgSize, "not enough memory to read it");
    smoke::nvdb::logLine(logger::lvl::info, "[nvdb] FAIL %s: out of memory\n", path);
    return false;
  }
}
