// The image libraries the command needs only for some of its work, opened
// when one of their functions is first called instead of at every start:
// Leptonica (images other than PNG and netpbm, and the pages of `read` and
// `line`), FreeType and libjpeg (`render` and `train`).  Leptonica alone
// brings a dozen more libraries (TIFF, WebP, GIF, JPEG 2000 and their
// compressors); mapping and linking them all had been about a third of the
// start of a `zishi recognize` run over PNG glyphs, which uses none of them.
//
// Each function here has the name and type its library's header declares
// (so the definition takes the header's C linkage, and a type that differs
// would not take the symbol's place: the library would come back as a link
// dependency, which a test looks for); it finds the library's own function
// once and calls it.  ZISHI_LEPT_SONAME and the others name the library
// files the build linked against.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#if defined(ZISHI_LEPT_SONAME)
#include <leptonica/allheaders.h>
#endif
#if defined(ZISHI_FREETYPE_SONAME)
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#endif
#if defined(ZISHI_JPEG_SONAME)
#include <jpeglib.h>
#endif

namespace {

struct Library {
  const char* soname;
  std::once_flag opened;
  void* handle;
};

// The library's own function of that name; a library that cannot be opened
// (an incomplete installation) ends the command with a message, as a
// missing library did at the start before.
void* Resolve(Library* library, const char* name) {
  std::call_once(library->opened, [library] { library->handle = dlopen(library->soname, RTLD_NOW | RTLD_LOCAL); });
  void* function = library->handle == nullptr ? nullptr : dlsym(library->handle, name);
  if (function == nullptr) {
    const char* why = dlerror();
    std::fprintf(stderr, "zishi: cannot load %s from %s: %s\n", name, library->soname, why ? why : "not found");
    std::fflush(stdout);
    std::_Exit(1);
  }
  return function;
}

template <typename Function>
Function Find(Library* library, const char* name) {
  return reinterpret_cast<Function>(Resolve(library, name));
}

}  // namespace

// The definition of a forwarding function: the type of the pointer is the
// header's declaration itself.
#define ZISHI_FORWARD(library, result, name, params, args)                  \
  result name params {                                                      \
    static const auto real = Find<decltype(&name)>(&library, #name);        \
    return real args;                                                       \
  }

#if defined(ZISHI_LEPT_SONAME)
namespace {
Library lept{ZISHI_LEPT_SONAME, {}, nullptr};
}  // namespace

ZISHI_FORWARD(lept, l_ok, findFileFormatBuffer, (const l_uint8* buf, l_int32* pformat), (buf, pformat))
ZISHI_FORWARD(lept, l_ok, readHeaderMemTiff,
              (const l_uint8* cdata, size_t size, l_int32 n, l_int32* pw, l_int32* ph, l_int32* pbps,
               l_int32* pspp, l_int32* pres, l_int32* pcmap, l_int32* pformat),
              (cdata, size, n, pw, ph, pbps, pspp, pres, pcmap, pformat))
ZISHI_FORWARD(lept, PIX*, pixAlphaBlendUniform, (PIX * pixs, l_uint32 color), (pixs, color))
ZISHI_FORWARD(lept, PIX*, pixClone, (PIX * pixs), (pixs))
ZISHI_FORWARD(lept, PIX*, pixConvertTo8, (PIX * pixs, l_int32 cmapflag), (pixs, cmapflag))
ZISHI_FORWARD(lept, PIX*, pixCreate, (l_int32 width, l_int32 height, l_int32 depth), (width, height, depth))
ZISHI_FORWARD(lept, void, pixDestroy, (PIX * *ppix), (ppix))
ZISHI_FORWARD(lept, PIXCMAP*, pixGetColormap, (PIX * pix), (pix))
ZISHI_FORWARD(lept, l_uint32*, pixGetData, (PIX * pix), (pix))
ZISHI_FORWARD(lept, l_int32, pixGetDepth, (const PIX* pix), (pix))
ZISHI_FORWARD(lept, l_int32, pixGetHeight, (const PIX* pix), (pix))
ZISHI_FORWARD(lept, l_int32, pixGetSpp, (const PIX* pix), (pix))
ZISHI_FORWARD(lept, l_int32, pixGetWidth, (const PIX* pix), (pix))
ZISHI_FORWARD(lept, l_int32, pixGetWpl, (const PIX* pix), (pix))
ZISHI_FORWARD(lept, l_ok, pixReadHeaderMem,
              (const l_uint8* data, size_t size, l_int32* pformat, l_int32* pw, l_int32* ph, l_int32* pbps,
               l_int32* pspp, l_int32* piscmap),
              (data, size, pformat, pw, ph, pbps, pspp, piscmap))
ZISHI_FORWARD(lept, PIX*, pixReadMem, (const l_uint8* data, size_t size), (data, size))
ZISHI_FORWARD(lept, PIX*, pixReadMemFromMultipageTiff, (const l_uint8* cdata, size_t size, size_t* poffset),
              (cdata, size, poffset))
ZISHI_FORWARD(lept, PIX*, pixUnsharpMaskingGray, (PIX * pixs, l_int32 halfwidth, l_float32 fract),
              (pixs, halfwidth, fract))
ZISHI_FORWARD(lept, l_int32, setMsgSeverity, (l_int32 newsev), (newsev))
#endif

#if defined(ZISHI_FREETYPE_SONAME)
namespace {
Library freetype{ZISHI_FREETYPE_SONAME, {}, nullptr};
}  // namespace

ZISHI_FORWARD(freetype, FT_Error, FT_Init_FreeType, (FT_Library * alibrary), (alibrary))
ZISHI_FORWARD(freetype, FT_Error, FT_Done_FreeType, (FT_Library library), (library))
ZISHI_FORWARD(freetype, FT_Error, FT_New_Face,
              (FT_Library library, const char* filepathname, FT_Long face_index, FT_Face* aface),
              (library, filepathname, face_index, aface))
ZISHI_FORWARD(freetype, FT_Error, FT_Done_Face, (FT_Face face), (face))
ZISHI_FORWARD(freetype, FT_UInt, FT_Get_Char_Index, (FT_Face face, FT_ULong charcode), (face, charcode))
ZISHI_FORWARD(freetype, FT_Error, FT_Load_Glyph, (FT_Face face, FT_UInt glyph_index, FT_Int32 load_flags),
              (face, glyph_index, load_flags))
ZISHI_FORWARD(freetype, FT_Error, FT_Outline_Embolden, (FT_Outline * outline, FT_Pos strength),
              (outline, strength))
ZISHI_FORWARD(freetype, FT_Error, FT_Render_Glyph, (FT_GlyphSlot slot, FT_Render_Mode render_mode),
              (slot, render_mode))
ZISHI_FORWARD(freetype, FT_Error, FT_Set_Pixel_Sizes, (FT_Face face, FT_UInt pixel_width, FT_UInt pixel_height),
              (face, pixel_width, pixel_height))
ZISHI_FORWARD(freetype, void, FT_Set_Transform, (FT_Face face, FT_Matrix* matrix, FT_Vector* delta),
              (face, matrix, delta))
#endif

#if defined(ZISHI_JPEG_SONAME)
namespace {
Library jpeg{ZISHI_JPEG_SONAME, {}, nullptr};
}  // namespace

ZISHI_FORWARD(jpeg, void, jpeg_CreateCompress, (j_compress_ptr cinfo, int version, size_t structsize),
              (cinfo, version, structsize))
ZISHI_FORWARD(jpeg, void, jpeg_destroy_compress, (j_compress_ptr cinfo), (cinfo))
ZISHI_FORWARD(jpeg, void, jpeg_finish_compress, (j_compress_ptr cinfo), (cinfo))
ZISHI_FORWARD(jpeg, void, jpeg_set_defaults, (j_compress_ptr cinfo), (cinfo))
ZISHI_FORWARD(jpeg, void, jpeg_set_quality, (j_compress_ptr cinfo, int quality, boolean force_baseline),
              (cinfo, quality, force_baseline))
ZISHI_FORWARD(jpeg, void, jpeg_start_compress, (j_compress_ptr cinfo, boolean write_all_tables),
              (cinfo, write_all_tables))
ZISHI_FORWARD(jpeg, struct jpeg_error_mgr*, jpeg_std_error, (struct jpeg_error_mgr * err), (err))
ZISHI_FORWARD(jpeg, void, jpeg_stdio_dest, (j_compress_ptr cinfo, FILE* outfile), (cinfo, outfile))
ZISHI_FORWARD(jpeg, JDIMENSION, jpeg_write_scanlines,
              (j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines), (cinfo, scanlines, num_lines))
#endif
