// The reader's C interface: the handle, documents of pages, and the checks
// of every argument that comes from the caller.
#include <cstdlib>
#include <exception>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "decode/decode.h"
#include "image/bitmask.h"
#include "output/format.h"
#include "reader/model_load.h"
#include "reader/read_page.h"
#include "zishi/reader.h"

// Turns encoded images or raw grey levels into documents of page trees, behind a C interface that
// reports by status code. A reader owns the loaded model and the settings that go into each
// ReadGreyPage call; a document owns its trees, one per page. The calls that open, read or format
// check their arguments first and then work inside a try block, so that exceptions there become
// status codes. A caller opens a reader, reads documents with it, looks at or formats their pages,
// and frees each document and the reader separately.
struct ZishiReader {
  std::unique_ptr<zishi::ModelState> state;
  int32_t kind = 0;
  int threads = 1;
  int32_t direction = READ_DIRECTION_AUTO;
  bool clean = true;
};

// Each tree sits on the heap by itself, so growing the vector moves only pointers; the page record
// and the arrays it points into stay where they are.
struct ZishiDocument {
  std::vector<std::unique_ptr<zishi_read::PageTree>> pages;
};

namespace {

// Hands the status back unchanged, so a caller can store the message and return in one statement.
// Without a buffer only the message is lost.
int32_t Fail(int32_t status, const std::string& message, char* error, size_t error_size) {
  if (error != nullptr && error_size > 0) {
    // One byte is kept for the NUL. With a buffer of 8, n starts at 7; if a three-byte character
    // fills bytes 5 to 7 of a longer message, the loop steps back to its lead byte and n ends at
    // 5.
    size_t n = std::min(message.size(), error_size - 1);
    // Never end inside a UTF-8 sequence.
    while (n > 0 && n < message.size() && (static_cast<unsigned char>(message[n]) & 0xC0) == 0x80) --n;
    std::memcpy(error, message.data(), n);
    error[n] = 0;
  }
  return status;
}

bool KnownKind(int32_t kind) {
  return kind == CHARSET_SC || kind == CHARSET_TC || kind == CHARSET_SC_EXT || kind == CHARSET_TC_HK;
}

// The model is passed as a bare pointer into the reader's state, so the reader must stay open
// until ReadGreyPage returns.
zishi_read::ReadSettings Settings(const ZishiReader* reader) {
  zishi_read::ReadSettings s;
  s.model = &reader->state->model;
  s.kind = reader->kind;
  s.threads = reader->threads;
  s.direction = reader->direction;
  s.clean = reader->clean;
  return s;
}

// Decodes every page of an encoded image and reads it.
int32_t ReadEncoded(ZishiReader* reader, const uint8_t* data, size_t size, ZishiDocument** out,
                    char* error, size_t error_size) {
  std::string why;
  zishi_read::EncodedImage image;
  int32_t rc = zishi_read::OpenEncodedImage(data, size, &image, &why);
  if (rc != READ_OK) return Fail(rc, why, error, error_size);
  // Held here until all pages are read: a failure on a later page frees the earlier ones, and the
  // caller gets the whole document or none.
  std::unique_ptr<ZishiDocument> doc(new ZishiDocument());
  // DecodeNextPage takes no page number, so it has to be called once for each page, in order.
  for (int p = 0; p < image.pages; ++p) {
    zishi_read::GreyImage grey;
    rc = zishi_read::DecodeNextPage(&image, &grey, &why);
    if (rc != READ_OK) return Fail(rc, why, error, error_size);
    std::unique_ptr<zishi_read::PageTree> tree(new zishi_read::PageTree());
    rc = zishi_read::ReadGreyPage(Settings(reader), &grey, tree.get(), &why);
    if (rc != READ_OK) return Fail(rc, why, error, error_size);
    tree->Link();
    doc->pages.push_back(std::move(tree));
  }
  *out = doc.release();
  return READ_OK;
}

}  // namespace

extern "C" {

int32_t ZishiOpenReader(const ZishiReaderOptions* options, ZishiReader** out, char* error,
                        size_t error_size) {
  // This check comes before the first write through out; after it, *out stays null on every
  // failure.
  if (out == nullptr) return Fail(READ_BAD_ARG, "no place for the reader", error, error_size);
  *out = nullptr;
  ZishiReaderOptions o;
  // Null options thus mean kind 0, one thread per core, cleaning on and a search for the models
  // folder.
  std::memset(&o, 0, sizeof o);
  if (options != nullptr) o = *options;
  if (!KnownKind(o.kind)) {
    return Fail(READ_BAD_ARG, "unknown kind " + std::to_string(o.kind) + " (0, 1, 5 or 10)", error,
                error_size);
  }
  if (o.threads < 0 || o.threads > 1024) {
    return Fail(READ_BAD_ARG, "threads must be 0 to 1024", error, error_size);
  }
  if (o.direction < READ_DIRECTION_AUTO || o.direction > READ_DIRECTION_VERTICAL) {
    return Fail(READ_BAD_ARG, "unknown direction " + std::to_string(o.direction), error, error_size);
  }
  for (int32_t r : o.reserved) {
    if (r != 0) return Fail(READ_BAD_ARG, "reserved options must be zero", error, error_size);
  }
  // The recogniser's bit tables are built when its shared library is
  // attached; a static link builds them here.
  static std::once_flag tables;
  // Readers may be opened on several threads at once; one of them builds the tables while the
  // others wait for it to finish.
  std::call_once(tables, [] { zishi::BuildBitMasks(); });
  try {
    std::string dir;
    if (o.models_dir != nullptr) {
      dir = o.models_dir;
    } else {
      char found[4096];
      if (ZishiFindModels(o.kind, found, sizeof found) != READ_OK) {
        return Fail(READ_NO_MODEL,
                    std::string("no models folder found for the ") +
                        (o.kind == CHARSET_SC || o.kind == CHARSET_SC_EXT ? "sc" : "tc") +
                        " family ($ZISHI_MODELS, ../models beside the program, or the install prefix)",
                    error, error_size);
      }
      dir = found;
    }
    std::unique_ptr<ZishiReader> reader(new ZishiReader());
    reader->state.reset(new zishi::ModelState());
    std::string why;
    int32_t rc = zishi_read::LoadModelFromFolder(o.kind, dir, reader->state.get(), &why);
    if (rc != RC_OK) {
      // The model's contents are released before the unique_ptr frees the state that holds them,
      // the same order as in ZishiCloseReader.
      zishi::ReleaseModel(reader->state.get());
      // Only lack of memory keeps a status of its own; every other load failure becomes
      // READ_NO_MODEL, with the reason in the message.
      return Fail(rc == RC_NO_MEMORY ? READ_NO_MEMORY : READ_NO_MODEL, why, error, error_size);
    }
    reader->kind = o.kind;
    unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown, which gives one thread. The
    // number is an upper bound: ReadGreyPage starts no more threads than the page has lines, so 16
    // threads on a page of 5 lines become 5.
    reader->threads = o.threads > 0 ? o.threads : (cores == 0 ? 1 : static_cast<int>(cores));
    reader->direction = o.direction;
    reader->clean = o.no_clean == 0;
    *out = reader.release();
    return READ_OK;
  } catch (const std::bad_alloc&) {
    return Fail(READ_NO_MEMORY, "out of memory", error, error_size);
  } catch (const std::exception& e) {
    // Worker threads that cannot be started.
    return Fail(READ_NO_MEMORY, std::string("out of resources: ") + e.what(), error, error_size);
  }
}

// Null is accepted. No read may still be running on this reader, since its worker threads use the
// model released here.
void ZishiCloseReader(ZishiReader* reader) {
  if (reader == nullptr) return;
  if (reader->state) zishi::ReleaseModel(reader->state.get());
  delete reader;
}

int32_t ZishiReadFile(ZishiReader* reader, const char* path, ZishiDocument** out, char* error,
                      size_t error_size) {
  // Cleared before the other arguments are checked, so that even a call with a null reader or path
  // leaves no stale pointer behind.
  if (out != nullptr) *out = nullptr;
  if (reader == nullptr || path == nullptr || out == nullptr) {
    return Fail(READ_BAD_ARG, "a null reader, path or output", error, error_size);
  }
  try {
    std::vector<uint8_t> bytes;
    std::string why;
    int32_t rc = zishi_read::ReadInputBytes(path, &bytes, &why);
    if (rc != READ_OK) return Fail(rc, why, error, error_size);
    // The bytes belong to this function and outlive the call, which works from a pointer to them.
    return ReadEncoded(reader, bytes.data(), bytes.size(), out, error, error_size);
  } catch (const std::bad_alloc&) {
    return Fail(READ_NO_MEMORY, "out of memory", error, error_size);
  } catch (const std::exception& e) {
    // Worker threads that cannot be started.
    return Fail(READ_NO_MEMORY, std::string("out of resources: ") + e.what(), error, error_size);
  }
}

int32_t ZishiReadMemory(ZishiReader* reader, const uint8_t* data, size_t size, ZishiDocument** out,
                        char* error, size_t error_size) {
  if (out != nullptr) *out = nullptr;
  // Null data is accepted with size 0; the outcome is then left to OpenEncodedImage.
  if (reader == nullptr || out == nullptr || (data == nullptr && size > 0)) {
    return Fail(READ_BAD_ARG, "a null reader, data or output", error, error_size);
  }
  try {
    return ReadEncoded(reader, data, size, out, error, error_size);
  } catch (const std::bad_alloc&) {
    return Fail(READ_NO_MEMORY, "out of memory", error, error_size);
  } catch (const std::exception& e) {
    // Worker threads that cannot be started.
    return Fail(READ_NO_MEMORY, std::string("out of resources: ") + e.what(), error, error_size);
  }
}

int32_t ZishiReadGrey(ZishiReader* reader, const uint8_t* levels, int32_t width, int32_t height,
                      int32_t stride, ZishiDocument** out, char* error, size_t error_size) {
  if (out != nullptr) *out = nullptr;
  if (reader == nullptr || levels == nullptr || out == nullptr) {
    return Fail(READ_BAD_ARG, "a null reader, levels or output", error, error_size);
  }
  // The stride counts bytes from row to row. The last row is read only up to its width: 100 by 50
  // levels with a stride of 128 need 49 * 128 + 100 = 6372 bytes.
  if (width <= 0 || height <= 0 || stride < width) {
    return Fail(READ_BAD_ARG, "width and height must be positive and the stride at least the width",
                error, error_size);
  }
  // The product is taken in 64 bits, as two large sides can pass the range of a 32-bit int: 50000
  // * 50000 is 2500000000.
  if (width > zishi_read::kMaxPageSide || height > zishi_read::kMaxPageSide ||
      static_cast<long long>(width) * height > zishi_read::kMaxPagePixels) {
    return Fail(READ_TOO_LARGE, "the page is beyond the reader's bound of " +
                                    std::to_string(zishi_read::kMaxPagePixels) + " pixels",
                error, error_size);
  }
  try {
    zishi_read::GreyImage grey;
    grey.width = width;
    grey.height = height;
    grey.level.resize(static_cast<size_t>(width) * height);
    // Copies row by row to drop the padding that GreyImage does not have. The copy also keeps the
    // caller's levels unchanged when ReadGreyPage inverts or rotates the page.
    for (int32_t y = 0; y < height; ++y) {
      std::memcpy(&grey.level[static_cast<size_t>(y) * width], levels + static_cast<size_t>(y) * stride,
                  static_cast<size_t>(width));
    }
    std::unique_ptr<ZishiDocument> doc(new ZishiDocument());
    std::unique_ptr<zishi_read::PageTree> tree(new zishi_read::PageTree());
    std::string why;
    int32_t rc = zishi_read::ReadGreyPage(Settings(reader), &grey, tree.get(), &why);
    if (rc != READ_OK) return Fail(rc, why, error, error_size);
    tree->Link();
    doc->pages.push_back(std::move(tree));
    *out = doc.release();
    return READ_OK;
  } catch (const std::bad_alloc&) {
    return Fail(READ_NO_MEMORY, "out of memory", error, error_size);
  } catch (const std::exception& e) {
    // Worker threads that cannot be started.
    return Fail(READ_NO_MEMORY, std::string("out of resources: ") + e.what(), error, error_size);
  }
}

uint32_t ZishiPageCount(const ZishiDocument* document) {
  return document == nullptr ? 0 : static_cast<uint32_t>(document->pages.size());
}

// The document keeps ownership: the record and its arrays last until ZishiFreeDocument. An index
// past the end gives null.
const ZishiPage* ZishiGetPage(const ZishiDocument* document, uint32_t index) {
  if (document == nullptr || index >= document->pages.size()) return nullptr;
  return &document->pages[index]->page;
}

void ZishiFreeDocument(ZishiDocument* document) { delete document; }

// The text goes to the caller, who gives it back through ZishiFreeText. The size leaves out the
// closing NUL and may be null if not wanted.
int32_t ZishiFormatDocument(const ZishiDocument* document, int32_t format, const char* source,
                            char** out, size_t* size) {
  if (out != nullptr) *out = nullptr;
  if (size != nullptr) *size = 0;
  if (document == nullptr || out == nullptr) return READ_BAD_ARG;
  if (format < READ_FORMAT_TEXT || format > READ_FORMAT_JSON) return READ_BAD_ARG;
  try {
    std::vector<const ZishiPage*> pages;
    for (const auto& p : document->pages) pages.push_back(&p->page);
    std::string text;
    zishi_read::FormatPages(pages, format, source == nullptr ? "" : source, &text);
    // Taken from malloc because ZishiFreeText calls free. The extra byte holds the NUL, so an
    // empty text still gets a buffer.
    char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
    if (buffer == nullptr) return READ_NO_MEMORY;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
    *out = buffer;
    if (size != nullptr) *size = text.size();
    return READ_OK;
  } catch (const std::exception&) {
    // There is no message buffer here, so every exception is reported as lack of memory.
    return READ_NO_MEMORY;
  }
}

void ZishiFreeText(char* text) { std::free(text); }

}  // extern "C"
