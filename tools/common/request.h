// Building a recognition request, the one way every tool does.
#ifndef ZISHI_TOOLS_COMMON_REQUEST_H
#define ZISHI_TOOLS_COMMON_REQUEST_H

#include <cstdint>
#include <cstring>

#include "zishi/zishi.h"

namespace zishi_tools {

// The request for the box rows top..bottom-1, columns left..right-1 of the
// packed 1-bit image whose row addresses are rows; the work bitmap takes the
// box's own extents (height, width).
inline RecogRequest BoxRequest(int32_t kind, uint8_t options, const uint8_t* const* rows, int32_t top,
                               int32_t bottom, int32_t left, int32_t right) {
  RecogRequest request;
  std::memset(&request, 0, sizeof request);
  request.kind = kind;
  request.options = options;
  request.rows = rows;
  request.top = top;
  request.bottom = bottom;
  request.left = left;
  request.right = right;
  request.extent1 = bottom - top;
  request.extent2 = right - left;
  return request;
}

// The request for a whole image of width x height pixels.
inline RecogRequest ImageRequest(int32_t kind, uint8_t options, const uint8_t* const* rows, int32_t width,
                                 int32_t height) {
  return BoxRequest(kind, options, rows, 0, height, 0, width);
}

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_COMMON_REQUEST_H
