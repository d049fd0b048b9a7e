/*
 * Turns the bytes of a PNG, JPEG, GIF or WebP file into a Picture of tightly packed rows, and a
 * Picture back into PNG bytes. Callers pick a format from the leading bytes or from the file name;
 * decode_picture then stores the pixel limit for the thread and hands over to that format's
 * decoder. Each decoder reads the declared size first, checks it against the limit and only then
 * sizes the buffer and fills it. Errors raised inside libpng and libjpeg come back by longjmp to a
 * small wrapper that returns false, and the message left in the state struct becomes the failed
 * Result. Codec handles are released by local Closer objects, so the early returns need no cleanup
 * of their own.
 */
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "thumbnails/picture.h"

namespace quillmere::thumbnails {

namespace {

// The limit of the decode in progress (each decode runs on one thread).
thread_local std::uint64_t pixel_limit = kMaxPicturePixels;

std::string too_large(std::uint64_t width, std::uint64_t height) {
  // Limits below one million are printed in pixels, since the division would show them as 0
  // megapixels.
  if (pixel_limit >= 1'000'000)
    return fmt::format("the picture declares {} x {} pixels, more than the {} megapixel limit", width, height,
                       pixel_limit / 1'000'000);
  return fmt::format("the picture declares {} x {} pixels, more than the {} pixel limit", width, height, pixel_limit);
}

bool within_limit(std::uint64_t width, std::uint64_t height) {
  // Both sides are held to 32 bits before they are multiplied, so the 64-bit product cannot wrap
  // and slip under the limit; it also makes the callers' casts to uint32_t lossless. Zero on
  // either side is refused. && stops at the first failed test, so the order matters.
  return width > 0 && height > 0 && width <= 0xffffffffULL && height <= 0xffffffffULL && width * height <= pixel_limit;
}

// Sizes a picture's buffer once its declared size has passed the limit.
void allocate(Picture& p, std::uint32_t width, std::uint32_t height, std::uint8_t channels, std::uint8_t depth) {
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.depth = depth;
  // The layout fields are set before this line because row_bytes() is worked out from them. The
  // zero fill matters for GIF, where pixels that are not drawn must stay fully transparent.
  p.bytes.assign(p.row_bytes() * height, 0);
}

// --- PNG ---
// libpng reports errors by longjmp, so the functions that call it hold no object with a
// destructor; the picture's buffer is sized between the two phases, outside them.

struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string_view bytes;
  std::size_t offset = 0;
  char message[256] = {};
  std::uint32_t width = 0, height = 0;
  int channels = 0, depth = 0;
};

// Copies the text into the fixed buffer, cut to fit, before jumping, because the jump abandons the
// frames in between. libpng requires that an error handler does not return.
void png_on_error(png_structp png, png_const_charp text) {
  auto* s = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", text ? text : "PNG error");
  png_longjmp(png, 1);
}
// Warnings are dropped: decoding goes on, and nothing is printed to stderr as libpng would do by
// default.
void png_on_warning(png_structp, png_const_charp) {}

void png_on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* s = static_cast<PngState*>(png_get_io_ptr(png));
  // libpng expects the full length or an error, with no short reads. png_error does not return, so
  // the copy below runs only when enough bytes remain.
  if (s->bytes.size() - s->offset < length) png_error(png, "the file ends early");
  std::memcpy(out, s->bytes.data() + s->offset, length);
  s->offset += length;
}

// Reads the header and sets the transformations that give 8- or 16-bit grey, grey-alpha, RGB or
// RGBA. False on a codec error (the message is in the state).
bool png_read_header(PngState& s) {
  // A libpng error in the calls below returns here with a nonzero value. The results live in `s`,
  // outside this frame, so they survive the jump.
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_read_fn(s.png, &s, png_on_read);
  png_read_info(s.png, s.info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(s.png, s.info, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
  s.width = w;
  s.height = h;
  if (!within_limit(w, h)) return true;  // refused by the caller before any pixel is read
  // The order of tests covers the layouts PNG allows: a palette picture becomes RGB, 1-, 2- and
  // 4-bit grey is widened to 8 bits, and a tRNS chunk becomes an alpha channel. A palette picture
  // with tRNS therefore ends with 4 channels of 8 bits.
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s.png);
  if (depth == 16) png_set_swap(s.png);  // the host's byte order (little-endian)
  png_set_interlace_handling(s.png);
  // Applies the transformations to the info struct, so the channel count, depth and row size read
  // afterwards describe the output rows and not the file's own layout.
  png_read_update_info(s.png, s.info);
  s.channels = png_get_channels(s.png, s.info);
  s.depth = png_get_bit_depth(s.png, s.info);
  return true;
}

bool png_read_pixels(PngState& s, png_bytepp rows) {
  // The jump target is set again because the one from png_read_header belongs to a function that
  // has returned, and jumping into it would be undefined behaviour.
  if (setjmp(png_jmpbuf(s.png))) return false;
  // Handles the passes of an interlaced file itself; `rows` must hold one pointer for each row of
  // the picture.
  png_read_image(s.png, rows);
  return true;
}

Result<Picture> decode_png(std::string_view bytes) {
  PngState s;
  s.bytes = bytes;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, png_on_error, png_on_warning);
  if (!s.png) return fail(std::string("out of memory"));
  s.info = png_create_info_struct(s.png);
  // Holds a reference to the state, so it sees an info struct created after the read struct and
  // passes null when that creation failed.
  struct Closer {
    PngState& s;
    ~Closer() { png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr); }
  } closer{s};
  if (!s.info) return fail(std::string("out of memory"));
  if (!png_read_header(s)) return fail(std::string(s.message));
  // png_read_header also returns true for a refused size, with channels and depth still 0, so this
  // test has to come before the layout test.
  if (!within_limit(s.width, s.height)) return fail(too_large(s.width, s.height));
  if (s.channels < 1 || s.channels > 4 || (s.depth != 8 && s.depth != 16))
    return fail(fmt::format("unsupported PNG layout ({} channels of {} bits)", s.channels, s.depth));
  Picture p;
  allocate(p, s.width, s.height, static_cast<std::uint8_t>(s.channels), static_cast<std::uint8_t>(s.depth));
  // libpng writes this many bytes through each row pointer, so a difference from the picture's own
  // row size would run over the buffer or leave gaps.
  if (png_get_rowbytes(s.png, s.info) != p.row_bytes()) return fail(std::string("unexpected PNG row size"));
  std::vector<png_bytep> rows(p.height);
  for (std::uint32_t y = 0; y < p.height; ++y) rows[y] = p.bytes.data() + std::size_t(y) * p.row_bytes();
  if (!png_read_pixels(s, rows.data())) return fail(std::string(s.message));
  return p;
}

// --- JPEG ---

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

void jpeg_on_error(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}
// Swallows warnings and trace messages. libjpeg treats many kinds of damage, such as data that
// ends early, as warnings, so such a file can still give a picture with its missing part filled
// in.
void jpeg_on_message(j_common_ptr, int) {}

// A progressive file can ask for an unbounded number of scans over the same pixels; a real one
// has a dozen.
void jpeg_on_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  // libjpeg calls this monitor repeatedly while it works, including while it absorbs the scans of
  // a progressive file, so the limit takes effect in the middle of a decode.
  if (d->input_scan_number > 200) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    std::snprintf(e->message, sizeof e->message, "too many scans in a progressive JPEG");
    std::longjmp(e->jump, 1);
  }
}

struct JpegState {
  jpeg_decompress_struct cinfo;
  JpegError err;
  jpeg_progress_mgr progress;
  bool adobe_cmyk = false;
};

bool jpeg_read_header_c(JpegState& s, std::string_view bytes) {
  if (setjmp(s.err.jump)) return false;
  jpeg_mem_src(&s.cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&s.cinfo, TRUE);
  // libjpeg can turn YCbCr into RGB and YCCK into CMYK but not CMYK into RGB, so ink-based files
  // are taken as CMYK and decode_jpeg converts them. The choice must be made after the header is
  // read, which sets a default, and before decompression starts.
  switch (s.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: s.cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: s.cinfo.out_color_space = JCS_CMYK; break;
    default: s.cinfo.out_color_space = JCS_RGB; break;
  }
  s.adobe_cmyk = s.cinfo.saw_Adobe_marker;
  return true;
}

bool jpeg_read_pixels(JpegState& s, unsigned char* out, std::size_t row_bytes) {
  if (setjmp(s.err.jump)) return false;
  jpeg_start_decompress(&s.cinfo);
  // The output size is known only after jpeg_start_decompress. The check comes before any row is
  // written, because the buffer was sized from the header and the expected component count.
  if (std::size_t(s.cinfo.output_width) * s.cinfo.output_components != row_bytes) {
    std::snprintf(s.err.message, sizeof s.err.message, "unexpected JPEG row size");
    return false;
  }
  while (s.cinfo.output_scanline < s.cinfo.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the row address is worked out afresh on
    // each turn.
    JSAMPROW row = out + std::size_t(s.cinfo.output_scanline) * row_bytes;
    jpeg_read_scanlines(&s.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&s.cinfo);
  return true;
}

Result<Picture> decode_jpeg(std::string_view bytes) {
  JpegState s{};
  s.cinfo.err = jpeg_std_error(&s.err.mgr);
  s.err.mgr.error_exit = jpeg_on_error;
  s.err.mgr.emit_message = jpeg_on_message;
  // This call clears the struct but keeps `err`, which is why the error manager is attached before
  // it and the progress monitor after it.
  jpeg_create_decompress(&s.cinfo);
  struct Closer {
    JpegState& s;
    ~Closer() { jpeg_destroy_decompress(&s.cinfo); }
  } closer{s};
  s.progress.progress_monitor = jpeg_on_progress;
  s.cinfo.progress = &s.progress;
  if (!jpeg_read_header_c(s, bytes)) return fail(std::string(s.err.message));
  if (!within_limit(s.cinfo.image_width, s.cinfo.image_height))
    return fail(too_large(s.cinfo.image_width, s.cinfo.image_height));
  const bool cmyk = s.cinfo.out_color_space == JCS_CMYK;
  // Must agree with the output colour space chosen in jpeg_read_header_c: 1 for grey, 4 for CMYK,
  // 3 for RGB. jpeg_read_pixels refuses the picture if the two differ.
  const std::uint8_t components = s.cinfo.out_color_space == JCS_GRAYSCALE ? 1 : cmyk ? 4 : 3;
  Picture p;
  allocate(p, s.cinfo.image_width, s.cinfo.image_height, components, 8);
  if (!jpeg_read_pixels(s, p.bytes.data(), p.row_bytes())) return fail(std::string(s.err.message));
  if (cmyk) {
    // Ink to light: Adobe's files store the inks inverted.
    Picture rgb;
    allocate(rgb, p.width, p.height, 3, 8);
    const std::size_t n = std::size_t(p.width) * p.height;
    for (std::size_t i = 0; i < n; ++i) {
      unsigned c = p.bytes[i * 4], m = p.bytes[i * 4 + 1], y = p.bytes[i * 4 + 2], k = p.bytes[i * 4 + 3];
      if (!s.adobe_cmyk) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      rgb.bytes[i * 3] = static_cast<std::uint8_t>(c * k / 255);
      rgb.bytes[i * 3 + 1] = static_cast<std::uint8_t>(m * k / 255);
      rgb.bytes[i * 3 + 2] = static_cast<std::uint8_t>(y * k / 255);
    }
    return rgb;
  }
  return p;
}

// --- GIF ---

struct GifSource {
  std::string_view bytes;
  std::size_t offset = 0;
};

// Gives fewer bytes than asked at the end of the data, and 0 once it is used up; giflib takes a
// short count as a read error.
int gif_on_read(GifFileType* gif, GifByteType* out, int length) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), src->bytes.size() - src->offset);
  std::memcpy(out, src->bytes.data() + src->offset, n);
  src->offset += n;
  return static_cast<int>(n);
}

// GifErrorString returns null for codes it does not know, and building a std::string from null
// would be undefined.
std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return text ? std::string(text) : fmt::format("GIF error {}", code);
}

// The first frame drawn on the logical screen (transparent elsewhere), as RGBA.
Result<Picture> decode_gif(std::string_view bytes) {
  GifSource src{bytes};
  int code = 0;
  GifFileType* gif = DGifOpen(&src, gif_on_read, &code);
  if (!gif) return fail(gif_error(code));
  struct Closer {
    GifFileType* gif;
    ~Closer() { DGifCloseFile(gif, nullptr); }
  } closer{gif};
  const std::uint64_t screen_w = gif->SWidth, screen_h = gif->SHeight;
  // A screen with a zero side is let through here; the canvas then takes the size of the first
  // frame.
  if (screen_w != 0 && screen_h != 0 && !within_limit(screen_w, screen_h)) return fail(too_large(screen_w, screen_h));
  // Carried across loop turns, because the graphics control extension comes as a record of its own
  // before the image it applies to. NO_TRANSPARENT_COLOR is negative, so it matches no pixel
  // index.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return fail(gif_error(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return fail(std::string("the GIF holds no image"));
    if (type == EXTENSION_RECORD_TYPE) {
      int ext_code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &ext_code, &ext) == GIF_ERROR) return fail(gif_error(gif->Error));
      // ext[0] is the length of the block and its data starts at ext + 1; a graphics control block
      // needs 4 data bytes.
      if (ext_code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read until giflib gives null, or the next record would be
      // looked for in the middle of the extension.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return fail(gif_error(gif->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return fail(gif_error(gif->Error));
    const GifImageDesc& d = gif->Image;
    const std::uint64_t fw = static_cast<std::uint64_t>(std::max(d.Width, 0));
    const std::uint64_t fh = static_cast<std::uint64_t>(std::max(d.Height, 0));
    // The frame is checked apart from the screen: its sides size the line buffer and the row
    // order, and a file can declare a frame larger than its screen.
    if (!within_limit(fw, fh)) return fail(fw == 0 || fh == 0 ? std::string("the GIF's first frame is empty") : too_large(fw, fh));
    // A frame's own colour table takes precedence over the one shared by the file.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return fail(std::string("the GIF has no colour table"));
    const std::uint32_t cw = screen_w && screen_h ? static_cast<std::uint32_t>(screen_w) : static_cast<std::uint32_t>(fw);
    const std::uint32_t ch = screen_w && screen_h ? static_cast<std::uint32_t>(screen_h) : static_cast<std::uint32_t>(fh);
    Picture p;
    allocate(p, cw, ch, 4, 8);
    std::vector<GifPixelType> line(fw);
    // Interlaced rows arrive in four passes.
    std::vector<std::uint64_t> order;
    order.reserve(fh);
    // Lists the target row for each line in the order it is stored. For 10 rows the passes give 0,
    // 8, then 4, then 2, 6, then 1, 3, 5, 7, 9, so each row appears once.
    if (d.Interlace) {
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (std::uint64_t y = kStart[pass]; y < fh; y += kStep[pass]) order.push_back(y);
    } else {
      for (std::uint64_t y = 0; y < fh; ++y) order.push_back(y);
    }
    const std::int64_t left = d.Left, top = d.Top;
    for (std::uint64_t row : order) {
      // The line is decoded even when its row falls off the canvas, because the compressed data is
      // one stream and skipping a line would shift the rows after it.
      if (DGifGetLine(gif, line.data(), static_cast<int>(fw)) == GIF_ERROR) return fail(gif_error(gif->Error));
      const std::int64_t y = top + static_cast<std::int64_t>(row);
      if (y < 0 || y >= ch) continue;
      for (std::uint64_t x = 0; x < fw; ++x) {
        const std::int64_t cx = left + static_cast<std::int64_t>(x);
        if (cx < 0 || cx >= cw) continue;
        const int index = line[x];
        // Transparent pixels and indexes beyond the colour table keep the zeros from allocate,
        // alpha included. The second test also keeps the lookup inside the table.
        if (index == transparent || index >= map->ColorCount) continue;
        // Four bytes a pixel: on a canvas 100 wide, column 3 of row 2 starts at byte (2 * 100 + 3)
        // * 4 = 812.
        std::uint8_t* px = p.bytes.data() + (std::size_t(y) * cw + std::size_t(cx)) * 4;
        px[0] = map->Colors[index].Red;
        px[1] = map->Colors[index].Green;
        px[2] = map->Colors[index].Blue;
        px[3] = 255;
      }
    }
    // Returning inside the loop ends the work at the first image; later frames are not decoded.
    return p;
  }
}

// --- WebP ---

Result<Picture> decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK)
    return fail(std::string("not a valid WebP file"));
  // A negative side would become a huge unsigned number and fail the limit; the message clamps it
  // to 0.
  if (!within_limit(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height)))
    return fail(too_large(static_cast<std::uint64_t>(std::max(features.width, 0)),
                          static_cast<std::uint64_t>(std::max(features.height, 0))));
  Picture p;
  // The plain WebP decoding calls do not accept animated files, so these go through the animation
  // decoder, which draws the first frame on the full canvas.
  if (features.has_animation) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return fail(std::string("WebP decoder version mismatch"));
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPData whole{data, bytes.size()};
    WebPAnimDecoder* anim = WebPAnimDecoderNew(&whole, &options);
    if (!anim) return fail(std::string("not a valid animated WebP file"));
    struct Closer {
      WebPAnimDecoder* a;
      ~Closer() { WebPAnimDecoderDelete(a); }
    } closer{anim};
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(anim, &info)) return fail(std::string("not a valid animated WebP file"));
    // The canvas size is checked as well, since this is the size the buffer is allocated from.
    if (!within_limit(info.canvas_width, info.canvas_height)) return fail(too_large(info.canvas_width, info.canvas_height));
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(anim, &frame, &timestamp) || !frame)
      return fail(std::string("the animated WebP file's first frame cannot be read"));
    allocate(p, info.canvas_width, info.canvas_height, 4, 8);
    // `frame` belongs to the decoder and is gone once the Closer runs, so the pixels are copied
    // out. The lengths match because MODE_RGBA gives 4 bytes a pixel with no padding between rows.
    std::memcpy(p.bytes.data(), frame, p.bytes.size());
    return p;
  }
  const std::uint8_t channels = features.has_alpha ? 4 : 3;
  allocate(p, static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height), channels, 8);
  const int stride = static_cast<int>(p.row_bytes());
  // Decodes straight into the picture's buffer; the calls return null on failure, and the partly
  // filled picture is then dropped.
  const std::uint8_t* done =
      channels == 4 ? WebPDecodeRGBAInto(data, bytes.size(), p.bytes.data(), p.bytes.size(), stride)
                    : WebPDecodeRGBInto(data, bytes.size(), p.bytes.data(), p.bytes.size(), stride);
  if (!done) return fail(std::string("the WebP data is damaged"));
  return p;
}

}  // namespace

// Looks only at the leading bytes, so a misnamed file is still recognised. Input too short for a
// signature matches nothing and gives nullopt.
std::optional<PictureFormat> sniff_format(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return PictureFormat::kPng;
  if (b.starts_with("\xff\xd8\xff")) return PictureFormat::kJpeg;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return PictureFormat::kGif;
  // Bytes 4 to 7 hold the RIFF size, which is not compared. The length test comes first because
  // substr throws when its start lies past the end.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return PictureFormat::kWebp;
  return std::nullopt;
}

// Uses the text after the last dot, so "Photo.JPG" gives JPEG while "a.png.bak" and a name without
// a dot give nullopt. Lowercasing touches only A to Z and does not depend on the locale.
std::optional<PictureFormat> format_from_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext == "png") return PictureFormat::kPng;
  if (ext == "jpg" || ext == "jpeg") return PictureFormat::kJpeg;
  if (ext == "gif") return PictureFormat::kGif;
  if (ext == "webp") return PictureFormat::kWebp;
  return std::nullopt;
}

Result<Picture> decode_picture(std::string_view bytes, PictureFormat format, std::uint64_t max_pixels) {
  // Must be set before the dispatch, since the decoders read the limit from this thread's
  // variable. It keeps the value afterwards, and the next decode on the thread replaces it.
  pixel_limit = max_pixels;
  switch (format) {
    case PictureFormat::kPng: return decode_png(bytes);
    case PictureFormat::kJpeg: return decode_jpeg(bytes);
    case PictureFormat::kGif: return decode_gif(bytes);
    case PictureFormat::kWebp: return decode_webp(bytes);
  }
  // Reached only when `format` holds a value outside the listed cases.
  return fail(std::string("unknown picture format"));
}

// --- PNG output ---

namespace {

// Collects the encoded file in memory. libpng holds its address both as the output target and as
// the error pointer, so it must outlive the write struct.
struct PngSink {
  std::string out;
  char message[256] = {};
};

void png_on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out.append(reinterpret_cast<const char*>(data), length);
}
void png_on_flush(png_structp) {}
void png_on_write_error(png_structp png, png_const_charp text) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", text ? text : "PNG error");
  png_longjmp(png, 1);
}

// Kept apart from encode_png so that a longjmp skips no destructors: the row vector, the sink and
// the Closer all live in the caller. `rows` must point to p.height rows in the picture's layout.
bool png_write_c(png_structp png, png_infop info, PngSink& sink, const Picture& p, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &sink, png_on_write, png_on_flush);
  static constexpr int kColor[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                   PNG_COLOR_TYPE_RGB_ALPHA};
  // The table is indexed by channels - 1, so 3 channels pick kColor[2], RGB. encode_png has
  // already limited channels to 1 to 4.
  png_set_IHDR(png, info, p.width, p.height, p.depth, kColor[p.channels - 1], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG stores 16-bit samples with the high byte first, so the host's order is swapped on the way
  // out, mirroring the swap made when reading. It is set after the header is written and before
  // the first row.
  if (p.depth == 16) png_set_swap(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

}  // namespace

Result<std::string> encode_png(const Picture& p) {
  // The buffer length must match the declared layout exactly, because the row pointers below are
  // computed from the layout and libpng reads through them without knowing the buffer's size.
  if (p.channels < 1 || p.channels > 4 || (p.depth != 8 && p.depth != 16) || p.width == 0 || p.height == 0 ||
      p.bytes.size() != p.row_bytes() * p.height)
    return fail(std::string("the picture has no layout PNG can hold"));
  PngSink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_on_write_error, png_on_warning);
  if (!png) return fail(std::string("out of memory"));
  png_infop info = png_create_info_struct(png);
  // References are held because `info` may be null at this point; the destructor then passes null
  // in its place.
  struct Closer {
    png_structp& png;
    png_infop& info;
    ~Closer() { png_destroy_write_struct(&png, info ? &info : nullptr); }
  } closer{png, info};
  if (!info) return fail(std::string("out of memory"));
  std::vector<png_bytep> rows(p.height);
  // libpng's interface takes non-const rows, though it only reads them when writing, so the cast
  // leaves the const picture unchanged.
  for (std::uint32_t y = 0; y < p.height; ++y)
    rows[y] = const_cast<png_bytep>(p.bytes.data() + std::size_t(y) * p.row_bytes());
  if (!png_write_c(png, info, sink, p, rows.data())) return fail(std::string(sink.message));
  // The explicit move is needed because `out` is a member, which a return statement would
  // otherwise copy.
  return std::move(sink.out);
}

}  // namespace quillmere::thumbnails
