// One scene light as the ray-march kernels read it: five rows of four floats.
#pragma once

namespace smoke {

struct GpuLight {
  float ti_fs_fd[4];   // type code (0 parallel, 1 spot, 2 point, 3 ambient, 4 environment), intensity,
                       // falloff start, falloff distance
  float pos_ft[4];     // position xyz, falloff type
  float dir_ci[4];     // direction xyz, cosine of the inner cone angle
  float col_co[4];     // colour rgb, cosine of the outer cone angle
  float shadow_cd[4];  // three further floats, shadow darkness
};
static_assert(sizeof(GpuLight) == 80, "GpuLight is uploaded as twenty floats");

}  // namespace smoke
