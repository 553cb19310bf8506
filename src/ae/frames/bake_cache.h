// The on-disk store of baked output frames: one folder per bake identity under the log folder's
// "bake" folder, one file per frame (a 32-byte little-endian header, then the pixel rows, top
// row first). The whole-composition bake writes the files; the render entry serves a frame
// from them when identity, frame, size, pixel depth and key all match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace smoke::bake {

inline constexpr uint32_t kMagic = 0x42564631;  // "1FVB" in file order
// Version 2 holds straight colour; version 1 files hold colour premultiplied by alpha and are
// never served (the frame renders live and the next bake rewrites it).
inline constexpr uint32_t kVersion = 2;
inline constexpr std::size_t kHeaderBytes = 32;
inline constexpr int kMissLogBudget = 12;

// What a baked frame depends on. The writer and the reader must build the key from the same
// values, or a frame is never served (or, worse, served stale).
struct FrameKeyInputs {
  uint64_t renderHash = 0;       // the chained look-and-simulation parameter hash of frames 0..N
  uint64_t camHash = 0;          // change-detection hash of the frame's camera record
  uint64_t lightsHash = 0;       // hash of the frame's lights
  uint64_t simHash = 0;          // the chained simulation hash (covers emitter layer matrices)
  uint64_t meshContentHash = 0;  // content of the meshes the frame's emitters and colliders use
};

// The key stored in and compared against a frame file.
uint64_t frameKey(const FrameKeyInputs& in);

// "<log folder>/bake/<identity as %016llx>".
std::filesystem::path bakeDir(uint64_t bakeId);
// bakeDir(bakeId) / "f%06d.vbf".
std::filesystem::path framePath(uint64_t bakeId, int32_t frame);

// What became of a frame write: the system's reason when it failed, and the frame's file.
struct WriteResult {
  int error = 0;               // errno of the first failure; 0 when the frame was written
  std::filesystem::path path;  // the frame's file
  explicit operator bool() const { return error == 0; }
  std::string reason() const;  // the system's words for `error` ("No space left on device")
};

// Writes the frame through a temporary file that is renamed into place only once every byte
// is written and the file closed cleanly, so a failure or a killed writer never leaves a torn
// frame under the frame's name (an earlier file of that frame stays as it was). `rowBytes` is
// the source's row stride. A request without pixels or with a size that is not positive fails
// with EINVAL.
WriteResult writeFrame(uint64_t bakeId, int32_t frame, uint64_t key, int32_t width, int32_t height,
                       int32_t bytesPerPixel, const void* pixels, std::ptrdiff_t rowBytes);

// Why a read did not serve its frame, as the render tells the user.
enum class ReadMiss {
  kNone,        // served
  kBadRequest,  // no destination or a size that is not positive
  kNoFile,      // nothing under the frame's name: the bake never finished this frame
  kDamaged,     // not a whole frame file: no frame header, cut short, bytes after its rows, not a file
  kOtherFormat, // a frame file of another format version
  kStale,       // a whole frame file baked with other inputs, or at another size or depth
};

// True only when the whole frame was read into `dst` (row stride `rowBytes`). A miss returns
// false and, with `why`, says why; the first kMissLogBudget misses of the process are logged at
// debug level with their reason. Only a regular file of exactly the header and rows is read (it
// is opened without blocking and without following a link, so a pipe at the frame's name misses
// at once). A read that fails part-way leaves `dst` partly overwritten.
bool tryLoadFrame(uint64_t bakeId, int32_t frame, uint64_t key, int32_t width, int32_t height, int32_t bytesPerPixel,
                  void* dst, std::ptrdiff_t rowBytes, ReadMiss* why = nullptr);

// Removes the identity's folder with everything in it; errors are ignored.
void clear(uint64_t bakeId);

// Bake folders record what they belong to in a file "owner" (one text, compared whole), so
// that a bake never clears another's frames when two compositions share an identity. Returns
// the identity whose folder is `owner`'s: `bakeId` itself when its folder records `owner` or
// nothing, else the first of a few identities derived from both whose folder does (0 when
// all of them belong to others). An empty owner keeps `bakeId`. The record is read as frame
// files are (no blocking, no link followed): anything but a regular file there is another's.
uint64_t ownedBakeId(uint64_t bakeId, const std::string& owner);
// Records `owner` in the identity's folder (made when missing); false when it cannot.
bool recordOwner(uint64_t bakeId, const std::string& owner);
// Whether the identity's folder holds any frame file.
bool hasFrames(uint64_t bakeId);
// The frame files of the identity's folder: the lowest and highest frame and their count
// (count 0, first and last -1 when there are none).
struct BakedFrames {
  int32_t first = -1;
  int32_t last = -1;
  int32_t count = 0;
};
BakedFrames bakedFrames(uint64_t bakeId);

// How the last bake of an identity ended, kept in its folder so that a later render can say why
// frames are missing. The record is made at full size when the bake starts and later only
// overwritten in place, so that a bake that filled the disk can still record that it did.
bool recordBakeStart(uint64_t bakeId);
// Both texts empty: the bake ended with every frame it reached on disk (or was cancelled); else
// what the user is told of the frames the bake could not write ("frames 4-11: No space left on
// device") and of those the GPU could not render ("frames 0-2: read-back failed").
void recordBakeEnd(uint64_t bakeId, const std::string& unwritten, const std::string& unrendered = {});
// Whether the identity's last bake is recorded as running: it is going on, or it was killed
// before it could record its end.
bool bakeRunning(uint64_t bakeId);
// The `unwritten` text of the identity's last bake; empty when it wrote what it rendered, is
// still running or was killed, or when there is no record.
std::string unwrittenFrames(uint64_t bakeId);
// The `unrendered` text of the identity's last bake, empty as `unwrittenFrames` is.
std::string unrenderedFrames(uint64_t bakeId);

namespace detail {
// Test-only: lets a test see the miss-log budget from its start. Never called by the plug-in.
void resetMissLogBudgetForTest();
}  // namespace detail

}  // namespace smoke::bake
