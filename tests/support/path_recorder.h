// A path service of the tests' own for LoadModel: it maps bare names into a
// chosen directory, records every name asked for, and can refuse names.
#ifndef ZISHI_TESTS_SUPPORT_PATH_RECORDER_H
#define ZISHI_TESTS_SUPPORT_PATH_RECORDER_H

#include <string>
#include <vector>

#include "zishi/qzocrapi.h"

namespace zishi_test {

// Directory the recording service maps names into; clears the record and the
// refused names.
void ResetPathRecorder(const std::string& dir);

// The service returns null for this bare name (a file that cannot be located).
void RefusePathName(const std::string& name);

// The bare names asked for since the last reset, in order.
const std::vector<std::string>& AskedNames();

// The path service itself: pass it to zishi::LoadModel.  Each call reuses one
// buffer, like the host's, and scribbles over the previous path first.
const ZishiChar16* QZOCRAPI_CALL RecordingPathService(const ZishiChar16* name);

// Conversions between ASCII/UTF-8 test strings and the service's UTF-16.
std::u16string ToUtf16(const std::string& text);
std::string FromUtf16(const ZishiChar16* text);

}  // namespace zishi_test

#endif  // ZISHI_TESTS_SUPPORT_PATH_RECORDER_H
