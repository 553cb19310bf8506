// The host's handle table: every handle made through the utility callbacks or the handle suite.
// Handles are opaque ids, never reused, so a disposed or foreign handle is recognised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/ae/api/pf_basic.h"
#include "platform/ae/host/faults.h"

namespace aehost {

struct HandleStats {
  int created = 0;
  int disposed = 0;
  int locks = 0;
  int unlocks = 0;
  int misuse = 0;  // unknown or disposed handle, unbalanced unlock, resize while locked
};

class HandleTable {
 public:
  HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // A zero-filled handle; null when the size is 0 or creation is made to fail.
  PF_Handle create(PF_HandleSize size);
  PF_Handle createWith(const std::vector<uint8_t>& bytes);
  // Null for unknown handles and injected failures.
  void* lock(PF_Handle handle);
  void unlock(PF_Handle handle);
  void dispose(PF_Handle handle);
  PF_HandleSize size(PF_Handle handle) const;  // 0 for unknown handles
  PF_Err resize(PF_HandleSize newSize, PF_Handle* handle);

  bool alive(PF_Handle handle) const;
  int lockCount(PF_Handle handle) const;
  std::vector<uint8_t> bytes(PF_Handle handle) const;  // empty for unknown handles
  std::size_t liveCount() const;
  HandleStats stats() const;

  FaultCounter& createFaults() { return createFaults_; }
  FaultCounter& lockFaults() { return lockFaults_; }
  void failLocksOf(PF_Handle handle) { std::lock_guard g(mutex_); lockFailing_.insert(handle); }
  void clearLockFailures() { std::lock_guard g(mutex_); lockFailing_.clear(); lockFaults_.clear(); }

 private:
  struct Entry {
    std::vector<uint8_t> bytes;
    int locks = 0;
  };
  Entry* find(PF_Handle handle);
  const Entry* find(PF_Handle handle) const;

  mutable std::mutex mutex_;
  std::map<uintptr_t, Entry> live_;
  uintptr_t nextId_ = 0x10000;
  HandleStats stats_;
  FaultCounter createFaults_;
  FaultCounter lockFaults_;
  std::set<PF_Handle> lockFailing_;
};

}  // namespace aehost
