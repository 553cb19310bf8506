// The arbitrary-data protocol: the host owns each value of an arbitrary-data parameter as a
// handle and asks the effect (command PF_Cmd_ARBITRARY_CALLBACK) to make, dispose, copy,
// flatten, unflatten, interpolate and compare values. The command's extra record says which.
#pragma once

#include "platform/ae/api/pf_basic.h"

using PF_ArbFunc = int32_t;
enum : PF_ArbFunc {
  PF_ArbFunc_NEW = 0,
  PF_ArbFunc_DISPOSE = 1,
  PF_ArbFunc_COPY = 2,
  PF_ArbFunc_FLAT_SIZE = 3,
  PF_ArbFunc_FLATTEN = 4,
  PF_ArbFunc_UNFLATTEN = 5,
  PF_ArbFunc_INTERPOLATE = 6,
  PF_ArbFunc_COMPARE = 7,
  PF_ArbFunc_PRINT_SIZE = 8,
  PF_ArbFunc_PRINT = 9,
  PF_ArbFunc_SCAN = 10,
};

using PF_ArbCompareResult = int32_t;
enum : PF_ArbCompareResult {
  PF_ArbCompare_EQUAL = 0,
  PF_ArbCompare_LESS = 1,
  PF_ArbCompare_MORE = 2,
  PF_ArbCompare_NOT_EQUAL = 3,
};

struct PF_ArbNewParams {
  PF_ArbitraryH* arbPH;  // out: the new default value
};
struct PF_ArbDisposeParams {
  PF_ArbitraryH arbH;
};
struct PF_ArbCopyParams {
  PF_ArbitraryH src_arbH;
  PF_ArbitraryH* dst_arbPH;  // may hold null: the effect makes the destination
};
struct PF_ArbFlatSizeParams {
  PF_ArbitraryH arbH;
  uint32_t* flat_sizePLu;  // out
};
struct PF_ArbFlattenParams {
  PF_ArbitraryH arbH;
  uint32_t buf_sizeLu;
  void* flat_dataPV;
};
struct PF_ArbUnflattenParams {
  uint32_t buf_sizeLu;
  const void* flat_dataPV;
  PF_ArbitraryH* arbPH;  // out: a new value holding the flat data
};
struct PF_ArbInterpParams {
  PF_ArbitraryH left_arbH;
  PF_ArbitraryH right_arbH;
  PF_FpLong tF;              // 0 at the left keyframe, 1 at the right
  PF_ArbitraryH* interpPH;   // out
};
struct PF_ArbCompareParams {
  PF_ArbitraryH a_arbH;
  PF_ArbitraryH b_arbH;
  PF_ArbCompareResult* compareP;  // out
};
struct PF_ArbPrintSizeParams {
  PF_ArbitraryH arbH;
  uint32_t* print_sizePLu;  // out
};
struct PF_ArbPrintParams {
  PF_ArbitraryH arbH;
  uint32_t print_sizeLu;
  char* print_bufferPC;
};
struct PF_ArbScanParams {
  const char* bufPC;
  uint32_t bytes_to_scanLu;
  PF_ArbitraryH* arbPH;  // out
};

struct PF_ArbParamsExtra {
  PF_ArbFunc which_function;
  int32_t id;          // the parameter's disk id
  void* refconPV;      // the tag the effect registered on the parameter
  union {
    PF_ArbNewParams new_params;
    PF_ArbDisposeParams dispose_params;
    PF_ArbCopyParams copy_params;
    PF_ArbFlatSizeParams flat_size_params;
    PF_ArbFlattenParams flatten_params;
    PF_ArbUnflattenParams unflatten_params;
    PF_ArbInterpParams interp_params;
    PF_ArbCompareParams compare_params;
    PF_ArbPrintSizeParams print_size_params;
    PF_ArbPrintParams print_params;
    PF_ArbScanParams scan_params;
  } u;
};
