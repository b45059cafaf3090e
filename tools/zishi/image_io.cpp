// Images in and out: PNG through libpng's simplified interface, netpbm
// formats through libnetpbm, Otsu binarisation, atomic file writes.
#include "image_io.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <pam.h>
}

#include "zishi/zishi.h"

namespace zishi_cli {
namespace {

// Lays a grey level with 8-bit opacity over white.
uint8_t OverWhite(unsigned grey, unsigned alpha) {
  return static_cast<uint8_t>((grey * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// ITU-R BT.601 luminance weights in thousandths.
uint8_t Luminance(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

bool SizeAcceptable(long long width, long long height, std::string* error) {
  if (width <= 0 || height <= 0) {
    *error = "image has no pixels";
    return false;
  }
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    *error = "image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")";
    return false;
  }
  return true;
}

int ReadPng(std::FILE* file, GreyImage* image, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&png, file)) {
    *error = std::string("damaged PNG: ") + png.message;
    return RC_BAD_FILE;
  }
  if (!SizeAcceptable(png.width, png.height, error)) {
    png_image_free(&png);
    return RC_BAD_FILE;
  }
  png.format = PNG_FORMAT_GA;
  std::vector<uint8_t> ga(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, ga.data(), 0, nullptr)) {
    *error = std::string("damaged PNG: ") + png.message;
    png_image_free(&png);
    return RC_BAD_FILE;
  }
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->level.resize(size_t(image->width) * image->height);
  for (size_t i = 0; i < image->level.size(); ++i) image->level[i] = OverWhite(ga[2 * i], ga[2 * i + 1]);
  return RC_OK;
}

// libnetpbm reports errors through a message callback and a long jump, and
// keeps both in process-wide state: one reader at a time.
std::mutex netpbm_mutex;
std::string netpbm_message;
bool netpbm_ready = false;

void NoteNetpbmError(const char* message) { netpbm_message = message; }
void IgnoreNetpbmMessage(const char*) {}

// Scales a sample of maxval to 0..255.
uint8_t Scale(sample value, sample maxval) {
  if (value > maxval) value = maxval;
  return static_cast<uint8_t>((static_cast<unsigned long long>(value) * 255u + maxval / 2) / maxval);
}

// Reads the first image of a netpbm stream.  Runs with netpbm_mutex held; no
// object with a destructor lives across the long jump.
int ReadNetpbmLocked(std::FILE* file, GreyImage* image, std::string* error) {
  struct pam pam;
  tuple* volatile row = nullptr;
  jmp_buf jump;
  netpbm_message.clear();
  pm_setjmpbuf(&jump);
  if (setjmp(jump) != 0) {
    if (row != nullptr) pnm_freepamrow(row);
    pm_setjmpbuf(nullptr);
    *error = "damaged netpbm image: " + netpbm_message;
    return RC_BAD_FILE;
  }
  pnm_readpaminit(file, &pam, PAM_STRUCT_SIZE(tuple_type));
  if (!SizeAcceptable(pam.width, pam.height, error)) {
    pm_setjmpbuf(nullptr);
    return RC_BAD_FILE;
  }
  if (pam.depth < 1 || pam.depth > 4) {
    pm_setjmpbuf(nullptr);
    *error = "netpbm image of depth " + std::to_string(pam.depth) + " (1 to 4 are read)";
    return RC_BAD_FILE;
  }
  image->width = pam.width;
  image->height = pam.height;
  image->level.resize(size_t(pam.width) * pam.height);
  row = pnm_allocpamrow(&pam);
  sample maxval = pam.maxval == 0 ? 1 : pam.maxval;
  for (int y = 0; y < pam.height; ++y) {
    pnm_readpamrow(&pam, row);
    uint8_t* out = &image->level[size_t(y) * pam.width];
    for (int x = 0; x < pam.width; ++x) {
      const sample* s = row[x];
      uint8_t grey;
      unsigned alpha = 255;
      if (pam.depth >= 3) {
        grey = Luminance(Scale(s[0], maxval), Scale(s[1], maxval), Scale(s[2], maxval));
        if (pam.depth >= 4) alpha = Scale(s[3], maxval);
      } else {
        grey = Scale(s[0], maxval);
        if (pam.depth == 2) alpha = Scale(s[1], maxval);
      }
      out[x] = OverWhite(grey, alpha);
    }
  }
  pnm_freepamrow(row);
  row = nullptr;
  pm_setjmpbuf(nullptr);
  return RC_OK;
}

int ReadNetpbm(std::FILE* file, GreyImage* image, std::string* error) {
  std::lock_guard<std::mutex> lock(netpbm_mutex);
  if (!netpbm_ready) {
    pm_init("zishi", 0);
    pm_setusererrormsgfn(NoteNetpbmError);
    pm_setusermessagefn(IgnoreNetpbmMessage);
    netpbm_ready = true;
  }
  return ReadNetpbmLocked(file, image, error);
}

// A temporary file beside path: "path.XXXXXX", opened for writing.
int OpenTemporaryBeside(const std::string& path, std::string* temp_path) {
  std::vector<char> name(path.begin(), path.end());
  const char suffix[] = ".XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  int fd = mkstemp(name.data());
  if (fd >= 0) *temp_path = name.data();
  return fd;
}

}  // namespace

// Standard input, read to its end into a temporary file (the decoders look
// at the first bytes and start again).
std::FILE* StandardInputCopy() {
  std::FILE* copy = std::tmpfile();
  if (copy == nullptr) return nullptr;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    if (std::fwrite(buffer, 1, n, copy) != n) {
      std::fclose(copy);
      return nullptr;
    }
  }
  std::rewind(copy);
  return copy;
}

int ReadGreyImage(const std::string& path, GreyImage* image, std::string* error) {
  std::FILE* file = path == "-" ? StandardInputCopy() : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = std::string("cannot open image: ") + std::strerror(errno);
    return RC_NO_FILE;
  }
  unsigned char magic[8] = {0};
  size_t got = std::fread(magic, 1, sizeof magic, file);
  std::rewind(file);
  int rc;
  static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got == 8 && std::memcmp(magic, kPngSignature, 8) == 0) {
    rc = ReadPng(file, image, error);
  } else if (got >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '7') {
    rc = ReadNetpbm(file, image, error);
  } else {
    *error = got == 0 ? "empty file" : "not a PNG, PBM, PGM, PPM or PAM image";
    rc = RC_BAD_FILE;
  }
  std::fclose(file);
  if (rc != RC_OK) *image = GreyImage();
  return rc;
}

int OtsuThreshold(const GreyImage& image) {
  long long histogram[256] = {0};
  for (uint8_t v : image.level) ++histogram[v];
  double total = static_cast<double>(image.level.size());
  double sum_all = 0;
  for (int v = 0; v < 256; ++v) sum_all += double(v) * double(histogram[v]);
  double weight0 = 0;
  double sum0 = 0;
  double best = -1;
  int threshold = 0;
  for (int t = 0; t < 255; ++t) {
    weight0 += double(histogram[t]);
    sum0 += double(t) * double(histogram[t]);
    double weight1 = total - weight0;
    if (weight0 == 0 || weight1 == 0) continue;
    double mean0 = sum0 / weight0;
    double mean1 = (sum_all - sum0) / weight1;
    double between = weight0 * weight1 * (mean0 - mean1) * (mean0 - mean1);
    if (between > best) {
      best = between;
      threshold = t + 1;
    }
  }
  return threshold;
}

void Binarise(const GreyImage& image, int threshold, Bitmap* out) {
  out->width = image.width;
  out->height = image.height;
  out->stride = (image.width + 7) >> 3;
  out->bits.assign(size_t(out->stride) * image.height, 0);
  out->rows.resize(image.height);
  for (int y = 0; y < image.height; ++y) {
    uint8_t* row = &out->bits[size_t(y) * out->stride];
    const uint8_t* in = &image.level[size_t(y) * image.width];
    for (int x = 0; x < image.width; ++x) {
      if (in[x] < threshold) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    out->rows[y] = row;
  }
}

bool BoxHasInk(const Bitmap& bitmap, const Box& box) {
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      if (bitmap.Ink(x, y)) return true;
    }
  }
  return false;
}

bool WriteGreyPng(const std::string& path, const GreyImage& image, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.level.data(), 0, nullptr)) {
    *error = std::string("cannot encode PNG: ") + png.message;
    return false;
  }
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.level.data(), 0, nullptr)) {
    *error = std::string("cannot encode PNG: ") + png.message;
    return false;
  }
  bytes.resize(size);
  if (path == "-") {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
      *error = std::string("cannot write the PNG to standard output: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  return WriteFileAtomically(path, bytes, error);
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error) {
  std::string temp;
  int fd = OpenTemporaryBeside(path, &temp);
  if (fd < 0) {
    *error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot write " + temp + ": " + std::strerror(errno);
      close(fd);
      unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // mkstemp makes the file private; give it the usual permissions.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  bool synced = fsync(fd) == 0;
  int sync_errno = errno;
  bool closed = close(fd) == 0;
  if (!synced || !closed) {
    *error = "cannot write " + temp + ": " + std::strerror(synced ? errno : sync_errno);
    unlink(temp.c_str());
    return false;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot replace " + path + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace zishi_cli
