// Basic scalar types, error codes, handles and time records of the effect interface that the
// stand-in host serves. The layout is this project's own: plug-in and host are built together.
#pragma once

#include <cstddef>
#include <cstdint>

using PF_Err = int32_t;
using PF_Fixed = int32_t;     // 16.16 fixed point
using PF_FpLong = double;
using PF_FpShort = float;
using PF_ParamIndex = int32_t;
using PF_HandleSize = uint64_t;

// Error codes the plug-in and the host exchange. 4, 512 and 516 are fixed by the effect's
// behaviour; the others are this host's own.
enum : PF_Err {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_INVALID_INDEX = 513,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
  PF_Err_INVALID_CALLBACK = 515,
  PF_Err_BAD_CALLBACK_PARAM = 516,
  PF_Interrupt_CANCEL = 517,
  PF_Err_CANNOT_PARSE_KEYFRAME_TEXT = 518,
};

// A movable block of memory owned by the host; the plug-in reaches its bytes by locking it.
struct PF_HandleRecord;
using PF_Handle = PF_HandleRecord*;
using PF_ArbitraryH = PF_Handle;

// The host's identity of one effect instance, handed back in every callback.
struct PF_EffectInstanceRecord;
using PF_ProgPtr = PF_EffectInstanceRecord*;

struct PF_RationalScale {
  int32_t num;
  uint32_t den;
};

struct PF_Point {
  int32_t h;
  int32_t v;
};

struct PF_LRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
using PF_Rect = PF_LRect;

constexpr PF_Fixed PF_FixedFromDouble(double d) {
  return static_cast<PF_Fixed>(d * 65536.0 + (d < 0 ? -0.5 : 0.5));
}
constexpr double PF_DoubleFromFixed(PF_Fixed f) { return static_cast<double>(f) / 65536.0; }

// Four-character codes, first character in the most significant byte.
constexpr uint32_t PF_FourCC(char a, char b, char c, char d) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(d));
}
