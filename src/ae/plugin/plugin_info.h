// What the effect tells the host about itself: registration values, version and flags.
#pragma once

#include <cstdint>

#include "platform/ae/api/pf_basic.h"

namespace velmoran {

inline constexpr const char* kPluginName = "Velmoran";
inline constexpr const char* kMatchName = "QuorbaltVelmoran";
inline constexpr const char* kCategory = "Quorbalt";
inline constexpr const char* kEntryPointName = "EffectMain";
inline constexpr uint32_t kEffectKind = PF_FourCC('e', 'F', 'K', 'T');
inline constexpr int32_t kApiVersion = 13;
inline constexpr int32_t kApiSubversion = 28;
inline constexpr int32_t kRegistrationReserved = 8;

inline constexpr uint32_t kVersion = 0x28e01;  // 0.5.1, stage 3, build 1
inline constexpr const char* kVersionText = "0.5.1b1";
inline constexpr int kStage = 3;
inline constexpr const char* kBundleId = "com.quorbalt.velmoran";
inline constexpr int32_t kOutFlags = 0x6008400;
inline constexpr int32_t kOutFlags2 = 0x120140e;

// The private payload of COMPLETELY_GENERAL that starts the whole-composition bake.
struct VlmrCommand {
  uint32_t code;  // 'VLMR'
  uint32_t value;
};
inline constexpr uint32_t kVlmrCode = PF_FourCC('V', 'L', 'M', 'R');

// The effect's out flags for the current environment (the wide-time switches add two bits).
void reportVersionAndFlags(uint32_t* version, int32_t* outFlags, int32_t* outFlags2);

}  // namespace velmoran
