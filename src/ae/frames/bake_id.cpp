// Hashing the layer and composition item into the bake identity, and the owner text (project
// path, composition and layer) kept with the baked frames.
#include "src/ae/frames/bake_id.h"

#include <cstring>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/frames/bake_cache.h"
#include "src/helpers/change_hash.h"

namespace {

// Fixes the byte order by shifting, so a word hashes alike whatever the processor's own order:
// 0x0102 goes in as 02 01 followed by six zero bytes.
uint64_t hashWord(uint64_t hash, uint64_t word) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));  // little-endian
  return smoke::changeHashBytes(hash, bytes, sizeof bytes);
}

}  // namespace

uint64_t computeBakeId(PF_InData* in_data) {
  if (!in_data || !in_data->pica_basicP || !in_data->effect_ref) return 0;
  try {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    AEGP_LayerH layer = nullptr;
    // Suite calls return non-zero on failure, so each condition here reads as "failed, or gave no
    // handle".
    if (suites.PFInterfaceSuite1()->AEGP_GetEffectLayer(in_data->effect_ref, &layer) || !layer) return 0;
    int32_t layerId = 0;
    if (suites.LayerSuite9()->AEGP_GetLayerID(layer, &layerId)) return 0;
    // The layer id is sign-extended to 64 bits while the item id below is zero-extended. Changing
    // either cast would change the identity for negative ids and orphan the frames baked under it.
    uint64_t id = hashWord(smoke::kChangeHashBasis, static_cast<uint64_t>(static_cast<int64_t>(layerId)));
    AEGP_CompH comp = nullptr;
    AEGP_ItemH item = nullptr;
    A_long itemId = 0;
    // The composition item is optional: if a step of this chain fails, the identity rests on the
    // layer id alone.
    if (!suites.LayerSuite9()->AEGP_GetLayerParentComp(layer, &comp) && comp &&
        !suites.CompSuite11()->AEGP_GetItemFromComp(comp, &item) && item &&
        !suites.ItemSuite9()->AEGP_GetItemID(item, &itemId))
      id = hashWord(id, static_cast<uint64_t>(static_cast<uint32_t>(itemId)));
    // 0 is kept for "no identity", so a hash of 0 becomes 1.
    return id <= 1 ? 1 : id;
  } catch (const AEGP_MissingSuiteError&) {
    return 0;  // without the host's layer suites the identity cannot be determined
  }
}

namespace {

std::string projectPath(AEGP_SuiteHandler& suites) {
  const AEGP_ProjSuite6* projects = suites.ProjSuite6();
  AEGP_ProjectH project = nullptr;
  AEGP_MemHandle handle = nullptr;
  // The function pointer is tested before use. Once the last call succeeds, the handle belongs to
  // this function.
  if (!projects->AEGP_GetProjectPath || projects->AEGP_GetProjectByIndex(0, &project) || !project ||
      projects->AEGP_GetProjectPath(project, &handle) || !handle)
    return {};
  const AEGP_MemorySuite1* mem = suites.MemorySuite1();
  std::string text;
  void* ptr = nullptr;
  uint64_t size = 0;
  if (!mem->AEGP_GetMemHandleSize(handle, &size) && !mem->AEGP_LockMemHandle(handle, &ptr) && ptr) {
    text.assign(static_cast<const char*>(ptr), ::strnlen(static_cast<const char*>(ptr), static_cast<std::size_t>(size)));
    mem->AEGP_UnlockMemHandle(handle);
  }
  // Freed even when sizing or locking failed, in which case the text stays empty.
  mem->AEGP_FreeMemHandle(handle);
  return text;
}

}  // namespace

std::string computeBakeOwner(PF_InData* in_data) {
  if (!in_data || !in_data->pica_basicP || !in_data->effect_ref) return {};
  try {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    AEGP_LayerH layer = nullptr;
    int32_t layerId = 0;
    if (suites.PFInterfaceSuite1()->AEGP_GetEffectLayer(in_data->effect_ref, &layer) || !layer ||
        suites.LayerSuite9()->AEGP_GetLayerID(layer, &layerId))
      return {};
    AEGP_CompH comp = nullptr;
    AEGP_ItemH item = nullptr;
    A_long itemId = 0;
    // A failed lookup still gives an owner text, with "composition=0".
    if (suites.LayerSuite9()->AEGP_GetLayerParentComp(layer, &comp) || !comp ||
        suites.CompSuite11()->AEGP_GetItemFromComp(comp, &item) || !item ||
        suites.ItemSuite9()->AEGP_GetItemID(item, &itemId))
      itemId = 0;
    // The owner record is compared whole, so altering this layout would make existing bake folders
    // look like another's.
    return "project=" + projectPath(suites) + "\ncomposition=" + std::to_string(itemId) +
           "\nlayer=" + std::to_string(layerId) + "\n";
  } catch (const AEGP_MissingSuiteError&) {
    // An empty owner makes ownedBakeId keep the computed identity.
    return {};
  }
}

// 0 is returned before any folder is looked up, so callers can test it as failure.
uint64_t resolveBakeId(PF_InData* in_data) {
  const uint64_t id = computeBakeId(in_data);
  return id == 0 ? 0 : smoke::bake::ownedBakeId(id, computeBakeOwner(in_data));
}
