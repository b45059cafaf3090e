// Stand-in host path service (placeholder until implemented).
#include "zishi/qzocrapi.h"
extern "C" QZOCRAPI_API const ZishiChar16* QZOCRAPI_CALL MakeSystemPathDataW(const ZishiChar16*) { return nullptr; }
