// The basic suite: the one record through which the plug-in acquires every other suite (a
// function table) by name and version, and releases it again.
#pragma once

#include <cstdint>

using SPErr = int32_t;
enum : SPErr {
  kSPNoError = 0,
  kSPSuiteNotFoundError = 1,
  kSPBadParameterError = 2,
};

struct SPBasicSuite {
  SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, int32_t version);
};
