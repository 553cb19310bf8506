// The uniform block of the custom ray-march pass: packing the frame's arguments, the matrix
// inverse it needs, and the diagnostic dump of debug frames.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "src/ae/diagnostics/logger.h"
#include "src/ae/raymarch/custom_raymarch.h"
#include "src/ae/raymarch/custom_raymarch_internal.h"
#include "src/helpers/mat4_adjugate.h"

namespace smoke {
namespace {

// Inverse by cofactors (adjugate over determinant); false, `out` untouched, when singular.
bool invertMat4(const float* m, float* out) {
  // A local result keeps the promise that a singular matrix leaves the caller's array alone.
  float inv[16];
  velmoran::adjugate4(m, inv);
  // Expands the determinant along the first four elements, using the matching cofactors from the
  // adjugate. Summing in double limits the loss when large terms cancel.
  const double det = double(m[0]) * inv[0] + double(m[1]) * inv[4] + double(m[2]) * inv[8] + double(m[3]) * inv[12];
  // The limit is absolute, so it depends on scale: a uniform scale of 0.001 has determinant 1e-9
  // and passes, while 0.00001 has 1e-15 and counts as singular.
  if (std::fabs(det) < 1e-12) return false;
  const float scale = float(1.0 / det);
  for (int i = 0; i < 16; ++i) out[i] = inv[i] * scale;
  return true;
}

// Widens to the four floats that a WGSL vec4 takes and clears the fourth. A caller that stores
// something in w has to do so afterwards.
void put3(float* dst, const std::array<float, 3>& v) {
  dst[0] = v[0];
  dst[1] = v[1];
  dst[2] = v[2];
  dst[3] = 0.f;
}

}  // namespace

// Returns string literals, so the pointer stays valid for good. The line after the switch catches
// values outside the enumeration.
const char* customRaymarchStatusText(CustomRaymarchStatus status) {
  switch (status) {
    case CustomRaymarchStatus::Recorded: return "recorded";
    case CustomRaymarchStatus::ViewInvertFailed: return "view invert failed";
    case CustomRaymarchStatus::ProjInvertFailed: return "proj invert failed";
    case CustomRaymarchStatus::PipelineMissing: return "pipeline missing";
    case CustomRaymarchStatus::MissingInput: return "missing input";
  }
  return "unknown";
}

// Rounds up so partial tiles at the right and bottom edges are covered: 1920 x 1080 gives 240 x
// 135, and a width of 1921 gives 241. The kernel can therefore be invoked for pixels beyond the
// output.
std::array<uint32_t, 3> customRaymarchDispatchSize(uint32_t width, uint32_t height) {
  return {(width + 7u) / 8u, (height + 7u) / 8u, 1u};
}

// WebGPU's default limit is 65535 workgroups per dimension, so larger counts spill into rows.
// 70000 blocks give {65535, 2, 1}, which is 131070 workgroups; those past the last block have no
// block to work on.
std::array<uint32_t, 3> customRaymarchSummaryDispatchSize(uint32_t blocks) {
  constexpr uint32_t kRow = 65535u;
  if (blocks <= kRow) return {blocks, 1u, 1u};
  return {kRow, (blocks + kRow - 1u) / kRow, 1u};
}

std::array<uint32_t, 4> customRaymarchLocationMapHeader(const FlowSparseLevelParams& level) {
  // The entry's low 29 bits name the block; their largest value means none.
  constexpr uint32_t kBlockBitsNone = 0x1FFFFFFFu;
  // The comparison includes the marker value itself, keeping every block index clear of it.
  if (level.numLocations == 0 || level.numLocations >= kBlockBitsNone) return {};
  std::array<uint32_t, 4> header{1u, 0u, 0u, 0u};
  const int32_t lo[3] = {level.globalLocationMin.x, level.globalLocationMin.y, level.globalLocationMin.z};
  const int32_t hi[3] = {level.globalLocationMax.x, level.globalLocationMax.y, level.globalLocationMax.z};
  uint64_t entries = 1;
  for (int i = 0; i < 3; ++i) {
    // The upper corner is exclusive. The subtraction is done in 64 bits because the distance
    // between two 32-bit coordinates may not fit in 32.
    const int64_t size = int64_t(hi[i]) - int64_t(lo[i]);
    if (size <= 0) return {};
    // Testing after each axis keeps the product at 2^20 or less before the next multiplication, so
    // it cannot overflow. Corners (-4, 0, -4) and (4, 6, 4) give 8 * 6 * 8 = 384 entries and the
    // header {1, 8, 6, 8}.
    entries *= uint64_t(size);
    if (entries > kMaxLocationMapEntries) return {};
    header[1 + i] = uint32_t(size);
  }
  return header;
}

// Depths of another size are ignored, not rescaled. The same answer sets the shader's flag and
// decides which texture run() binds.
bool customRaymarchHoldoutInUse(const CustomRaymarch::RunArgs& a) {
  return a.holdoutDepth != nullptr && a.holdoutWanted && a.holdoutWidth == a.width &&
         a.holdoutHeight == a.height && a.holdoutWidth != 0 && a.holdoutHeight != 0;
}

CustomRaymarchStatus packCustomRaymarchUniforms(const CustomRaymarch::RunArgs& a, CustomRaymarch::Uniforms& u) {
  // Clears padding and unused components too, so optional parts left out below read as zero and
  // the byte dump shows no stray memory.
  std::memset(&u, 0, sizeof(u));
  if (!invertMat4(a.view.data(), u.viewInv)) return CustomRaymarchStatus::ViewInvertFailed;
  if (!invertMat4(a.projection.data(), u.projInv)) return CustomRaymarchStatus::ProjInvertFailed;
  // The last column of the inverted view matrix is its translation, which is the camera's position
  // in the world. It sits at indices 12 to 14 in column-major order.
  u.camWorldPos[0] = u.viewInv[12];
  u.camWorldPos[1] = u.viewInv[13];
  u.camWorldPos[2] = u.viewInv[14];
  put3(u.worldMin, a.worldMin);
  put3(u.worldMax, a.worldMax);
  put3(u.cellSizeInv, a.cellSizeInv);
  put3(u.volumeMin, a.volumeMin);
  put3(u.volumeMax, a.volumeMax);
  u.width = a.width;
  u.height = a.height;
  u.maxSteps = a.maxSteps;
  u.layerAndLevel = a.layerAndLevel;
  u.stepSize = a.stepSize;
  u.absorption = a.absorption;
  u.densityMultiplier = a.densityMultiplier;
  u.shadowSteps = a.shadowSteps;
  u.hgAnisotropy = a.hgAnisotropy;
  u.debugMode = a.debugMode;
  u.passInertCells = a.passInertCells ? 1u : 0u;
  put3(u.shadowColor, a.shadowTint);
  // Has to follow put3, which zeroes the fourth component; fireTint below depends on the same
  // order.
  u.shadowColor[3] = a.shadowDarkness;
  u.depthCutoff[0] = a.depthNear;
  u.depthCutoff[1] = a.depthFar;
  u.depthCutoff[2] = customRaymarchHoldoutInUse(a) ? 1.f : 0.f;
  for (int i = 0; i < 4; ++i) {
    put3(u.emLow[i], a.emLow[i]);
    put3(u.emMid[i], a.emMid[i]);
    put3(u.emHigh[i], a.emHigh[i]);
    // Each of the four emitters owns 16 stops in emGradStops, so a count of 20 becomes 16 and a
    // negative one becomes 0.
    u.emGradInfo[i] = float(std::clamp(a.emGradCount[i], 0, 16));
  }
  std::memcpy(u.emGradStops, a.emGradStops.data(), sizeof(u.emGradStops));
  // One float carries three states: 0 for no fire, 1 for fire, 2 for independent fire. The
  // independent flag has no effect while fire is off.
  u.fireParams[0] = a.fireEnabled == 0 ? 0.f : (a.fireIndependent ? 2.f : 1.f);
  u.fireParams[1] = a.ignitionTemperature;
  u.fireParams[2] = a.fullGlowTemperature;
  u.fireParams[3] = a.fireIntensity;
  put3(u.fireColorLo, a.fireColorLo);
  put3(u.fireColorMid, a.fireColorMid);
  put3(u.fireColorHi, a.fireColorHi);
  std::copy(a.volNoise.begin(), a.volNoise.end(), u.volNoise);
  u.dissipFade[0] = a.dissipFade[0];
  u.dissipFade[1] = a.dissipFade[1];
  // At least one sample, so a setting of zero or less still yields an image and a usable divisor.
  u.ptParams[0] = float(std::max(a.samplesPerPixel, 1));
  u.ptParams[1] = float(a.maxBounces);
  u.ptParams[2] = float(a.frameSeed);
  // NaN, infinity and negative values all become 0, which already means that the maximum is
  // unknown.
  u.ptParams[3] = std::isfinite(a.maxDensity) ? std::max(a.maxDensity, 0.f) : 0.f;
  u.grade[0] = a.exposure;
  u.grade[1] = float(a.toneMap);
  u.grade[2] = a.physicalFireBlend;
  u.ptFireNee[0] = float(a.fireNee);
  u.ptFireNee[1] = a.fireNeeRadius;
  u.ptFireNee[2] = a.fireNeeStrength;
  u.ptAO[0] = a.aoStrength;
  u.fireGrade[0] = float(a.firePalette);
  u.fireGrade[1] = a.firePaletteExponent;
  u.fireGrade[2] = a.fireBrightnessExponent;
  u.fireGrade[3] = a.fireTintAmount;
  put3(u.fireTint, a.fireTint);
  u.fireTint[3] = a.fireCoverage;
  u.gatePreview[0] = float(a.gateMode);
  u.gatePreview[1] = a.gateCentre;
  u.gatePreview[2] = a.gateHalfWidth;
  u.gatePreview[3] = a.gateScale;
  put3(u.gatePreviewVel, a.velocityCellSizeInv);
  u.fireGradInfo[0] = float(a.fireGradCount);
  // Copies all 16 stops regardless of the count, so the source must hold 64 floats. Without a
  // source the stops stay zero.
  if (a.fireGradStops) std::memcpy(u.fireGradStops, a.fireGradStops, sizeof(u.fireGradStops));
  if (a.frustumPlanes) {
    std::memcpy(u.frustumPlanes, a.frustumPlanes, sizeof(u.frustumPlanes));
    // Marks the planes as present; without them the zeroed flag is what tells the kernels that
    // there are none to use.
    u.frustumInfo[0] = 1.f;
    u.frustumInfo[1] = a.frustumMargin;
  }
  return CustomRaymarchStatus::Recorded;
}

namespace {

// The name passed in ends with the opening bracket that this line closes.
std::string vec3Line(const char* name, const float* v) {
  std::ostringstream s;
  s << name << v[0] << "," << v[1] << "," << v[2] << ")  w=" << v[3];
  return s.str();
}

std::string absLine(const char* name, const float* v, float scale) {
  std::ostringstream s;
  s << name << std::fabs(v[0]) * scale << "," << std::fabs(v[1]) * scale << "," << std::fabs(v[2]) * scale << ")";
  return s.str();
}

}  // namespace

namespace {
// Shared by all CustomRaymarch objects in the process, so the call numbers in the log run across
// instances.
unsigned sCallCount = 0;
// The first call replaces this value, and a comparison with the previous mode decides nothing
// until the fourth call.
int sLastDebugMode = -999;
}  // namespace

// With a debug mode on from the start, calls 0, 1 and 2 are logged, then 60, 120 and so on.
// Switching it on at call 100 logs that call because the mode changed, then nothing until 120.
bool customRaymarchShouldLog(int debugMode, unsigned& callIndex) {
  callIndex = sCallCount;
  if (debugMode == 0) {
    // Recording the zero makes a return to the same debug mode count as a change, so it is logged
    // again.
    sLastDebugMode = 0;
    ++sCallCount;
    return false;
  }
  const unsigned c = sCallCount;
  const int previous = sLastDebugMode;
  sLastDebugMode = debugMode;
  ++sCallCount;
  if (c > 2 && c % 60 != 0) return debugMode != previous;
  return true;
}

// The diagnostic block of a debug frame: the values the debug views show and the raw bytes.
void logCustomRaymarchUniforms(const CustomRaymarch::Uniforms& u, unsigned callIndex) {
  std::ostringstream s;
  s << "CustomRM.uniforms call#" << callIndex << " sizeof=" << sizeof(u) << " %16=" << sizeof(u) % 16
    << " out=" << u.width << "x" << u.height << " debug=" << u.debugMode << "\n";
  s << vec3Line("  camWorldPos=(", u.camWorldPos) << "\n" << vec3Line("  worldMin=(", u.worldMin) << "\n"
    << vec3Line("  worldMax=(", u.worldMax) << "\n" << vec3Line("  cellSizeInv=(", u.cellSizeInv) << "\n";
  s << "  scalars: stepSize=" << u.stepSize << " absorption=" << u.absorption << " densityMult="
    << u.densityMultiplier << " maxSteps=" << u.maxSteps << " shadowSteps=" << u.shadowSteps
    << " hgAnis=" << u.hgAnisotropy << " layerAndLevel=" << u.layerAndLevel << "\n";
  for (int i = 0; i < 4; ++i) {
    // Four consecutive floats are one column of the column-major matrix, so each printed line is a
    // column, not a row.
    const float* c = u.viewInv + 4 * i;
    s << "  viewInv[" << i << "]=(" << c[0] << "," << c[1] << "," << c[2] << "," << c[3] << ")\n";
  }
  for (int i = 0; i < 4; ++i) {
    const float* c = u.projInv + 4 * i;
    s << "  projInv[" << i << "]=(" << c[0] << "," << c[1] << "," << c[2] << "," << c[3] << ")\n";
  }
  // Prints magnitudes scaled into a range a colour can show, for comparison with the debug
  // picture: a worldMin of -500 appears as 0.25.
  s << absLine("  dbg5 expect TL=worldMin/2k  (", u.worldMin, 1.f / 2000.f) << "\n"
    << absLine("  dbg5 expect TR=worldMax/2k  (", u.worldMax, 1.f / 2000.f) << "\n"
    << absLine("  dbg5 expect BL=cellInv*100 (", u.cellSizeInv, 100.f) << "\n"
    << absLine("  dbg5 expect BR=camPos/2k   (", u.camWorldPos, 1.f / 2000.f);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&u);
  // Two hex digits, a space and the terminating zero fill the four bytes exactly.
  char hex[4];
  // The inner loop reads 16 bytes without a bounds check, which holds because the block's size is
  // a multiple of 16: 2144 bytes make 134 rows.
  for (size_t row = 0; row < sizeof(u); row += 16) {
    s << "\n  UBO +" << row << "  ";
    for (size_t i = 0; i < 16; ++i) {
      std::snprintf(hex, sizeof(hex), "%02x ", bytes[row + i]);
      s << hex;
    }
  }
  // The text is gathered first and sent as one message, which keeps the dump in one piece in the
  // log.
  logger::stream_logger(logger::lvl::info) << s.str();
}

}  // namespace smoke
