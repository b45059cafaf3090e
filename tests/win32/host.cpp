// A 32-bit Windows host of zishi.dll: loads the DLL with LoadLibrary, resolves
// its functions by ordinal and by name, and drives it with byte-exact records
// (raw buffers filled at the documented offsets, only 4-byte aligned, guarded
// on both sides) over model sets written by the test-model writer.  Prints one
// line per check and exits non-zero when any check fails.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/model_writer.h"
#include "support/temp_dir.h"

namespace {

using zishi_test::ModelSpec;

// The return codes the tests expect from the DLL. The other files of this host spell them out by
// name only through these constants.
constexpr int32_t kOk = 0, kBadArg = 2, kNoMemory = 4, kBadFile = 16, kNoFile = 17;

int g_failures = 0;
int g_checks = 0;

// Counts the check and prints only on failure. It never stops the run, so a caller that cannot go
// on after a failure has to return by itself.
void Check(bool ok, const std::string& what) {
  ++g_checks;
  if (!ok) {
    ++g_failures;
    std::printf("FAIL %s\n", what.c_str());
  }
}

void CheckCode(int32_t got, int32_t want, const std::string& what) {
  Check(got == want, what + ": got " + std::to_string(got) + ", want " + std::to_string(want));
}

// ---------------------------------------------------------------------------
// Calls through the stdcall convention, with the stack at a chosen alignment
// (esp mod 16 = 16 - 4 * args - misalign before the call) and a measure of
// how far the callee moved the stack: 0 when it removed its own arguments.

}  // namespace

// Read and written by the assembly below, so with C names.
extern "C" {
// The assembly names these directly, with the leading underscore that 32-bit Windows puts before C
// names. Their addresses are fixed, so they can still be reached after esp has been moved, which
// is not certain for locals.
void* g_fn;
uint32_t g_args[2];
uint32_t g_misalign;
// Stack pointer after the call minus its value before the arguments were pushed. A callee that
// left one argument behind would give -4, and two would give -8.
int32_t g_stack_delta;
}

namespace {

// Calls fn with one or two pointer arguments on a stack of known alignment and returns eax. With
// one argument and a misalign of 4, esp is rounded down to 0 mod 16, lowered to 12 and, after the
// push, stands at 8 when the call is made, which is 16 - 4 - 4. Any value of args other than 1
// takes the two-argument path.
int32_t CallRaw(void* fn, int args, const void* a0, const void* a1, uint32_t misalign) {
  g_fn = fn;
  g_args[0] = reinterpret_cast<uint32_t>(a0);
  g_args[1] = reinterpret_cast<uint32_t>(a1);
  g_misalign = misalign;
  int32_t rc;
  if (args == 1) {
    // The old esp is kept in esi and the reference value in edi, because a callee must preserve
    // both registers. Restoring from esi puts the stack right even if the callee cleaned up
    // wrongly. The memory clobber makes the compiler store the globals before the block and read
    // g_stack_delta afresh after it.
    asm volatile(
        "mov %%esp, %%esi\n\t"
        "and $-16, %%esp\n\t"
        "sub _g_misalign, %%esp\n\t"
        "mov %%esp, %%edi\n\t"
        "pushl _g_args\n\t"
        "call *_g_fn\n\t"
        "mov %%esp, %%ecx\n\t"
        "sub %%edi, %%ecx\n\t"
        "mov %%ecx, _g_stack_delta\n\t"
        "mov %%esi, %%esp\n\t"
        : "=a"(rc)
        :
        : "ecx", "edx", "esi", "edi", "memory", "cc");
  } else {
    // The same sequence with two pushes. Arguments go from right to left, so the second, at
    // g_args+4, is pushed first and the first ends on top.
    asm volatile(
        "mov %%esp, %%esi\n\t"
        "and $-16, %%esp\n\t"
        "sub _g_misalign, %%esp\n\t"
        "mov %%esp, %%edi\n\t"
        "pushl _g_args+4\n\t"
        "pushl _g_args\n\t"
        "call *_g_fn\n\t"
        "mov %%esp, %%ecx\n\t"
        "sub %%edi, %%ecx\n\t"
        "mov %%ecx, _g_stack_delta\n\t"
        "mov %%esi, %%esp\n\t"
        : "=a"(rc)
        :
        : "ecx", "edx", "esi", "edi", "memory", "cc");
  }
  return rc;
}

// The loaded module and its three entry points. TestResolution fills the pointers, so it has to
// run before the helpers that call through them.
struct Dll {
  HMODULE module = nullptr;
  void* free_fn = nullptr;   // ordinal 1
  void* load_fn = nullptr;   // ordinal 2
  void* recog_fn = nullptr;  // ordinal 3
  uint32_t misalign = 0;     // cycled through 0, 4, 8, 12 by the calls
};
Dll g_dll;

// Advances before returning, so calls get 4, 8, 12, 0 and then start again. The counter is shared
// by loads, frees and recognitions, which therefore meet changing alignments during a run.
uint32_t NextMisalign() {
  g_dll.misalign = (g_dll.misalign + 4) % 16;
  return g_dll.misalign;
}

// ---------------------------------------------------------------------------
// Byte-exact records in raw buffers at 4-byte but not 8-byte aligned
// addresses, with guard bytes around them.

constexpr int kGuard = 32;
// The guard and fill values differ, so a byte copied from the record into the guard area, or the
// other way round, still shows up.
constexpr uint8_t kGuardByte = 0xC3;
constexpr uint8_t kFillByte = 0xA5;

// A record of exact size inside a larger block. The record pointer leads into this object's own
// storage, so pass the buffer by reference or pointer: a copy would still point at the first one's
// bytes.
struct RawBuffer {
  std::vector<uint8_t> storage;
  uint8_t* record;  // 4 mod 8 (and so 4 or 12 mod 16)
  size_t size;
  // The 32 spare bytes cover the shift made below, which is at most 15 for rounding plus 4, so the
  // guard behind the record still lies within the storage.
  explicit RawBuffer(size_t bytes) : storage(bytes + 2 * kGuard + 32, kGuardByte), size(bytes) {
    uintptr_t base = reinterpret_cast<uintptr_t>(storage.data()) + kGuard;
    // Rounds up to a multiple of 16 before 4 is added. Storage at 0x1008 gives 0x1028 after the
    // front guard, then 0x1030, and the record starts at 0x1034.
    base = (base + 15) & ~static_cast<uintptr_t>(15);
    record = reinterpret_cast<uint8_t*>(base + 4);
    std::memset(record, kFillByte, bytes);
  }
  bool GuardsIntact() const {
    for (const uint8_t* p = record - kGuard; p < record; ++p) {
      if (*p != kGuardByte) return false;
    }
    for (const uint8_t* p = record + size; p < record + size + kGuard; ++p) {
      if (*p != kGuardByte) return false;
    }
    return true;
  }
  // True only while the whole record still holds the fill pattern and both guards are whole, which
  // is how the tests show that a refused call wrote nothing.
  bool Untouched() const {
    for (size_t i = 0; i < size; ++i) {
      if (record[i] != kFillByte) return false;
    }
    return GuardsIntact();
  }
  // Copies bytes instead of storing through a cast pointer, so the offset need not suit the
  // alignment of T. The offset is not checked against size.
  template <typename T>
  void Put(size_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof value);
  }
  template <typename T>
  T Get(size_t offset) const {
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
  }
};

// Shared by Load and Free, whose request is the same 8-byte record with the kind at offset 4.
// Besides returning the code, it checks that the callee cleaned its stack and left the record as
// it was.
int32_t CallLibrary(void* fn, int32_t kind, const std::string& what) {
  RawBuffer request(8);
  request.Put<uint32_t>(0, 0x12345678u);  // the host's own field
  request.Put<int32_t>(4, kind);
  int32_t rc = CallRaw(fn, 1, request.record, nullptr, NextMisalign());
  Check(g_stack_delta == 0, what + ": callee removes its argument (stdcall)");
  Check(request.GuardsIntact() && request.Get<uint32_t>(0) == 0x12345678u &&
            request.Get<int32_t>(4) == kind,
        what + ": request record unchanged");
  return rc;
}

int32_t Load(int32_t kind) { return CallLibrary(g_dll.load_fn, kind, "LoadChineseLibrary " + std::to_string(kind)); }
int32_t Free(int32_t kind) { return CallLibrary(g_dll.free_fn, kind, "FreeChineseLibrary " + std::to_string(kind)); }

// A 48 x 48 image of 8 bytes per row holding a box with a stroke pattern.
struct Image {
  // Pixel rows start at byte 4 and are 8 bytes apart. The last begins at 4 + 47 * 8 = 380 and ends
  // before 388, within the 400 bytes. Six bytes of a row hold the 48 pixels and two are padding.
  std::vector<uint8_t> pixels = std::vector<uint8_t>(48 * 8 + 16, 0);
  std::vector<uint32_t> storage = std::vector<uint32_t>(48 + 4, 0);
  uint32_t* rows;  // the row address array, at 4 mod 8
  Image() {
    uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
    // Storage on a multiple of 8 is entered one element later, and otherwise it is already at 4
    // mod 8. The four spare elements leave room for the shift.
    rows = storage.data() + ((base & 7) == 0 ? 1 : 0);
    // The table holds absolute addresses into this object's pixels, so they are valid only as long
    // as that vector keeps its buffer. The DLL gets the table's address in the request.
    for (int y = 0; y < 48; ++y) rows[y] = reinterpret_cast<uint32_t>(&pixels[4 + y * 8]);
    // Draws two horizontal strokes at 12 and 30, a vertical at 24 and the diagonal, each from 6 to
    // 41.
    for (int i = 6; i < 42; ++i) {
      SetPixel(i, 12);
      SetPixel(i, 30);
      SetPixel(24, i);
      SetPixel(i, i);
    }
  }
  // The leftmost pixel is the highest bit of its byte. Pixel 12 falls in byte 1 with the mask 0x80
  // >> 4 = 0x08.
  void SetPixel(int x, int y) { pixels[4 + y * 8 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
};
Image g_image;

// Bottom and right are exclusive, while the extents are one less than the side they describe, so
// the defaults cover the whole 48 x 48 image with extents of 47.
struct Box {
  int32_t top = 0, bottom = 48, left = 0, right = 48, extent1 = 47, extent2 = 47;
  bool null_rows = false;
};

// Builds the 36-byte request at its offsets and calls RecogChineseChar into a
// guarded 242-byte result.
int32_t Recog(int32_t kind, uint8_t options, const Box& box, RawBuffer* result, const std::string& what) {
  // The result buffer is the caller's and is not refilled here, so a test that asks whether it is
  // untouched must pass a fresh one.
  RawBuffer request(36);
  request.Put<int32_t>(0, kind);
  request.Put<uint8_t>(4, options);
  request.Put<uint8_t>(5, 0x11);  // bytes 5 to 7 are not read
  request.Put<uint8_t>(6, 0x22);
  request.Put<uint8_t>(7, 0x33);
  // The row table can be replaced by null to test requests that carry no image.
  request.Put<uint32_t>(8, box.null_rows ? 0u : reinterpret_cast<uint32_t>(g_image.rows));
  request.Put<int32_t>(12, box.top);
  request.Put<int32_t>(16, box.bottom);
  request.Put<int32_t>(20, box.left);
  request.Put<int32_t>(24, box.right);
  request.Put<int32_t>(28, box.extent1);
  request.Put<int32_t>(32, box.extent2);
  // Snapshot of the full request, unread bytes included, to compare with after the call.
  std::vector<uint8_t> before(request.record, request.record + 36);
  int32_t rc = CallRaw(g_dll.recog_fn, 2, request.record, result->record, NextMisalign());
  Check(g_stack_delta == 0, what + ": callee removes its two arguments (stdcall)");
  Check(std::memcmp(before.data(), request.record, 36) == 0 && request.GuardsIntact(),
        what + ": request record unchanged");
  Check(result->GuardsIntact(), what + ": nothing written outside the 242-byte result");
  return rc;
}

// A result of RC_OK: codes ended by 0xFFFF at position n <= 9, distances 0..254
// ended by 0x7FFF at n, reserved untouched, flags 0 or 1 (or, for the second
// flag, untouched).
void CheckResult(const RawBuffer& r, const std::string& what) {
  // Counts the codes before the end marker. Ten 16-bit codes start at 202 and ten distances at
  // 222, which fills the record up to 242.
  int n = 0;
  while (n < 10 && r.Get<uint16_t>(202 + 2 * n) != 0xFFFF) ++n;
  Check(n <= 9, what + ": code end marker within ten positions");
  // With no marker found n is 10, and the distance at 222 + 20 would lie outside the record.
  if (n > 9) return;
  Check(r.Get<int16_t>(222 + 2 * n) == 0x7FFF, what + ": distance end marker beside the code marker");
  for (int i = 0; i < n; ++i) {
    int16_t d = r.Get<int16_t>(222 + 2 * i);
    Check(d >= 0 && d <= 254, what + ": distance " + std::to_string(i) + " in 0..254");
  }
  // Two untouched fill bytes read back as 0xA5A5. The same pattern over four bytes marks the
  // second flag as not written.
  Check(r.Get<uint16_t>(8) == 0xA5A5, what + ": reserved field not written");
  int32_t c1 = r.Get<int32_t>(0);
  int32_t c2 = r.Get<int32_t>(4);
  Check(c1 == 0 || c1 == 1, what + ": first flag 0 or 1");
  Check(c2 == 0 || c2 == 1 || static_cast<uint32_t>(c2) == 0xA5A5A5A5u, what + ": second flag");
  // With three codes the markers stand at position 3, and positions 4 to 9 must keep the fill in
  // both arrays.
  for (int i = n + 1; i < 10; ++i) {
    Check(r.Get<uint16_t>(202 + 2 * i) == 0xA5A5 && r.Get<uint16_t>(222 + 2 * i) == 0xA5A5,
          what + ": positions after the markers untouched");
  }
}

// ---------------------------------------------------------------------------
// Model sets and the stand-in path service's environment.

void SetEnv(const std::string& name, const std::string& value) { zishi_test::SetEnvironment(name, value, value.empty()); }

// Returns an empty string when the file cannot be opened, so a log that was never written fails
// the comparison with the expected names.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keeps the specification beside the directory written from it, because TestModelFiles uses it
// again to write incomplete and shortened copies.
struct ModelSet {
  zishi_test::TempDir dir{"zishi-host"};
  ModelSpec spec;
};

// ---------------------------------------------------------------------------

void TestResolution() {
  HMODULE m = g_dll.module;
  const char* names[3] = {"FreeChineseLibrary", "LoadChineseLibrary", "RecogChineseChar"};
  void* by_ordinal[3];
  for (int i = 0; i < 3; ++i) {
    // An ordinal is passed in place of the name pointer. The names stand in ordinal order, so
    // index i belongs to ordinal i + 1.
    by_ordinal[i] = reinterpret_cast<void*>(GetProcAddress(m, MAKEINTRESOURCEA(i + 1)));
    void* by_name = reinterpret_cast<void*>(GetProcAddress(m, names[i]));
    Check(by_ordinal[i] != nullptr, std::string(names[i]) + " at ordinal " + std::to_string(i + 1));
    Check(by_name == by_ordinal[i], std::string(names[i]) + " by name is ordinal " + std::to_string(i + 1));
    // The decorated 32-bit stdcall form adds an underscore and the argument bytes: @4 for one
    // pointer, @8 for the two of RecogChineseChar.
    std::string decorated = std::string("_") + names[i] + (i == 2 ? "@8" : "@4");
    Check(GetProcAddress(m, decorated.c_str()) == nullptr, decorated + " not exported");
  }
  Check(GetProcAddress(m, MAKEINTRESOURCEA(4)) == nullptr, "no ordinal 4");
  // From here on Load, Free and Recog can be used.
  g_dll.free_fn = by_ordinal[0];
  g_dll.load_fn = by_ordinal[1];
  g_dll.recog_fn = by_ordinal[2];
}

void TestLifecycle(const std::vector<ModelSet*>& sets) {
  Box box;
  RawBuffer result(242);
  // Needs a process in which no model has been loaded yet, so this test has to come before the
  // others.
  CheckCode(Recog(0, 0, box, &result, "recog before any load"), kNoFile, "recog before any load");
  Check(result.Untouched(), "recog before any load: result untouched");
  RawBuffer bad(242);
  // With both a bad argument and no model, the bad argument decides the code: 2 and not 17.
  CheckCode(Recog(3, 0, box, &bad, "bad kind, no model"), kBadArg, "bad kind before the model check");
  CheckCode(Recog(0, 2, box, &bad, "options 2, no model"), kBadArg, "options before the model check");
  Check(bad.Untouched(), "bad requests: result untouched");

  const int32_t kinds[4] = {0, 1, 5, 10};
  for (int k = 0; k < 4; ++k) {
    int32_t kind = kinds[k];
    std::string tag = "kind " + std::to_string(kind);
    // The directory must be set before the load that is to read from it. Position k in the sets
    // belongs to kinds[k].
    SetEnv("ZISHI_DATA_DIR", sets[k]->dir.path());
    CheckCode(Load(kind), kOk, tag + ": load");
    // Whichever kind is loaded, a request naming another valid kind is accepted too.
    for (int32_t request_kind : {0, 1, 5, 10}) {
      RawBuffer r(242);
      std::string what = tag + " recog as kind " + std::to_string(request_kind);
      CheckCode(Recog(request_kind, 0, box, &r, what), kOk, what);
      CheckResult(r, what);
    }
    // These loads and frees are made while a model is held. They must be refused without dropping
    // it, which the recognition after the loop confirms.
    for (int32_t bad_kind : {2, 3, 4, 6, 7, 8, 9, 11, -1}) {
      CheckCode(Load(bad_kind), kBadArg, tag + ": load kind " + std::to_string(bad_kind));
      CheckCode(Free(bad_kind), kBadArg, tag + ": free kind " + std::to_string(bad_kind));
      RawBuffer r(242);
      CheckCode(Recog(bad_kind, 0, box, &r, "recog kind " + std::to_string(bad_kind)), kBadArg,
                tag + ": recog kind " + std::to_string(bad_kind));
      Check(r.Untouched(), tag + ": bad kind leaves the result untouched");
    }
    RawBuffer r(242);
    CheckCode(Recog(kind, 0, box, &r, tag + " after bad kinds"), kOk, tag + ": model still loaded");
    // Released with another valid kind: all of the model goes.
    CheckCode(Free(kind == 10 ? 1 : kind), kOk, tag + ": free");
    // Freeing when nothing is loaded still returns success.
    CheckCode(Free(0), kOk, tag + ": second free");
    RawBuffer after(242);
    CheckCode(Recog(kind, 0, box, &after, tag + " after free"), kNoFile, tag + ": recog after free");
    Check(after.Untouched(), tag + ": recog after free leaves the result untouched");
  }
}

void TestRequests(ModelSet* set) {
  SetEnv("ZISHI_DATA_DIR", set->dir.path());
  CheckCode(Load(0), kOk, "requests: load kind 0");
  struct Case {
    const char* what;
    Box box;
    uint8_t options;
    int32_t rc;
  };
  // Arguments come in the order of the request: top, bottom, left, right, then the two extents.
  auto box = [](int32_t t, int32_t b, int32_t l, int32_t r, int32_t e1, int32_t e2, bool null_rows) {
    Box x;
    x.top = t; x.bottom = b; x.left = l; x.right = r; x.extent1 = e1; x.extent2 = e2;
    x.null_rows = null_rows;
    return x;
  };
  // Bit 1 of the options is refused, as in 0x02 and 0x03, while 0xFD and 0xFC have it clear. The
  // larger extent sets the side: 7 and 15 admit a 16 x 16 box, and 10 and 10 admit 11 but not 12.
  // Extents are checked even for an empty box. A box whose end lies at or before its start is
  // empty, and then negative coordinates and null rows are accepted.
  const Case cases[] = {
      {"options 0x02", Box(), 0x02, kBadArg},
      {"options 0x03", Box(), 0x03, kBadArg},
      {"options 0xFD", Box(), 0xFD, kOk},
      {"options 0xFC", Box(), 0xFC, kOk},
      {"extents -1, -1", box(0, 1, 0, 1, -1, -1, false), 0, kOk},
      {"extents 7, 15", box(0, 16, 0, 16, 7, 15, false), 0, kOk},
      {"empty box", box(5, 5, 9, 9, 47, 47, false), 0, kOk},
      {"empty box, odd coordinates, no rows", box(-3, -9, 70, 2, 10, 10, true), 0, kOk},
      {"extent -2", box(0, 0, 0, 0, -2, -2, false), 0, kBadArg},
      {"extent 65535", box(0, 0, 0, 0, 65535, 1, false), 0, kBadArg},
      {"box with null rows", box(0, 4, 0, 4, 10, 10, true), 0, kBadArg},
      {"negative top", box(-1, 4, 0, 4, 10, 10, false), 0, kBadArg},
      {"negative left", box(0, 4, -1, 4, 10, 10, false), 0, kBadArg},
      {"box taller than the side", box(0, 12, 0, 4, 10, 10, false), 0, kBadArg},
      {"box wider than the side", box(0, 4, 0, 12, 10, 10, false), 0, kBadArg},
      {"box as large as the side", box(0, 11, 0, 11, 10, 10, false), 0, kOk},
  };
  for (const Case& c : cases) {
    // A new buffer for each case, since the refused ones are checked for untouched fill.
    RawBuffer r(242);
    int32_t rc = Recog(0, c.options, c.box, &r, c.what);
    CheckCode(rc, c.rc, c.what);
    if (rc == kOk) CheckResult(r, c.what);
    if (rc != kOk) Check(r.Untouched(), std::string(c.what) + ": result untouched");
  }
  // Bits 2 to 7 of the options change nothing.
  const uint8_t pairs[2][2] = {{0x01, 0xFD}, {0x00, 0xFC}};
  for (const auto& p : pairs) {
    // Both buffers start with the same fill, so the full 242 bytes can be compared, including
    // those the call leaves alone.
    RawBuffer a(242), b(242);
    Recog(0, p[0], Box(), &a, "options pair");
    Recog(0, p[1], Box(), &b, "options pair");
    Check(std::memcmp(a.record, b.record, 242) == 0,
          "options " + std::to_string(p[0]) + " and " + std::to_string(p[1]) + " give the same result");
  }
  CheckCode(Free(0), kOk, "requests: free");
}

// Files of one model set, missing, short or refused, through the exported load.
void TestModelFiles(const std::vector<ModelSet*>& sets) {
  const int32_t kinds[4] = {0, 1, 5, 10};
  for (int k = 0; k < 4; ++k) {
    const int32_t kind = kinds[k];
    const ModelSpec& spec = sets[k]->spec;
    // Only kinds 5 and 10 require the extension file.
    const bool ext = kind == 5 || kind == 10;
    for (int f = 0; f < zishi_test::kModelFileCount; ++f) {
      auto file = static_cast<zishi_test::ModelFileKind>(f);
      const std::string name = zishi_test::ModelFileName(kind, file);
      const std::string tag = "kind " + std::to_string(kind) + " " + name;
      // A new directory for each file, so nothing written for the previous one can satisfy the
      // load.
      zishi_test::TempDir dir("zishi-host-files");
      SetEnv("ZISHI_DATA_DIR", dir.path());
      zishi_test::WriteOptions omit;
      omit.omit[f] = true;
      zishi_test::WriteModelFiles(spec, dir.path(), omit);
      // Relies on the order of the file enumeration: entries up to kRatioFile are required for
      // each kind. Reordering or inserting entries there changes what this test expects.
      const bool required = f <= zishi_test::kRatioFile || (file == zishi_test::kExtFile && ext);
      int32_t rc = Load(kind);
      CheckCode(rc, required ? kNoFile : kOk, tag + " missing");
      // A successful load leaves a model behind, which is released before the next attempt.
      if (rc == kOk) Free(kind);
      if (file == zishi_test::kExtFile && !ext) continue;
      // Cut short at the last byte of every block.
      const std::vector<uint8_t> bytes = zishi_test::ModelFileBytes(spec, file);
      // The directory already holds the other files, so only the shortened one is at fault. A
      // block at offset 100 of 50 bytes leaves 149 bytes, one short of its end.
      for (const zishi_test::FileBlock& block : zishi_test::ModelFileBlocks(spec, file)) {
        // An empty block has no last byte to remove, and the subtraction would cut into the block
        // before it or fall below zero.
        if (block.size == 0) continue;
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + (block.offset + block.size - 1));
        zishi_test::WriteFileBytes(zishi_test::JoinPath(dir.path(), name), cut);
        rc = Load(kind);
        CheckCode(rc, kBadFile, tag + " short in " + block.name);
        if (rc == kOk) Free(kind);
      }
    }
  }

  // Refused header pairs, and the 4390-code file under kind 5.
  zishi_test::TempDir dir("zishi-host-refused");
  SetEnv("ZISHI_DATA_DIR", dir.path());
  // Five of these pairs do not add up to 4390. The pair -1 and 4391 does, and is refused all the
  // same, so a correct sum is not enough.
  const int32_t pairs[][2] = {{4390, 1}, {10, 10}, {4391, 0}, {-1, 4391}, {0, 7}, {4389, 2}};
  for (const auto& p : pairs) {
    ModelSpec s = zishi_test::MakeModelSpec(0, 0);
    zishi_test::SetFineCounts(&s, p[0], p[1], 0);
    zishi_test::WriteModelFiles(s, dir.path());
    CheckCode(Load(0), kBadFile, "D " + std::to_string(p[0]) + " Q " + std::to_string(p[1]) + " refused");
  }
  ModelSpec five = zishi_test::MakeModelSpec(5, 0);
  zishi_test::WriteModelFiles(five, dir.path());
  // Leaves 8780 bytes, two for each code. That is too short for kind 5 but enough for kind 0,
  // which reads the same sccode.uni, as the next load shows.
  zishi_test::TruncateModelFile(dir.path(), 5, zishi_test::kCodeFile, 4390 * 2);
  CheckCode(Load(5), kBadFile, "kind 5 with a code file of 4390 codes");
  int32_t rc = Load(0);
  CheckCode(rc, kOk, "kind 0 with the same code file");
  if (rc == kOk) Free(0);
  // A user file shorter than its code table fails the whole load.
  ModelSpec user = zishi_test::MakeModelSpec(1, 0);
  zishi_test::SetRandomUsers(&user, 3, 1);
  zishi_test::WriteOptions cut;
  cut.truncate[zishi_test::kUserFile] = 2047;
  zishi_test::WriteModelFiles(user, dir.path(), cut);
  CheckCode(Load(1), kBadFile, "user file of 2047 bytes");
}

// The names asked of the path service, in order, from the stand-in's log.
void TestOpenOrder(const std::vector<ModelSet*>& sets) {
  const int32_t kinds[4] = {0, 1, 5, 10};
  // Kinds 5 and 10 use the sc and tc names of kinds 0 and 1 and ask for one more file just before
  // the user file. For kind 10 that file has the hk prefix.
  const char* want[4] = {
      "sccode.uni\nsctree.dat\nscprint.dat\nscserht.dat\nscdist.dat\nscuser.dat\n",
      "tccode.uni\ntctree.dat\ntcprint.dat\ntcserht.dat\ntcdist.dat\ntcuser.dat\n",
      "sccode.uni\nsctree.dat\nscprint.dat\nscserht.dat\nscdist.dat\nscprint2.dat\nscuser.dat\n",
      "tccode.uni\ntctree.dat\ntcprint.dat\ntcserht.dat\ntcdist.dat\nhkprint2.dat\ntcuser.dat\n",
  };
  zishi_test::TempDir logs("zishi-host-log");
  for (int k = 0; k < 4; ++k) {
    // One log for each kind, so the whole text can be compared with the expected list.
    std::string log = logs.File("asked-" + std::to_string(kinds[k]) + ".log");
    SetEnv("ZISHI_DATA_DIR", sets[k]->dir.path());
    SetEnv("ZISHI_PATH_LOG", log);
    CheckCode(Load(kinds[k]), kOk, "logged load of kind " + std::to_string(kinds[k]));
    // Reset right after the load, so the variable names this log only while the load runs.
    SetEnv("ZISHI_PATH_LOG", "");
    Free(kinds[k]);
    std::string asked = ReadText(log);
    Check(asked == want[k], "kind " + std::to_string(kinds[k]) + " asks for its files in order: got\n" + asked);
    if (kinds[k] == 1) Check(asked.find("hkprint2.dat") == std::string::npos, "kind 1 never asks for hkprint2.dat");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* dll_path = argc > 1 ? argv[1] : "zishi.dll";
  g_dll.module = LoadLibraryA(dll_path);
  if (g_dll.module == nullptr) {
    std::printf("FAIL LoadLibrary(%s): error %lu\n", dll_path, GetLastError());
    return 1;
  }
  TestResolution();
  // Going on would mean calling through pointers that may be null.
  if (g_failures > 0) return 1;

  // One complete set per kind: every optional file present, fine methods and
  // user counts varied.
  std::vector<ModelSet*> sets;
  const int32_t kinds[4] = {0, 1, 5, 10};
  const int32_t methods[4] = {2, 4, 1, 5};
  for (int k = 0; k < 4; ++k) {
    // Held by pointer, so a growing vector does not move or copy a set together with its
    // directory.
    ModelSet* set = new ModelSet;
    set->spec = zishi_test::MakeRandomModel(kinds[k], methods[k], 77 + k);
    for (int32_t c = 0; c < set->spec.classes; ++c) zishi_test::SetDistRatio(&set->spec, c, 1.25f);
    // Gives 0, 5 and 10 users to the first three sets and 1024 to the set of kind 10.
    zishi_test::SetRandomUsers(&set->spec, k == 3 ? 1024 : 5 * k, 5);
    if (!zishi_test::WriteModelFiles(set->spec, set->dir.path())) {
      std::printf("FAIL writing the model set of kind %d\n", kinds[k]);
      return 1;
    }
    sets.push_back(set);
  }

  // Lifecycle goes first because it starts from an unloaded state. Each test frees what it loaded,
  // so the next one begins without a model.
  TestLifecycle(sets);
  TestRequests(sets[0]);
  TestModelFiles(sets);
  TestOpenOrder(sets);

  // The tests read from the sets' directories, so the sets are deleted only after the last test,
  // and the DLL is unloaded once no more calls follow.
  for (ModelSet* set : sets) delete set;
  FreeLibrary(g_dll.module);
  std::printf("%d checks, %d failed\n", g_checks, g_failures);
  return g_failures == 0 ? 0 : 1;
}
