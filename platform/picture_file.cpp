// Reading JPEG, PNG and BMP files into 32-bit bitmaps.

#include "platform/picture_file.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/byte_order.h"
#include "platform/regular_file.h"

namespace arv {

namespace {

// Pictures larger than this are refused rather than allocated.
constexpr int64_t kMaxPixels = 64LL * 1024 * 1024;

// Lets every return path close the stream, including a null one.
struct FileCloser {
    void operator()(FILE* f) const {
        if (f)
            fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Callers may pass a null error pointer when they do not want a message.
void SetError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

// jpeg_error_mgr must stay the first member: JpegErrorExit casts cinfo->err back to JpegError.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error_exit, which ends the process. It stores the formatted message
// and jumps back to the setjmp in LoadJpeg.
void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

std::optional<TBitmap32> LoadJpeg(FILE* file, std::string* error) {
    jpeg_decompress_struct cinfo;
    JpegError jerr;
    // Set before jpeg_create_decompress, so errors raised during creation also come here.
    cinfo.err = jpeg_std_error(&jerr.mgr);
    jerr.mgr.error_exit = JpegErrorExit;
    // Everything that must be released after a longjmp lives outside this frame's automatics.
    std::vector<uint8_t> row;
    TBitmap32 bitmap;
    // setjmp returns nonzero only after JpegErrorExit's longjmp; the decompressor is then
    // destroyed and the stored message is reported.
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        SetError(error, std::string("JPEG: ") + jerr.message);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    // Requests RGB output so that each row is 3 bytes per pixel, as the row buffer's size assumes.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // Checked after jpeg_start_decompress, when the output size is known. For example, 8192×8192
    // is exactly 67,108,864 pixels and passes, while 8193×8192 is refused.
    if (static_cast<int64_t>(cinfo.output_width) * cinfo.output_height > kMaxPixels) {
        jpeg_destroy_decompress(&cinfo);
        SetError(error, "picture too large");
        return std::nullopt;
    }
    bitmap.SetSize(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
    row.resize(static_cast<size_t>(cinfo.output_width) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // y is read before jpeg_read_scanlines advances output_scanline.
        int y = static_cast<int>(cinfo.output_scanline);
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (int x = 0; x < bitmap.Width(); ++x)
            bitmap.SetPixel(x, y, Color32(row[3 * x], row[3 * x + 1], row[3 * x + 2]));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return bitmap;
}

std::optional<TBitmap32> LoadPng(FILE* file, std::string* error) {
    // No error callbacks are given, so libpng's default error handling longjmps to png_jmpbuf.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return std::nullopt;
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    TBitmap32 bitmap;
    // Any libpng error during reading, including the size refusal below, lands here with one
    // generic message.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        SetError(error, "PNG: damaged or unsupported file");
        return std::nullopt;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // png_error longjmps into the branch above, so an oversized PNG is reported as damaged or
    // unsupported.
    if (static_cast<int64_t>(w) * h > kMaxPixels)
        png_error(png, "too large");
    // Palette and low-depth images are expanded, 16-bit channels are cut to 8, grey becomes RGB,
    // and an opaque alpha is added where none exists. Every pixel is then 4 bytes, matching the w
    // × 4 row size.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Interlaced files are read in all their passes by png_read_image.
    png_set_interlace_handling(png);
    // Applies the transforms above to `info` before the buffers are sized.
    png_read_update_info(png, info);
    pixels.resize(static_cast<size_t>(w) * h * 4);
    rows.resize(h);
    // Every row pointer points into one contiguous buffer, w × 4 bytes apart.
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = pixels.data() + static_cast<size_t>(y) * w * 4;
    png_read_image(png, rows.data());
    // Destroyed before the bitmap is built; after this no libpng call can longjmp.
    png_destroy_read_struct(&png, &info, nullptr);
    bitmap.SetSize(static_cast<int>(w), static_cast<int>(h));
    // Copies the RGBA quadruples into Bits() in buffer order, one entry per 4 bytes.
    for (size_t i = 0; i < bitmap.Bits().size(); ++i) {
        const uint8_t* p = pixels.data() + i * 4;
        bitmap.Bits()[i] = Color32(p[0], p[1], p[2], p[3]);
    }
    return bitmap;
}

// Uncompressed BMP of 8, 24 or 32 bits per pixel (bottom-up or top-down).
std::optional<TBitmap32> LoadBmp(const std::vector<uint8_t>& f, std::string* error) {
    // Returns an empty optional so that every failure is a single return statement.
    auto fail = [&](const char* why) {
        SetError(error, std::string("BMP: ") + why);
        return std::nullopt;
    };
    // 54 bytes is the 14-byte file header plus the 40-byte minimum info header.
    if (f.size() < 54)
        return fail("truncated header");
    // Reads the little-endian fields of the file header and BITMAPINFOHEADER: data offset at 10,
    // header size at 14, width at 18, height at 22, bits per pixel at 28, compression at 30,
    // colours used at 46.
    uint32_t data_offset = GetLE32(&f[10]);
    uint32_t header_size = GetLE32(&f[14]);
    // The sum is widened to 64 bits so that a huge header_size cannot wrap around.
    if (header_size < 40 || 14 + static_cast<uint64_t>(header_size) > f.size())
        return fail("bad header");
    int32_t width = static_cast<int32_t>(GetLE32(&f[18]));
    int32_t height = static_cast<int32_t>(GetLE32(&f[22]));
    uint16_t bpp = GetLE16(&f[28]);
    uint32_t compression = GetLE32(&f[30]);
    uint32_t colours_used = GetLE32(&f[46]);
    // A negative height marks top-down rows; its magnitude is the height.
    bool top_down = height < 0;
    int64_t h = top_down ? -static_cast<int64_t>(height) : height;
    // width is promoted to int64_t in the product, so the size check cannot overflow.
    if (width <= 0 || h <= 0 || width * h > kMaxPixels)
        return fail("bad size");
    // Only uncompressed data is accepted, or bitfields (3) at 32 bits, which are then read with
    // the same fixed B, G, R byte order.
    if (compression != 0 && !(compression == 3 && bpp == 32))
        return fail("compressed pictures are not supported");
    if (bpp != 8 && bpp != 24 && bpp != 32)
        return fail("unsupported bit depth");
    std::vector<TColor32> palette;
    if (bpp == 8) {
        // A colours-used value of 0 means a full palette of 256 entries.
        size_t count = colours_used ? colours_used : 256;
        // The palette follows the info header, 4 bytes per entry in blue, green, red, reserved
        // order.
        size_t at = 14 + header_size;
        if (count > 256 || at + count * 4 > f.size())
            return fail("bad palette");
        for (size_t i = 0; i < count; ++i)
            palette.push_back(Color32(f[at + 4 * i + 2], f[at + 4 * i + 1], f[at + 4 * i]));
    }
    // Rows are padded to a multiple of 4 bytes: a width of 5 at 24 bits is 15 bytes, so the stride
    // is 16.
    uint64_t stride = (static_cast<uint64_t>(width) * bpp / 8 + 3) & ~3ull;
    // stride is 64-bit, so the offset sum is computed in 64 bits and cannot wrap.
    if (data_offset + stride * h > f.size())
        return fail("truncated pixel data");
    TBitmap32 bitmap(width, static_cast<int>(h));
    for (int64_t y = 0; y < h; ++y) {
        // Bottom-up files store the last row first: y = 0 reads file row h − 1.
        const uint8_t* src = &f[data_offset + stride * (top_down ? y : h - 1 - y)];
        for (int x = 0; x < width; ++x) {
            TColor32 c;
            if (bpp == 8)
                c = src[x] < palette.size() ? palette[src[x]] : Color32(0, 0, 0);
            else if (bpp == 24)
                c = Color32(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
            else
                c = Color32(src[4 * x + 2], src[4 * x + 1], src[4 * x]);
            bitmap.SetPixel(x, static_cast<int>(y), c);
        }
    }
    return bitmap;
}

}  // namespace

std::optional<TBitmap32> LoadPicture(const std::filesystem::path& path, std::string* error) {
    // Only a file: a FIFO in the picture's place would make the open wait.
    platform::UniqueFd fd = platform::OpenFileForReading(path);
    // errno in the message comes from whichever call failed: the open or fdopen.
    File file(fd.valid() ? fdopen(fd.get(), "rb") : nullptr);
    if (!file) {
        SetError(error, "cannot open " + path.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    (void)fd.release();  // the stream owns it now
    uint8_t magic[8] = {};
    size_t n = fread(magic, 1, sizeof magic, file.get());
    // The decoders must start at the signature, so the stream is rewound after sniffing.
    rewind(file.get());
    // Detection uses the content, not the file extension: FF D8 FF for JPEG, the 8-byte PNG
    // signature, "BM" for BMP.
    if (n >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
        return LoadJpeg(file.get(), error);
    if (n >= 8 && png_sig_cmp(magic, 0, 8) == 0)
        return LoadPng(file.get(), error);
    if (n >= 2 && magic[0] == 'B' && magic[1] == 'M') {
        std::vector<uint8_t> bytes;
        // The BMP file is read whole in 64 KiB chunks, because LoadBmp works on the bytes in
        // memory.
        uint8_t chunk[65536];
        for (size_t got; (got = fread(chunk, 1, sizeof chunk, file.get())) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + got);
        return LoadBmp(bytes, error);
    }
    SetError(error, "not a JPEG, PNG or BMP picture");
    return std::nullopt;
}

bool SavePng(const std::filesystem::path& path, const TBitmap32& bitmap) {
    // An empty bitmap cannot be written as a PNG, so it fails before any file is created.
    if (bitmap.Empty())
        return false;
    File file(fopen(path.c_str(), "wb"));
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // Returning here closes the file through File; nothing else has been allocated yet.
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row(static_cast<size_t>(bitmap.Width()) * 4);
    // After a write error the PNG structures are destroyed and File closes the stream.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    // Written as 8-bit RGBA without interlacing, so each row is width × 4 bytes.
    png_set_IHDR(png, info, bitmap.Width(), bitmap.Height(), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < bitmap.Height(); ++y) {
        const TColor32* src = bitmap.Row(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            // Channels are taken through the accessors, so the output order R, G, B, A does not
            // depend on how a colour is laid out in memory.
            row[4 * x] = RedOf(src[x]);
            row[4 * x + 1] = GreenOf(src[x]);
            row[4 * x + 2] = BlueOf(src[x]);
            row[4 * x + 3] = AlphaOf(src[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    // The stream is flushed and closed when `file` goes out of scope, after the write structures
    // are destroyed.
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace arv
