// The three exported functions over the one process-wide model (placeholder
// until implemented).
#include "zishi/zishi.h"
extern "C" {
ZISHI_API int32_t ZISHI_CALL LoadChineseLibrary(const LibraryRequest*) { return RC_NO_FILE; }
ZISHI_API int32_t ZISHI_CALL FreeChineseLibrary(const LibraryRequest*) { return RC_OK; }
ZISHI_API int32_t ZISHI_CALL RecogChineseChar(const RecogRequest*, RecogResult*) { return RC_NO_FILE; }
}
