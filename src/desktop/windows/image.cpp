// Image decoding with WIC (Windows Imaging Component): PNG, ICO, BMP, JPEG,
// GIF, whatever codecs the system has; the first frame at its own size.

#include "desktop/image.hpp"

#include <windows.h>
#include <wincodec.h>

#include <limits>

#include "platform/windows/com_ref.hpp"
#include "platform/windows/hresult_text.hpp"

namespace vesnor::desktop {

namespace {

using platform::win::ComRef;

base::Error wic_failure(const char* step, HRESULT hr) {
    return base::Error(std::string("image: ") + step + ": " + platform::win::hresult_text(static_cast<std::uint32_t>(hr)));
}

// The returned frame still reads from `data`, as neither the stream nor the decoder copies the
// bytes up front; the caller must keep them alive until the pixels are copied out.
base::Result<platform::win::ComRef<IWICBitmapFrameDecode>> first_frame(IWICImagingFactory* factory, std::string_view data) {
    // InitializeFromMemory takes the length as a DWORD, so a larger size would be cut off by the
    // cast below.
    if (data.size() > std::numeric_limits<DWORD>::max()) return base::Error("image: too large");
    platform::win::ComRef<IWICStream> stream;
    HRESULT hr = factory->CreateStream(stream.out_typed());
    // The const_cast only satisfies the signature, as decoding just reads. If CreateStream failed,
    // this call is skipped and its error is reported under the same step.
    if (SUCCEEDED(hr))
        hr = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(data.data())),
                                          static_cast<DWORD>(data.size()));
    if (FAILED(hr)) return wic_failure("stream", hr);
    platform::win::ComRef<IWICBitmapDecoder> decoder;
    hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.out_typed());
    if (FAILED(hr)) return wic_failure("no decoder for the data", hr);
    platform::win::ComRef<IWICBitmapFrameDecode> frame;
    hr = decoder->GetFrame(0, frame.out_typed());
    if (FAILED(hr)) return wic_failure("frame", hr);
    return frame;
}

// The frame converted to 8-bit RGBA with straight (not premultiplied) alpha.
base::Result<RgbaImage> to_rgba(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame) {
    platform::win::ComRef<IWICFormatConverter> converter;
    HRESULT hr = factory->CreateFormatConverter(converter.out_typed());
    // No dithering and no palette: the target has full 8-bit channels, so neither is needed.
    if (SUCCEEDED(hr))
        hr = converter->Initialize(frame, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom);
    if (FAILED(hr)) return wic_failure("convert", hr);
    UINT width = 0, height = 0;
    hr = converter->GetSize(&width, &height);
    // The limit also keeps the arithmetic below in range: 16384 x 16384 x 4 is 1,073,741,824
    // bytes, which fits the UINT that CopyPixels takes.
    if (FAILED(hr) || width == 0 || height == 0 || width > 16384 || height > 16384) return wic_failure("size", hr);
    // Widening `width` first makes the whole product std::size_t.
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    // A null rectangle means the whole frame; rows are packed with no padding, so an image 100
    // wide has a stride of 400.
    hr = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.pixels.size()), image.pixels.data());
    if (FAILED(hr)) return wic_failure("pixels", hr);
    return image;
}

}  // namespace

base::Result<RgbaImage> decode_image_rgba(std::string_view data) {
    // Outlives the factory and the frame declared below, since locals are destroyed in reverse
    // order. The image returned is plain memory and needs no COM afterwards.
    platform::win::ComApartment com;
    if (!com.usable()) return wic_failure("COM", com.result());
    platform::win::ComRef<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  factory.out());
    if (FAILED(hr)) return wic_failure("WIC", hr);
    auto frame = first_frame(factory.get(), data);
    if (!frame) return frame.error();
    return to_rgba(factory.get(), frame->get());
}

}  // namespace vesnor::desktop
