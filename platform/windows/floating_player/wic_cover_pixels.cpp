// The cover block from a PNG or JPEG picture, decoded by the system's Windows Imaging Component
// (in place of libpng and libjpeg on Linux): the centred square, sampled nearest-neighbour, alpha
// dropped.
#include <wincodec.h>
#include <windows.h>

#include <algorithm>

#include "core/floating_player/cover_pixels.h"
#include "platform/windows/floating_player/windows_system.h"

namespace orlune {

namespace {

// Releases a COM interface when it goes out of scope.
template <typename T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T** out() { return &p; }
};

// COM for this thread for as long as the decoding lasts, unless the thread already has it.
struct ComScope {
  const bool owned;
  ComScope() : owned(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComScope() {
    if (owned) CoUninitialize();
  }
};

std::vector<std::uint32_t> sample(IWICBitmapSource* source, UINT width, UINT height) {
  const UINT side = std::min(width, height);
  const UINT x0 = (width - side) / 2, y0 = (height - side) / 2;
  const UINT stride = width * 4;
  std::vector<BYTE> row(stride);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(coverSide) * coverSide);
  UINT decodedRow = UINT(-1);
  for (int i = 0; i < coverSide; ++i) {
    const UINT y = y0 + static_cast<UINT>(static_cast<std::uint64_t>(side) * i / coverSide);
    if (y != decodedRow) {
      const WICRect line{0, static_cast<INT>(y), static_cast<INT>(width), 1};
      if (FAILED(source->CopyPixels(&line, stride, stride, row.data()))) return {};
      decodedRow = y;
    }
    for (int j = 0; j < coverSide; ++j) {
      const BYTE* p = &row[4 * (x0 + static_cast<std::uint64_t>(side) * j / coverSide)];
      out[static_cast<std::size_t>(i) * coverSide + j] =
          (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint32_t> coverPixels(const std::string& path) {
  if (path.empty()) return {};
  ComScope com;
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(factory.out()))))
    return {};
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromFilename(wide(path).c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, decoder.out())))
    return {};
  GUID format{};
  if (FAILED(decoder->GetContainerFormat(&format)) ||
      (format != GUID_ContainerFormatPng && format != GUID_ContainerFormatJpeg))
    return {};
  ComPtr<IWICBitmapFrameDecode> frame;
  UINT width = 0, height = 0;
  if (FAILED(decoder->GetFrame(0, frame.out())) || FAILED(frame->GetSize(&width, &height))) return {};
  if (width == 0 || height == 0 || std::uint64_t{width} * height > coverMaxPixels) return {};
  ComPtr<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(converter.out())) ||
      FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom)))
    return {};
  return sample(converter.p, width, height);
}

}  // namespace orlune
