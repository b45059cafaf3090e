// The tests' recording path service.
#include "support/path_recorder.h"

#include <algorithm>

#include "support/model_writer.h"

namespace zishi_test {
namespace {

// File-scope state shared by the functions below. Tests that use the service have to call
// ResetPathRecorder first, or they see the names and refusals of an earlier test.
std::string g_dir;
std::vector<std::string> g_asked;
std::vector<std::string> g_refused;
ZishiChar16 g_buffer[4096];

}  // namespace

void ResetPathRecorder(const std::string& dir) {
  g_dir = dir;
  g_asked.clear();
  g_refused.clear();
}

void RefusePathName(const std::string& name) { g_refused.push_back(name); }

const std::vector<std::string>& AskedNames() { return g_asked; }

std::u16string ToUtf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    uint32_t c = b;
    // The lead byte tells how many continuation bytes follow and how many of its own bits count.
    // For E4 B8 AD extra is 2 and the mask 0x0F, so c goes 0x4, 0x138, 0x4E2D. The bound on k
    // stops a sequence cut off by the end of the text.
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
    if (extra > 0) c = b & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += 1 + extra;
    // Code points past the BMP need a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and
    // DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string FromUtf16(const ZishiChar16* text) {
  std::string out;
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t c = static_cast<uint16_t>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

const ZishiChar16* QZOCRAPI_CALL RecordingPathService(const ZishiChar16* name) {
  if (name == nullptr) return nullptr;
  std::string bare = FromUtf16(name);
  // Recorded before any refusal, so AskedNames also lists names that got null.
  g_asked.push_back(bare);
  // The previous path must not be used any more: spoil it.
  std::fill(g_buffer, g_buffer + 64, static_cast<ZishiChar16>('#'));
  g_buffer[64] = 0;
  if (std::find(g_refused.begin(), g_refused.end(), bare) != g_refused.end()) return nullptr;
  std::u16string path = ToUtf16(JoinPath(g_dir, bare));
  // The extra unit is the terminator, so the longest path is 4095 units.
  if (path.size() + 1 > sizeof g_buffer / sizeof g_buffer[0]) return nullptr;
  for (size_t i = 0; i < path.size(); ++i) g_buffer[i] = static_cast<ZishiChar16>(path[i]);
  g_buffer[path.size()] = 0;
  return g_buffer;
}

}  // namespace zishi_test
