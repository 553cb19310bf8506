// Placeholder unit until the WebGPU declarations land; keeps the static library non-empty.
namespace velmoran_webgpu_detail { int layerVersion() { return 0; } }
