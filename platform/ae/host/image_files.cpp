// PNG and OpenEXR frames through libpng and OpenEXR, written through a file replacement so a
// failed write keeps the system's reason and leaves no partial file.
#include "platform/ae/host/image_files.h"

#include <png.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/ae/host/file_replacement.h"

namespace aehost {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw std::runtime_error(path + ": " + what);
}

const uint8_t* rowOf(const World& w, int32_t y) {
  return static_cast<const uint8_t*>(w.view().data) + static_cast<std::ptrdiff_t>(y) * w.view().rowbytes;
}

// libpng reports errors by long jump; this keeps the message for the exception.
void pngError(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text) *text = message ? message : "unknown error";
  png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// libpng's own writer says only "Write Error" of a short write; this one keeps the system's
// reason ("No space left on device").
void pngWrite(png_structp png, png_bytep data, png_size_t size) {
  if (std::fwrite(data, 1, size, static_cast<std::FILE*>(png_get_io_ptr(png))) != size)
    png_error(png, std::strerror(errno));
}
void pngFlush(png_structp png) {
  if (std::fflush(static_cast<std::FILE*>(png_get_io_ptr(png))) != 0) png_error(png, std::strerror(errno));
}

// OpenEXR's output through the replacement's stream. The library writes its line offsets while
// the file object is destroyed and swallows a failure there, so a failure is also remembered.
class ExrStream : public Imf::OStream {
 public:
  explicit ExrStream(const FileReplacement& file) : Imf::OStream(file.temporaryPath().c_str()), f_(file.stream()) {}
  void write(const char c[], int n) override {
    if (n > 0 && std::fwrite(c, 1, static_cast<std::size_t>(n), f_) != static_cast<std::size_t>(n)) failed("write");
  }
  uint64_t tellp() override {
    const off_t at = ftello(f_);
    if (at < 0) failed("tell");
    return static_cast<uint64_t>(at);
  }
  void seekp(uint64_t pos) override {
    if (fseeko(f_, static_cast<off_t>(pos), SEEK_SET) != 0) failed("seek");
  }
  bool failed() const { return failed_; }

 private:
  void failed(const char* what) {
    failed_ = true;
    throw std::runtime_error(std::string("cannot ") + what + " the file: " + std::strerror(errno));
  }
  std::FILE* f_;
  bool failed_ = false;
};

// A float world's pixels as RGBA rows with the colour multiplied by alpha.
std::vector<float> premultipliedRgba(const World& world) {
  std::vector<float> rgba(static_cast<std::size_t>(world.width()) * static_cast<std::size_t>(world.height()) * 4);
  float* out = rgba.data();
  for (int32_t y = 0; y < world.height(); ++y) {
    const auto* row = reinterpret_cast<const PF_PixelFloat*>(rowOf(world, y));
    for (int32_t x = 0; x < world.width(); ++x, out += 4) {
      const PF_PixelFloat& p = row[x];
      out[0] = p.red * p.alpha;
      out[1] = p.green * p.alpha;
      out[2] = p.blue * p.alpha;
      out[3] = p.alpha;
    }
  }
  return rgba;
}

}  // namespace

void writePng(const World& world, const std::string& path) {
  const PF_PixelFormat format = world.format();
  if (format != PF_PixelFormat_ARGB32 && format != PF_PixelFormat_ARGB64)
    fail(path, "PNG files hold 8- or 16-bit frames");
  const bool deep = format == PF_PixelFormat_ARGB64;
  // Rows converted first, so the long jump below leaves nothing half built on the C++ side.
  const std::size_t rowBytes = static_cast<std::size_t>(world.width()) * (deep ? 8 : 4);
  std::vector<uint8_t> rows(rowBytes * static_cast<std::size_t>(world.height()));
  for (int32_t y = 0; y < world.height(); ++y) {
    const uint8_t* src = rowOf(world, y);
    uint8_t* dst = rows.data() + rowBytes * static_cast<std::size_t>(y);
    for (int32_t x = 0; x < world.width(); ++x) {
      if (deep) {
        PF_Pixel16 p;
        std::memcpy(&p, src + x * 8, 8);
        const uint16_t rgba[4] = {p.red, p.green, p.blue, p.alpha};
        for (int c = 0; c < 4; ++c) {
          // Full scale 32768 maps to 65535; values above full scale clip.
          const uint32_t v = rgba[c] >= 32768 ? 65535u : (static_cast<uint32_t>(rgba[c]) * 65535u + 16384u) / 32768u;
          dst[x * 8 + c * 2] = static_cast<uint8_t>(v >> 8);
          dst[x * 8 + c * 2 + 1] = static_cast<uint8_t>(v & 0xff);
        }
      } else {
        dst[x * 4 + 0] = src[x * 4 + 1];
        dst[x * 4 + 1] = src[x * 4 + 2];
        dst[x * 4 + 2] = src[x * 4 + 3];
        dst[x * 4 + 3] = src[x * 4 + 0];
      }
    }
  }
  // Written under a temporary name: a failed or killed write leaves nothing under the frame's.
  FileReplacement file(path);
  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, &pngError, &pngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    fail(path, "out of memory for the PNG writer");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fail(path, "cannot write PNG: " + error);
  }
  png_set_write_fn(png, file.stream(), &pngWrite, &pngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(world.width()), static_cast<png_uint_32>(world.height()),
               deep ? 16 : 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < world.height(); ++y) png_write_row(png, rows.data() + rowBytes * static_cast<std::size_t>(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  file.commit();
}

std::unique_ptr<World> readPng(const std::string& path, PF_PixelFormat format) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) fail(path, std::string("cannot read PNG: ") + image.message);
  if (image.width < 1 || image.height < 1 || image.width > 30000 || image.height > 30000) {
    png_image_free(&image);
    fail(path, "the picture's size must lie in 1..30000");
  }
  const bool deep = (image.format & PNG_FORMAT_FLAG_LINEAR) != 0;
  image.format = deep ? PNG_FORMAT_LINEAR_RGB_ALPHA : PNG_FORMAT_RGBA;
  const std::size_t stride = PNG_IMAGE_ROW_STRIDE(image);
  std::vector<uint8_t> buffer(PNG_IMAGE_BUFFER_SIZE(image, stride));
  if (!png_image_finish_read(&image, nullptr, buffer.data(), static_cast<png_int_32>(stride), nullptr))
    fail(path, std::string("cannot read PNG: ") + image.message);
  auto world = std::make_unique<World>(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), format);
  for (int32_t y = 0; y < world->height(); ++y)
    for (int32_t x = 0; x < world->width(); ++x) {
      float c[4];
      for (int k = 0; k < 4; ++k) {
        const std::size_t i = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4 + k;
        c[k] = deep ? reinterpret_cast<const uint16_t*>(buffer.data())[i] / 65535.0f : buffer[i] / 255.0f;
      }
      world->set(x, y, {c[3], c[0], c[1], c[2]});
    }
  return world;
}

void writeExr(const World& world, const std::string& path) {
  if (world.format() != PF_PixelFormat_ARGB128) fail(path, "OpenEXR files hold 32-bit float frames");
  // Written under a temporary name: a failed or killed write leaves nothing under the frame's.
  FileReplacement whole(path);
  ExrStream stream(whole);
  try {
    Imf::Header header(world.width(), world.height());
    const char* names[4] = {"R", "G", "B", "A"};
    for (const char* n : names) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
    Imf::OutputFile file(stream, header);
    // OpenEXR defines colour as premultiplied by alpha: a compositor adds it over what lies
    // beneath, so the world's straight colour is multiplied by its alpha on the way out.
    std::vector<float> rgba = premultipliedRgba(world);
    char* base = reinterpret_cast<char*>(rgba.data());
    const std::size_t xStride = 4 * sizeof(float), yStride = xStride * static_cast<std::size_t>(world.width());
    Imf::FrameBuffer fb;
    for (int c = 0; c < 4; ++c) fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride, yStride));
    file.setFrameBuffer(fb);
    file.writePixels(world.height());
  } catch (const std::exception& e) {
    fail(path, std::string("cannot write OpenEXR: ") + e.what());
  }
  if (stream.failed()) fail(path, "cannot write OpenEXR: its line offsets were not written");
  whole.commit();
}

std::unique_ptr<World> readExr(const std::string& path) {
  try {
    Imf::InputFile file(path.c_str());
    const Imath::Box2i dw = file.header().dataWindow();
    const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
    auto world = std::make_unique<World>(w, h, PF_PixelFormat_ARGB128);
    char* base = static_cast<char*>(world->view().data);
    const std::size_t xStride = sizeof(PF_PixelFloat), yStride = static_cast<std::size_t>(world->view().rowbytes);
    // The slices address the frame buffer from the data window's origin.
    char* origin = base - static_cast<std::ptrdiff_t>(dw.min.x * xStride) - static_cast<std::ptrdiff_t>(dw.min.y * yStride);
    Imf::FrameBuffer fb;
    fb.insert("R", Imf::Slice(Imf::FLOAT, origin + offsetof(PF_PixelFloat, red), xStride, yStride));
    fb.insert("G", Imf::Slice(Imf::FLOAT, origin + offsetof(PF_PixelFloat, green), xStride, yStride));
    fb.insert("B", Imf::Slice(Imf::FLOAT, origin + offsetof(PF_PixelFloat, blue), xStride, yStride));
    fb.insert("A", Imf::Slice(Imf::FLOAT, origin + offsetof(PF_PixelFloat, alpha), xStride, yStride, 1, 1, 1.0));
    file.setFrameBuffer(fb);
    file.readPixels(dw.min.y, dw.max.y);
    return world;
  } catch (const std::exception& e) {
    fail(path, std::string("cannot read OpenEXR: ") + e.what());
  }
}

}  // namespace aehost
