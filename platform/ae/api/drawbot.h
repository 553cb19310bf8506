// The host's 2-D drawing interface for custom-drawn controls: a supplier makes brushes, pens,
// fonts, paths and images; a surface fills and strokes paths, draws images and strings.
// Coordinates are viewer pixels with y downwards; colours RGBA floats in 0..1.
#pragma once

#include <cstdint>

#include "platform/ae/api/pf_basic.h"

struct DRAWBOT_PointF32 {
  float x, y;
};
struct DRAWBOT_RectF32 {
  float left, top, width, height;
};
struct DRAWBOT_ColorRGBA {
  float red, green, blue, alpha;
};

// Opaque references; every object made by the supplier is released through ReleaseObject.
struct DRAWBOT_OpaqueObject;
using DRAWBOT_ObjectRef = DRAWBOT_OpaqueObject*;
using DRAWBOT_DrawRef = DRAWBOT_ObjectRef;
using DRAWBOT_SupplierRef = DRAWBOT_ObjectRef;
using DRAWBOT_SurfaceRef = DRAWBOT_ObjectRef;
using DRAWBOT_BrushRef = DRAWBOT_ObjectRef;
using DRAWBOT_PenRef = DRAWBOT_ObjectRef;
using DRAWBOT_FontRef = DRAWBOT_ObjectRef;
using DRAWBOT_PathRef = DRAWBOT_ObjectRef;
using DRAWBOT_ImageRef = DRAWBOT_ObjectRef;

using DRAWBOT_UTF16Char = uint16_t;

using DRAWBOT_FillType = int32_t;
enum : DRAWBOT_FillType { kDRAWBOT_FillType_EvenOdd = 0, kDRAWBOT_FillType_Winding = 1 };

using DRAWBOT_TextAlignment = int32_t;
enum : DRAWBOT_TextAlignment { kDRAWBOT_TextAlignment_Left = 0, kDRAWBOT_TextAlignment_Center = 1,
                               kDRAWBOT_TextAlignment_Right = 2 };

using DRAWBOT_TextTruncation = int32_t;
enum : DRAWBOT_TextTruncation { kDRAWBOT_TextTruncation_None = 0, kDRAWBOT_TextTruncation_End = 1 };

using DRAWBOT_PixelLayout = int32_t;
enum : DRAWBOT_PixelLayout { kDRAWBOT_PixelLayout_24RGB = 0, kDRAWBOT_PixelLayout_32RGB = 1 };

struct DRAWBOT_DrawbotSuite1 {
  static constexpr const char* kName = "DRAWBOT Draw Suite";
  static constexpr int32_t kVersion = 1;
  PF_Err (*GetSupplier)(DRAWBOT_DrawRef draw, DRAWBOT_SupplierRef* supplier);
  PF_Err (*GetSurface)(DRAWBOT_DrawRef draw, DRAWBOT_SurfaceRef* surface);
};

struct DRAWBOT_SupplierSuite1 {
  static constexpr const char* kName = "DRAWBOT Supplier Suite";
  static constexpr int32_t kVersion = 1;
  PF_Err (*NewBrush)(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* colour, DRAWBOT_BrushRef* brush);
  PF_Err (*NewPen)(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* colour, float width, DRAWBOT_PenRef* pen);
  PF_Err (*GetDefaultFontSize)(DRAWBOT_SupplierRef supplier, float* size);
  PF_Err (*NewDefaultFont)(DRAWBOT_SupplierRef supplier, float size, DRAWBOT_FontRef* font);
  // Copies `data` (rows of `row_bytes`, top row first) into a new image.
  PF_Err (*NewImageFromBuffer)(DRAWBOT_SupplierRef supplier, int32_t width, int32_t height, int32_t row_bytes,
                               DRAWBOT_PixelLayout layout, const void* data, DRAWBOT_ImageRef* image);
  PF_Err (*NewPath)(DRAWBOT_SupplierRef supplier, DRAWBOT_PathRef* path);
  PF_Err (*ReleaseObject)(DRAWBOT_ObjectRef object);
};

struct DRAWBOT_PathSuite1 {
  static constexpr const char* kName = "DRAWBOT Path Suite";
  static constexpr int32_t kVersion = 1;
  PF_Err (*MoveTo)(DRAWBOT_PathRef path, float x, float y);
  PF_Err (*LineTo)(DRAWBOT_PathRef path, float x, float y);
  PF_Err (*AddRect)(DRAWBOT_PathRef path, const DRAWBOT_RectF32* rect);
  PF_Err (*Close)(DRAWBOT_PathRef path);
};

struct DRAWBOT_SurfaceSuite1 {
  static constexpr const char* kName = "DRAWBOT Surface Suite";
  static constexpr int32_t kVersion = 1;
  PF_Err (*FillPath)(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_PathRef path, DRAWBOT_FillType fill);
  PF_Err (*StrokePath)(DRAWBOT_SurfaceRef surface, DRAWBOT_PenRef pen, DRAWBOT_PathRef path);
  PF_Err (*DrawImage)(DRAWBOT_SurfaceRef surface, DRAWBOT_ImageRef image, const DRAWBOT_PointF32* origin, float alpha);
  // A zero-terminated UTF-16 string at the baseline point, aligned on it.
  PF_Err (*DrawString)(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_FontRef font,
                       const DRAWBOT_UTF16Char* text, const DRAWBOT_PointF32* origin, DRAWBOT_TextAlignment align,
                       DRAWBOT_TextTruncation truncation, float truncation_width);
};

// The four suites a drawing needs, acquired together.
struct DRAWBOT_Suites {
  const DRAWBOT_DrawbotSuite1* drawbot_suiteP = nullptr;
  const DRAWBOT_SupplierSuite1* supplier_suiteP = nullptr;
  const DRAWBOT_SurfaceSuite1* surface_suiteP = nullptr;
  const DRAWBOT_PathSuite1* path_suiteP = nullptr;
};
