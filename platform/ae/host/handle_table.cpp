// Handles as never-reused ids over byte vectors: create, lock counts, resize, dispose, and the
// statistics tests read to find leaks.
#include "platform/ae/host/handle_table.h"

namespace aehost {

namespace {
// Backs the C handle callbacks with an ordered map from id to byte vector, guarded by one mutex
// that the public methods take for their whole body. The handle value is only the id cast to a
// pointer, so it is looked up and never dereferenced. Both find() overloads expect the caller to
// hold the mutex already.
uintptr_t idOf(PF_Handle handle) { return reinterpret_cast<uintptr_t>(handle); }
}  // namespace

HandleTable::Entry* HandleTable::find(PF_Handle handle) {
  auto it = live_.find(idOf(handle));
  return it == live_.end() ? nullptr : &it->second;
}

const HandleTable::Entry* HandleTable::find(PF_Handle handle) const {
  auto it = live_.find(idOf(handle));
  return it == live_.end() ? nullptr : &it->second;
}

PF_Handle HandleTable::create(PF_HandleSize size) {
  std::lock_guard g(mutex_);
  // The fault counter is asked first, so a call with a bad size still advances it. Exactly 2^32
  // bytes is accepted, one more is refused.
  if (createFaults_.next() || size == 0 || size > (PF_HandleSize(1) << 32)) return nullptr;
  uintptr_t id = nextId_;
  // The first handle is 0x10000, the next 0x10010; dispose() never gives an id back.
  nextId_ += 0x10;
  live_[id].bytes.assign(static_cast<std::size_t>(size), 0);
  ++stats_.created;
  return reinterpret_cast<PF_Handle>(id);
}

PF_Handle HandleTable::createWith(const std::vector<uint8_t>& bytes) {
  // create() must return before the mutex is taken here, as std::mutex is not recursive. An empty
  // vector yields null, since size 0 is refused.
  PF_Handle h = create(bytes.size());
  if (h) {
    std::lock_guard g(mutex_);
    find(h)->bytes = bytes;
  }
  return h;
}

void* HandleTable::lock(PF_Handle handle) {
  std::lock_guard g(mutex_);
  Entry* e = find(handle);
  if (!e) {
    ++stats_.misuse;
    return nullptr;
  }
  // A refused lock changes neither the lock count nor the statistics, so the caller owes no unlock
  // for it.
  if (lockFaults_.next() || lockFailing_.count(handle)) return nullptr;
  ++e->locks;
  ++stats_.locks;
  return e->bytes.data();
}

void HandleTable::unlock(PF_Handle handle) {
  std::lock_guard g(mutex_);
  Entry* e = find(handle);
  if (!e || e->locks == 0) {
    ++stats_.misuse;
    return;
  }
  --e->locks;
  ++stats_.unlocks;
}

void HandleTable::dispose(PF_Handle handle) {
  std::lock_guard g(mutex_);
  // The lock count is not consulted: the bytes go at once, and pointers obtained from lock() end
  // with them.
  if (live_.erase(idOf(handle)) == 0) {
    ++stats_.misuse;
    return;
  }
  ++stats_.disposed;
}

PF_HandleSize HandleTable::size(PF_Handle handle) const {
  std::lock_guard g(mutex_);
  const Entry* e = find(handle);
  return e ? e->bytes.size() : 0;
}

PF_Err HandleTable::resize(PF_HandleSize newSize, PF_Handle* handle) {
  std::lock_guard g(mutex_);
  Entry* e = handle ? find(*handle) : nullptr;
  // Resizing may move the vector's storage, which would leave a locked caller with a dangling
  // pointer.
  if (!e || e->locks > 0) {
    ++stats_.misuse;
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (newSize == 0 || newSize > (PF_HandleSize(1) << 32)) return PF_Err_OUT_OF_MEMORY;
  // Growing from 4 to 8 bytes keeps the first 4 and zeroes the rest; shrinking cuts the tail.
  e->bytes.resize(static_cast<std::size_t>(newSize), 0);
  return PF_Err_NONE;
}

bool HandleTable::alive(PF_Handle handle) const {
  std::lock_guard g(mutex_);
  return find(handle) != nullptr;
}

int HandleTable::lockCount(PF_Handle handle) const {
  std::lock_guard g(mutex_);
  const Entry* e = find(handle);
  return e ? e->locks : 0;
}

std::vector<uint8_t> HandleTable::bytes(PF_Handle handle) const {
  std::lock_guard g(mutex_);
  const Entry* e = find(handle);
  return e ? e->bytes : std::vector<uint8_t>{};
}

std::size_t HandleTable::liveCount() const {
  std::lock_guard g(mutex_);
  return live_.size();
}

HandleStats HandleTable::stats() const {
  std::lock_guard g(mutex_);
  return stats_;
}

}  // namespace aehost
