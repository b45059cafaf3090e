// Images in and out: PNG through libpng, PBM/PGM/PPM through libnetpbm, PAM
// read here; binarisation to the packed 1-bit rows the library reads.
#ifndef ZISHI_TOOLS_ZISHI_IMAGE_IO_H
#define ZISHI_TOOLS_ZISHI_IMAGE_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/png.h"
#include "reader/records.h"

namespace zishi_cli {

// Grey levels, 0 black to 255 white, row by row: the reader's record.
using GreyImage = zishi_read::GreyImage;

// Packed 1-bit rows, 1 = ink (the reader's record), with the row addresses
// that a request points at.
struct Bitmap : zishi_read::BitImage {
  std::vector<const uint8_t*> rows;
};

// A rectangle of an image: rows top..bottom-1, columns left..right-1.
struct Box {
  int top = 0;
  int bottom = 0;
  int left = 0;
  int right = 0;
};

// Largest image the command reads: bytes of the file, pixels, and pixels
// along either side.  Reading one costs at most about 3 bytes per pixel
// (50 MB for the largest), and no more than a bounded multiple of the file's
// size whatever its header declares.
constexpr long long kMaxImageBytes = 32LL << 20;
constexpr long long kMaxImagePixels = 1LL << 24;
constexpr long long kMaxImageSide = 65535;

// Reads a PNG or netpbm image (chosen by its first bytes) as grey levels;
// colour becomes luminance, transparency is laid over white.  path is a
// regular file, or "-" for standard input (read whole once, and kept for
// every "-").  A FIFO, a directory or a device is refused without waiting on
// it.  Returns RC_OK, RC_NO_FILE (the file cannot be opened, or is not a
// regular file), RC_BAD_FILE (not an image of those formats, damaged, or too
// large) or RC_NO_MEMORY (an allocation failed), with the reason in error.
// Safe to call from several threads.
int ReadGreyImage(const std::string& path, GreyImage* image, std::string* error);

// Decodes a PNG held in memory as ReadGreyImage does a PNG file.  A plain
// 8-bit grey picture in order is inflated in one piece and unfiltered here
// (kPlain alone: RC_BAD_FILE for any other file), everything else by libpng
// row by row (kLibpng: every file); kChosen, what ReadGreyImage does, takes
// the plain way where it can.  The two ways give the same levels, and the
// tests hold them against each other.  Bytes of another format are read as
// ReadGreyImage reads them.
enum class PngDecoder { kChosen, kPlain, kLibpng };
int DecodePng(const uint8_t* data, size_t size, GreyImage* image, std::string* error, PngDecoder decoder);

// The folder of the last image a reader opened, held open so that the next
// file of the same folder is opened by its name within it.  A path walked
// from the root takes a count on the root's directory entry and gives it
// back, and workers opening files side by side bounced that one cache line
// between their cores (some 3 µs of CPU an image on eight workers); by its
// name in a folder held open, only the name is walked.  A folder moved or
// replaced while it is held is read on where it went until a path of
// another folder comes.  A copy holds no folder (it opens its own).
class ImageFolder {
 public:
  ImageFolder() = default;
  ImageFolder(const ImageFolder&) {}
  ImageFolder& operator=(const ImageFolder& other);
  ~ImageFolder();

  // open(path, flags) as the system would do it: relative to the folder
  // when path names a file in one (the folder opened when it is not the one
  // held), else, and whenever the folder cannot be opened, by the whole
  // path, so that every error is the one the whole path gives.
  int Open(const std::string& path, int flags);
  // Closes the folder held, if any; on the thread that opened it, whose
  // file table holds it (the destructor closes it too, for a holder used
  // on one thread).
  void Close();

 private:
  std::string path_;  // the folder's path as the image paths give it
  int fd_ = -1;
};

// What reading images one after another may reuse: the bytes of the file and
// the grey levels, whose memory stays for the next image, and the folder.
struct ImageScratch {
  std::vector<uint8_t> bytes;
  GreyImage grey;
  ImageFolder folder;
};

// Reads an image as ReadGreyImage does and binarises it as Binarise does,
// with the threshold given, or Otsu's when it is negative.  A raw PBM (P4)
// with a plain header (no comments) and all its rows goes straight into the
// bitmap with the same ink; every other image, and every error, takes the
// grey path.  Returns ReadGreyImage's codes; out is empty on failure.
int ReadBinaryImage(const std::string& path, int threshold, ImageScratch* scratch, Bitmap* out,
                    std::string* error);

// Otsu's threshold over the image's histogram, as the level T below which a
// pixel is ink; 0 (no ink) for an image of one grey level.
int OtsuThreshold(const GreyImage& image);

// Ink wherever the level is below the threshold.
void Binarise(const GreyImage& image, int threshold, Bitmap* out);

// True when some pixel of the box is ink; the box must lie in the bitmap.
bool BoxHasInk(const Bitmap& bitmap, const Box& box);

// The tools' writers (common/png.h, common/files.h), under the command's names.
using zishi_tools::WriteFileAtomically;
using zishi_tools::WriteGreyPng;

// What a file is, for messages: "a directory", "a FIFO", "a character
// device", "a block device", "a socket", "a symbolic link" or "not a regular
// file".
std::string FileKindName(unsigned mode);

enum class OpenStatus { kOpened, kMissing, kRefused };

// Opens a regular file for reading without ever waiting (a FIFO or a device
// is opened non-blocking, looked at and refused); the check is made on the
// open descriptor.  kMissing when nothing is at path; kRefused with the
// reason ("... is a FIFO, not a regular file") otherwise.
OpenStatus OpenRegularFile(const std::string& path, int* fd, std::string* error);

}  // namespace zishi_cli

#endif  // ZISHI_TOOLS_ZISHI_IMAGE_IO_H
