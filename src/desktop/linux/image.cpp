/*
 * Feeds the whole image to a gdk-pixbuf loader, closes it, and copies the resulting pixbuf into an
 * RgbaImage of its own. The loader owns the decoded pixbuf, so it is released only after to_rgba
 * has copied the pixels. Each failure path releases the loader and returns the decoder's message,
 * or a fixed text if there is none.
 */
#include "desktop/image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

namespace vesnor::desktop {

namespace {

// Takes ownership of the GError, which may be null; the message is read before the free because it
// belongs to that object.
base::Error take_error(GError* error, const char* fallback) {
    base::Error failure(error && error->message ? error->message : fallback);
    if (error) g_error_free(error);
    return failure;
}

// Any pixbuf as tightly packed 8-bit RGBA.
base::Result<RgbaImage> to_rgba(GdkPixbuf* decoded) {
    // Either branch yields a reference of our own, a new one on the same pixbuf or a new pixbuf,
    // so one unref suits both.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(decoded) ? GDK_PIXBUF(g_object_ref(decoded))
                                                         : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
    if (!rgba) return base::Error("cannot convert the image to RGBA");
    if (gdk_pixbuf_get_bits_per_sample(rgba) != 8 || gdk_pixbuf_get_n_channels(rgba) != 4) {
        g_object_unref(rgba);
        return base::Error("unsupported pixel format");
    }
    RgbaImage image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
    std::size_t row = std::size_t{image.width} * 4;
    image.pixels.resize(row * image.height);
    const guchar* source = gdk_pixbuf_read_pixels(rgba);
    int stride = gdk_pixbuf_get_rowstride(rgba);
    // Rows are copied singly because the source may pad them: at width 3 a packed row has 12
    // bytes, while the stride may be larger.
    for (std::uint32_t y = 0; y < image.height; ++y)
        std::memcpy(image.pixels.data() + row * y, source + static_cast<std::size_t>(stride) * y, row);
    g_object_unref(rgba);
    return image;
}

}  // namespace

base::Result<RgbaImage> decode_image_rgba(std::string_view data) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data.data()), data.size(), &error);
    if (!written) {
        // A loader must be closed before its last reference goes; the null keeps the write's error
        // as the one reported.
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return take_error(error, "cannot decode the image");
    }
    // Closing ends the input, so data that stops too early can fail here although the write
    // succeeded.
    if (!gdk_pixbuf_loader_close(loader, &error)) {
        g_object_unref(loader);
        return take_error(error, "cannot decode the image");
    }
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);  // owned by the loader
    base::Result<RgbaImage> image = decoded ? to_rgba(decoded) : base::Result<RgbaImage>(base::Error("cannot decode the image"));
    g_object_unref(loader);
    return image;
}

}  // namespace vesnor::desktop
