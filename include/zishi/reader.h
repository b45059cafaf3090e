/* zishi reader: printed text in images, read into a tree of blocks, lines,
 * words and characters.
 *
 * The reader sits on top of the recogniser (zishi.h): it decodes an image,
 * binarises it (finding the polarity), cleans it, corrects its skew, finds the
 * text blocks, columns and lines in reading order, cuts each line into
 * character boxes and recognises every box through the recogniser's reentrant
 * path.  It is a native library only (libzishi_reader); the Windows DLL keeps
 * its three exports.
 *
 * Ownership: a ZishiReader holds one loaded model and is created and freed by
 * the caller.  Reading fills a ZishiDocument that the caller frees with
 * ZishiFreeDocument; every array of a document belongs to it and lives until
 * it is freed.  One reader may be used by several threads at once (each call
 * takes its own per-recognition tables); a document is only read after it is
 * filled.
 *
 * Failures: every function returns a READ_ status; on failure nothing is
 * allocated for the caller, *out stays null, and when error is not null a
 * NUL-terminated message of at most error_size bytes (UTF-8) says what failed.
 */
#ifndef ZISHI_READER_H
#define ZISHI_READER_H

#include <stddef.h>
#include <stdint.h>

#include "zishi/zishi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes.  The numbers of the recogniser's codes are kept. */
enum {
  READ_OK = 0,
  READ_BAD_ARG = 2,     /* a null pointer, an unknown kind or an option out of range */
  READ_NO_MEMORY = 4,   /* an allocation failed */
  READ_BAD_IMAGE = 16,  /* not an image of a known format, damaged or truncated */
  READ_NO_FILE = 17,    /* the file cannot be opened, or is not a regular file or "-" */
  READ_NO_MODEL = 18,   /* the model could not be loaded (the message names file and code) */
  READ_TOO_LARGE = 19   /* the image's size is beyond the reader's bound */
};

/* Text direction of a page. */
enum {
  READ_DIRECTION_AUTO = 0,
  READ_DIRECTION_HORIZONTAL = 1,
  READ_DIRECTION_VERTICAL = 2   /* columns top to bottom, read right to left */
};

/* How a reader is made.  Zero-initialise and set what differs; a zero field
 * takes the default given. */
typedef struct ZishiReaderOptions {
  int32_t kind;             /* CHARSET_SC (0, default), CHARSET_TC, CHARSET_SC_EXT, CHARSET_TC_HK */
  const char* models_dir;   /* UTF-8 folder of the model files; null: ZishiFindModels */
  int32_t threads;          /* worker threads for one page; 0: every core */
  int32_t direction;        /* READ_DIRECTION_*; 0: found per block */
  int32_t no_clean;         /* non-zero: no noise removal before recognition */
  int32_t reserved[8];      /* zero */
} ZishiReaderOptions;

/* A rectangle of the page: columns left..right-1, rows top..bottom-1. */
typedef struct ZishiBox {
  int32_t left, top, right, bottom;
} ZishiBox;

/* One character box and what it was read as. */
typedef struct ZishiChar {
  ZishiBox box;
  char text[8];             /* UTF-8 of what the text shows, NUL-terminated (half-width
                               glyphs read as full-width forms come out as ASCII) */
  int32_t rc;               /* the recogniser's result code for this box */
  int32_t count;            /* candidates, 0 to 9, best first */
  uint16_t codes[9];        /* the recogniser's candidate codes (UTF-16) */
  uint8_t distances[9];     /* their distances, 0 to 254 */
  uint8_t confidence1, confidence2;
  float confidence;         /* 0 to 100, the reader's estimate that text is right */
} ZishiChar;

/* A word: a run of Latin letters and digits, or one hanzi or punctuation mark. */
typedef struct ZishiWord {
  ZishiBox box;
  uint32_t first_char, char_count;  /* into ZishiPage.chars */
  int32_t space_before;             /* 1 when a space stands before it in the text */
  float confidence;                 /* 0 to 100: the lowest of its characters */
} ZishiWord;

typedef struct ZishiLine {
  ZishiBox box;
  uint32_t first_word, word_count;  /* into ZishiPage.words */
} ZishiLine;

typedef struct ZishiBlock {
  ZishiBox box;
  int32_t direction;                /* READ_DIRECTION_HORIZONTAL or _VERTICAL */
  uint32_t first_line, line_count;  /* into ZishiPage.lines */
} ZishiBlock;

/* One page, every level in reading order. */
typedef struct ZishiPage {
  int32_t width, height;            /* pixels of the decoded page */
  float skew_degrees;               /* the rotation that was corrected */
  int32_t inverted;                 /* 1 when light text on dark was found */
  uint32_t block_count, line_count, word_count, char_count;
  const ZishiBlock* blocks;
  const ZishiLine* lines;
  const ZishiWord* words;
  const ZishiChar* chars;
} ZishiPage;

/* Pages of one image file (a multi-page TIFF has several). */
typedef struct ZishiDocument ZishiDocument;
typedef struct ZishiReader ZishiReader;

/* The models folder of a kind's family, in the one search order of every
 * command and binding: $ZISHI_MODELS/<family> when that folder exists, then
 * ../models/<family> beside the running executable, then the install
 * prefix's share/zishi/models/<family>; <family> is "sc" or "tc".  Writes the
 * UTF-8 path (NUL-terminated) into buffer; READ_NO_FILE when none exists,
 * READ_BAD_ARG for an unknown kind or a buffer too small. */
ZISHI_API int32_t ZishiFindModels(int32_t kind, char* buffer, size_t size);

/* Loads the model and makes a reader.  options may be null (all defaults). */
ZISHI_API int32_t ZishiOpenReader(const ZishiReaderOptions* options, ZishiReader** out,
                                  char* error, size_t error_size);

/* Frees a reader; null does nothing.  No read may be running on it. */
ZISHI_API void ZishiCloseReader(ZishiReader* reader);

/* Reads an image file (PNG, JPEG, TIFF with every page, WebP, BMP, GIF,
 * PNM/PAM) by UTF-8 path; "-" reads standard input to its end. */
ZISHI_API int32_t ZishiReadFile(ZishiReader* reader, const char* path, ZishiDocument** out,
                                char* error, size_t error_size);

/* Reads an encoded image held in memory. */
ZISHI_API int32_t ZishiReadMemory(ZishiReader* reader, const uint8_t* data, size_t size,
                                  ZishiDocument** out, char* error, size_t error_size);

/* Reads a page of 8-bit grey levels (0 black, 255 white), row by row with the
 * given stride in bytes. */
ZISHI_API int32_t ZishiReadGrey(ZishiReader* reader, const uint8_t* levels, int32_t width,
                                int32_t height, int32_t stride, ZishiDocument** out,
                                char* error, size_t error_size);

ZISHI_API uint32_t ZishiPageCount(const ZishiDocument* document);

/* Page index of the document, or null past the last. */
ZISHI_API const ZishiPage* ZishiGetPage(const ZishiDocument* document, uint32_t index);

ZISHI_API void ZishiFreeDocument(ZishiDocument* document);

/* Output formats of ZishiFormatDocument. */
enum {
  READ_FORMAT_TEXT = 0,  /* a line of text per line, a blank line between blocks, \f between pages */
  READ_FORMAT_TSV = 1,   /* level page block par line word left top width height conf text */
  READ_FORMAT_HOCR = 2,  /* XHTML with ocr_page, ocr_carea, ocr_par, ocr_line, ocrx_word, ocrx_cinfo */
  READ_FORMAT_ALTO = 3,  /* ALTO 4.4 XML */
  READ_FORMAT_JSON = 4   /* the whole tree with candidates */
};

/* Writes the document in a format into a NUL-terminated buffer that the
 * caller frees with ZishiFreeText; source names the image in the formats that
 * record it (may be null). */
ZISHI_API int32_t ZishiFormatDocument(const ZishiDocument* document, int32_t format,
                                      const char* source, char** out, size_t* size);

ZISHI_API void ZishiFreeText(char* text);

#ifdef __cplusplus
}
#endif

#endif /* ZISHI_READER_H */
