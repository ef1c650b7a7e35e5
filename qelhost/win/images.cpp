// The window's pictures as files: the image module stand-in the widget loads ("QELFENK"),
// and the PNG, JPEG and BMP encoders its export writes through.
#include <fcntl.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/png_writer.h"
#include "qelhost/win/frame.h"
#include "qelhost/win/whole_file.h"
#include "qelhost/core/text.h"

namespace qelhost {

namespace {

// ---- the image module stand-in ----

struct ImageState {
    bool have_image = false;
    // Owned by this state and freed with std::free, so the allocation must be one that free
    // accepts.
    std::uint32_t* pixels = nullptr;  // window_allocate_pixels: a window-size copy faults in cheaply
    int width = 0, height = 0;
    ~ImageState() { std::free(pixels); }
};

int image_initialise(qel::ImageModuleObject*, void*) { return 0; }

void image_release(qel::ImageModuleObject* object)
{
    // The cast makes delete run ~ImageState, which frees the pixels; the object itself goes after
    // its state.
    delete static_cast<ImageState*>(object->state);
    delete object;
}

// Splits the options at blanks and gives the first KEY=value word's value in upper case:
// "FORMAT=jpeg" gives "JPEG". The key is matched by case and with its '=', and a key that is not
// there gives an empty text.
std::string option_value(const std::string& options, const std::string& key)
{
    std::stringstream in(options);
    for (std::string word; in >> word;)
        if (word.rfind(key + "=", 0) == 0) return upper(word.substr(key.size() + 1));
    return "";
}

// Handles one request code on the object's single picture: 0 is done, 1 is refused, and
// image_is_clipboard sends the write back to the caller. Except for image_release, the codes
// handled here insist on their exact argument count.
int image_dispatch(qel::ImageModuleObject* object, int code, int count, void** arguments)
{
    auto* s = static_cast<ImageState*>(object->state);
    if (s == nullptr || (count > 0 && arguments == nullptr)) return 1;
    switch (code) {
    case qel::image_new:
        if (count != 2) return 1;
        *static_cast<double*>(arguments[1]) = 1.0;
        return 0;
    case qel::image_select: return count == 1 ? 0 : 1;
    case qel::image_load: {
        if (count != 1) return 1;
        const auto* image = static_cast<const qel::ImageRecord*>(arguments[0]);
        // Checked before the old picture is freed, so a bad record leaves the earlier picture in
        // place.
        if (image == nullptr || image->pixels == nullptr || image->width < 1 || image->height < 1) return 1;
        const std::size_t pixel_count = static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height);
        // The old pixels go first, so two window-size pictures are not held at once. With
        // have_image cleared here, a failed allocation leaves an empty state that image_write
        // refuses.
        std::free(s->pixels);
        s->have_image = false;
        s->pixels = static_cast<std::uint32_t*>(window_allocate_pixels(pixel_count * sizeof(std::uint32_t)));
        if (s->pixels == nullptr) return 1;
        std::memcpy(s->pixels, image->pixels, pixel_count * sizeof(std::uint32_t));
        s->width = image->width;
        s->height = image->height;
        s->have_image = true;
        return 0;
    }
    case qel::image_background: return count == 3 ? 0 : 1;
    case qel::image_write: {
        if (count != 2 || !s->have_image) return 1;
        const std::string path = static_cast<const char*>(arguments[0]);
        const std::string options = static_cast<const char*>(arguments[1]);
        const std::string format = option_value(options, "FORMAT");
        // Nothing is written for the clipboard; the path is not checked either, since the caller
        // takes over from this code.
        if (format == "CLIPBOARD") return qel::image_is_clipboard;
        const qel::ImageRecord image{s->width, s->height, s->pixels};
        std::string why;
        const auto* handle = static_cast<const ImageHandle*>(object->module);
        // Without a frame the folder is empty, and export_target then refuses the write.
        const std::string folder = handle != nullptr && handle->frame != nullptr ? handle->frame->export_dir : "";
        if (!write_image_file(image, folder, path, format.empty() ? "PNG" : format, &why)) {
            // The reason goes to the frame, as the module's caller only sees the 1.
            window_failure(handle != nullptr ? handle->frame : nullptr, why);
            return 1;
        }
        return 0;
    }
    case qel::image_release:
        std::free(s->pixels);
        // The object lives on after this code, so the null pointer keeps the destructor or a later
        // load from freeing the same pixels twice.
        s->pixels = nullptr;
        s->have_image = false;
        return 0;
    default: return 1;
    }
}

bool write_bmp(const qel::ImageRecord& image, std::string* out)
{
    // Rows are padded to a multiple of 4 bytes: 5 pixels are 15 bytes, (15 + 3) & ~3 = 16.
    const std::size_t row = (static_cast<std::size_t>(image.width) * 3 + 3) & ~std::size_t{3};
    const std::size_t size = 54 + row * static_cast<std::size_t>(image.height);
    // The header's size field has 32 bits, so a larger file cannot be described.
    if (size > 0xFFFFFFFFu) return false;
    // The zero fill also supplies the row padding and the header fields not set below.
    out->assign(size, '\0');
    // Stores the low `bytes` bytes of v, lowest first, as the format wants: 54 in four bytes is 36
    // 00 00 00 in hex.
    auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) (*out)[at + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    (*out)[0] = 'B';
    (*out)[1] = 'M';
    put(2, static_cast<std::uint32_t>(size), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(image.width), 4);
    // A positive height means the rows are stored bottom up, which the loop below has to follow.
    put(22, static_cast<std::uint32_t>(image.height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, static_cast<std::uint32_t>(row * static_cast<std::size_t>(image.height)), 4);
    for (int y = 0; y < image.height; ++y) {
        // The top row goes last in the file: with a height of 3, y = 0 lands in row slot 2.
        const std::size_t base = 54 + row * static_cast<std::size_t>(image.height - 1 - y);
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t p = image.pixels[static_cast<std::size_t>(y) * image.width + x];
            put(base + 3 * static_cast<std::size_t>(x), p & 0xFFFFFF, 3);  // blue, green, red
        }
    }
    return true;
}

}  // namespace

namespace {

// The encoder's output callback; `closure` is the std::string to append to. Running out of memory
// becomes a false return, so no exception passes through the encoder.
bool append_png_bytes(void* closure, const unsigned char* data, std::size_t size)
{
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

// An 8-bit RGB PNG of the picture's 0xRRGGBB words. A histogram is mostly columns and flat
// areas, so its rows repeat.
bool encode_png(const qel::ImageRecord& image, std::string* out)
{
    out->clear();
    if (image.width < 1 || image.height < 1 || image.pixels == nullptr) return false;
    PngPicture picture;
    picture.pixels = image.pixels;
    picture.width = image.width;
    picture.height = image.height;
    // The picture's rows are packed, so the step from one row to the next is the width itself.
    picture.stride_words = static_cast<std::size_t>(image.width);
    picture.opaque = true;
    picture.rows_repeat = true;
    std::string why;
    // The PngPicture argument selects the core writer's overload, not this function again. Its
    // reason stays in `why`; write_image_file reports a general one.
    if (encode_png(picture, append_png_bytes, out, &why)) return true;
    // A failure part way can leave the start of a PNG in the text, so it is emptied again.
    out->clear();
    return false;
}

// Needs QEL_HAVE_PIXBUF; a build without it returns false here, and the export fails with "the
// image cannot be encoded".
bool encode_jpeg(const qel::ImageRecord& image, std::string* out)
{
#ifdef QEL_HAVE_PIXBUF
    // packed 8-bit RGB rows, as the pixbuf takes them
    const std::size_t row = static_cast<std::size_t>(image.width) * 3;
    std::vector<guchar> rgb;
    try {
        rgb.resize(row * static_cast<std::size_t>(image.height));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height); ++i) {
        const std::uint32_t p = image.pixels[i];
        // Red first, unlike the BMP order: 0x112233 becomes the bytes 11 22 33.
        rgb[3 * i] = static_cast<guchar>(p >> 16);
        rgb[3 * i + 1] = static_cast<guchar>(p >> 8);
        rgb[3 * i + 2] = static_cast<guchar>(p);
    }
    // The pixbuf borrows the rows and does not copy them, so `rgb` has to outlive it; it is
    // released below while `rgb` is still in scope.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, image.width, image.height, static_cast<int>(row),
                                                 nullptr, nullptr);
    if (pixbuf == nullptr) return false;
    gchar* bytes = nullptr;
    gsize size = 0;
    GError* failure = nullptr;
    const bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &size, "jpeg", &failure, "quality", "90", nullptr) != FALSE;
    g_object_unref(pixbuf);
    if (failure != nullptr) g_error_free(failure);
    if (ok) {
        try {
            out->assign(bytes, size);
        } catch (const std::bad_alloc&) {
            g_free(bytes);
            return false;
        }
    }
    g_free(bytes);
    return ok;
#else
    (void)image;
    (void)out;
    return false;
#endif
}

// Turns the requested path into a full one inside the export folder, or gives the reason for
// refusing. `target` is written only on success.
bool export_target(const std::string& folder, const std::string& path, std::string* target, std::string* error)
{
    namespace fs = std::filesystem;
    if (folder.empty() || path.empty()) {
        *error = "there is no export folder or no file name";
        return false;
    }
    std::error_code ec;
    // canonical follows links and needs the folder to exist, so the prefix test below compares
    // real paths.
    const fs::path base = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(base)) {
        *error = "the export folder " + folder + " does not exist";
        return false;
    }
    fs::path place = fs::path(path).is_absolute() ? fs::path(path) : base / path;
    // Only the parent is resolved; the last name stays as given so that lstat can see a link
    // there. With the folder /out, "a/../b.png" becomes /out/b.png, while "../b.png" becomes
    // /b.png and is refused.
    place = fs::weakly_canonical(place.parent_path(), ec) / place.filename();
    // The closing slash keeps a sibling such as /out2/b.png from passing as part of /out.
    const std::string inside = base.string() + "/";
    if (ec || place.string().rfind(inside, 0) != 0 || place.filename().empty() || place.filename() == "." || place.filename() == "..") {
        *error = path + " is outside the export folder";
        return false;
    }
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it. A name that does not exist yet
    // makes lstat fail and is accepted.
    if (lstat(place.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *error = path + (S_ISLNK(st.st_mode) ? " is a symbolic link" : " exists and is not a regular file");
        return false;
    }
    *target = place.string();
    return true;
}

// Checks the format, then the place, then encodes the whole picture in memory, and only then
// writes, so a refused path or failed encoding reaches no file. The format must already be in
// upper case.
bool write_image_file(const qel::ImageRecord& image, const std::string& folder, const std::string& path, const std::string& format,
                      std::string* error)
{
    namespace fs = std::filesystem;
    if (format != "PNG" && format != "BMP" && format != "JPEG") {
        *error = "the format " + format + " is not known (PNG, JPEG, BMP, CLIPBOARD)";
        return false;
    }
    std::string target;
    if (!export_target(folder, path, &target, error)) return false;
    std::string bytes;
    const bool encoded = format == "PNG"    ? encode_png(image, &bytes)
                         : format == "JPEG" ? encode_jpeg(image, &bytes)
                                            : write_bmp(image, &bytes);
    if (!encoded) {
        *error = "the image cannot be encoded";
        return false;
    }
    return write_window_file(target, bytes, 0644, error);
}

// Makes the object and its empty state, or returns null with neither kept. The module field is not
// set here, though image_dispatch reads it as an ImageHandle to find the frame.
qel::ImageModuleObject* image_module_entry(void*, void*)
{
    auto* object = new (std::nothrow) qel::ImageModuleObject{};
    auto* s = new (std::nothrow) ImageState;
    if (object == nullptr || s == nullptr) {
        delete object;
        delete s;
        return nullptr;
    }
    object->initialise = image_initialise;
    object->release = image_release;
    object->dispatch = image_dispatch;
    object->state = s;
    return object;
}

}  // namespace qelhost
