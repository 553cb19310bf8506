// CPU noise of the same kind the solver's turbulence, mask and pressure kernels use, for the
// small preview images beside their parameters: value noise, its fractal sums, and three image
// fills (curl magnitude, emission mask, signed pressure). Images are 8-bit RGB, rows packed.
#pragma once

#include <cstdint>

namespace smoke::preview {

// Value noise on the integer lattice, trilinearly blended with quintic weights; in [-1, 1].
float npValueNoise(float x, float y, float z, uint32_t seed);
// Fractal sum of value noise, 1..8 octaves (counts outside are clamped), normalised to [-1, 1].
float npFbm(float x, float y, float z, uint32_t seed, int octaves);
// Three decorrelated fractal sums: a vector noise field.
void npNoiseVec3(float x, float y, float z, int octaves, float out[3]);

// Curl magnitude of the vector field, normalised by the image's largest value, shaped and grey.
void fillCurlMagPreview(uint8_t* rgb, int width, int height, float span, float frequency, float gain, int octaves,
                        float time);
// Where the emitter's noise mask cuts holes: white keeps emission, black is a hole.
void fillNoiseMaskPreview(uint8_t* rgb, int width, int height, float span, float frequency, float hole, float softness,
                          int octaves, float time);
// A signed pressure pattern: positive toward orange, negative toward blue, zero near black.
void fillDivergencePreview(uint8_t* rgb, int width, int height, float span, float frequency, int octaves,
                           uint32_t seed, float time);

}  // namespace smoke::preview
