// Fuzz target of the recognition request: a valid random model (one of eight
// set-ups covering the four kinds, the six fine methods, users and the
// distance-ratio file, each with bracket-form classes, plus a ninth with no
// model loaded) and a request built
// from the input, hostile coordinates included.  The return code must be the
// one the request's limits call for, a refused request leaves the record
// untouched, and a recognised one has the result's properties, reads only the
// box's bytes and ignores the pixels outside the box.
//
// Input layout:
//   byte 0   set-up (mod 9; 8: no model loaded)
//   byte 1   request kind: below F0 one of 0, 1, 5, 10 (low 2 bits), else one
//            of sixteen invalid kinds
//   byte 2   options byte as it stands
//   byte 3   bit 0: rows is null; bits 1-2: the recognition's first, second
//            or third heap allocation fails (0: none)
//   then     six hostile integers (see ByteReader::HostileInt): top, height,
//            left, width, extent1, extent2; bottom = top + height and right =
//            left + width, wrapping like 32-bit unsigned sums
//   rest     pixel bytes, repeated over the box's rows
//
// The image holds exactly the bytes of the box's columns in the box's rows,
// each row a heap block of its own, so that a read outside them is caught by
// AddressSanitizer; rows outside the box have no entry in the row table.  A
// box of more than 2^20 bytes is cut to fewer rows (which leaves the request
// within its limits).
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "api/recognize.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_support.h"
#include "model/model.h"
#include "platform/heap.h"
#include "support/model_writer.h"

namespace {

struct Setup {
  int32_t kind;
  int32_t fine_method;
  int32_t users;
  bool dist;
};

constexpr int kSetupCount = 8;
constexpr Setup kSetups[kSetupCount] = {
    {CHARSET_SC, 0, 40, true},      {CHARSET_SC, 2, 0, false},   {CHARSET_TC, 1, 8, false},
    {CHARSET_TC, 5, 0, true},       {CHARSET_SC_EXT, 3, 40, true}, {CHARSET_SC_EXT, 4, 0, false},
    {CHARSET_TC_HK, 2, 300, false}, {CHARSET_TC_HK, 0, 0, true},
};

constexpr int32_t kInvalidKinds[16] = {2,  3,  4,         6,         7,  8,     9,       11,
                                       -1, 12, INT32_MIN, INT32_MAX, -5, 0x100, 0x10000, 15};

constexpr size_t kMaxImageBytes = size_t{1} << 20;

constexpr int kBracketCount = 12;
constexpr uint16_t kBracketCodes[kBracketCount] = {0x3008, 0x3011, 0x301C, 0xFF08, 0xFF1E, 0xFF5D,
                                                   0x2026, 0xFE35, 0xFE3C, 0xFE44, 0x3007, 0xFE45};

// The model of a set-up, written and loaded at its first use.
zishi::ModelState* SetupModel(int index) {
  static zishi::ModelState states[kSetupCount];
  static bool loaded[kSetupCount];
  zishi::ModelState* state = &states[index];
  if (loaded[index]) return state;
  const Setup& setup = kSetups[index];
  zishi_test::ModelSpec spec =
      zishi_test::MakeRandomModel(setup.kind, setup.fine_method, 11u + static_cast<uint32_t>(index));
  // Every tenth class is a bracket form, horizontal or vertical, or the
  // ellipsis, which the coarse search leaves out by the text direction.
  for (int32_t c = 0; c < spec.classes; c += 10) {
    spec.codes[static_cast<size_t>(c)] = kBracketCodes[(c / 10) % kBracketCount];
  }
  if (setup.users > 0) zishi_test::SetRandomUsers(&spec, setup.users, 5u + index);
  if (setup.dist) {
    zishi_test::Rng rng(77u + index);
    for (int32_t c = 0; c < spec.classes; ++c) {
      zishi_test::SetDistRatio(&spec, c, rng.Uniform(1.0f, 2.5f));
    }
  }
  for (int f = 0; f < zishi_test::kModelFileCount; ++f) {
    zishi_test::ModelFileKind file = static_cast<zishi_test::ModelFileKind>(f);
    bool present = !(file == zishi_test::kDistFile && !spec.has_dist) &&
                   !(file == zishi_test::kExtFile && !spec.has_ext) &&
                   !(file == zishi_test::kUserFile && !spec.has_user);
    std::vector<uint8_t> bytes;
    if (present) bytes = zishi_test::ModelFileBytes(spec, file);
    zishi_fuzz::PutScratchFile(zishi_test::ModelFileName(setup.kind, file),
                               present ? &bytes : nullptr);
  }
  int32_t rc = zishi::LoadModel(state, setup.kind, zishi_fuzz::ScratchPathService);
  ZISHI_CHECK_EQ(rc, RC_OK);
  loaded[index] = true;
  return state;
}

bool IsValidKind(int32_t kind) { return kind == 0 || kind == 1 || kind == 5 || kind == 10; }

int32_t WrappingSum(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// A pointer that must never be followed: any read through it faults.
const uint8_t* const* PoisonRows() {
  return reinterpret_cast<const uint8_t* const*>(static_cast<uintptr_t>(16));
}

// Rows of the box, pointer-offset so that rows[y][x / 8] is the byte of
// column x in row y for the box's rows and columns only.
struct BoxImage {
  std::vector<std::unique_ptr<uint8_t[]>> rows;
  std::vector<const uint8_t*> table;
  size_t row_bytes = 0;
  int32_t first_byte = 0;  // left / 8
  const uint8_t* const* Rows(int32_t top) const {
    return reinterpret_cast<const uint8_t* const*>(reinterpret_cast<uintptr_t>(table.data()) -
                                                   static_cast<uintptr_t>(top) * sizeof(void*));
  }
};

// Fills the box's bytes from the input; with flip, the bits of the first and
// last bytes that lie outside columns left..right-1 are inverted.
void FillBox(BoxImage* image, int32_t top, int32_t bottom, int32_t left, int32_t right,
             const uint8_t* pixels, size_t pixel_count, bool flip) {
  const int64_t height = static_cast<int64_t>(bottom) - top;
  image->first_byte = left >> 3;
  const int32_t last_byte = (right - 1) >> 3;
  image->row_bytes = static_cast<size_t>(last_byte - image->first_byte + 1);
  image->rows.clear();
  image->table.clear();
  const uint8_t head = static_cast<uint8_t>(0xFF00 >> (left & 7));       // bits before left
  const uint8_t tail = static_cast<uint8_t>(0xFF >> (((right - 1) & 7) + 1));  // after right - 1
  size_t at = 0;
  for (int64_t y = 0; y < height; ++y) {
    std::unique_ptr<uint8_t[]> row(new uint8_t[image->row_bytes]);
    for (size_t i = 0; i < image->row_bytes; ++i) {
      row[i] = pixel_count == 0 ? 0 : pixels[at++ % pixel_count];
    }
    if (flip) {
      row[0] ^= head;
      row[image->row_bytes - 1] ^= tail;
    }
    image->table.push_back(reinterpret_cast<const uint8_t*>(
        reinterpret_cast<uintptr_t>(row.get()) - static_cast<uintptr_t>(image->first_byte)));
    image->rows.push_back(std::move(row));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zishi::ModelState unloaded;  // never loaded: no table
  zishi_fuzz::ByteReader in(data, size);
  const int setup = in.Byte() % (kSetupCount + 1);
  const uint8_t kind_byte = in.Byte();
  RecogRequest request;
  std::memset(&request, 0, sizeof request);
  request.kind = kind_byte < 0xF0 ? zishi_fuzz::kFuzzKinds[kind_byte & 3]
                                  : kInvalidKinds[kind_byte & 15];
  request.options = in.Byte();
  const uint8_t flags = in.Byte();
  const bool null_rows = flags & 1;
  const int failing = (flags >> 1) & 3;
  request.top = in.HostileInt();
  request.bottom = WrappingSum(request.top, in.HostileInt());
  request.left = in.HostileInt();
  request.right = WrappingSum(request.left, in.HostileInt());
  request.extent1 = in.HostileInt();
  request.extent2 = in.HostileInt();
  const uint8_t* pixels = in.Rest();
  const size_t pixel_count = in.Remaining();

  // The verdict the limits call for.
  const int32_t m = request.extent1 > request.extent2 ? request.extent1 : request.extent2;
  const int64_t side = m == -1 ? 1 : static_cast<int64_t>(m) + 1;
  const bool empty = !(request.top < request.bottom && request.left < request.right);
  bool refused = !IsValidKind(request.kind) || (request.options & OPTION_RESERVED_MUST_BE_CLEAR) ||
                 m < -1 || m > 65534;
  if (!empty) {
    refused = refused || null_rows || request.top < 0 || request.left < 0 ||
              static_cast<int64_t>(request.bottom) - request.top > side ||
              static_cast<int64_t>(request.right) - request.left > side;
  }

  zishi::ModelState* state = setup < kSetupCount ? SetupModel(setup) : &unloaded;
  BoxImage image;
  if (null_rows) {
    request.rows = nullptr;
  } else if (refused || empty) {
    request.rows = PoisonRows();
  } else {
    const size_t row_bytes =
        static_cast<size_t>(((request.right - 1) >> 3) - (request.left >> 3) + 1);
    if (static_cast<uint64_t>(static_cast<int64_t>(request.bottom) - request.top) * row_bytes >
        kMaxImageBytes) {
      request.bottom = request.top + static_cast<int32_t>(kMaxImageBytes / row_bytes);
    }
    FillBox(&image, request.top, request.bottom, request.left, request.right, pixels, pixel_count,
            false);
    request.rows = image.Rows(request.top);
  }

  zishi_fuzz::GuardedResult result;
  result.Reset();
  const long blocks = zishi::HeapBlocksInUse();
  zishi::HeapFailAfter(failing, false);
  int32_t rc = zishi::RecognizeCharacter(&state->model, &state->work, &request, result.record(),
                                         nullptr);
  zishi::HeapFailAfter(0, false);
  ZISHI_CHECK(rc == RC_OK || rc == RC_BAD_ARG || rc == RC_NO_MEMORY || rc == RC_NO_FILE);
  ZISHI_CHECK_EQ(zishi::HeapBlocksInUse(), blocks);
  if (rc == RC_NO_MEMORY) {
    // Only an accepted request allocates.  The work bitmap and the user work
    // list leave the record untouched; the extension work list leaves the
    // main result, written before the merge.
    ZISHI_CHECK(failing > 0 && !refused && state != &unloaded);
    if (!result.Untouched()) {
      ZISHI_CHECK(state->model.extension != 0, "a failed allocation left a partial record");
      zishi_fuzz::CheckRecognised(result, false, "main result before the extension merge");
    }
    return 0;
  }
  if (state == &unloaded) {
    // A refused request may be told either way: both conditions hold.
    ZISHI_CHECK(rc == RC_NO_FILE || (refused && rc == RC_BAD_ARG));
  } else {
    ZISHI_CHECK_EQ(rc, refused ? RC_BAD_ARG : RC_OK);
  }
  if (rc != RC_OK) {
    ZISHI_CHECK(result.Untouched(), "a refused request wrote the result");
    return 0;
  }
  zishi_fuzz::CheckRecognised(result, state->model.extension != 0, "request");

  // The same request with the pixels outside the box changed, and run a
  // second time: the same record.
  if (!empty) {
    FillBox(&image, request.top, request.bottom, request.left, request.right, pixels, pixel_count,
            true);
    request.rows = image.Rows(request.top);
  }
  zishi_fuzz::GuardedResult again;
  again.Reset();
  rc = zishi::RecognizeCharacter(&state->model, &state->work, &request, again.record(), nullptr);
  ZISHI_CHECK_EQ(rc, RC_OK);
  ZISHI_CHECK(std::memcmp(result.bytes, again.bytes, sizeof result.bytes) == 0,
              "the pixels outside the box, or the earlier recognition, changed the result");
  return 0;
}
