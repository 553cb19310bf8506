// Adapter hardware addresses from the system's network interfaces and the version from
// os-release, each nothing when it cannot be read.
#include "platform/win/system_info.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <charconv>

namespace win {

// Walks the interface list once and copies names and addresses into its own vector, because the
// list's memory is released before the return. An empty result means the list was read but held no
// link-layer entry.
std::optional<std::vector<NetworkAdapter>> networkAdapters() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<NetworkAdapter> adapters;
  // The link-layer entry of each interface carries its hardware address.
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    NetworkAdapter adapter;
    adapter.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    // A length beyond the array in sockaddr_ll is taken as no address, so the copy never reads
    // past sll_addr.
    const std::size_t length = link->sll_halen <= sizeof(link->sll_addr) ? link->sll_halen : 0;
    adapter.physicalAddress.assign(link->sll_addr, link->sll_addr + length);
    adapters.push_back(std::move(adapter));
  }
  freeifaddrs(list);
  return adapters;
}

// "5.15.0-91-generic" gives 5, 15, 0 and stops at the dash; "6.1" leaves the build at 0.
std::optional<OsVersion> parseOsRelease(const std::string& release) {
  std::uint32_t parts[3] = {0, 0, 0};
  const char* cursor = release.data();
  const char* end = release.data() + release.size();
  int count = 0;
  while (count < 3 && cursor < end) {
    auto [next, error] = std::from_chars(cursor, end, parts[count]);
    // A part that is no number or overflows 32 bits ends the reading; the parts before it stand.
    if (error != std::errc()) break;
    ++count;
    cursor = next;
    if (cursor == end || *cursor != '.') break;
    ++cursor;
  }
  if (count == 0) return std::nullopt;
  return OsVersion{parts[0], parts[1], parts[2]};
}

std::optional<OsVersion> osVersion() {
  utsname names{};
  if (uname(&names) != 0) return std::nullopt;
  return parseOsRelease(names.release);
}

}  // namespace win
